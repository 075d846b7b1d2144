#include "foundation/error/GisError.h"

// Minimal form: the shared objects and the code table. The log file, the panel and the
// main-window notification are added with the process log.
namespace {
CGisError* g_error = nullptr;
CGisError* g_oom = nullptr;
CAbstractErrorPanel* g_panel = nullptr;
CGisError::MainWindowNotify g_notify = nullptr;
bool g_console = false;

struct Access : CGisError {
    explicit Access(int c) : CGisError(c) {}
};
CGisError* shared()
{
    if (!g_error) g_error = new Access(0);
    return g_error;
}
}  // namespace

bool CGisError::Init(const QString&)
{
    shared();
    if (!g_oom) g_oom = new Access(1);
    return true;
}

void CGisError::Release()
{
    delete g_error;
    delete g_oom;
    g_error = g_oom = nullptr;
}

CGisError* CGisError::GetGisError() { return shared(); }

CGisError* CGisError::ErrorText(int code, const QString& text)
{
    CGisError* e = shared();
    e->m_code = code;
    e->m_text = text;
    return e;
}

CGisError* CGisError::ErrorNoLogText(int code, const QString& text) { return ErrorText(code, text); }

void CGisError::InfoText(const QString& text) { ErrorText(0, text); }

CGisError* CGisError::OutOfMemory()
{
    if (!g_oom) g_oom = new Access(1);
    return g_oom;
}

CGisError* CGisError::Cancelled() { return ErrorText(6, QStringLiteral("Cancelled")); }

void CGisError::LogError(CGisError*, EClass) {}

QString CGisError::DescribeErrorCode(int code)
{
    switch (code) {
    case 0: return QStringLiteral("OK");
    case 1: return QStringLiteral("Out of memory");
    case 2: return QStringLiteral("Internal error");
    case 3: return QStringLiteral("Invalid param");
    case 4: return QStringLiteral("Invalid data");
    case 5: return QStringLiteral("Invalid data size");
    case 6: return QStringLiteral("Cancelled by user");
    case 7: return QStringLiteral("Unimplemented");
    case 8: return QStringLiteral("Oracle error");
    case 100: return QStringLiteral("Invalid file");
    case 101: return QStringLiteral("Cannot open file");
    case 102: return QStringLiteral("Cannot write file");
    case 103: return QStringLiteral("Cannot read file");
    case 104: return QStringLiteral("Cannot create file");
    case 200: return QStringLiteral("Table not found");
    case 201: return QStringLiteral("SQL error");
    case 202: return QStringLiteral("Expression error");
    case 204: return QStringLiteral("External error");
    case 1000: return QStringLiteral("Invalid version");
    case 1001: return QStringLiteral("Unsupported storage");
    case 1002: return QStringLiteral("Invalid projection");
    case 1003: return QStringLiteral("Invalid color format");
    case 1004: return QStringLiteral("Invalid raster format");
    default: return QStringLiteral("Unknown error");
    }
}

void CGisError::ResetError() { ErrorText(0, QString()); }
void CGisError::SetErrorPanel(CAbstractErrorPanel* panel) { g_panel = panel; }
CAbstractErrorPanel* CGisError::GetErrorPanel() { return g_panel; }
void CGisError::AllocConsole() { g_console = true; }
bool CGisError::HaveConsole() { return g_console; }
QString CGisError::GetLogFileName() { return QString(); }
void CGisError::SetMainWindowNotify(MainWindowNotify notify) { g_notify = notify; }
