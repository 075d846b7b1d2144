/*
 * Reads the text header of a table file in one pass over its lines. Read works in stages: it looks
 * for the line whose first word is "Type", then for "begin_metadata", and from there takes each
 * line as a key and a value. SplitMetadataLine cuts such a line apart, and the value of the query
 * key goes on to ParseQuery, which yields owner and table. Fields whose key does not occur keep
 * the values they had.
 */
#include "exchange/TabHeader.h"

#include "platform/text/CodePage.h"

#include <QStringList>

using namespace Qt::StringLiterals;

namespace {
QString FirstToken(const QString& line)
{
    const qsizetype blank = line.indexOf(u' ');
    return blank < 0 ? line : line.left(blank);
}
}  // namespace

void STabHeader::SplitMetadataLine(const QString& line, QString* key, QString* value)
{
    *key = FirstToken(line);
    qsizetype i = key->size();
    while (i < line.size() && (line[i] == u' ' || line[i] == u'=')) ++i;
    if (i < line.size() && line[i] == u'"') ++i;
    value->clear();
    const QString rest = line.mid(i);
    // A value without its closing quote is dropped, leaving *value empty.
    if (rest.endsWith(u'"')) *value = rest.left(rest.size() - 1);
}

bool STabHeader::ParseQuery(const QString& rawQuery, QString* owner, QString* table)
{
    owner->clear();
    table->clear();
    QString query = rawQuery;
    // Quotes arrive doubled inside the value. With them halved, select "ID", "NAME" from
    // "GIS"."ROADS" gives the owner GIS and the table ROADS.
    query.replace(u"\"\""_s, u"\""_s);
    if (!query.startsWith(u"select "_s, Qt::CaseInsensitive)) return false;
    qsizetype i = 7;
    bool quoted = false;
    for (; i < query.size(); ++i) {
        const QChar c = query[i];
        if (c == u'"') {
            quoted = !quoted;
            continue;
        }
        if (quoted || c == u' ' || c == u',') continue;
        break;
    }
    // The first other character outside quotes must open "from ".
    if (QStringView(query).mid(i, 5).compare(u"from "_s, Qt::CaseInsensitive) != 0) return false;
    // A name without a dot counts as the owner; the table then stays empty and the result is still
    // true.
    const QStringList pieces = query.mid(i + 5).split(u'.');
    if (pieces.isEmpty()) return false;
    *owner = QString(pieces[0]).remove(u'"').trimmed();
    if (pieces.size() > 1) *table = QString(pieces[1]).remove(u'"').trimmed();
    return true;
}

bool STabHeader::Read(const QByteArray& text)
{
    bool metadata = false;
    QList<QByteArray> lines = text.split('\n');
    // The line break ending the last line opens no further line.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (const QByteArray& raw : lines) {
        const QString line = plat::FromAnsi(raw).trimmed();
        if (!m_typeFound) {
            if (FirstToken(line).compare(u"Type"_s, Qt::CaseInsensitive) == 0) {
                m_typeFound = true;
                const QStringList tokens = line.split(u' ', Qt::SkipEmptyParts);
                m_type = tokens.size() > 1 ? tokens[1] : QString();
            }
            continue;
        }
        if (!metadata) {
            metadata = FirstToken(line).compare(u"begin_metadata"_s, Qt::CaseInsensitive) == 0;
            continue;
        }
        // The line is already trimmed, so one of blanks alone also ends the reading. Fields set by
        // earlier lines stay set.
        if (line.isEmpty()) return false;
        QString key, value;
        SplitMetadataLine(line, &key, &value);
        if (key.compare(u"\"\\DATALINK\\ToolKit\""_s, Qt::CaseInsensitive) == 0) {
            m_oracle = value.compare(u"ORAINET"_s, Qt::CaseInsensitive) == 0;
        } else if (key.compare(u"\"\\IsReadOnly\""_s, Qt::CaseInsensitive) == 0) {
            m_readOnly = value.compare(u"TRUE"_s, Qt::CaseInsensitive) == 0;
        } else if (key.compare(u"\"\\DATALINK\\ConnectionString\""_s, Qt::CaseInsensitive) == 0) {
            if (value.startsWith(u"SRVR="_s)) {
                // For "SRVR=gis1;UID=scott" the semicolon is at 9: the server is the 4 characters
                // from 5, "gis1", and the user starts at 9 + 5 = 14. Without a semicolon the
                // server takes the whole rest.
                const qsizetype semicolon = value.indexOf(u';', 5);
                m_server = value.mid(5, semicolon < 0 ? -1 : semicolon - 5);
                if (semicolon >= 0 && QStringView(value).mid(semicolon + 1).startsWith(u"UID="_s))
                    m_user = value.mid(semicolon + 5);
            }
        } else if (key.compare(u"\"\\DATALINK\\Query\""_s, Qt::CaseInsensitive) == 0) {
            ParseQuery(value, &m_owner, &m_table);
        }
    }
    return true;
}
