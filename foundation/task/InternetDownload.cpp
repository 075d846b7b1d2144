/*
 * Fetches one http or https object with libcurl on the thread that runs Perform and passes the
 * body in chunks to the target's ProcessBuffer, which writes a temporary file or fills a byte
 * array. While Perform drives the transfer, curl calls OnHeader, which notes the announced length,
 * and OnData, which checks the status and cuts up the body. The callbacks leave their verdict in a
 * Transfer, and Perform turns it and curl's result into success or an error text. A 200 answer
 * must announce its length, since completeness is judged by comparing received with announced
 * bytes.
 */
#include "foundation/task/InternetDownload.h"

#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/text/CodePage.h"
#include "platform/text/Format.h"

#include <curl/curl.h>
#include <algorithm>
#include <cerrno>
#include <mutex>

namespace {
// curl_global_init has to run before other curl calls, and several workers may arrive here at
// once: one runs it while the rest wait.
void globalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}
}  // namespace

// State of one Perform run, reached by the callbacks through their user pointer. It lives on
// Perform's stack, so the easy handle must leave the multi handle before Perform returns.
struct CAsyncInternetDownloaderTaskBase::Transfer {
    CAsyncInternetDownloaderTaskBase* task;
    long status = 0;
    bool headersChecked = false;
    bool stoppedByUs = false;   // ProcessBuffer refused, or all bytes arrived
    bool failed = false;        // an error text is set
};

CAsyncInternetDownloaderTaskBase::CAsyncInternetDownloaderTaskBase(const QString& url, int bufferSize, int64_t maxSize)
    : m_url(url), m_bufferSize(bufferSize > 0 ? bufferSize : 8192), m_maxSize(std::max<int64_t>(maxSize, 0))
{
}

CAsyncInternetDownloaderTaskBase::~CAsyncInternetDownloaderTaskBase()
{
    if (m_session) curl_easy_cleanup(static_cast<CURL*>(m_session));
}

namespace {
QString TooLarge(const QString& url, int64_t length, int64_t maxSize)
{
    return plat::Format(u"Размер объекта %s (%I64d байт) больше допустимого (%I64d байт)", url, length, maxSize);
}
}  // namespace

// Called for one header line at a time, those of redirect answers included. Returning a count
// other than n makes curl abort the transfer.
size_t CAsyncInternetDownloaderTaskBase::OnHeader(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    CAsyncInternetDownloaderTaskBase* task = t->task;
    const size_t n = size * count;
    QByteArray line(data, qsizetype(n));
    line = line.trimmed();
    if (line.startsWith("HTTP/")) {  // a new response (after a redirect): start over
        task->m_contentLength = -1;
    } else if (line.toLower().startsWith("content-length:")) {
        bool ok = false;
        // 15 is the length of "content-length:", so "Content-Length: 2048" gives 2048. A malformed
        // or negative value leaves the length as it was.
        const qint64 v = line.mid(15).trimmed().toLongLong(&ok);
        if (ok && v >= 0) task->m_contentLength = v;
    } else if (line.isEmpty()) {
        // The end of one response's headers: a body above the limit fails before any byte of it.
        long status = 0;
        curl_easy_getinfo(static_cast<CURL*>(task->m_session), CURLINFO_RESPONSE_CODE, &status);
        if (status == 200 && task->m_maxSize > 0 && task->m_contentLength > task->m_maxSize) {
            task->SetErrorText(TooLarge(task->m_url, task->m_contentLength, task->m_maxSize));
            t->failed = true;
            return 0;
        }
    }
    return n;
}

