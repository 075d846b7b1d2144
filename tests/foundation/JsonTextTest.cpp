/*
 * Checks a lenient JSON parser and a tokenizer for text files. A JSON item is filled by one parse
 * call and then walked with index operators, where a missing name or index gives an empty item, so
 * lookups chain without checks. The text reader gets its bytes through a virtual Read into a
 * buffer of chosen size, which lets a subclass serve memory and lets tiny buffers split tokens
 * across refills. ReadItem returns the token's kind, leaves details in fields that describe the
 * latest token, and throws a QString when a requested kind does not match.
 */
#include "foundation/json/JSONItem.h"
#include "foundation/textfile/TextFile.h"

#include <QTemporaryDir>
#include <gtest/gtest.h>

using namespace Qt::StringLiterals;

namespace {
// The length leaves out the terminating zero, so the parser has to stop by count.
bool parse(CJSONItem& j, const char* text) { return j.StartParseData(text, int(strlen(text))); }
}  // namespace

TEST(JSONItem, LookupsOnANestedObject)
{
    CJSONItem j;
    ASSERT_TRUE(parse(j, R"({"a": "1", "b": [2, 3], "c": {"d": 4.5}})"));
    EXPECT_EQ(j[u"a"_s].asString(), u"1");
    EXPECT_EQ(j[u"a"_s].asInt(), 1);
    EXPECT_EQ(j[u"b"_s][1].asInt(), 3);
    EXPECT_EQ(j[u"b"_s].GetCount(), 2);
    EXPECT_DOUBLE_EQ(j[u"c"_s][u"d"_s].asDouble(), 4.5);
    // The missing "x" gives an empty item, and indexing that gives another one instead of failing.
    EXPECT_EQ(j[u"x"_s][u"y"_s].GetKind(), CJSONItem::eNull);
    EXPECT_EQ(j[u"b"_s][7].asString(), QString());
    EXPECT_EQ(j[u"A"_s].GetKind(), CJSONItem::eNull);  // names are case-sensitive
}

// Bare words are not literals to this parser: inside an array each unknown letter becomes an empty
// element, but after a name, as in "a":true, the parse fails.
TEST(JSONItem, Table)
{
    struct Case {
        const char* text;
        bool ok;
    } cases[] = {
        {R"({"a" "1" "b" 2})", false},  // a name must be followed by ':'
        {R"({"a":"1" "b":2})", true},   // commas are optional separators
        {R"([1,2])", false},            // the top level must be an object
        {R"({"a":[1,2)", false},        // truncated inside an array
        {R"({"a":{"b":1)", false},      // truncated inside an object
        {R"({"a":[t,r,u,e]})", true},   // unknown letters are empty elements
        {R"({"a":true})", false},
        {"", false},
        {"{}", true},
    };
    for (const Case& c : cases) {
        CJSONItem j;
        EXPECT_EQ(parse(j, c.text), c.ok) << c.text;
    }
}

TEST(JSONItem, EscapesAndNumbers)
{
    CJSONItem j;
    ASSERT_TRUE(parse(j, R"({"s": "a\"b\\c\u0416\n", "e": [1e5], "r": 1, "r": 2})"));
    // The input is a raw string, so the parser itself sees the backslash sequences; in the
    // expected text the compiler has already resolved them.
    EXPECT_EQ(j[u"s"_s].asString(), u"a\"b\\c\u0416\n"_s);
    // An exponent letter ends the number; the letter is an unknown token.
    EXPECT_EQ(j[u"e"_s].GetCount(), 3);
    // 1e5 splits into three elements: 1, an empty one for the letter, and 5.
    EXPECT_EQ(j[u"e"_s][0].asString(), u"1");
    EXPECT_EQ(j[u"e"_s][2].asInt(), 5);
    EXPECT_EQ(j[u"r"_s].asInt(), 2);  // a repeated name replaces the earlier member
}

TEST(JSONItem, DeepNestingFailsInsteadOfOverflowing)
{
    // The brackets are never closed, so false is the only valid result; what matters is that the
    // parser returns at this depth.
    std::string text = "{\"a\":";
    for (int k = 0; k < 100000; ++k) text += '[';
    CJSONItem j;
    EXPECT_FALSE(j.StartParseData(text.data(), int(text.size())));
}

