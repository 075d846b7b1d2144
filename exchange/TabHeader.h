// The header of a MapInfo ".tab" file as the import reads it: the table type and, after
// "begin_metadata", the keys of a table linked to an Oracle database.
#pragma once
#include <QByteArray>
#include <QString>

struct STabHeader {
    QString m_type;       // "NATIVE", "LINKED", "RASTER", ...; empty when missing
    bool m_typeFound = false;
    bool m_oracle = false;  // "\DATALINK\ToolKit" is "ORAINET"
    bool m_readOnly = true;
    QString m_server;
    QString m_user;
    QString m_owner;
    QString m_table;

    // Reads the lines of the file; false when a line after "begin_metadata" is empty.
    bool Read(const QByteArray& text);
    // One metadata line: the key (with its double quotes) and the value.
    static void SplitMetadataLine(const QString& line, QString* key, QString* value);
    // The owner and table named by a linked query "select ... from owner.table"; false when
    // the query does not have that form.
    static bool ParseQuery(const QString& query, QString* owner, QString* table);
};
