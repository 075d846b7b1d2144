// HTTP downloads as background tasks (libcurl): into a file, a byte array or a string.
// A transfer is driven through curl's multi interface in steps of at most 100 ms, and a
// cancellation (or a quitting worker) wakes it, so it stops promptly even when no data arrives.
#pragma once
#include "foundation/task/AsyncTask.h"

#include <QByteArray>
#include <QString>
#include <memory>

namespace plat {
class AtomicFileWriter;
}

// The largest body a memory or string target takes.
constexpr int64_t kMaxDownloadSize = int64_t(256) << 20;

class CAsyncInternetDownloaderTaskBase : public CAsyncTaskBase {
public:
    // maxSize: the largest body accepted, or 0 for no limit.
    CAsyncInternetDownloaderTaskBase(const QString& url, int bufferSize, int64_t maxSize = 0);
    ~CAsyncInternetDownloaderTaskBase() override;

    void Perform() override;
    // Takes the next received bytes; false stops the download (the error text says why).
    virtual bool ProcessBuffer(const char* data, int length) = 0;

    int GetProgress() const { return m_progress.load(); }  // per mille
    QString GetURL() const { return m_url; }

    static constexpr const char* kUserAgent = "Gis Velta Internet Engine";

protected:
    void WakePerform() override;
    // The status of the last response: 304 means the object has not changed and no body came.
    long LastStatus() const { return m_status; }
    // Empties what a memory target holds: before each download and after a 304 answer.
    virtual void DropBody() {}

    QString m_url;
    unsigned m_requestFlags = 0x04000000;  // no cache write
    std::atomic<int> m_progress{0};
    int m_bufferSize = 8192;
    int64_t m_maxSize = 0;
    int64_t m_contentLength = -1;
    int64_t m_received = 0;
    long m_status = 0;
    void* m_session = nullptr;  // curl easy handle
    void* m_multi = nullptr;    // curl multi handle while a transfer runs; under the task's lock

private:
    struct Transfer;
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, int64_t, int64_t, int64_t, int64_t);
};

// Writes the body into a temporary file beside the target and renames it over the target only
// when every byte has arrived: a failed or cancelled download leaves an existing file as it was,
// and a 304 answer keeps it untouched.
class CAsyncInternetDownloadTaskFile : public CAsyncInternetDownloaderTaskBase {
public:
    CAsyncInternetDownloadTaskFile(const QString& targetPath, const QString& url, int bufferSize = 0);
    ~CAsyncInternetDownloadTaskFile() override;
    void Perform() override;
    // After a finished download, deletes the file it wrote.
    void Cancel() override;
    bool ProcessBuffer(const char* data, int length) override;
    QString GetTargetPath() const { return m_targetPath; }

private:
    QString m_targetPath;
    std::unique_ptr<plat::AtomicFileWriter> m_writer;
    bool m_replaced = false;  // the target holds this download's bytes; under the task's lock
};

// maxSize above kMaxDownloadSize (or 0) means kMaxDownloadSize; a larger body is an error.
class CAsyncInternetDownloadTaskData : public CAsyncInternetDownloaderTaskBase {
public:
    explicit CAsyncInternetDownloadTaskData(const QString& url, int bufferSize = 0, int64_t maxSize = 0);
    bool ProcessBuffer(const char* data, int length) override;
    // Read once the state is 2; empty after a 304 answer.
    const QByteArray& GetData() const { return m_data; }

protected:
    void DropBody() override;

private:
    QByteArray m_data;
};

class CAsyncInternetDownloadTaskString : public CAsyncInternetDownloaderTaskBase {
public:
    explicit CAsyncInternetDownloadTaskString(const QString& url, int bufferSize = 0, int64_t maxSize = 0);
    bool ProcessBuffer(const char* data, int length) override;
    // The bytes converted from the ANSI code page; read once the state is 2.
    QString GetString() const;

protected:
    void DropBody() override;

private:
    QByteArray m_bytes;
};
