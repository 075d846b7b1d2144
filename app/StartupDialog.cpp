/*
 * Finds autosaved workspaces in a folder, lists them newest first and opens the ones the user
 * picks. DoModal collects the files before the window exists and skips the window when there are
 * none. The button handlers only note paths and end the dialog; the opening itself happens after
 * the modal loop has returned. The rows and the found entries share one order, and the selection
 * is turned into paths by index.
 */
#include "app/StartupDialog.h"

#include "app/AppResources.h"
#include "app/MainFrame.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDir>
#include <QEvent>
#include <QFile>
#include <QHeaderView>
#include <QLocale>
#include <QPushButton>
#include <QTreeWidget>
#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

// Each question mark stands for exactly one character, so the name needs eight characters of any
// kind before the extension.
const QString kPattern = u"VeltaAutosave????????.geoProject"_s;

// Double clicks anywhere in the list, also on its empty part.
class CDoubleClickFilter final : public QObject {
public:
    explicit CDoubleClickFilter(std::function<void()> fn, QObject* parent) : QObject(parent), m_fn(std::move(fn)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::MouseButtonDblClick) {
            m_fn();
            // Reporting the event as handled keeps the list from acting on the same double click.
            return true;
        }
        return false;
    }

private:
    std::function<void()> m_fn;
};

QString timeText(int64_t ns)
{
    const QDateTime t = QDateTime::fromMSecsSinceEpoch(ns / 1000000).toLocalTime();
    const QLocale l = QLocale::system();
    QString timeFormat = l.timeFormat(QLocale::LongFormat);
    // The time is formatted without a date or zone, so the zone mark "t" is taken out along with
    // the gap it leaves: "h:mm:ss t AP" becomes "h:mm:ss AP". A format without seconds is
    // replaced, since autosaves may lie less than a minute apart.
    timeFormat.remove(u't').replace(u"  "_s, u" "_s);
    timeFormat = timeFormat.trimmed();
    if (!timeFormat.contains(u's')) timeFormat = u"HH:mm:ss"_s;
    return l.toString(t.date(), QLocale::LongFormat) + u' ' + l.toString(t.time(), timeFormat);
}

}  // namespace

CStartupDialog::CStartupDialog(CMainFrame* owner, CGisMain* engine)
    : plat::CDialog(IDD, owner), m_owner(owner), m_engine(engine)
{
    SetFallbackTemplate(plat::FindDialogTemplate(velta::Resources(), IDD));
}

