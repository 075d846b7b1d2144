/*
 * Shows the file and folder choosers through Qt, or lets an installed hook answer in their place.
 * A file dialog turns its filter string into Qt's form, runs modally, and copies the selection
 * into its own members before the owner's check is asked, so the check and the caller read the
 * same state. A refused choice leads to another try, with a hook as with the real dialog.
 */
#include "platform/ui/FileDialog.h"

#include "platform/ui/Idle.h"
#include "platform/ui/WinUser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace plat {

namespace {
// A function-local static is built on first use, so SetHook works even during static
// initialization.
CFileDialog::Hook& hook()
{
    static CFileDialog::Hook h;
    return h;
}

CFolderDialog::Hook& folderHook()
{
    static CFolderDialog::Hook h;
    return h;
}

// Qt's dialog whose acceptance the owner may refuse, which keeps it open.
class CheckedFileDialog : public QFileDialog {
public:
    CheckedFileDialog(QWidget* parent, const QString& start, const QString& filter, std::function<bool()> check)
        : QFileDialog(parent, QString(), start, filter), m_check(std::move(check))
    {
    }
    // Returning before the base call leaves the dialog running. Only an accept is checked; a
    // cancel goes straight through.
    void done(int result) override
    {
        if (result == QDialog::Accepted && m_check && !m_check()) return;
        QFileDialog::done(result);
    }

private:
    std::function<bool()> m_check;
};
}  // namespace

void CFileDialog::SetHook(Hook h) { hook() = std::move(h); }

CFileDialog::CFileDialog(bool openFileDialog, const QString& defaultExt, const QString& fileName, DWORD flags,
                         const QString& filter, QWidget* parent)
    : m_bOpenFileDialog(openFileDialog), m_defaultExt(defaultExt), m_flags(flags), m_filter(filter), m_pParent(parent),
      m_paths(fileName.isEmpty() ? QStringList() : QStringList{fileName})
{
}

QString CFileDialog::ToQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    // Description and patterns come in pairs. "A|*.x||" splits into A, *.x and two empty parts, so
    // the empty description at index 2 ends the loop. A last description with no pattern part is
    // dropped.
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            // Qt's *.* matches only names that contain a dot, so "all files" needs a bare *.
            if (p == u"*.*") p = QStringLiteral("*");
        }
        out << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out.join(QStringLiteral(";;"));
}

bool CFileDialog::accepted() { return !m_onFileOK || m_onFileOK(*this); }

int CFileDialog::DoModal()
{
    if (hook()) {
        for (;;) {
            const int answer = hook()(*this);
            if (answer != IDOK || accepted()) return answer;
        }
    }
    const QStringList filters = ToQtFilter(m_filter).split(QStringLiteral(";;"), Qt::SkipEmptyParts);
    const QString start = m_paths.isEmpty() ? QString() : m_paths.front();
    CheckedFileDialog* pdlg = nullptr;
    // Works through a pointer because the dialog is constructed later, with the check that calls
    // this. A filter not in the list gives -1 + 1 = 0, which becomes 1.
    auto readChoice = [this, &pdlg, &filters] {
        m_paths = pdlg->selectedFiles();
        m_nFilterIndex = int(filters.indexOf(pdlg->selectedNameFilter())) + 1;
        if (m_nFilterIndex <= 0) m_nFilterIndex = 1;
    };
    CheckedFileDialog dlg(m_pParent, start, filters.join(QStringLiteral(";;")), [&] {
        readChoice();
        return !m_paths.isEmpty() && accepted();
    });
    pdlg = &dlg;
    dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (m_bOpenFileDialog && (m_flags & OFN_ALLOWMULTISELECT))
        dlg.setFileMode(QFileDialog::ExistingFiles);
    else if (m_bOpenFileDialog && (m_flags & OFN_FILEMUSTEXIST))
        dlg.setFileMode(QFileDialog::ExistingFile);
    // The index counts from 1, the list from 0; an index out of range leaves Qt's own first
    // choice.
    if (m_nFilterIndex >= 1 && m_nFilterIndex <= filters.size()) dlg.selectNameFilter(filters[m_nFilterIndex - 1]);
    if (!m_defaultExt.isEmpty()) dlg.setDefaultSuffix(m_defaultExt);
    QFileDialog::Options options;
    if (!m_bOpenFileDialog && !(m_flags & OFN_OVERWRITEPROMPT)) options |= QFileDialog::DontConfirmOverwrite;
    dlg.setOptions(options);
    ModalLoopScope modal;
    if (dlg.exec() != QDialog::Accepted || m_paths.isEmpty()) return IDCANCEL;
    return IDOK;
}

CFolderDialog::CFolderDialog(const QString& initial, const QString& title, QWidget* parent)
    : m_initial(initial), m_title(title), m_pParent(parent)
{
}

void CFolderDialog::SetHook(Hook h) { folderHook() = std::move(h); }

int CFolderDialog::DoModal()
{
    if (folderHook()) return folderHook()(*this);
    ModalLoopScope modal;
    const QString chosen = QFileDialog::getExistingDirectory(m_pParent, m_title, m_initial, QFileDialog::ShowDirsOnly);
    // An empty string means cancel; m_path then keeps its earlier value.
    if (chosen.isEmpty()) return IDCANCEL;
    m_path = chosen;
    return IDOK;
}

}  // namespace plat