namespace {
// Serves text from memory, as the style-string reader does.
class MemoryTextFile : public CTextFile {
public:
    MemoryTextFile(const QByteArray& text, int bufferSize) : CTextFile(bufferSize), m_text(text)
    {
        // Error messages quote this path, so the expected texts contain mem.mif.
        m_path = u"mem.mif"_s;
    }

protected:
    // Hands out at most what is left; once the text is used up it returns 0, which the reader
    // takes as the end of the file.
    int64_t Read(char* buffer, int64_t count) override
    {
        // The final call that returns 0 bytes is counted too.
        ++reads;
        const int64_t n = std::min<int64_t>(count, m_text.size() - m_at);
        memcpy(buffer, m_text.constData() + m_at, size_t(n));
        m_at += n;
        return n;
    }

public:
    int reads = 0;

private:
    QByteArray m_text;
    int64_t m_at = 0;
};
}  // namespace

TEST(TextFile, TokensOfAPenClause)
{
    // With 4 bytes per fill, the 12-byte text arrives as three pieces.
    MemoryTextFile f("Pen (1,2,0)\n", 4);
    EXPECT_EQ(f.ReadItem(), CTextFile::tWord);
    EXPECT_EQ(f.m_token, "Pen");
    EXPECT_EQ(f.ReadItem(CTextFile::tOpen), CTextFile::tOpen);
    // The separators are those before the token just read: a blank before the bracket, none before
    // 1, a comma before 2.
    EXPECT_EQ(f.m_separators, CTextFile::sepBlank);
    EXPECT_EQ(f.ReadItem(CTextFile::tNumber), CTextFile::tNumber);
    EXPECT_EQ(f.m_token, "1");
    EXPECT_EQ(f.m_separators, 0);
    EXPECT_EQ(f.ReadItem(CTextFile::tNumber), CTextFile::tNumber);
    EXPECT_EQ(f.m_token, "2");
    EXPECT_EQ(f.m_separators, CTextFile::sepComma);
    EXPECT_EQ(f.ReadItem(CTextFile::tNumber), CTextFile::tNumber);
    EXPECT_EQ(f.m_separators, CTextFile::sepComma);
    EXPECT_EQ(f.ReadItem(CTextFile::tClose), CTextFile::tClose);
    EXPECT_EQ(f.ReadItem(), CTextFile::tEnd);
}

TEST(TextFile, StringsOperatorsMinusAndComments)
{
    MemoryTextFile f("' comment line\n\"a\"\"b\" <= < x - 5 -5 -y\n", 1024);
    EXPECT_EQ(f.ReadItem(CTextFile::tString), CTextFile::tString);
    // A doubled quote inside a string stands for one quote character.
    EXPECT_EQ(f.m_token, "a\"b");
    EXPECT_EQ(f.ReadItem(), CTextFile::tOperator);
    EXPECT_EQ(f.m_token, "<=");
    EXPECT_EQ(f.ReadItem(), CTextFile::tOperator);
    EXPECT_EQ(f.m_token, "<");
    EXPECT_EQ(f.ReadItem(), CTextFile::tWord);
    EXPECT_EQ(f.ReadItem(), CTextFile::tOperator);  // a lone minus
    EXPECT_EQ(f.m_token, "-");
    EXPECT_EQ(f.ReadItem(CTextFile::tNumber), CTextFile::tNumber);
    EXPECT_EQ(f.m_token, "5");
    // Without a requested kind the minus of -5 comes back as an operator, although a digit follows
    // directly.
    EXPECT_EQ(f.ReadItem(), CTextFile::tOperator);
    f.ReadItem_StepBack();  // the minus is read again, now as a number
    EXPECT_EQ(f.ReadItem(CTextFile::tNumber), CTextFile::tNumber);
    EXPECT_EQ(f.m_token, "-5");
    try {
        f.ReadItem(CTextFile::tNumber);
        FAIL() << "a minus before a letter is no number";
    } catch (const QString& message) {
        // Lines count from 0, and one line feed, the one after the comment, has been passed.
        EXPECT_EQ(message, u"\"mem.mif\", Line 1: Ожидается число"_s);
    }
}

