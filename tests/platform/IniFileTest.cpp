// The private-profile reader over a table of files.
#include "platform/file/TempFiles.h"
#include "platform/ini/IniFile.h"
#include "platform/text/CodePage.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace plat;

namespace {

// Writes the low byte before the high one by hand, so the result doesn't depend on the byte order
// of the machine. П (U+041F), for example, becomes 1F 04. A character beyond U+FFFF is two QChars
// in the string and comes out as two such pairs.
QByteArray Utf16LeWithBom(const QString& s)
{
    QByteArray b("\xFF\xFE", 2);
    for (QChar c : s) {
        b += char(c.unicode() & 0xFF);
        b += char(c.unicode() >> 8);
    }
    return b;
}

struct Lookup {
    const char16_t* section;
    const char16_t* key;
    const char16_t* expected;  // nullptr: the key is absent (default "<none>" comes back)
};

}  // namespace

TEST(IniFile, TableOfFiles)
{
    // The text packs the awkward cases together: a key before any section, one key repeated in
    // another case, and a section opened again as [main] after [ Upgrade ]. The header without its
    // closing bracket opens no section, so the x line after it still belongs to main.
    const QString mapcore = QStringLiteral(
        "; engine settings\r\n"
        "orphan=before any section\r\n"
        "[Main]\r\n"
        "  DataPath =  %HOME%/gis  \r\n"
        "Quoted=\"  spaced  \"\r\n"
        "Single='x'\r\n"
        "Half=\"open\r\n"
        "Empty=\r\n"
        "NoEquals\r\n"
        "dup=first\r\n"
        "DUP=second\r\n"
        "eq=a=b\r\n"
        "[ Upgrade ]\r\n"
        "EnableUpgradeOnStartup=1\r\n"
        "[main]\r\n"
        "Later=from the second Main\r\n"
        "dup=third\r\n"
        "[broken\r\n"
        "x=after a broken header line\r\n");
    QTemporaryDir dir;
    // The same text in four byte forms must give identical lookups, so neither the byte order
    // mark, the UTF-16 form nor bare line feeds may change a result.
    const struct {
        const char* name;
        QByteArray bytes;
    } files[] = {
        {"utf8.ini", mapcore.toUtf8()},
        {"utf8bom.ini", QByteArray("\xEF\xBB\xBF") + mapcore.toUtf8()},
        {"utf16.ini", Utf16LeWithBom(mapcore)},
        {"lf.ini", mapcore.toUtf8().replace("\r\n", "\n")},
    };
    // Names match without regard to case, and the first of several equal keys wins: dup gives
    // "first" although DUP and the reopened section set it again. One matching pair of quotes is
    // taken off and the blanks inside it stay, while the lone quote of Half is kept. Only the
    // first equals sign splits a line, so eq gives "a=b". A key that is empty or has no equals
    // sign exists with an empty value.
    const Lookup lookups[] = {
        {u"Main", u"DataPath", u"%HOME%/gis"},
        {u"MAIN", u"datapath", u"%HOME%/gis"},
        {u"Main", u"Quoted", u"  spaced  "},
        {u"Main", u"Single", u"x"},
        {u"Main", u"Half", u"\"open"},
        {u"Main", u"Empty", u""},
        {u"Main", u"NoEquals", u""},
        {u"Main", u"dup", u"first"},
        {u"Main", u"eq", u"a=b"},
        {u"Main", u"Later", u"from the second Main"},
        {u"Upgrade", u"EnableUpgradeOnStartup", u"1"},
        {u"Main", u"orphan", nullptr},
        {u"Main", u"Missing", nullptr},
        {u"Nowhere", u"DataPath", nullptr},
        {u"main", u"x", u"after a broken header line"},
        {u"Upgrade", u"x", nullptr},
    };
    for (const auto& f : files) {
        SCOPED_TRACE(f.name);
        const QString path = dir.filePath(QString::fromLatin1(f.name));
        // The reader is tested through a real file, so a failed write has to end the test here
        // rather than show up as wrong lookups.
        ASSERT_EQ(WriteFileAtomic(path, f.bytes), FileError::None);
        IniFile ini;
        ASSERT_TRUE(ini.Load(path));
        for (const Lookup& l : lookups) {
            const QString got = ini.GetString(QString::fromUtf16(l.section), QString::fromUtf16(l.key), u"<none>");
            EXPECT_EQ(got, l.expected ? QString::fromUtf16(l.expected) : QStringLiteral("<none>"))
                << QString::fromUtf16(l.section).toStdString() << "/" << QString::fromUtf16(l.key).toStdString();
        }
        // The two spellings of Main are one section, listed once under the spelling met first. The
        // blanks inside "[ Upgrade ]" are dropped, and the broken header adds no entry.
        EXPECT_EQ(ini.Sections(), (QStringList{QStringLiteral("Main"), QStringLiteral("Upgrade")}));
        EXPECT_TRUE(ini.HasSection(u"upgrade"));
        EXPECT_FALSE(ini.HasKey(u"Main", u"Missing"));
    }
}

