// Buffered 8-bit text file with a line counter and the MapInfo statement tokenizer.
// Parse errors are thrown as QString texts naming the file and the line.
#pragma once
#include <QByteArray>
#include <QFile>
#include <QString>
#include <cstdint>
#include <memory>

class CTextFile {
public:
    enum EOpen : unsigned { modeRead = 0x0000, modeWrite = 0x0001, modeReadWrite = 0x0002, modeCreate = 0x1000 };
    enum EToken { tEnd = 0, tWord = 1, tNumber = 2, tString = 3, tOpen = 4, tClose = 5, tOperator = 6 };
    enum ESeparator { sepBlank = 1, sepComma = 4, sepSemicolon = 8 };

    explicit CTextFile(int bufferSize);
    virtual ~CTextFile();
    CTextFile(const CTextFile&) = delete;
    CTextFile& operator=(const CTextFile&) = delete;

    // Non-zero on success; errorText (optional) receives the reason on failure.
    int Open(const QString& path, unsigned flags, QString* errorText = nullptr);
    void Close();

    virtual bool IsSkipSymb(unsigned char c);
    bool GetChar(unsigned char& c);
    bool ReadString(QByteArray& text);
    int ReadItem(int expected = 0);
    void ReadItem_StepBack() { m_stepBack = true; }
    bool WriteString(const QByteArray& text);
    bool WriteBuffer();

    // Current token and state, read by callers directly.
    QByteArray m_token;
    int m_tokenKind = tEnd;
    int m_separators = 0;
    int m_line = 0;
    int64_t m_byteCount = 0;
    bool m_eof = false;
    QString m_message;
    QString m_path;

protected:
    // The source of all reading; a subclass may serve bytes from memory.
    virtual int64_t Read(char* buffer, int64_t count);
    virtual bool Write(const char* data, int64_t count);

private:
    int ReadItemRaw(int expected);
    [[noreturn]] void Throw(const QString& message);
    void PushBack(unsigned char c)
    {
        m_pushed = c;
        m_hasPushed = true;
    }
    void CollectWord();

    QFile m_file;
    QByteArray m_buffer;
    int m_fill = 0;
    int m_pos = 0;
    bool m_lastReadFull = true;
    bool m_writing = false;
    bool m_hasPushed = false;
    unsigned char m_pushed = 0;
    unsigned char m_last = 0;
    bool m_stepBack = false;
};