// Returning 0 for a non-empty block aborts the transfer. The flags in Transfer, together with
// m_exitSeen, tell Perform whether that was a failure, a full object or a cancellation.
size_t CAsyncInternetDownloaderTaskBase::OnData(char* data, size_t size, size_t count, void* user)
{
    auto* t = static_cast<Transfer*>(user);
    CAsyncInternetDownloaderTaskBase* task = t->task;
    const size_t n = size * count;
    if (!t->headersChecked) {
        t->headersChecked = true;
        curl_easy_getinfo(static_cast<CURL*>(task->m_session), CURLINFO_RESPONSE_CODE, &t->status);
        if (t->status != 200 && t->status != 304) {
            task->SetErrorText(plat::Format(u"HTTP запрос %s, завершился неудачно: %i", task->m_url, int(t->status)));
            t->failed = true;
            return 0;
        }
        if (t->status == 200 && task->m_contentLength < 0) {
            task->SetErrorText(plat::Format(u"Невозможно запросить размер объекта %s, %i", task->m_url, 0));
            t->failed = true;
            return 0;
        }
    }
    if (t->status == 304) return n;  // "not modified" has no object; a body of it is dropped
    size_t offset = 0;
    while (offset < n) {
        const int64_t remaining = task->m_contentLength - task->m_received;
        if (remaining <= 0) {  // more than announced: the announced bytes are the object
            t->stoppedByUs = true;
            return 0;
        }
        // The smallest of three bounds: with 5000 bytes left in the block, a buffer size of 4096
        // and 3000 announced bytes to come, the chunk is 3000. The next round then finds remaining
        // at 0 and stops.
        const size_t chunk = size_t(std::min<int64_t>({int64_t(n - offset), int64_t(task->m_bufferSize), remaining}));
        if (task->m_maxSize > 0 && task->m_received + int64_t(chunk) > task->m_maxSize) {
            task->SetErrorText(TooLarge(task->m_url, task->m_received + int64_t(chunk), task->m_maxSize));
            t->failed = true;
            return 0;
        }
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

// The lock keeps the multi handle alive during the call, because Perform clears m_multi under it
// before destroying the handle. A null m_multi means there is no poll to wake.
void CAsyncInternetDownloaderTaskBase::WakePerform()
{
    std::lock_guard<std::mutex> l(m_lock);
    if (m_multi) curl_multi_wakeup(static_cast<CURLM*>(m_multi));
}

void CAsyncInternetDownloaderTaskBase::Perform()
{
    globalInit();
    if (!m_session) {
        m_session = curl_easy_init();
        if (!m_session) {
            SetErrorText(plat::Format(u"Ошибка выполнения InternetOpen, %i", int(CURLE_FAILED_INIT)));
            return;
        }
    }
    if (CheckExit()) return;
    DropBody();
    CURL* c = static_cast<CURL*>(m_session);
    // The handle may come from an earlier run: reset drops its options but keeps open connections
    // for reuse.
    curl_easy_reset(c);
    const QByteArray url = m_url.toUtf8();
    Transfer tr{this};
    m_contentLength = -1;
    m_received = 0;
    m_status = 0;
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
    // curl is asked for at least 1024 bytes, but OnData still cuts to m_bufferSize: a size of 100
    // gives chunks of at most 100 bytes.
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, long(std::max(m_bufferSize, 1024)));
    curl_easy_setopt(c, CURLOPT_HEADERFUNCTION, &OnHeader);
    curl_easy_setopt(c, CURLOPT_HEADERDATA, &tr);
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, &OnData);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &tr);
    curl_easy_setopt(c, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(c, CURLOPT_XFERINFOFUNCTION, &OnProgress);
    curl_easy_setopt(c, CURLOPT_XFERINFODATA, &tr);

    CURLM* multi = curl_multi_init();
    if (!multi) {
        SetErrorText(plat::Format(u"Ошибка выполнения InternetOpen, %i", int(CURLE_FAILED_INIT)));
        return;
    }
    curl_multi_add_handle(multi, c);
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_multi = multi;
    }
    CURLcode rc = CURLE_OK;
    for (bool done = false; !done;) {
        int running = 0;
        if (curl_multi_perform(multi, &running) != CURLM_OK) {
            rc = CURLE_FAILED_INIT;
            break;
        }
        int left = 0;
        while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
            if (msg->msg == CURLMSG_DONE) {
                rc = msg->data.result;
                done = true;
            }
        }
        // Asked before the poll as well as after it, so a request made during the step above does
        // not wait for the poll.
        if (done || running == 0 || CheckExit()) break;
        curl_multi_poll(multi, nullptr, 0, 100, nullptr);  // woken early by WakePerform
        if (CheckExit()) break;
    }
    {
        std::lock_guard<std::mutex> l(m_lock);
        m_multi = nullptr;
    }
    curl_multi_remove_handle(multi, c);
    curl_multi_cleanup(multi);

    if (m_exitSeen.load() || tr.failed) return;
    // m_status stays 0 on this path, which the file target's test for 304 takes as a new object.
    if (tr.stoppedByUs) return;  // every announced byte arrived
    m_status = tr.status;
    if (!tr.headersChecked) {
        // No body arrived: connection failure, or a response without data.
        if (rc != CURLE_OK) {
            SetErrorText(plat::Format(u"Невозможно открыть URL %s, %i", m_url, int(rc)));
            return;
        }
        // OnData did not run, so the status is fetched here. A 200 answer with an announced length
        // of 0 passes the checks below and ends as an empty object.
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &m_status);
        if (m_status == 304) {
            DropBody();
            return;
        }
        if (m_status != 200) {
            SetErrorText(plat::Format(u"HTTP запрос %s, завершился неудачно: %i", m_url, int(m_status)));
            return;
        }
        if (m_contentLength < 0) {
            SetErrorText(plat::Format(u"Невозможно запросить размер объекта %s, %i", m_url, 0));
            return;
        }
    }
    if (m_status == 304) {
        DropBody();
        return;
    }
    // The byte count decides, so a curl error after the last announced byte does not spoil the
    // object. 700 of 1000 bytes with CURLE_PARTIAL_FILE is a premature end; another error, such as
    // a timeout, is reported with its code.
    if (m_received < m_contentLength) {
        if (rc != CURLE_OK && rc != CURLE_PARTIAL_FILE)
            SetErrorText(plat::Format(u"Ошибка скачивания %s, %i", m_url, int(rc)));
        else
            SetErrorText(plat::Format(u"Преждевременное окончание потока данных, %s", m_url));
    }
}

