#include "foundation/task/InternetDownload.h"

#include "platform/text/CodePage.h"
#include "platform/text/Format.h"

#include <curl/curl.h>
#include <mutex>

namespace {
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

struct CAsyncInternetDownloaderTaskBase::Transfer {
    CAsyncInternetDownloaderTaskBase* task;
    long status = 0;
    bool headersChecked = false;
    bool stoppedByUs = false;   // ProcessBuffer refused, or all bytes arrived
    bool failed = false;        // an error text is set
};

CAsyncInternetDownloaderTaskBase::CAsyncInternetDownloaderTaskBase(const QString& url, int bufferSize)
    : m_url(url), m_bufferSize(bufferSize > 0 ? bufferSize : 8192)
{
}

CAsyncInternetDownloaderTaskBase::~CAsyncInternetDownloaderTaskBase()
{
    if (m_session) curl_easy_cleanup(static_cast<CURL*>(m_session));
}

size_t CAsyncInternetDownloaderTaskBase::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    const size_t n = size * count;
    QByteArray line(data, qsizetype(n));
    line = line.trimmed();
    if (line.startsWith("HTTP/")) {  // a new response (after a redirect): start over
        t->task->m_contentLength = -1;
    } else if (line.toLower().startsWith("content-length:")) {
        bool ok = false;
        const qint64 v = line.mid(15).trimmed().toLongLong(&ok);
        if (ok && v >= 0) t->task->m_contentLength = v;
    }
    return n;
}

size_t CAsyncInternetDownloaderTaskBase::OnData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    CAsyncInternetDownloaderTaskBase* task = t->task;
    const size_t n = size * count;
    if (!t->headersChecked) {
        t->headersChecked = true;
        curl_easy_getinfo(static_cast<CURL*>(task->m_session), CURLINFO_RESPONSE_CODE, &t->status);
        if (t->status != 200 && t->status != 304) {
            task->m_errorText = plat::Format(u"HTTP запрос %s, завершился неудачно: %i", task->m_url, int(t->status));
            t->failed = true;
            return 0;
        }
        if (task->m_contentLength < 0) {
            task->m_errorText = plat::Format(u"Невозможно запросить размер объекта %s, %i", task->m_url, 0);
            t->failed = true;
            return 0;
        }
    }
    size_t offset = 0;
    while (offset < n) {
        const int64_t remaining = task->m_contentLength - task->m_received;
        if (remaining <= 0) {  // more than announced: the announced bytes are the object
            t->stoppedByUs = true;
            return 0;
        }
        const size_t chunk = size_t(std::min<int64_t>({int64_t(n - offset), int64_t(task->m_bufferSize), remaining}));
        if (!task->ProcessBuffer(data + offset, int(chunk))) {
            t->stoppedByUs = true;
            t->failed = true;
            return 0;
        }
        offset += chunk;
        task->m_received += int64_t(chunk);
        if (task->m_contentLength > 0) task->m_progress = int(task->m_received * 1000 / task->m_contentLength);
        if (task->CheckExit()) return 0;
    }
    return n;
}

int CAsyncInternetDownloaderTaskBase::OnProgress(void* user, int64_t, int64_t, int64_t, int64_t)
{
    auto* t = static_cast<Transfer*>(user);
    return t->task->CheckExit() ? 1 : 0;
}

void CAsyncInternetDownloaderTaskBase::Perform()
{
    globalInit();
    if (!m_session) {
        m_session = curl_easy_init();
        if (!m_session) {
            m_errorText = plat::Format(u"Ошибка выполнения InternetOpen, %i", int(CURLE_FAILED_INIT));
            return;
        }
    }
    if (CheckExit()) return;
    CURL* c = static_cast<CURL*>(m_session);
    curl_easy_reset(c);
    const QByteArray url = m_url.toUtf8();
    Transfer tr{this};
    m_contentLength = -1;
    m_received = 0;
    m_progress = 0;
    curl_easy_setopt(c, CURLOPT_URL, url.constData());
    curl_easy_setopt(c, CURLOPT_USERAGENT, kUserAgent);
    curl_easy_setopt(c, CURLOPT_NOPROXY, "*");  // direct access
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(c, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, 60L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(std::max(m_bufferSize, 1024)));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &tr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &tr);
    const CURLcode rc = curl_easy_perform(c);
    if (GetState() == eCancelled) return;
    if (tr.failed) return;
    if (tr.stoppedByUs) {  // every announced byte arrived
        m_state.store(eFinished, std::memory_order_release);
        return;
    }
    if (!tr.headersChecked) {
        // No body arrived: connection failure, or a response without data.
        if (rc != CURLE_OK) {
            m_errorText = plat::Format(u"Невозможно открыть URL %s, %i", m_url, int(rc));
            return;
        }
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &tr.status);
        if (tr.status != 200 && tr.status != 304) {
            m_errorText = plat::Format(u"HTTP запрос %s, завершился неудачно: %i", m_url, int(tr.status));
            return;
        }
        if (m_contentLength < 0) {
            m_errorText = plat::Format(u"Невозможно запросить размер объекта %s, %i", m_url, 0);
            return;
        }
    }
    if (m_received < m_contentLength) {
        if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE)
            m_errorText = plat::Format(u"Ошибка скачивания %s, %i", m_url, int(rc));
        else
            m_errorText = plat::Format(u"Преждевременное окончание потока данных, %s", m_url);
        return;
    }
    m_state.store(eFinished, std::memory_order_release);
}

// ---- file ----

CAsyncInternetDownloadTaskFile::CAsyncInternetDownloadTaskFile(const QString& targetPath, const QString& url,
                                                               int bufferSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize), m_targetPath(targetPath)
{
}

void CAsyncInternetDownloadTaskFile::Perform()
{
    m_file.setFileName(m_targetPath);
    if (!m_file.open(QIODevice::WriteOnly | QIODevice::Truncate)) {
        m_errorText = plat::Format(u"Невозможно создать файл %s, %i", m_targetPath, int(m_file.error()));
        return;
    }
    m_fileClosed = false;
    CAsyncInternetDownloaderTaskBase::Perform();
    m_file.close();
    const bool failed = !m_errorText.isEmpty() || (GetState() != eRunning && GetState() != eFinished);
    if (failed) QFile::remove(m_targetPath);
    m_fileClosed = true;
}

void CAsyncInternetDownloadTaskFile::Cancel()
{
    if (m_fileClosed.load() && GetState() == eFinished) QFile::remove(m_targetPath);
    CAsyncInternetDownloaderTaskBase::Cancel();
}

bool CAsyncInternetDownloadTaskFile::ProcessBuffer(const char* data, int length)
{
    if (m_file.write(data, length) != length) {
        m_errorText = plat::Format(u"Невозможно записать файл %s, %i", m_targetPath, int(m_file.error()));
        return false;
    }
    return true;
}

// ---- data and string ----

CAsyncInternetDownloadTaskData::CAsyncInternetDownloadTaskData(const QString& url, int bufferSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize)
{
}

bool CAsyncInternetDownloadTaskData::ProcessBuffer(const char* data, int length)
{
    m_data.append(data, length);
    return true;
}

CAsyncInternetDownloadTaskString::CAsyncInternetDownloadTaskString(const QString& url, int bufferSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize)
{
}

bool CAsyncInternetDownloadTaskString::ProcessBuffer(const char* data, int length)
{
    m_bytes.append(data, length);
    return true;
}

QString CAsyncInternetDownloadTaskString::GetString() const { return plat::FromAnsi(m_bytes); }
