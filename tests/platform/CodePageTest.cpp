/*
 * Checks the code page conversions in both directions, and the process-wide setting that picks the
 * ANSI page. A buffer with every byte value is decoded and encoded back for four single-byte
 * pages, then the decoded text is compared with Python's codecs, an outside source. The remaining
 * tests pin hand-picked letters, characters that do not fit the page, and the choice between UTF-8
 * and the ANSI page. The last test changes the shared ANSI page, so it has to put CP_1251 back.
 */
#include "platform/text/CodePage.h"

#include "common/QtPrinters.h"

#include <QProcess>
#include <QSet>
#include <QStandardPaths>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
QByteArray allBytes()
{
    // Uninitialized is fine here because the loop writes all 256 positions, so index and byte
    // value are the same number.
    QByteArray b(256, Qt::Uninitialized);
    for (int i = 0; i < 256; ++i) b[i] = char(i);
    return b;
}

// Python's codec tables as an outside reference: one code point per byte, -1 where undefined.
QList<int> pythonTable(const char* codec)
{
    // An empty list means no reference could be had, whether Python is absent, slow or failing;
    // the caller tests the size.
    const QString py = QStandardPaths::findExecutable(u"python3"_s);
    if (py.isEmpty()) return {};
    QProcess p;
    p.start(py, {u"-c"_s, QString::fromLatin1("import sys\nfor b in range(256):\n"
                                              "  try: print(ord(bytes([b]).decode('%1')))\n"
                                              "  except UnicodeDecodeError: print(-1)\n")
                              .arg(QLatin1String(codec))});
    if (!p.waitForFinished(20000) || p.exitCode() != 0) return {};
    QList<int> out;
    // The output ends in a newline, so split yields a last empty piece that would otherwise count
    // as a 257th entry of 0.
    for (const QByteArray& line : p.readAllStandardOutput().split('\n'))
        if (!line.isEmpty()) out.append(line.toInt());
    return out;
}
}  // namespace

TEST(CodePage, BothCyrillicPagesRoundTripAllBytes)
{
    for (int cp : {plat::CP_1251, plat::CP_866, plat::CP_1252, plat::CP_437}) {
        const QString text = plat::DecodeCodePage(allBytes(), cp);
        ASSERT_EQ(text.size(), 256) << cp;
        QSet<char16_t> distinct;
        for (QChar c : text) distinct.insert(c.unicode());
        EXPECT_EQ(distinct.size(), 256) << "two bytes share a character in page " << cp;
        // Starts true so that the check below proves the encoder clears the flag itself.
        bool lossy = true;
        EXPECT_EQ(plat::EncodeCodePage(text, cp, &lossy), allBytes()) << cp;
        EXPECT_FALSE(lossy) << cp;
    }
}

TEST(CodePage, TablesAgreeWithPythonCodecs)
{
    for (auto [cp, codec] : {std::pair{1251, "cp1251"}, {866, "cp866"}, {1252, "cp1252"}, {437, "cp437"}}) {
        const QList<int> want = pythonTable(codec);
        if (want.size() != 256) GTEST_SKIP() << "python3 not available";
        const QString got = plat::DecodeCodePage(allBytes(), cp);
        for (int b = 0; b < 256; ++b) {
            if (want[b] < 0) continue;  // undefined byte: we keep the C1 control of that value
            EXPECT_EQ(int(got[b].unicode()), want[b]) << codec << " byte " << b;
        }
    }
}

TEST(CodePage, KnownLettersAndLossyEncoding)
{
    EXPECT_EQ(plat::DecodeCodePage("\xC0\xFF\xA8\xB8\xB9", plat::CP_1251), u"АяЁё№"_s);
    EXPECT_EQ(plat::DecodeCodePage("\x80\xEF\xF0\xF1\xFC", plat::CP_866), u"АяЁё№"_s);
    EXPECT_EQ(plat::EncodeCodePage(u"Карта 1", plat::CP_1251), QByteArray("\xCA\xE0\xF0\xF2\xE0 1"));
    // CP_OEM gives the bytes of page 866: К is 0x8A here but 0xCA in 1251.
    EXPECT_EQ(plat::EncodeCodePage(u"Карта 1", plat::CP_OEM), QByteArray("\x8A\xA0\xE0\xE2\xA0 1"));
    bool lossy = false;
    EXPECT_EQ(plat::EncodeCodePage(u"a€ж中", plat::CP_866, &lossy), QByteArray("a?\xA6?"));
    EXPECT_TRUE(lossy);
    // The flag is still true from the call above, so a clean encode must reset it.
    EXPECT_EQ(plat::EncodeCodePage(u"€", plat::CP_1251, &lossy), QByteArray("\x88"));
    EXPECT_FALSE(lossy);
    EXPECT_EQ(plat::DecodeCodePage(plat::EncodeCodePage(u"Слой №5 中", plat::CP_UTF8), plat::CP_UTF8), u"Слой №5 中"_s);
    // Embedded zero bytes survive.
    EXPECT_EQ(plat::EncodeCodePage(QStringView(u"a\0b", 3), plat::CP_1251), QByteArray("a\0b", 3));
}

TEST(CodePage, AnsiPageIsASettingAndNarrowTextGuessesUtf8)
{
    EXPECT_EQ(plat::AnsiCodePage(), plat::CP_1251);
    EXPECT_EQ(plat::FromAnsi("\xC4"), u"Д"_s);
    plat::SetAnsiCodePage(plat::CP_1252);
    EXPECT_EQ(plat::FromAnsi("\xC4"), u"Ä"_s);
    plat::SetAnsiCodePage(12345);  // unknown pages are refused
    EXPECT_EQ(plat::AnsiCodePage(), plat::CP_1252);
    // Restored for the lines below, where 0xD1 0xEB 0xEE 0xE9 must read as Cyrillic, and for later
    // tests in the process.
    plat::SetAnsiCodePage(plat::CP_1251);
    EXPECT_EQ(plat::DecodeNarrowText("Ð¡Ð»Ð¾Ð¹"), u"Ð¡Ð»Ð¾Ð¹"_s);  // valid UTF-8 stays UTF-8
    EXPECT_EQ(plat::DecodeNarrowText("\xD1\xEB\xEE\xE9"), u"Слой"_s);  // not UTF-8: ANSI page
    EXPECT_TRUE(plat::IsCodePageSupported(plat::CP_ANSI));
    EXPECT_FALSE(plat::IsCodePageSupported(932));
}
