#include "platform/ui/FileDialog.h"

#include "platform/ui/Idle.h"
#include "platform/ui/WinUser.h"

#include <QFileDialog>
#include <QFileInfo>
#include <QStringList>

namespace plat {

namespace {
CFileDialog::Hook& hook()
{
    static CFileDialog::Hook h;
    return h;
}
}  // namespace

void CFileDialog::SetHook(Hook h) { hook() = std::move(h); }

CFileDialog::CFileDialog(bool openFileDialog, const QString& defaultExt, const QString& fileName, DWORD flags,
                         const QString& filter, QWidget* parent)
    : m_bOpenFileDialog(openFileDialog), m_defaultExt(defaultExt), m_flags(flags), m_filter(filter), m_pParent(parent),
      m_path(fileName)
{
}

QString CFileDialog::ToQtFilter(const QString& filter)
{
    const QStringList parts = filter.split(u'|');
    QStringList out;
    for (qsizetype i = 0; i + 1 < parts.size(); i += 2) {
        if (parts[i].isEmpty()) break;
        QStringList patterns = parts[i + 1].split(u';', Qt::SkipEmptyParts);
        for (QString& p : patterns) {
            p = p.trimmed();
            if (p == u"*.*") p = QStringLiteral("*");
        }
        out << parts[i] + QStringLiteral(" (") + patterns.join(u' ') + u')';
    }
    return out.join(QStringLiteral(";;"));
}

int CFileDialog::DoModal()
{
    if (hook()) return hook()(*this);
    QFileDialog dlg(m_pParent, QString(), m_path, ToQtFilter(m_filter));
    dlg.setAcceptMode(m_bOpenFileDialog ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    if (m_bOpenFileDialog && (m_flags & OFN_FILEMUSTEXIST)) dlg.setFileMode(QFileDialog::ExistingFile);
    if (!m_defaultExt.isEmpty()) dlg.setDefaultSuffix(m_defaultExt);
    QFileDialog::Options options;
    if (!m_bOpenFileDialog && !(m_flags & OFN_OVERWRITEPROMPT)) options |= QFileDialog::DontConfirmOverwrite;
    dlg.setOptions(options);
    ModalLoopScope modal;
    if (dlg.exec() != QDialog::Accepted || dlg.selectedFiles().isEmpty()) return IDCANCEL;
    m_path = dlg.selectedFiles().first();
    return IDOK;
}

}  // namespace plat
