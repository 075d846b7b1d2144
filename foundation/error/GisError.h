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

    int m_code = 0;
    QString m_text;

    CGisError(const CGisError&) = default;
    CGisError& operator=(const CGisError&) = default;
    ~CGisError() = default;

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
    static void ResetError();
    static void SetErrorPanel(CAbstractErrorPanel* panel);
    static CAbstractErrorPanel* GetErrorPanel();
    static void AllocConsole();
    static bool HaveConsole();
    static QString GetLogFileName();

    // The engine installs this to send WM_USER+104 to its main window (null: no main window).
    using MainWindowNotify = void (*)(CGisError* error, const QString* line);
    static void SetMainWindowNotify(MainWindowNotify notify);

protected:
    explicit CGisError(int code) : m_code(code) {}
};
