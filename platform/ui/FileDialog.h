// The file-open and file-save dialogs with the framework's filter strings
// ("Description|*.a;*.b|...||") over QFileDialog, and a hook through which tests answer them;
// the folder chooser over QFileDialog::getExistingDirectory with a hook of the same kind.
#pragma once
#include "platform/win/WinTypes.h"

#include <QString>
#include <QStringList>
#include <functional>

class QWidget;

namespace plat {

constexpr DWORD OFN_READONLY = 0x00000001;
constexpr DWORD OFN_OVERWRITEPROMPT = 0x00000002;
constexpr DWORD OFN_HIDEREADONLY = 0x00000004;
constexpr DWORD OFN_ALLOWMULTISELECT = 0x00000200;
constexpr DWORD OFN_PATHMUSTEXIST = 0x00000800;
constexpr DWORD OFN_FILEMUSTEXIST = 0x00001000;
constexpr DWORD OFN_EXPLORER = 0x00080000;
constexpr DWORD OFN_ENABLESIZING = 0x00800000;

class CFileDialog {
public:
    CFileDialog(bool openFileDialog, const QString& defaultExt = QString(), const QString& fileName = QString(),
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const QString& filter = QString(),
                QWidget* parent = nullptr);

    // IDOK with the chosen path (paths with OFN_ALLOWMULTISELECT), or IDCANCEL. An answer that
    // the check refuses keeps the dialog open.
    int DoModal();
    // The chosen path; with several chosen, the first.
    QString GetPathName() const { return m_paths.isEmpty() ? QString() : m_paths.front(); }
    // Every chosen path, in order.
    const QStringList& GetPathNames() const { return m_paths; }

    // "A|*.x;*.y|B|*.*||" as Qt's "A (*.x *.y);;B (*)".
    static QString ToQtFilter(const QString& filter);

    // Tests answer the dialogs here: the hook gets the dialog and returns IDOK (after setting
    // the path with SetPathName or the paths with SetPathNames, and the filter index when it
    // matters) or IDCANCEL. An IDOK that the check refuses asks the hook again. Empty: the real
    // dialog.
    using Hook = std::function<int(CFileDialog& dialog)>;
    static void SetHook(Hook hook);
    void SetPathName(const QString& path) { m_paths = QStringList{path}; }
    void SetPathNames(const QStringList& paths) { m_paths = paths; }

    bool m_bOpenFileDialog;
    QString m_defaultExt;
    DWORD m_flags;
    QString m_filter;
    QWidget* m_pParent;
    // The filter shown first, and on IDOK the one chosen: 1 for the first pair of the filter.
    int m_nFilterIndex = 1;
    // The check of an accepted choice (paths and filter index already set): false refuses it
    // and the dialog stays open. Empty: every choice is taken.
    std::function<bool(CFileDialog& dialog)> m_onFileOK;

private:
    bool accepted();
    QStringList m_paths;
};

// The folder chooser: a folder of the file system, with an edit box for its path and no
// length limit; opens on the initial path.
class CFolderDialog {
public:
    explicit CFolderDialog(const QString& initial = QString(), const QString& title = QString(),
                           QWidget* parent = nullptr);
    // IDOK with the chosen folder, or IDCANCEL.
    int DoModal();
    QString GetPathName() const { return m_path; }

    // Tests answer the choosers here, as the file dialogs' hook does.
    using Hook = std::function<int(CFolderDialog& dialog)>;
    static void SetHook(Hook hook);
    void SetPathName(const QString& path) { m_path = path; }

    QString m_initial;
    QString m_title;
    QWidget* m_pParent;

private:
    QString m_path;
};

}  // namespace plat
