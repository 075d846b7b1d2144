/*
 * Reads and writes text through one buffer and splits the input into words, numbers, strings,
 * brackets and operators. GetChar supplies bytes to ReadString and ReadItem, with one byte of
 * push-back for lookahead. When reading, m_fill is the number of valid bytes in the buffer; when
 * writing, it is the number still waiting. Waiting bytes reach the file when the buffer overflows
 * or WriteBuffer is called, so WriteBuffer must come before Close.
 */
#include "foundation/textfile/TextFile.h"

#include "platform/text/Format.h"

using namespace Qt::StringLiterals;

// With a size of 0 or less the buffer stays empty: WriteString then writes straight to the file,
// and GetChar reports the end at once.
CTextFile::CTextFile(int bufferSize)
{
    if (bufferSize > 0) m_buffer.resize(bufferSize);
}

CTextFile::~CTextFile() { Close(); }

void CTextFile::Close()
{
    if (m_file.isOpen()) m_file.close();
}

// Returns 1 on success and 0 on failure. modeReadWrite wins over modeWrite; a file opened for
// writing is emptied with modeCreate and must already exist without it.
int CTextFile::Open(const QString& path, unsigned flags, QString* errorText)
{
    Close();
    m_fill = m_pos = 0;
    m_byteCount = 0;
    m_line = 0;
    m_eof = false;
    m_hasPushed = false;
    m_stepBack = false;
    m_lastReadFull = true;
    m_token.clear();
    m_tokenKind = tEnd;
    m_separators = 0;
    m_message.clear();
    m_writing = (flags & (modeWrite | modeReadWrite)) != 0;
    QIODevice::OpenMode mode = QIODevice::ReadOnly;
    if (flags & modeReadWrite) mode = QIODevice::ReadWrite;
    else if (flags & modeWrite) mode = QIODevice::WriteOnly;
    if (m_writing && !(flags & modeCreate)) mode |= QIODevice::ExistingOnly;
    if (m_writing && (flags & modeCreate)) mode |= QIODevice::Truncate;
    m_file.setFileName(path);
    if (!m_file.open(mode)) {
        if (errorText) *errorText = m_file.errorString();
        return 0;
    }
    m_path = path;
    return 1;
}

// A read error gives 0, so GetChar treats it as the end of the file.
int64_t CTextFile::Read(char* buffer, int64_t count)
{
    if (!m_file.isOpen()) return 0;
    const qint64 r = m_file.read(buffer, count);
    return r < 0 ? 0 : r;
}

bool CTextFile::Write(const char* data, int64_t count)
{
    return m_file.isOpen() && m_file.write(data, count) == count;
}

// Notes in m_separators what stood before the next item: for "a, b", reading b leaves sepComma and
// sepBlank set. Control characters are skipped without a flag.
bool CTextFile::IsSkipSymb(unsigned char c)
{
    if (c == ' ') {
        m_separators |= sepBlank;
        return true;
    }
    if (c == ',') {
        m_separators |= sepComma;
        return true;
    }
    if (c == ';') {
        m_separators |= sepSemicolon;
        return true;
    }
    return c < 32;
}

bool CTextFile::GetChar(unsigned char& c)
{
    if (m_hasPushed) {
        m_hasPushed = false;
        c = m_pushed;
        m_last = c;
        return true;
    }
    if (m_pos >= m_fill) {
        // A short read marks the end: with a buffer of 4096, a file of 5000 bytes gives 4096, then
        // 904, and no third read is tried.
        if (m_eof || !m_lastReadFull || m_buffer.isEmpty()) {
            m_eof = true;
            return false;
        }
        const int64_t r = Read(m_buffer.data(), m_buffer.size());
        m_fill = int(r);
        m_pos = 0;
        m_lastReadFull = r == m_buffer.size();
        if (r <= 0) {
            m_eof = true;
            return false;
        }
    }
    c = uint8_t(m_buffer[m_pos++]);
    if (c == '\n') ++m_line;
    ++m_byteCount;
    m_last = c;
    return true;
}

bool CTextFile::ReadString(QByteArray& text)
{
    text.clear();
    unsigned char c = 0;
    while (GetChar(c)) {
        if (c == '\r' || c == '\n') {
            unsigned char d = 0;
            if (GetChar(d)) {
                // "\r\n" and "\n\r" count as one line end. In "\n\n" the second byte goes back and
                // yields an empty line.
                const bool pair = (c == '\r' && d == '\n') || (c == '\n' && d == '\r');
                if (!pair) PushBack(d);
            }
            return true;
        }
        text.append(char(c));
    }
    return true;
}

void CTextFile::Throw(const QString& message)
{
    throw message;
}

// Stops only at brackets, separators and control characters, so "a+b" is one word and "1+2" one
// number item. The stopping byte goes back for the next read.
void CTextFile::CollectWord()
{
    unsigned char c = 0;
    while (GetChar(c)) {
        if (c == '(' || c == ')' || c == ' ' || c == ',' || c == ';' || c < 32) {
            PushBack(c);
            return;
        }
        m_token.append(char(c));
    }
}