TEST(IniFile, NumbersDefaultsAndBuffers)
{
    IniFile ini;
    ini.LoadFromText(u"[UserFiles]\nCopyUserFiles=0\nN1=12abc\nN2=-5\nN3=abc\nN4=\nN5=+7\n");
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"CopyUserFiles", 1), 0);
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"Missing", 1), 1);
    // Conversion stops at the first character that is no digit, so "12abc" gives 12.
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"N1", 9), 12);
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"N2", 9), -5);
    // A value that is present but has no digits counts as 0, not as the default of 9. An empty
    // value, as in N4 below, does fall back to the default.
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"N3", 9), 0);
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"N4", 9), 9);
    EXPECT_EQ(ini.GetInt(u"UserFiles", u"N5", 9), 7);
    // The default loses its trailing blanks; a 260-character buffer holds 259 characters.
    EXPECT_EQ(ini.GetString(u"UserFiles", u"Missing", u"dflt  "), QStringLiteral("dflt"));
    IniFile longer;
    longer.LoadFromText(QStringLiteral("[Main]\nDataPath=") + QString(300, u'x'));
    EXPECT_EQ(longer.GetString(u"Main", u"DataPath", {}, 260).size(), 259);
    EXPECT_EQ(longer.GetString(u"Main", u"DataPath").size(), 300);
}

TEST(IniFile, NumberedListsEndAtTheFirstGap)
{
    IniFile ini;
    // Both lists hold three entries with a different kind of gap: Upgrade has no File2, and
    // UserFiles has a File1 with an empty value. Either one ends the list, so neither File3 nor
    // the second section's File2 is returned.
    ini.LoadFromText(
        u"[Upgrade]\nFile0=*.so\nFile1=Data\\*.xml\nFile3=after a gap\n"
        "[UserFiles]\nFile0=a\nFile1=\nFile2=b\n");
    EXPECT_EQ(ini.GetNumberedList(u"Upgrade", u"File%i"), (QStringList{QStringLiteral("*.so"), QStringLiteral("Data\\*.xml")}));
    EXPECT_EQ(ini.GetNumberedList(u"UserFiles", u"File%i"), QStringList{QStringLiteral("a")});
    EXPECT_TRUE(ini.GetNumberedList(u"Missing", u"File%i").isEmpty());
}

TEST(IniFile, EncodingsAndMissingFile)
{
    IniFile ini;
    EXPECT_FALSE(ini.Load(QStringLiteral("/nonexistent/mapcore.ini")));
    // After a failed load the object can still be queried and answers with the default.
    EXPECT_EQ(ini.GetString(u"Main", u"DataPath", u"d"), QStringLiteral("d"));

    const QString text = QStringLiteral("[Главная]\nПуть=Данные\\Карты\n");
    IniFile ansi;
    // These bytes have no byte order mark, and the call names no encoding. The Cyrillic names can
    // be found only if the bytes are read as code page 1251.
    ansi.LoadFromBytes(EncodeCodePage(text, CP_1251));
    // The section and key are asked for in lower case while the text has capitals, so case is
    // ignored for Cyrillic letters as well as Latin ones.
    EXPECT_EQ(ansi.GetString(u"главная", u"путь"), QStringLiteral("Данные\\Карты"));
    IniFile utf16;
    utf16.LoadFromBytes(Utf16LeWithBom(text));
    EXPECT_EQ(utf16.GetString(u"ГЛАВНАЯ", u"Путь"), QStringLiteral("Данные\\Карты"));
    // Lookups ignore case, but the listed key keeps the spelling of the text.
    EXPECT_EQ(utf16.Keys(u"Главная"), QStringList{QStringLiteral("Путь")});
}