std::vector<CStartupDialog::SFound> CStartupDialog::FindAutosaves(const QString& folder)
{
    std::vector<SFound> found;
    const QStringList names = QDir(folder).entryList({kPattern}, QDir::Files | QDir::Hidden | QDir::System, QDir::Name);
    for (const QString& name : names) {
        struct stat st {};
        // The folder and the name are simply joined, so the folder must end with a separator. A
        // file that can no longer be examined is left out.
        if (::stat(QFile::encodeName(folder + name).constData(), &st) != 0 || !S_ISREG(st.st_mode)) continue;
        SFound f{name, int64_t(st.st_size), int64_t(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec};
        // Before the first older entry; equal times keep the order of enumeration.
        auto at = std::find_if(found.begin(), found.end(), [&](const SFound& e) { return e.writeTime < f.writeTime; });
        // Files a, b and c in name order with times 5, 9 and 5 end up as b, a, c.
        found.insert(at, f);
    }
    return found;
}

intptr_t CStartupDialog::DoModal()
{
    m_folder = CMainFrame::AutosaveFolder();
    m_found = FindAutosaves(m_folder);
    m_toOpen.clear();
    if (m_found.empty()) return plat::IDNO;
    const intptr_t result = plat::CDialog::DoModal();
    // The paths are copied and the member emptied before anything opens, so the loop does not
    // depend on the dialog's state.
    const QStringList paths = m_toOpen;
    m_toOpen.clear();
    if (m_owner)
        for (const QString& p : paths) m_owner->OpenWorkspace(p, false);
    return result;
}

bool CStartupDialog::OnInitDialog()
{
    OnControl(IDC_OPEN_LAST, plat::BN_CLICKED, [this] { onOpenLast(); });
    OnControl(IDC_OPEN_SELECTED, plat::BN_CLICKED, [this] { onOpenSelected(); });
    OnControl(IDC_LIST, plat::LVN_ITEMCHANGED, [this] { enableOpenSelected(); });
    // The option changes at the click itself, so it holds even when the dialog is then cancelled.
    OnControl(IDC_ALWAYS, plat::BN_CLICKED, [this] {
        if (m_owner) m_owner->GetSettings().showStartupDialog = IsDlgButtonChecked(IDC_ALWAYS) ? 1 : 0;
    });
    plat::CDialog::OnInitDialog();
    if (auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST))) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setSelectionBehavior(QAbstractItemView::SelectRows);
        list->clear();
        // The string holds titles and widths in turn: "A|40|B|120" gives column A 40 wide and
        // column B 120 wide. A last title without a width is dropped.
        const QStringList parts = velta::String(114).split(u'|');
        QStringList titles;
        for (int i = 0; i + 1 < parts.size(); i += 2) titles << parts[i];
        list->setColumnCount(int(titles.size()));
        list->setHeaderLabels(titles);
        for (int i = 0; i + 1 < parts.size(); i += 2) list->setColumnWidth(i / 2, parts[i + 1].toInt());
        for (size_t i = 0; i < m_found.size(); ++i) {
            // Rows must stay in the order of m_found, because onOpenSelected uses the row index to
            // find the file; sorting the list would open the wrong ones.
            auto* row = new QTreeWidgetItem(list);
            row->setText(0, QString::number(i + 1));
            row->setText(1, timeText(m_found[i].writeTime));
            row->setText(2, QString::number(m_found[i].size));
            row->setTextAlignment(0, Qt::AlignCenter);
            row->setTextAlignment(2, Qt::AlignCenter);
        }
        // Mouse events of an item view arrive at its viewport, so the filter goes there. The list
        // owns the filter and deletes it.
        list->viewport()->installEventFilter(new CDoubleClickFilter([this] { onOpenSelected(); }, list));
    }
    CheckDlgButton(IDC_ALWAYS, m_owner && m_owner->GetSettings().showStartupDialog ? 1 : 0);
    enableOpenSelected();
    return true;
}

void CStartupDialog::enableOpenSelected()
{
    auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST));
    if (QWidget* b = GetDlgItem(IDC_OPEN_SELECTED)) b->setEnabled(list && !list->selectedItems().isEmpty());
}

// The path is noted after EndDialog, which is early enough: DoModal reads it only when the modal
// loop has returned.
void CStartupDialog::onOpenLast()
{
    EndDialog(plat::IDOK);
    if (!m_found.empty()) m_toOpen = {m_folder + m_found.front().name};
}

void CStartupDialog::onOpenSelected()
{
    EndDialog(plat::IDOK);
    m_toOpen.clear();
    auto* list = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST));
    if (!list) return;
    // Several selected files are noted, and later opened, from the newest to the oldest. With
    // nothing selected the dialog still ends with IDOK and opens nothing.
    for (int i = 0; i < list->topLevelItemCount() && i < int(m_found.size()); ++i)
        if (list->topLevelItem(i)->isSelected()) m_toOpen << m_folder + m_found[size_t(i)].name;
}

void CStartupDialog::Run(CMainFrame* owner, bool fromCommand)
{
    CStartupDialog dialog(owner, owner ? owner->GetGisMain() : nullptr);
    // Without autosaves the start of the program stays quiet; the message answers only a user who
    // asked for the list.
    if (dialog.DoModal() == plat::IDNO && fromCommand)
        plat::MessageBox(owner, velta::String(velta::IDS_NO_AUTOSAVE), velta::String(velta::IDR_MAINFRAME),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
}
