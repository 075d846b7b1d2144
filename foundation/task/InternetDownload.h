// HTTP downloads as background tasks (libcurl): into a file, a byte array or a string.
#pragma once
#include "foundation/task/AsyncTask.h"

#include <QByteArray>
#include <QFile>
#include <QString>

class CAsyncInternetDownloaderTaskBase : public CAsyncTaskBase {
public:
    CAsyncInternetDownloaderTaskBase(const QString& url, int bufferSize);
    ~CAsyncInternetDownloaderTaskBase() override;

    void Perform() override;
    // Takes the next received bytes; false stops the download (the error text says why).
    virtual bool ProcessBuffer(const char* data, int length) = 0;

    int GetProgress() const { return m_progress.load(); }  // per mille
    QString GetURL() const { return m_url; }

    static constexpr const char* kUserAgent = "Gis Velta Internet Engine";

protected:
    QString m_url;
    unsigned m_requestFlags = 0x04000000;  // no cache write
    std::atomic<int> m_progress{0};
    int m_bufferSize = 8192;
    int64_t m_contentLength = -1;
    int64_t m_received = 0;
    void* m_session = nullptr;  // curl easy handle

private:
    struct Transfer;
    static size_t OnHeader(char* data, size_t size, size_t count, void* user);
    static size_t OnData(char* data, size_t size, size_t count, void* user);
    static int OnProgress(void* user, int64_t, int64_t, int64_t, int64_t);
};

class CAsyncInternetDownloadTaskFile : public CAsyncInternetDownloaderTaskBase {
public:
    CAsyncInternetDownloadTaskFile(const QString& targetPath, const QString& url, int bufferSize = 0);
    void Perform() override;
    void Cancel() override;
    bool ProcessBuffer(const char* data, int length) override;
    QString GetTargetPath() const { return m_targetPath; }

private:
    QString m_targetPath;
    QFile m_file;
    std::atomic<bool> m_fileClosed{true};
};

class CAsyncInternetDownloadTaskData : public CAsyncInternetDownloaderTaskBase {
public:
    explicit CAsyncInternetDownloadTaskData(const QString& url, int bufferSize = 0);
    bool ProcessBuffer(const char* data, int length) override;
    const QByteArray& GetData() const { return m_data; }

private:
    QByteArray m_data;
};

class CAsyncInternetDownloadTaskString : public CAsyncInternetDownloaderTaskBase {
public:
    explicit CAsyncInternetDownloadTaskString(const QString& url, int bufferSize = 0);
    bool ProcessBuffer(const char* data, int length) override;
    // The bytes converted from the ANSI code page.
    QString GetString() const;

private:
    QByteArray m_bytes;
};
