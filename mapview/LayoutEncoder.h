// An outside image encoder run from an argument vector: the image goes to its standard input
// through a pipe, its standard output is a given file, and its standard error is read on a
// thread of its own while the image is written, so a chatty encoder cannot block on it.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringList>
#include <sys/types.h>
#include <thread>

class CEncoderProcess {
public:
    CEncoderProcess() = default;
    ~CEncoderProcess();
    CEncoderProcess(const CEncoderProcess&) = delete;
    CEncoderProcess& operator=(const CEncoderProcess&) = delete;

    // Starts program with the arguments; outputFd becomes its standard output. Only the three
    // standard descriptors are inherited. False (errno text in error) when it cannot start.
    bool Start(const QString& program, const QStringList& arguments, int outputFd, QString* error);
    // Writes everything; false once the encoder stopped reading.
    bool Write(const void* data, size_t size);
    // Closes the encoder's input, waits for it and returns its exit status (-1 when it did not
    // exit normally); errorText gets at most the first 255 bytes of its standard error.
    int Finish(QByteArray* errorText);

private:
    pid_t m_pid = -1;
    int m_input = -1;
    int m_errors = -1;
    std::thread m_reader;
    QByteArray m_errorText;
};
