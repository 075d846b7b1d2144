// The file-open and file-save dialogs with the framework's filter strings
// ("Description|*.a;*.b|...||") over QFileDialog, and a hook through which tests answer them.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <functional>

class QWidget;

namespace plat {

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

class CFileDialog {
public:
    CFileDialog(bool openFileDialog, const QString& defaultExt = QString(), const QString& fileName = QString(),
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const QString& filter = QString(),
                QWidget* parent = nullptr);

    // IDOK with the chosen path, or IDCANCEL.
    int DoModal();
    QString GetPathName() const { return m_path; }

    // "A|*.x;*.y|B|*.*||" as Qt's "A (*.x *.y);;B (*)".
    static QString ToQtFilter(const QString& filter);

    // Tests answer the dialogs here: the hook gets the dialog and returns IDOK (after setting
    // the path with SetPathName) or IDCANCEL. Empty: the real dialog.
    using Hook = std::function<int(CFileDialog& dialog)>;
    static void SetHook(Hook hook);
    void SetPathName(const QString& path) { m_path = path; }

    bool m_bOpenFileDialog;
    QString m_defaultExt;
    DWORD m_flags;
    QString m_filter;
    QWidget* m_pParent;

private:
    QString m_path;
};

}  // namespace plat
