// The error object every engine operation returns (null means success) and the process log.
#pragma once
#include "platform/text/Format.h"

#include <QString>
#include <QStringView>
#include <cstdint>

class CGisError;

// Registered with CGisError::SetErrorPanel; receives each reported error and its log line.
class CAbstractErrorPanel {
public:
    CAbstractErrorPanel() = default;
    CAbstractErrorPanel(const CAbstractErrorPanel&) {}
    CAbstractErrorPanel& operator=(const CAbstractErrorPanel&) { return *this; }
    virtual ~CAbstractErrorPanel() = default;
    virtual void OnError(CGisError* error, const QString& line) = 0;
};

class CGisError {
public:
    enum EClass { eError = 0, eWarning = 1, ePlain = 2 };

    // Sent to the main window: wParam the error object, lParam the finished log line;
    // (0, 0) hides the errors panel.
    static constexpr unsigned kMainWindowMessage = 0x0400 + 104;  // WM_USER+104

    // Fixed buffer limits, terminator included.
    static constexpr int kMaxPrefix = 128;
    static constexpr int kMaxLine = 2048;
    static constexpr int kMaxConsole = 4096;

    int m_code = 0;
    QString m_text;

    CGisError(const CGisError&) = default;
    CGisError& operator=(const CGisError&) = default;
    ~CGisError() = default;

    // dataFolder ends in "/"; "-" opens no log file.
    static bool Init(const QString& dataFolder);
    static void Release();
    static CGisError* GetGisError();

    template <class... A>
    static CGisError* Error(int code, QStringView format, const A&... args)
    {
        return ErrorText(code, plat::Format(format, args...));
    }
    template <class... A>
    static CGisError* ErrorUS(int code, const uint16_t* format, const A&... args)
    {
        return ErrorText(code, plat::Format(QStringView(reinterpret_cast<const char16_t*>(format)), args...));
    }
    template <class... A>
    static CGisError* ErrorNoLog(int code, QStringView format, const A&... args)
    {
        return ErrorNoLogText(code, plat::Format(format, args...));
    }
    template <class... A>
    static void Info(QStringView format, const A&... args)
    {
        InfoText(plat::Format(format, args...));
    }

    // The same, with the text already formatted.
    static CGisError* ErrorText(int code, const QString& text);
    static CGisError* ErrorNoLogText(int code, const QString& text);
    static void InfoText(const QString& text);

    static CGisError* OutOfMemory();
    static CGisError* Cancelled();
    static void LogError(CGisError* error, EClass cls);
    static QString DescribeErrorCode(int code);
    // The same text without allocating (a string literal).
    static const char16_t* ErrorCodeText(int code);
    static void ResetError();
    static void SetErrorPanel(CAbstractErrorPanel* panel);
    static CAbstractErrorPanel* GetErrorPanel();
    static void AllocConsole();
    static bool HaveConsole();
    static QString GetLogFileName();

    // The engine installs this to send WM_USER+104 to its main window (null: no main window).
    // It is called inside the log lock, on the reporting thread.
    using MainWindowNotify = void (*)(CGisError* error, const QString* line);
    static void SetMainWindowNotify(MainWindowNotify notify);

    // Console copies go to this descriptor (standard output unless a test redirects it);
    // -1 switches them off.
    static void SetConsoleDescriptor(int fd);

protected:
    explicit CGisError(int code) : m_code(code) {}
};