TEST(TextFile, ErrorMessagesNameTheLineFromZero)
{
    struct Case {
        const char* text;
        int expected;
        const char16_t* message;
    } cases[] = {
        {"42", CTextFile::tWord, u"\"mem.mif\", Line 0: Ожидается оператор"},
        {"abc", CTextFile::tNumber, u"\"mem.mif\", Line 0: Ожидается число"},
        {"\n\nabc", CTextFile::tString, u"\"mem.mif\", Line 2: Ожидается строка"},
        {"x", CTextFile::tOpen, u"\"mem.mif\", Line 0: Ожидается \"(\""},
        {"x", CTextFile::tClose, u"\"mem.mif\", Line 0: Ожидается \")\""},
        {"\"open", 0, u"\"mem.mif\", Line 0: Ожидается завершение строки"},
    };
    for (const Case& c : cases) {
        MemoryTextFile f(c.text, 16);
        try {
            // An expected kind of 0 accepts whatever comes, yet an unclosed string still throws.
            f.ReadItem(c.expected);
            // Unlike FAIL(), this does not leave the function, so the remaining cases still run.
            ADD_FAILURE() << c.text;
        } catch (const QString& m) {
            EXPECT_EQ(m, QString::fromUtf16(c.message)) << c.text;
            EXPECT_EQ(f.m_message, m);
        }
    }
}

TEST(TextFile, LinesAndBufferBoundaries)
{
    MemoryTextFile f("ab\r\ncd\n\nef\n\r", 4);
    QByteArray s;
    f.ReadString(s);
    EXPECT_EQ(s, "ab");
    f.ReadString(s);
    EXPECT_EQ(s, "cd");
    f.ReadString(s);
    EXPECT_EQ(s, "");  // two line feeds in a row give an empty line
    f.ReadString(s);
    EXPECT_EQ(s, "ef");
    unsigned char c;
    // Only a carriage return is left, and it is skipped rather than delivered, so this call
    // reaches the end.
    EXPECT_FALSE(f.GetChar(c));
    EXPECT_TRUE(f.m_eof);

    // A size that is an exact multiple of the buffer needs one more read of 0 bytes.
    MemoryTextFile g("abcdefgh", 4);
    int count = 0;
    while (g.GetChar(c)) ++count;
    EXPECT_EQ(count, 8);
    // Two reads of 4 bytes and one that returns 0.
    EXPECT_EQ(g.reads, 3);
}

TEST(TextFile, WritesThroughTheBufferToDisk)
{
    QTemporaryDir dir;
    const QString path = dir.filePath(u"out.mif"_s);
    {
        // A 3-byte buffer is shorter than either string, so writing has to empty it repeatedly.
        CTextFile f(3);
        ASSERT_NE(f.Open(path, CTextFile::modeWrite | CTextFile::modeCreate), 0);
        EXPECT_TRUE(f.WriteString("Version 300\r\n"));
        EXPECT_TRUE(f.WriteString("Charset \"WindowsCyrillic\"\r\n"));
        // Pushes out the bytes still in the buffer; the scope then ends the writer before the file
        // is opened again.
        EXPECT_TRUE(f.WriteBuffer());
    }
    CTextFile r(1 << 20);
    ASSERT_NE(r.Open(path, CTextFile::modeRead), 0);
    QByteArray line;
    r.ReadString(line);
    EXPECT_EQ(line, "Version 300");
    EXPECT_EQ(r.ReadItem(CTextFile::tWord), CTextFile::tWord);
    EXPECT_EQ(r.ReadItem(CTextFile::tString), CTextFile::tString);
    EXPECT_EQ(r.m_token, "WindowsCyrillic");
    EXPECT_EQ(r.m_line, 1);  // the second line feed is not read yet
    CTextFile missing(16);
    QString why;
    // Open reports failure as 0 and puts the reason into the optional string.
    EXPECT_EQ(missing.Open(dir.filePath(u"none.mif"_s), CTextFile::modeRead, &why), 0);
    EXPECT_FALSE(why.isEmpty());
}