// ---- file ----

CAsyncInternetDownloadTaskFile::CAsyncInternetDownloadTaskFile(const QString& targetPath, const QString& url,
                                                               int bufferSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize), m_targetPath(targetPath)
{
}

// Defined here because destroying m_writer needs the full AtomicFileWriter type, which the header
// only forward-declares.
CAsyncInternetDownloadTaskFile::~CAsyncInternetDownloadTaskFile() = default;

// The writer is opened before the request goes out, so a target that cannot be created fails
// without network traffic.
void CAsyncInternetDownloadTaskFile::Perform()
{
    auto writer = std::make_unique<plat::AtomicFileWriter>();
    if (writer->Begin(m_targetPath) != plat::FileError::None) {
        SetErrorText(plat::Format(u"Невозможно создать файл %s, %i", m_targetPath, writer->LastErrno()));
        return;
    }
    m_writer = std::move(writer);
    CAsyncInternetDownloaderTaskBase::Perform();
    const bool complete = !HasError() && !m_exitSeen.load() && LastStatus() != 304;
    plat::FileError e = plat::FileError::None;
    int err = 0;
    if (complete) {
        // Commit and m_replaced change under one lock, so Cancel sees both or neither.
        std::lock_guard<std::mutex> l(m_lock);  // a Cancel now either comes first or deletes the result
        if (!m_cancelRequested.load()) {
            e = m_writer->Commit();
            err = m_writer->LastErrno();
            m_replaced = e == plat::FileError::None;
        }
    }
    // Set after the lock is released: the error text is kept under the same lock, and one thread
    // cannot take a std::mutex twice.
    if (e != plat::FileError::None)
        SetErrorText(plat::Format(u"Невозможно записать файл %s, %i", m_targetPath, err));
    m_writer.reset();  // drops the temporary file unless it was renamed
}

// Clearing m_replaced keeps a second Cancel from deleting a file put there later. The lock is
// released before the base Cancel, which takes it itself.
void CAsyncInternetDownloadTaskFile::Cancel()
{
    {
        std::lock_guard<std::mutex> l(m_lock);
        if (m_replaced) plat::DeleteFile(m_targetPath);
        m_replaced = false;
    }
    CAsyncInternetDownloaderTaskBase::Cancel();
}

bool CAsyncInternetDownloadTaskFile::ProcessBuffer(const char* data, int length)
{
    if (m_writer->Write(data, length) != plat::FileError::None) {
        SetErrorText(plat::Format(u"Невозможно записать файл %s, %i", m_targetPath, m_writer->LastErrno()));
        return false;
    }
    return true;
}

// ---- data and string ----

namespace {
// Limits of 0 or less and those above the maximum become 268435456 bytes (256 MiB); 1000 stays
// 1000.
int64_t MemoryLimit(int64_t maxSize) { return maxSize > 0 && maxSize < kMaxDownloadSize ? maxSize : kMaxDownloadSize; }
}  // namespace

CAsyncInternetDownloadTaskData::CAsyncInternetDownloadTaskData(const QString& url, int bufferSize, int64_t maxSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize, MemoryLimit(maxSize))
{
}

// Perform calls this before each transfer, so a repeated run does not append to the old body.
void CAsyncInternetDownloadTaskData::DropBody() { m_data.clear(); }

// append copies the bytes, which curl keeps valid only during the callback.
bool CAsyncInternetDownloadTaskData::ProcessBuffer(const char* data, int length)
{
    m_data.append(data, length);
    return true;
}

CAsyncInternetDownloadTaskString::CAsyncInternetDownloadTaskString(const QString& url, int bufferSize, int64_t maxSize)
    : CAsyncInternetDownloaderTaskBase(url, bufferSize, MemoryLimit(maxSize))
{
}

void CAsyncInternetDownloadTaskString::DropBody() { m_bytes.clear(); }

bool CAsyncInternetDownloadTaskString::ProcessBuffer(const char* data, int length)
{
    m_bytes.append(data, length);
    return true;
}

// Converts the joined body on each call, so a character split between two chunks is still
// converted whole.
QString CAsyncInternetDownloadTaskString::GetString() const { return plat::FromAnsi(m_bytes); }
