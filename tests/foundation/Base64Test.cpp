/*
 * Checks the Base64 encoder and decoder in their 8-bit and wide-character forms, which have to
 * agree. Encoding is compared with fixed pairs and with Qt's own encoder, which differs only in
 * the line feeds added here. Decoding is checked by round trips and on irregular input.
 */
#include "foundation/util/Base64.h"

#include "common/QtPrinters.h"

#include <gtest/gtest.h>
#include <random>

using namespace Qt::StringLiterals;

namespace {
// Starts from an empty array because the decoder appends to its output.
QByteArray decodeW(QStringView s)
{
    QByteArray out;
    Base64Decode(s, out);
    return out;
}
QByteArray decodeA(QByteArrayView s)
{
    QByteArray out;
    Base64DecodeA(s, out);
    return out;
}
// The bytes depend only on the index, so two calls with the same length give the same data to
// compare.
QByteArray pattern(int n)
{
    QByteArray b(n, Qt::Uninitialized);
    for (int i = 0; i < n; ++i) b[i] = char(i * 37 + 11);
    return b;
}
}  // namespace

TEST(Base64, Rfc4648Vectors)
{
    const std::pair<const char*, const char*> rows[] = {
        {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
        {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe\x00", "//4A"},
    };
    for (auto [plain, coded] : rows) {
        // The last row contains a zero byte, where strlen would stop at 2, so its length of 3 is
        // set by hand.
        const int n = plain[0] == '\xff' ? 3 : int(strlen(plain));
        EXPECT_EQ(Base64EncodeA(plain, n), QByteArray(coded)) << plain;
        EXPECT_EQ(Base64Encode(plain, n), QString::fromLatin1(coded)) << plain;
        EXPECT_EQ(decodeA(coded), QByteArray(plain, n)) << coded;
        EXPECT_EQ(decodeW(QString::fromLatin1(coded)), QByteArray(plain, n)) << coded;
    }
}

TEST(Base64, LineFeedAfterEverySixteenGroups)
{
    // 48 bytes make 16 groups of 4 characters; the line feed follows even when no data comes after
    // it, hence 64 + 1 = 65.
    const QByteArray b48 = Base64EncodeA(pattern(48).constData(), 48);
    EXPECT_EQ(b48.size(), 65);
    EXPECT_EQ(b48.indexOf('\n'), 64);
    const QByteArray b49 = Base64EncodeA(pattern(49).constData(), 49);
    EXPECT_EQ(b49.size(), 64 + 1 + 4);
    EXPECT_EQ(b49.mid(64, 1), "\n");
    EXPECT_TRUE(b49.endsWith("==")) << b49.constData();
    const QByteArray b96 = Base64EncodeA(pattern(96).constData(), 96);
    EXPECT_EQ(b96.count('\n'), 2);
    EXPECT_TRUE(b96.endsWith('\n'));
    // 47 bytes also give 64 characters, but the last group is padded, and only full groups lead to
    // a line feed.
    const QByteArray b47 = Base64EncodeA(pattern(47).constData(), 47);
    EXPECT_FALSE(b47.contains('\n'));
    // Apart from the line feeds it is the standard form.
    QByteArray joined = Base64EncodeA(pattern(500).constData(), 500);
    EXPECT_EQ(joined.count('\n'), 10);
    EXPECT_EQ(joined.replace('\n', ""), pattern(500).toBase64());
}

TEST(Base64, RoundTripsOfAllLengths)
{
    std::mt19937 rng(1);
    // The lengths cover each remainder modulo 3 and up to six line feeds. The fixed seed makes a
    // failure repeatable.
    for (int n = 0; n < 300; ++n) {
        QByteArray b(n, Qt::Uninitialized);
        for (char& c : b) c = char(rng());
        const QString w = Base64Encode(b.constData(), n);
        const QByteArray a = Base64EncodeA(b.constData(), n);
        EXPECT_EQ(w.toLatin1(), a);
        EXPECT_EQ(decodeW(w), b) << n;
        EXPECT_EQ(decodeA(a), b) << n;
    }
}

TEST(Base64, DecodingSkipsForeignCharactersAndStopsAtPadding)
{
    EXPECT_EQ(decodeA("Zm9v\nYmFy"), "foobar");
    EXPECT_EQ(decodeA(" Zm 9v\r\n\tYm\nFy "), "foobar");
    EXPECT_EQ(decodeA("Zm9v!*YmFy"), "foobar");
    EXPECT_EQ(decodeW(u"Zm9vЖYmFy€"), "foobar") << "characters outside the 7-bit range are skipped";
    EXPECT_EQ(decodeA("Zm9v\x80\xC1YmFy"), "foobar");
    EXPECT_EQ(decodeA("Zg==Zm9v"), "f") << "decoding ends at the first '='";
    // Three characters carry 18 bits: two bytes come out and the last two bits are dropped, so
    // "Zm9=" gives the same as "Zm8=".
    EXPECT_EQ(decodeA("Zm9=YmFy"), "fo");
    EXPECT_EQ(decodeA("Zm9vY"), "foo") << "a lone last character gives no byte";
    EXPECT_EQ(decodeA("Zm9vYm"), "foob");
    EXPECT_EQ(decodeA("Zm9vYmE"), "fooba");
    EXPECT_EQ(decodeA("===="), "");
    EXPECT_EQ(decodeA(""), "");
    QByteArray out("keep:");
    Base64DecodeA("Zm9v", out);
    Base64Decode(u"YmFy", out);
    EXPECT_EQ(out, "keep:foobar") << "bytes are appended";
}
