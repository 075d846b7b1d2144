/*
 * Parses ini text into a list of sections with their entries and answers lookups from it. Load
 * reads a file, LoadFromBytes settles the encoding and LoadFromText builds the table, replacing
 * the former one. Lookups scan the sections in file order through Find, so repeated sections act
 * as one and the earliest matching key wins. Lists of names follow the same merging.
 */
#include "platform/ini/IniFile.h"

#include "platform/file/File.h"
#include "platform/text/CodePage.h"

#include <QSet>

namespace plat {

namespace {

// Counting the carriage return as a blank is what makes files with CRLF line ends work, since
// lines are split at the line feed alone.
bool IsBlank(QChar c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\v' || c == u'\f'; }

QStringView Trim(QStringView s)
{
    qsizetype b = 0, e = s.size();
    while (b < e && IsBlank(s[b]))
        ++b;
    while (e > b && IsBlank(s[e - 1]))
        --e;
    return s.mid(b, e - b);
}

QStringView Unquote(QStringView v)
{
    // The size test keeps a single quote character as it is. One pair is removed, so ""a"" becomes
    // "a" with its inner quotes.
    if (v.size() >= 2 && (v.front() == u'"' || v.front() == u'\'') && v.back() == v.front())
        return v.mid(1, v.size() - 2);
    return v;
}

}  // namespace

bool IniFile::Load(const QString& path)
{
    // Cleared before reading, so that a failed load does not leave the entries of an earlier file.
    m_sections.clear();
    QByteArray bytes;
    if (ReadWholeFile(path, bytes, kShareReadWrite) != FileError::None)
        return false;
    LoadFromBytes(bytes);
    return true;
}

void IniFile::LoadFromBytes(const QByteArray& bytes)
{
    if (bytes.size() >= 2 && uchar(bytes[0]) == 0xFF && uchar(bytes[1]) == 0xFE) {
        // An odd last byte is dropped: 7 bytes give (7 - 2) / 2 = 2 units.
        const qsizetype units = (bytes.size() - 2) / 2;
        QString text(units, Qt::Uninitialized);
        const auto* p = reinterpret_cast<const uchar*>(bytes.constData()) + 2;
        // Units are put together from single bytes, so neither the host's byte order nor the
        // buffer's alignment matters: 41 00 gives 0x0041.
        for (qsizetype i = 0; i < units; ++i)
            text[i] = QChar(char16_t(p[2 * i] | (p[2 * i + 1] << 8)));
        LoadFromText(text);
        return;
    }
    QByteArrayView body(bytes);
    if (body.startsWith("\xEF\xBB\xBF"))
        body = body.sliced(3);
    LoadFromText(DecodeNarrowText(body));
}

void IniFile::LoadFromText(QStringView text)
{
    m_sections.clear();
    Section* current = nullptr;
    qsizetype pos = 0;
    // The last line needs no line feed: for "a=1" end is 3 and pos becomes 4, which ends the loop.
    // Empty text makes one pass over an empty line.
    while (pos <= text.size()) {
        qsizetype end = text.indexOf(u'\n', pos);
        if (end < 0)
            end = text.size();
        QStringView line = Trim(text.mid(pos, end - pos));
        pos = end + 1;
        // A semicolon starts a comment at the front of a line; later in the line it belongs to the
        // value.
        if (line.isEmpty() || line.front() == u';')
            continue;
        if (line.front() == u'[') {
            const qsizetype close = line.indexOf(u']');
            // A header without "]" is skipped, and the keys after it go to the section before.
            if (close < 0)
                continue;
            m_sections.push_back(Section{Trim(line.mid(1, close - 1)).toString(), {}});
            // Points into the vector. The next push_back may move the elements, but the pointer is
            // set anew right after it.
            current = &m_sections.back();
            continue;
        }
        if (!current)
            continue;  // keys before the first section are never found
        // The first "=" splits, so "a=b=c" is key "a" with value "b=c".
        const qsizetype eq = line.indexOf(u'=');
        if (eq < 0) {
            current->entries.push_back(Entry{line.toString(), QString()});
            continue;
        }
        // Trimming comes before unquoting, so blanks inside the quotes survive.
        current->entries.push_back(Entry{Trim(line.left(eq)).toString(), Unquote(Trim(line.mid(eq + 1))).toString()});
    }
}

const IniFile::Entry* IniFile::Find(QStringView section, QStringView key) const
{
    const QStringView s = Trim(section), k = Trim(key);
    for (const Section& sec : m_sections) {
        // A section without the key does not end the search; a later section of the same name may
        // have it.
        if (sec.name.compare(s, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& e : sec.entries)
            if (e.key.compare(k, Qt::CaseInsensitive) == 0)
                return &e;
    }
    return nullptr;
}

QString IniFile::GetString(QStringView section, QStringView key, QStringView defaultValue, int bufferChars) const
{
    QString r;
    if (const Entry* e = Find(section, key)) {
        r = e->value;
    } else {
        qsizetype n = defaultValue.size();
        while (n > 0 && defaultValue[n - 1] == u' ')
            --n;
        r = defaultValue.left(n).toString();
    }
    // The missing character is the place of a terminating null: bufferChars 5 keeps 4 characters.
    if (bufferChars > 0 && r.size() > bufferChars - 1)
        r.truncate(bufferChars - 1);
    return r;
}

int IniFile::GetInt(QStringView section, QStringView key, int defaultValue) const
{
    const Entry* e = Find(section, key);
    if (!e || e->value.isEmpty())
        return defaultValue;
    QStringView v = e->value;
    bool negative = false;
    qsizetype i = 0;
    if (i < v.size() && (v[i] == u'-' || v[i] == u'+'))
        negative = v[i++] == u'-';
    uint32_t n = 0;
    // Stops at the first other character, so "-12px" gives -12 and "abc" gives 0. Unsigned
    // arithmetic lets long numbers wrap modulo 2^32: "4294967296" gives 0.
    for (; i < v.size() && v[i] >= u'0' && v[i] <= u'9'; ++i)
        n = n * 10u + uint32_t(v[i].unicode() - u'0');
    return negative ? int(0u - n) : int(n);
}

bool IniFile::HasKey(QStringView section, QStringView key) const { return Find(section, key) != nullptr; }

bool IniFile::HasSection(QStringView section) const
{
    const QStringView s = Trim(section);
    for (const Section& sec : m_sections)
        if (sec.name.compare(s, Qt::CaseInsensitive) == 0)
            return true;
    return false;
}

QStringList IniFile::GetNumberedList(QStringView section, QStringView keyPattern, int bufferChars) const
{
    QStringList out;
    for (int i = 0;; ++i) {
        QString key = keyPattern.toString();
        // The pattern has to contain %i, as the changing number is what finally leads to a missing
        // key and ends the loop.
        key.replace(QStringLiteral("%i"), QString::number(i));
        const QString v = GetString(section, key, {}, bufferChars);
        if (v.isEmpty())
            break;
        out.append(v);
    }
    return out;
}

QStringList IniFile::Sections() const
{
    QStringList out;
    QSet<QString> seen;
    for (const Section& sec : m_sections) {
        // Case folding is for the comparison; the list keeps the spelling of the first occurrence.
        const QString folded = sec.name.toCaseFolded();
        if (!seen.contains(folded)) {
            seen.insert(folded);
            out.append(sec.name);
        }
    }
    return out;
}

QStringList IniFile::Keys(QStringView section) const
{
    QStringList out;
    QSet<QString> seen;
    const QStringView s = Trim(section);
    for (const Section& sec : m_sections) {
        if (sec.name.compare(s, Qt::CaseInsensitive) != 0)
            continue;
        for (const Entry& e : sec.entries) {
            const QString folded = e.key.toCaseFolded();
            if (!seen.contains(folded)) {
                seen.insert(folded);
                out.append(e.key);
            }
        }
    }
    return out;
}

}  // namespace plat