// Adds path and line to the message and throws it on as a QString, which callers have to catch.
int CTextFile::ReadItem(int expected)
{
    try {
        return ReadItemRaw(expected);
    } catch (const QString& message) {
        m_message = plat::Format(u"\"%s\", Line %d: %s", m_path, m_line, message);
        throw m_message;
    }
}

int CTextFile::ReadItemRaw(int expected)
{
    if (m_stepBack) {
        m_stepBack = false;
        // Other items are returned again as they are, without a check against expected. The minus
        // was read without lookahead, so the push-back slot is free for it.
        if (!(m_tokenKind == tOperator && m_token == "-")) return m_tokenKind;
        // Read the minus afresh so that a number may now be expected.
        PushBack('-');
    }
    m_token.clear();
    m_tokenKind = tEnd;
    m_separators = 0;
    unsigned char c = 0;
    for (;;) {
        // The end of the file returns tEnd before the check against expected, so callers must test
        // for it.
        if (!GetChar(c)) return tEnd;
        if (IsSkipSymb(c)) continue;
        if (c == '\'') {  // comment: skip the rest of the line
            unsigned char d = 0;
            while (GetChar(d) && d != '\n' && d != '\r') {
            }
            continue;
        }
        break;
    }
    int kind = tEnd;
    if (c == '"') {
        unsigned char d = 0;
        for (;;) {
            if (!GetChar(d)) Throw(u"Ожидается завершение строки"_s);
            // A doubled quote stands for one: "a""b" gives a"b.
            if (d == '"') {
                unsigned char e = 0;
                if (GetChar(e)) {
                    if (e == '"') {
                        m_token.append('"');
                        continue;
                    }
                    PushBack(e);
                }
                break;
            }
            m_token.append(char(d));
        }
        kind = tString;
    } else if (c == '(') {
        m_token = "(";
        kind = tOpen;
    } else if (c == ')') {
        m_token = ")";
        kind = tClose;
    } else if (c == '*' || c == '+' || c == '/' || c == '<' || c == '=' || c == '>') {
        m_token.append(char(c));
        if (c == '<' || c == '>') {
            unsigned char d = 0;
            if (GetChar(d)) {
                if (d == '=') m_token.append('=');
                else PushBack(d);
            }
        }
        kind = tOperator;
    } else if (c == '-') {
        // "-5" is one number only when a number is expected; otherwise the minus comes back as an
        // operator and 5 is the next item.
        if (expected == tNumber) {
            unsigned char d = 0;
            if (!GetChar(d) || !((d >= '0' && d <= '9') || d == '.')) Throw(u"Ожидается число"_s);
            m_token = "-";
            m_token.append(char(d));
            CollectWord();
            kind = tNumber;
        } else {
            m_token = "-";
            kind = tOperator;
        }
    } else if ((c >= '0' && c <= '9') || c == '.') {
        m_token.append(char(c));
        CollectWord();
        kind = tNumber;
    } else if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == '!' || c >= 128) {
        m_token.append(char(c));
        CollectWord();
        kind = tWord;
    } else {
        // An unknown character also gives tEnd, but with a non-empty m_token, unlike the end of
        // the file.
        m_token.append(char(c));
        CollectWord();
        kind = tEnd;
    }
    m_tokenKind = kind;
    if (expected != 0 && kind != expected) {
        // Throw does not return, so no case falls into the next.
        switch (expected) {
        case tWord: Throw(u"Ожидается оператор"_s);
        case tNumber: Throw(u"Ожидается число"_s);
        case tString: Throw(u"Ожидается строка"_s);
        case tOpen: Throw(u"Ожидается \"(\""_s);
        case tClose: Throw(u"Ожидается \")\""_s);
        default: Throw(u"Ожидается оператор"_s);
        }
    }
    return kind;
}

bool CTextFile::WriteString(const QByteArray& text)
{
    if (m_buffer.isEmpty()) {
        if (!Write(text.constData(), text.size())) {
            m_message = u"Ошибка записи в файл"_s;
            return false;
        }
        m_byteCount += text.size();
        return true;
    }
    for (char ch : text) {
        // The buffer is written only when another byte needs room: with a size of 4, a text of 6
        // bytes writes 4 and leaves 2 waiting.
        if (m_fill >= m_buffer.size()) {
            if (!Write(m_buffer.constData(), m_fill)) {
                m_message = u"Ошибка записи в файл"_s;
                return false;
            }
            m_fill = 0;
        }
        m_buffer[m_fill++] = ch;
        ++m_byteCount;
    }
    return true;
}

bool CTextFile::WriteBuffer()
{
    if (m_fill == 0) return true;
    if (!Write(m_buffer.constData(), m_fill)) {
        m_message = u"Ошибка записи файла"_s;
        return false;
    }
    // Reached only after a full write, so a failure keeps the waiting bytes in the buffer.
    m_fill = 0;
    return true;
}
