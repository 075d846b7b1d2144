// Reader of ini files with the Windows private-profile rules: "[section]" lines, "key=value"
// lines, names compared ignoring case, blanks around names and values trimmed, one pair of
// matching quotes around a value removed, ";" comment lines, the first occurrence winning.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QStringView>
#include <vector>

namespace plat {

class IniFile {
public:
    // A missing or unreadable file gives an empty table (every lookup answers its default);
    // the result tells whether the file was read.
    bool Load(const QString& path);
    // Text as UTF-16LE with a byte-order mark, UTF-8 (with or without a mark) or, when it is not
    // valid UTF-8, the ANSI code page.
    void LoadFromBytes(const QByteArray& bytes);
    void LoadFromText(QStringView text);

    // GetPrivateProfileString: the value, or the default with its trailing blanks removed.
    // With bufferChars > 0 the result is cut to bufferChars - 1 characters, as a fixed buffer does.
    QString GetString(QStringView section, QStringView key, QStringView defaultValue = {},
                      int bufferChars = 0) const;
    // GetPrivateProfileInt: the leading decimal number of the value (optional sign; none gives 0),
    // the default for a missing key or an empty value.
    int GetInt(QStringView section, QStringView key, int defaultValue) const;
    bool HasKey(QStringView section, QStringView key) const;
    bool HasSection(QStringView section) const;

    // Values of the keys made from the pattern with %i = 0, 1, 2, ... ("File%i") up to the first
    // missing or empty one.
    QStringList GetNumberedList(QStringView section, QStringView keyPattern, int bufferChars = 0) const;

    // Section names in file order (duplicates once).
    QStringList Sections() const;
    // Key names of a section in file order.
    QStringList Keys(QStringView section) const;

private:
    struct Entry {
        QString key;
        QString value;
    };
    struct Section {
        QString name;
        std::vector<Entry> entries;
    };
    const Entry* Find(QStringView section, QStringView key) const;

    std::vector<Section> m_sections;
};

}  // namespace plat
