/*
 * Manages the styles panel's directories with a tree of folders on one side and a list of drawn
 * previews on the other. Folders are not objects of their own: they are the "/"-ending prefixes of
 * style names, and operations on a folder act on the styles whose names start with its path.
 * Selecting a tree item passes its directory and path to the list, which keeps pointers into that
 * directory's m_styles. Code that adds or removes styles must therefore drop those pointers first
 * and refill the list afterwards. Edits set m_modified, and the panel saves the directories when
 * the dialog is destroyed.
 */
#include "styleui/StyleDirectoriesDialog.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/controls/InputBox.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Menu.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/PopupMenu.h"
#include "platform/text/Format.h"
#include "render/styles/AVOSRenderer.h"
#include "styleui/ObjectStyleDialog.h"
#include "styleui/StylesPanelControl.h"

#include <QApplication>
#include <QComboBox>
#include <QContextMenuEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QPainter>
#include <QScrollBar>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTextLayout>
#include <map>

using namespace Qt::StringLiterals;

namespace {

constexpr unsigned kStyleName = 10263, kFolderName = 10264, kDirectoryName = 10265, kDeleteFolder = 10266,
                   kDeleteStyles = 10267, kDeleteDirectory = 10269, kFileFilter = 10270;
constexpr UINT kDefaultNo = 0x0100;
// Bits of m_parts in the order their cells are drawn from left to right. A style with bits 1 and 4
// shows the cell of 4 first.
constexpr int kPartOrder[4] = {4, 2, 1, 8};
constexpr int kScrollLine = 32;

// A style without any part still takes one cell, so layout, hit test and painting never deal with
// a zero width.
int Parts(const CVectorObjectStyleAdvanced* s) { return std::max(1, s->GetStylesCount()); }

// An empty path matches every name, which is how a directory's root item covers all its styles.
bool StartsWith(const QString& name, const QString& path) { return name.startsWith(path, Qt::CaseInsensitive); }

// A slash in a typed name would open another folder level, so "A/B" is stored as "A_B".
QString NoSlash(QString text) { return text.replace(u'/', u'_'); }

// Returns the chosen command, or 0 when the menu was dismissed. When sm_trackMenu is set it
// answers in place of a real menu.
UINT Track(QWidget* owner, plat::CMenu& menu, QPoint screen)
{
    if (CStyleDirectoriesDialog::sm_trackMenu) return CStyleDirectoriesDialog::sm_trackMenu(owner, menu, screen);
    return plat::TrackPopupMenu(menu, plat::TPM_RETURNCMD | plat::TPM_NONOTIFY | plat::TPM_RIGHTBUTTON, screen.x(),
                                screen.y(), owner);
}

// The error of a failed file operation in an error box.
void ShowError(QWidget* owner, CGisError* error)
{
    if (!error) return;
    plat::MessageBox(owner, error->m_text, QString(), plat::MB_OK | plat::MB_ICONERROR);
}

}  // namespace

// When set, these two replace the popup menu and the input box, so the commands can run without
// user interaction.
std::function<UINT(QWidget*, plat::CMenu&, QPoint)> CStyleDirectoriesDialog::sm_trackMenu;
std::function<bool(QWidget*, const QString&, QString&)> CStyleDirectoriesDialog::sm_inputBox;

// ---- Dialog ----------------------------------------------------------------------------------

CStyleDirectoriesDialog::CStyleDirectoriesDialog(CStylesPanelControl* panel)
    : CResizeableDialog(IDD, panel, m_layoutTable),
      m_panel(panel),
      m_layoutTable{{IDC_TREE, 0, 0, 0, 256, {}},
                    {IDC_LIST, 0, 0, 256, 256, {}},
                    {1, 256, 256, 256, 256, {}},
                    {2, 256, 256, 256, 256, {}},
                    {0, 0, 0, 0, 0, {}}}
{
}

CStyleDirectoriesDialog::~CStyleDirectoriesDialog()
{
    // Most edits only flag their directory as modified. They reach the files here at the latest,
    // when the dialog goes away.
    if (m_panel) m_panel->SaveAllStyles();
}

void CStyleDirectoriesDialog::DoDataExchange(plat::CDataExchange*) {}

bool CStyleDirectoriesDialog::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    m_tree = new CStateTree(this);
    m_tree->setHeaderHidden(true);
    m_tree->setColumnCount(1);
    // If the tree could not take the place of the template's control, m_tree becomes null, and the
    // functions that test it then do nothing.
    if (ReplaceDlgItem(IDC_TREE, m_tree) != m_tree) m_tree = nullptr;
    QWidget* placeholder = GetDlgItem(IDC_LIST);
    m_list = new CList(this);
    const QRect rect = placeholder ? placeholder->geometry() : QRect(200, 10, 400, 300);
    // The list derives its cell size from this rectangle once. Later resizing changes only how
    // many cells fit in a row.
    m_list->CreateList(rect, GetDialog());
    if (placeholder) ReplaceDlgItem(IDC_LIST, m_list);
    m_list->setGeometry(rect);
    m_list->LayoutElements();
    if (m_tree) {
        QObject::connect(m_tree, &QTreeWidget::currentItemChanged, m_tree, [this] { OnSelChanged(); });
        BuildTree();
        // Making the first directory current fires the connection above, and that fills the list
        // for the first time. BuildTree itself runs with the tree's signals blocked.
        if (m_tree->topLevelItemCount() > 0) m_tree->setCurrentItem(m_tree->topLevelItem(0));
    }
    return true;
}

void CStyleDirectoriesDialog::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialog::OnSize(type, cx, cy);
    // The base class moves the controls first, so the list is laid out for its new width. A size
    // message may also come before OnInitDialog has created the list.
    if (m_list) m_list->LayoutElements();
}

int CStyleDirectoriesDialog::ItemState(const QTreeWidgetItem* item)
{
    switch (item->checkState(0)) {
    case Qt::Checked: return STATE_ALL;
    case Qt::PartiallyChecked: return STATE_SOME;
    default: return STATE_NONE;
    }
}

// Only top-level items carry a directory pointer. A null result for an existing item therefore
// marks it as a folder, and the rest of the code uses this as its test.
CAVOSDirectory* CStyleDirectoriesDialog::ItemDirectory(const QTreeWidgetItem* item)
{
    return item ? static_cast<CAVOSDirectory*>(item->data(0, Qt::UserRole).value<void*>()) : nullptr;
}

// Rebuilds everything from the style names, so folders that hold no style vanish, as do the
// selection and the expansion. Callers choose the current item afterwards.
void CStyleDirectoriesDialog::BuildTree()
{
    if (!m_tree) return;
    // Clearing the tree would otherwise report a changed current item and refill the list in the
    // middle of the rebuild.
    const QSignalBlocker block(m_tree);
    m_tree->clear();
    AddDirectoryToTree(&m_panel->ClipboardDirectory());
    for (CAVOSDirectory* d : m_panel->Directories()) AddDirectoryToTree(d);
    // The check states come last because a folder's state is set by recursion over items that must
    // already exist.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i) UpdateStateImages(m_tree->topLevelItem(i), nullptr, QString());
}

QTreeWidgetItem* CStyleDirectoriesDialog::AddDirectoryToTree(CAVOSDirectory* directory)
{
    auto* root = new QTreeWidgetItem(QStringList{directory->m_name});
    root->setData(0, Qt::UserRole, QVariant::fromValue<void*>(directory));
    // The user-checkable flag is left out so that Qt does not toggle the box by itself. CStateTree
    // catches those clicks and applies them to the styles.
    root->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    root->setCheckState(0, Qt::Unchecked);
    m_tree->addTopLevelItem(root);
    // Maps each prefix to its item so that styles sharing a folder share the item. "a/b/s" and
    // "a/t" create "a" once, with "b" below it.
    std::map<QString, QTreeWidgetItem*> folders;
    for (const CVectorObjectStyleAdvanced& s : directory->m_styles) {
        QTreeWidgetItem* parent = root;
        for (qsizetype slash = s.m_name.indexOf(u'/'); slash >= 0; slash = s.m_name.indexOf(u'/', slash + 1)) {
            const QString prefix = s.m_name.left(slash + 1);
            auto found = folders.find(prefix);
            if (found != folders.end()) {
                parent = found->second;
                continue;
            }
            // Takes the last folder name out of the prefix. For "a/b/" the search starts at index
            // 2 and finds the slash at 1, so start is 2 and the text is "b". For "a/" no earlier
            // slash exists and start is 0.
            const qsizetype start = prefix.lastIndexOf(u'/', prefix.size() - 2) + 1;
            const QString text = prefix.mid(start, prefix.size() - 1 - start);
            auto* item = new QTreeWidgetItem(QStringList{text});
            item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
            item->setCheckState(0, Qt::Unchecked);
            // Inserts before the first sibling with a greater text, or at the end, which keeps the
            // folders of one level sorted.
            int at = parent->childCount();
            for (int i = 0; i < parent->childCount(); ++i)
                if (parent->child(i)->text(0).compare(text, Qt::CaseSensitive) > 0) {
                    at = i;
                    break;
                }
            parent->insertChild(at, item);
            parent->setExpanded(true);
            folders[prefix] = item;
            parent = item;
        }
    }
    return root;
}

// Sets the check state of an item and everything below it from the m_shown flags. Without a
// directory, the item must be a root that carries one, and the path must then be empty. Each level
// scans all the directory's styles again.
void CStyleDirectoriesDialog::UpdateStateImages(QTreeWidgetItem* item, CAVOSDirectory* directory, const QString& path)
{
    if (!item) return;
    if (!directory) directory = ItemDirectory(item);
    if (!directory) return;
    int count = 0, shown = 0;
    for (const CVectorObjectStyleAdvanced& s : directory->m_styles) {
        if (!StartsWith(s.m_name, path)) continue;
        ++count;
        if (s.m_shown) ++shown;
    }
    // Three of five styles shown gives a partial check, five of five a full one. Testing for zero
    // first leaves an item without styles unchecked.
    item->setCheckState(0, shown == 0 ? Qt::Unchecked : shown == count ? Qt::Checked : Qt::PartiallyChecked);
    for (int i = 0; i < item->childCount(); ++i)
        UpdateStateImages(item->child(i), directory, path + item->child(i)->text(0) + u"/"_s);
}

// Climbs to the root and puts each folder's text in front, so item "b" below "a" gives "a/b/". A
// root gives an empty path with its directory, and a null item gives an empty path and a null
// directory.
QString CStyleDirectoriesDialog::GetItemPath(QTreeWidgetItem* item, CAVOSDirectory** directory) const
{
    QString path;
    while (item && !ItemDirectory(item)) {
        path = item->text(0) + u"/"_s + path;
        item = item->parent();
    }
    if (directory) *directory = ItemDirectory(item);
    return path;
}

QTreeWidgetItem* CStyleDirectoriesDialog::FindDirectoryItem(CAVOSDirectory* directory) const
{
    if (!m_tree) return nullptr;
    // Compares addresses, so two directories with the same name are still told apart.
    for (int i = 0; i < m_tree->topLevelItemCount(); ++i)
        if (ItemDirectory(m_tree->topLevelItem(i)) == directory) return m_tree->topLevelItem(i);
    return nullptr;
}

void CStyleDirectoriesDialog::UpdateDirectoryStates(CAVOSDirectory* directory)
{
    UpdateStateImages(FindDirectoryItem(directory), directory, QString());
}

void CStyleDirectoriesDialog::SelectPath(CAVOSDirectory* directory, const QString& path)
{
    QTreeWidgetItem* item = FindDirectoryItem(directory);
    if (!item) return;
    for (const QString& part : path.split(u'/', Qt::SkipEmptyParts)) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0) == part) next = item->child(i);
        // Stops at the deepest folder that still exists. If deleting styles emptied "a/b/" and it
        // left the tree, "a" becomes current instead.
        if (!next) break;
        item = next;
    }
    m_tree->setCurrentItem(item);
    // Setting an item that is already current emits no signal, yet the list has to be refilled
    // because callers may have changed the styles underneath it.
    OnSelChanged();
}

// The first part names the directory and the rest its folders, as in "Dir/a/b" without a final
// slash. Unlike SelectPath, a part that is not found makes the whole result null.
QTreeWidgetItem* CStyleDirectoriesDialog::ItemByPath(const QString& path) const
{
    const QStringList parts = path.split(u'/');
    if (!m_tree || parts.isEmpty()) return nullptr;
    QTreeWidgetItem* item = nullptr;
    for (int i = 0; i < m_tree->topLevelItemCount() && !item; ++i)
        if (m_tree->topLevelItem(i)->text(0) == parts[0]) item = m_tree->topLevelItem(i);
    for (qsizetype k = 1; item && k < parts.size(); ++k) {
        QTreeWidgetItem* next = nullptr;
        for (int i = 0; i < item->childCount() && !next; ++i)
            if (item->child(i)->text(0) == parts[k]) next = item->child(i);
        item = next;
    }
    return item;
}

void CStyleDirectoriesDialog::OnSelChanged()
{
    if (!m_list) return;
    CAVOSDirectory* directory = nullptr;
    // With no current item both the directory and the path come back empty, and the list empties
    // itself.
    const QString path = GetItemPath(m_tree ? m_tree->currentItem() : nullptr, &directory);
    m_list->SetDirectory(directory, path);
}

void CStyleDirectoriesDialog::OnStateImageClick(QTreeWidgetItem* item)
{
    if (!item) return;
    // Only a fully hidden item switches its styles on. A partly checked folder is first hidden as
    // a whole, and the next click shows all of it.
    const bool value = ItemState(item) == STATE_NONE;
    CAVOSDirectory* directory = nullptr;
    const QString path = GetItemPath(item, &directory);
    if (!directory) return;
    bool changed = false;
    for (CVectorObjectStyleAdvanced& s : directory->m_styles) {
        // Styles that already have the wanted value are passed over, so the directory is not
        // flagged for saving when nothing changed.
        if (!StartsWith(s.m_name, path) || s.m_shown == value) continue;
        s.m_shown = value;
        changed = true;
    }
    if (changed) directory->m_modified = true;
    UpdateDirectoryStates(directory);
    if (m_list) m_list->update();
}

// The text is both the initial value and the answer. If the built-in box is cancelled, it keeps
// its old value and the result is false.
bool CStyleDirectoriesDialog::Ask(unsigned promptId, QString& text)
{
    const QString prompt = CGRString(promptId);
    QWidget* owner = GetDialog();
    if (sm_inputBox) return sm_inputBox(owner, prompt, text);
    CInputBox box(owner, prompt, text);
    if (box.DoModal() != plat::IDOK) return false;
    text = box.GetText();
    return true;
}

bool CStyleDirectoriesDialog::Confirm(unsigned questionId)
{
    return plat::MessageBox(GetDialog(), CGRString(questionId), QString(),
                            plat::MB_YESNO | plat::MB_ICONQUESTION | kDefaultNo) == plat::IDYES;
}

void CStyleDirectoriesDialog::OnTreeRClick(QTreeWidgetItem* item, QPoint screen)
{
    // The item is made current first, so the list shows what the menu command will act on.
    if (item) m_tree->setCurrentItem(item);
    plat::CMenu menu;
    if (!menu.LoadMenu(IDR_MENU)) return;
    plat::CMenu* sub = menu.GetSubMenu(1);
    if (!sub) return;
    // A click beside the items gives a null item, which also counts as not being a root. Creating
    // and importing a directory remain possible then, because they need no item.
    const bool root = ItemDirectory(item) != nullptr;
    if (!root) {
        sub->EnableMenuItem(40240, plat::MF_GRAYED);
        sub->EnableMenuItem(40243, plat::MF_GRAYED);
    }
    if (!item || root) sub->EnableMenuItem(40245, plat::MF_GRAYED);
    if (!item) {
        sub->EnableMenuItem(40237, plat::MF_GRAYED);
        sub->EnableMenuItem(40231, plat::MF_GRAYED);
    }
    const UINT command = Track(m_tree, *sub, screen);
    if (command) RunTreeCommand(command, item);
}

// Hands a new or imported directory over to the panel, which keeps the pointer in its vector. The
// directory gets a file name of its own, so later saves of an imported one do not go to the file
// it was read from.
void CStyleDirectoriesDialog::RegisterNewDirectory(CAVOSDirectory* directory)
{
    CGisSettings* settings = m_panel->GetGisMain() ? m_panel->GetGisMain()->GetSettings() : nullptr;
    directory->m_fileName = settings ? settings->GetFileNameForNewStyleDirectory() : u"UserDirectory1.veltaStyleDir"_s;
    directory->m_modified = true;
    if (settings) settings->m_styleDirectories << directory->m_fileName;
    m_panel->RemoveAllDisplayedElements();
    m_panel->Directories().push_back(directory);
    // Saved at once, so the new file name entered in the settings soon has its file.
    m_panel->SaveAllStyles();
    // Only the new root is added, so the other directories keep their expanded folders and any
    // still empty ones.
    QTreeWidgetItem* root = AddDirectoryToTree(directory);
    UpdateStateImages(root, directory, QString());
    m_tree->setCurrentItem(root);
    OnSelChanged();
}

void CStyleDirectoriesDialog::RunTreeCommand(UINT command, QTreeWidgetItem* item)
{
    CAVOSDirectory* directory = nullptr;
    const QString path = item ? GetItemPath(item, &directory) : QString();
    const bool root = ItemDirectory(item) != nullptr;
    switch (command) {
    case 40231: {  // rename
        if (!item) return;
        QString text = item->text(0);
        if (!Ask(root ? kDirectoryName : kFolderName, text) || text.isEmpty()) return;
        text = NoSlash(text);
        QTreeWidgetItem* parent = item->parent();
        const int siblings = parent ? parent->childCount() : m_tree->topLevelItemCount();
        for (int i = 0; i < siblings; ++i) {
            QTreeWidgetItem* s = parent ? parent->child(i) : m_tree->topLevelItem(i);
            // A sibling that already has this name, apart from case, is made current and nothing
            // is renamed. Leaving out the item itself permits a change of case only.
            if (s != item && s->text(0).compare(text, Qt::CaseInsensitive) == 0) {
                m_tree->setCurrentItem(s);
                return;
            }
        }
        // Style names do not contain the directory's name, so renaming a root touches no style.
        if (root) {
            directory->m_name = text;
            directory->m_modified = true;
            item->setText(0, text);
            return;
        }
        const QString parentPath = GetItemPath(parent, nullptr);
        const QString oldPath = path;
        const QString newPath = parentPath + text + u"/"_s;
        // Swaps the leading path in every style of the folder, including its subfolders. Renaming
        // "a/b/" to "a/c/" turns "a/b/d/s" into "a/c/d/s".
        for (CVectorObjectStyleAdvanced& s : directory->m_styles)
            if (StartsWith(s.m_name, oldPath)) s.m_name = newPath + s.m_name.mid(oldPath.size());
        directory->m_modified = true;
        item->setText(0, text);
        // The list still has the old path, which it cuts from the labels and puts before the names
        // of new styles, so it is refilled with the new one.
        OnSelChanged();
        return;
    }
    case 40237: {  // new folder
        if (!item) return;
        QString text;
        if (!Ask(kFolderName, text) || text.isEmpty()) return;
        text = NoSlash(text);
        for (int i = 0; i < item->childCount(); ++i)
            if (item->child(i)->text(0).compare(text, Qt::CaseInsensitive) == 0) {
                m_tree->setCurrentItem(item->child(i));
                return;
            }
        // The folder exists only as a tree item until a style is created in it or brought there,
        // and the next BuildTree drops it if it is still empty.
        auto* child = new QTreeWidgetItem(QStringList{text});
        child->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
        child->setCheckState(0, Qt::Unchecked);
        item->addChild(child);
        item->setExpanded(true);
        // This also points the list at the empty folder, so a new style created there gets the
        // folder's path.
        m_tree->setCurrentItem(child);
        return;
    }
    case 40238: {  // new directory
        QString text = item ? item->text(0) : QString();
        if (!Ask(kDirectoryName, text) || text.isEmpty()) return;
        text = NoSlash(text);
        for (CAVOSDirectory* d : m_panel->Directories())
            if (d->m_name.compare(text, Qt::CaseInsensitive) == 0) {
                m_tree->setCurrentItem(FindDirectoryItem(d));
                return;
            }
        auto* created = new CAVOSDirectory;
        created->m_name = text;
        RegisterNewDirectory(created);
        return;
    }
    case 40240: {  // export
        if (!root) return;
        plat::CFileDialog dialog(false, u".veltaStyleDir"_s, QString(),
                                 plat::OFN_EXPLORER | plat::OFN_ENABLESIZING | plat::OFN_OVERWRITEPROMPT |
                                     plat::OFN_HIDEREADONLY,
                                 CGRString(kFileFilter), GetDialog());
        if (dialog.DoModal() != plat::IDOK) return;
        // Exporting writes to another file than the directory's own, so unsaved changes must still
        // count as unsaved. The flag is put back whatever SaveToFile did to it.
        const bool modified = directory->m_modified;
        CGisError* error = directory->SaveToFile(dialog.GetPathName());
        directory->m_modified = modified;
        ShowError(GetDialog(), error);
        return;
    }
    case 40241: {  // import
        plat::CFileDialog dialog(true, u".veltaStyleDir"_s, QString(), plat::OFN_EXPLORER | plat::OFN_ENABLESIZING,
                                 CGRString(kFileFilter), GetDialog());
        if (dialog.DoModal() != plat::IDOK) return;
        auto* imported = new CAVOSDirectory;
        if (CGisError* error = imported->LoadFromFile(dialog.GetPathName())) {
            // A directory that failed to load was not registered yet, so it still belongs to this
            // function.
            delete imported;
            ShowError(GetDialog(), error);
            return;
        }
        RegisterNewDirectory(imported);
        return;
    }
    case 40243: {  // delete directory
        if (!root || !Confirm(kDeleteDirectory)) return;
        // The panel's displayed elements go first, before the styles of this directory are
        // destroyed.
        m_panel->RemoveAllDisplayedElements();
        std::vector<CAVOSDirectory*>& dirs = m_panel->Directories();
        auto found = std::find(dirs.begin(), dirs.end(), directory);
        delete item;
        if (found != dirs.end()) {
            dirs.erase(found);
            delete directory;
        }
        // Moves the list to whichever item is current now, so it stops holding pointers to styles
        // of the deleted directory.
        OnSelChanged();
        return;
    }
    case 40245: {  // delete folder
        if (!item || root || !directory || !Confirm(kDeleteFolder)) return;
        m_panel->RemoveAllDisplayedElements();
        // Erasing shifts the styles behind the gap, so the list must give up its pointers before
        // the loop starts.
        m_list->SetDirectory(nullptr, QString());
        // Runs from the end, so an erased style does not shift any that are still to be tested.
        // The condition also ends the loop correctly for an unsigned index.
        for (size_t i = directory->m_styles.size(); i-- > 0;)
            if (StartsWith(directory->m_styles[i].m_name, path)) directory->m_styles.erase(directory->m_styles.begin() + qsizetype(i));
        directory->m_modified = true;
        delete item;
        OnSelChanged();
        return;
    }
    default: return;
    }
}

// ---- State tree ------------------------------------------------------------------------------

bool CStyleDirectoriesDialog::CStateTree::IsOnStateImage(QTreeWidgetItem* item, const QPoint& viewportPoint)
{
    // Asks the widget style where it puts the check box of this row. The option must announce a
    // check indicator, as the rectangle depends on it. One pixel is added on each side to make the
    // box easier to hit.
    if (!item) return false;
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    option.checkState = item->checkState(0);
    const QRect check = style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this);
    return check.adjusted(-1, -1, 1, 1).contains(viewportPoint);
}

// Gives the centre of the same rectangle that IsOnStateImage tests, in viewport coordinates, so a
// click at this point counts as one on the box.
QPoint CStyleDirectoriesDialog::CStateTree::StateImagePoint(QTreeWidgetItem* item)
{
    QStyleOptionViewItem option;
    initViewItemOption(&option);
    option.rect = visualItemRect(item);
    option.features |= QStyleOptionViewItem::HasCheckIndicator;
    return style()->subElementRect(QStyle::SE_ItemViewItemCheckIndicator, &option, this).center();
}

void CStyleDirectoriesDialog::CStateTree::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    QTreeWidgetItem* item = itemAt(p);
    // A click on the box is consumed here, so it changes the visibility of the styles without
    // moving the current item or refilling the list.
    if (event->button() == Qt::LeftButton && IsOnStateImage(item, p)) {
        m_dialog->OnStateImageClick(item);
        event->accept();
        return;
    }
    QTreeWidget::mousePressEvent(event);
}

void CStyleDirectoriesDialog::CStateTree::contextMenuEvent(QContextMenuEvent* event)
{
    m_dialog->OnTreeRClick(itemAt(event->pos()), event->globalPos());
}

// ---- List ------------------------------------------------------------------------------------

CStyleDirectoriesDialog::CList::CList(CStyleDirectoriesDialog* dialog) : m_dialog(dialog)
{
    m_renderer = std::make_unique<CAVOSRenderer>(dialog->m_panel ? dialog->m_panel->GetGisMain() : nullptr);
    setFocusPolicy(Qt::StrongFocus);
    // Qt does not erase the background of such a widget, so paintEvent has to cover the whole
    // client area itself.
    setAttribute(Qt::WA_OpaquePaintEvent);
    m_bar = new QScrollBar(Qt::Vertical, this);
    m_bar->setSingleStep(kScrollLine);
    // Element positions are stored without the scroll offset, so scrolling needs a repaint but no
    // new layout.
    QObject::connect(m_bar, &QScrollBar::valueChanged, this, [this](int) {
        update();
        setFocus();
    });
}

CStyleDirectoriesDialog::CList::~CList() = default;

// Sizes the cells so that four fit beside the scroll bar. A width of 417 with a 17 pixel bar gives
// cells of 100 and rows of 100 * 7 / 8 = 87. With a text height of 16, the preview gets 87 - 32 =
// 55 and the label the rest.
void CStyleDirectoriesDialog::CList::CreateList(const QRect& rect, QWidget* parent)
{
    setParent(parent);
    setObjectName(QString::number(IDC_LIST));
    setGeometry(rect);
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_cellWidth = std::max(1, (rect.width() - bar) / 4);
    m_rowHeight = m_cellWidth * 7 / 8;
    m_textHeight = style()->pixelMetric(QStyle::PM_SmallIconSize);
    ResizeRenderer();
    show();
}

void CStyleDirectoriesDialog::CList::ResizeRenderer()
{
    const int h = m_rowHeight - 2 * m_textHeight;
    // If the two label lines leave no height for a preview, the renderer keeps its former size.
    if (m_cellWidth > 0 && h > 0) {
        m_renderer->m_width = m_cellWidth;
        m_renderer->m_height = h;
    }
}

int CStyleDirectoriesDialog::CList::ClientWidth() const { return width() - m_bar->width(); }

int CStyleDirectoriesDialog::CList::ScrollPos() const { return m_bar->value(); }

// Collects pointers to the styles below the folder, subfolders included, in the order of m_styles.
// They hold only until that array changes. The selection is lost, and the anchor returns to the
// first element.
void CStyleDirectoriesDialog::CList::SetDirectory(CAVOSDirectory* directory, const QString& folder)
{
    m_elements.clear();
    m_directory = directory;
    m_folder = directory ? folder : QString();
    if (directory)
        for (CVectorObjectStyleAdvanced& s : directory->m_styles)
            if (StartsWith(s.m_name, folder)) m_elements.push_back({&s, 0, 0, false});
    m_anchor = 0;
    m_selectedCount = 0;
    LayoutElements();
}

void CStyleDirectoriesDialog::CList::LayoutElements()
{
    const int bar = style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    m_bar->setGeometry(width() - bar, 0, bar, height());
    const int perRow = m_cellWidth > 0 ? ClientWidth() / m_cellWidth : 0;
    // When not even one cell fits, the elements keep their former positions.
    if (perRow <= 0) return;
    int x = 0, y = 0, used = 0;
    for (SListElement& e : m_elements) {
        const int cells = Parts(e.m_style);
        // A style's cells are not split over two rows. With four cells per row, a style of three
        // parts after one of two starts a new row, since 2 + 3 exceeds 4. A style wider than the
        // row is still placed, alone at its start.
        if (used > 0 && used + cells > perRow) {
            y += m_rowHeight;
            used = 0;
        }
        e.m_x = used * m_cellWidth;
        e.m_y = y;
        used += cells;
        x = used;
    }
    (void)x;
    const int end = m_elements.empty() ? 0 : m_elements.back().m_y + m_rowHeight;
    // Changing the range or value would call the bar's handler, which also takes the keyboard
    // focus. The position is clamped because the content may have become shorter.
    const QSignalBlocker block(m_bar);
    m_bar->setPageStep(std::max(1, height()));
    m_bar->setRange(0, std::max(0, end - height()));
    m_bar->setValue(std::clamp(m_bar->value(), 0, std::max(0, end - height())));
    update();
}

// Returns the index of the element at a widget position, or -1 for the gaps and the area behind
// the last one.
int CStyleDirectoriesDialog::CList::HitTest(const QPoint& p, bool* onCheckBox) const
{
    if (onCheckBox) *onCheckBox = false;
    const int previewHeight = m_rowHeight - 2 * m_textHeight;
    for (size_t i = 0; i < m_elements.size(); ++i) {
        const SListElement& e = m_elements[i];
        const int dy = p.y() + ScrollPos() - e.m_y;
        const int dx = p.x() - e.m_x;
        // Elements are ordered from top to bottom, so once one starts below the point, no later
        // one can contain it.
        if (dy < 0) return -1;
        if (dx < 0) continue;
        if (dx < Parts(e.m_style) * m_cellWidth && dy < m_rowHeight) {
            // The same rectangle as the check box drawn in paintEvent. With a preview height of 55
            // and a text height of 16, it covers x from 6 to 21 and y from 55 to 70 inside the
            // element.
            if (onCheckBox)
                *onCheckBox = dx >= previewHeight / 8 && dx < previewHeight / 8 + m_textHeight && dy >= previewHeight &&
                              dy < previewHeight + m_textHeight;
            return int(i);
        }
    }
    return -1;
}

// The reverse of HitTest for the middle of an element's check box, scroll offset included. The
// index must be a valid one, as it is not tested.
QPoint CStyleDirectoriesDialog::CList::CheckBoxPoint(int element) const
{
    const SListElement& e = m_elements[size_t(element)];
    const int previewHeight = m_rowHeight - 2 * m_textHeight;
    return QPoint(e.m_x + previewHeight / 8 + m_textHeight / 2, e.m_y - ScrollPos() + previewHeight + m_textHeight / 2);
}

QPoint CStyleDirectoriesDialog::CList::PreviewPoint(int element) const
{
    const SListElement& e = m_elements[size_t(element)];
    return QPoint(e.m_x + m_cellWidth / 2, e.m_y - ScrollPos() + 4);
}

void CStyleDirectoriesDialog::CList::ClearSelection()
{
    for (SListElement& e : m_elements) e.m_selected = false;
    m_selectedCount = 0;
}

void CStyleDirectoriesDialog::CList::CountSelected()
{
    // The count is kept beside the flags because the menu and the double click decide by it. It
    // must be renewed after any change of m_selected.
    m_selectedCount = int(std::count_if(m_elements.begin(), m_elements.end(), [](const SListElement& e) { return e.m_selected; }));
}

void CStyleDirectoriesDialog::CList::paintEvent(QPaintEvent*)
{
    QPainter dc(this);
    const QColor window = palette().color(QPalette::Base);
    const int client = ClientWidth();
    const int scroll = ScrollPos();
    const int previewHeight = m_rowHeight - 2 * m_textHeight;
    dc.fillRect(QRect(0, 0, client, height()), window);
    dc.setFont(QApplication::font());
    for (const SListElement& e : m_elements) {
        // Rows above the visible part are passed over, and the first row below it ends the loop,
        // which again relies on the order from top to bottom.
        if (e.m_y + m_rowHeight < scroll) continue;
        if (e.m_y - scroll >= height()) break;
        const int y = e.m_y - scroll;
        int x = e.m_x;
        bool any = false;
        for (int part : kPartOrder) {
            if (!(e.m_style->m_parts & uint32_t(part))) continue;
            any = true;
            m_renderer->Draw(e.m_style, part, &dc, x, y, e.m_selected);
            x += m_cellWidth;
        }
        // A style without parts gets one mixed cell, matching the single cell that Parts reserves
        // for it.
        if (!any) m_renderer->Draw(e.m_style, CAVOSRenderer::KIND_MIXED, &dc, x, y, e.m_selected);
        const int width = Parts(e.m_style) * m_cellWidth;
        const QRect label(e.m_x, y + previewHeight, width, m_rowHeight - previewHeight);
        dc.fillRect(label, palette().color(e.m_selected ? QPalette::Highlight : QPalette::Base));
        QStyleOptionButton check;
        check.rect = QRect(e.m_x + previewHeight / 8, y + previewHeight, m_textHeight, m_textHeight);
        check.state = QStyle::State_Enabled | (e.m_style->m_shown ? QStyle::State_On : QStyle::State_Off);
        style()->drawPrimitive(QStyle::PE_IndicatorCheckBox, &check, &dc, this);
        const QRect text(check.rect.right() + 4, y + previewHeight, e.m_x + width - check.rect.right() - 4,
                         m_rowHeight - previewHeight);
        dc.setPen(palette().color(e.m_selected ? QPalette::HighlightedText : QPalette::ButtonText));
        // Leaves out the part of the path the tree already shows. In folder "a/" the style "a/b/s"
        // is labelled "b/s".
        const QString name = e.m_style->m_name.mid(m_folder.size());
        // The text may wrap, so it is shortened to the summed width of the lines that fit. A
        // height of 32 with a font height of 16 allows twice the width.
        dc.drawText(text, Qt::AlignLeft | Qt::AlignTop | Qt::TextWordWrap,
                    dc.fontMetrics().elidedText(name, Qt::ElideRight, text.width() * std::max(1, text.height() / dc.fontMetrics().height())));
    }
}

void CStyleDirectoriesDialog::CList::resizeEvent(QResizeEvent*) { LayoutElements(); }

void CStyleDirectoriesDialog::CList::mousePressEvent(QMouseEvent* event)
{
    const QPoint p = event->position().toPoint();
    if (event->button() == Qt::LeftButton) OnLButtonDown(p, event->modifiers());
    else if (event->button() == Qt::RightButton) OnRButtonDown(p);
}

void CStyleDirectoriesDialog::CList::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton) OnLButtonDblClk(event->position().toPoint());
}

void CStyleDirectoriesDialog::CList::OnLButtonDown(const QPoint& p, Qt::KeyboardModifiers mods)
{
    setFocus();
    if (m_elements.empty()) return;
    bool onCheck = false;
    const int hit = HitTest(p, &onCheck);
    // A click on the check box leaves the selection alone. If the clicked style is selected, the
    // others in the selection take its new value instead of each being toggled.
    if (hit >= 0 && onCheck) {
        SListElement& e = m_elements[size_t(hit)];
        const bool value = !e.m_style->m_shown;
        e.m_style->m_shown = value;
        if (e.m_selected)
            for (SListElement& other : m_elements)
                if (other.m_selected) other.m_style->m_shown = value;
        if (m_directory) m_directory->m_modified = true;
        m_dialog->UpdateDirectoryStates(m_directory);
        update();
        return;
    }
    // Without Ctrl the old selection goes first, also when the click hits nothing.
    if (!(mods & Qt::ControlModifier)) ClearSelection();
    if (hit < 0) {
        update();
        return;
    }
    // Extends from the anchor to the clicked element in either direction. The anchor does not
    // move, so further Shift clicks start from the same element.
    if ((mods & Qt::ShiftModifier) && m_anchor >= 0 && m_anchor < int(m_elements.size())) {
        // Without Ctrl the range is always selected. With Ctrl it takes the anchor's state, so a
        // range can also be deselected.
        const bool state = m_elements[size_t(m_anchor)].m_selected || !(mods & Qt::ControlModifier);
        for (int i = std::min(m_anchor, hit); i <= std::max(m_anchor, hit); ++i) m_elements[size_t(i)].m_selected = state;
    } else {
        // After a plain click everything was just cleared, so this selects the element. With Ctrl
        // it toggles.
        m_elements[size_t(hit)].m_selected = !m_elements[size_t(hit)].m_selected;
        m_anchor = hit;
    }
    CountSelected();
    update();
}

void CStyleDirectoriesDialog::CList::OnLButtonDblClk(const QPoint& p)
{
    const int hit = HitTest(p, nullptr);
    // The editor opens for a single style only, so it does nothing while several are selected.
    if (hit < 0 || m_selectedCount != 1) return;
    CVectorObjectStyleAdvanced* style = m_elements[size_t(hit)].m_style;
    CObjectStyleDialog dialog(this);
    dialog.SetObjectStyleAdvanced(*style, true, false);
    if (dialog.DoModal() != plat::IDOK) return;
    *style = dialog.ResultStyleAdvanced();
    if (m_directory) m_directory->m_modified = true;
    // The edit may have changed how many parts the style has and with that its width, so the
    // elements behind it may move.
    LayoutElements();
}

void CStyleDirectoriesDialog::CList::OnRButtonDown(const QPoint& p)
{
    const int hit = HitTest(p, nullptr);
    // A right click inside the selection keeps it, so the command applies to all of it. Outside
    // it, the clicked element becomes the only one selected.
    if (hit >= 0 && !m_elements[size_t(hit)].m_selected) {
        ClearSelection();
        m_elements[size_t(hit)].m_selected = true;
        m_anchor = hit;
        CountSelected();
        update();
    }
    plat::CMenu menu;
    if (!menu.LoadMenu(IDR_MENU)) return;
    plat::CMenu* sub = menu.GetSubMenu(0);
    if (!sub) return;
    // These commands work on the whole selection, the next group on exactly one style under the
    // mouse.
    if (m_selectedCount == 0)
        for (UINT id : {40225u, 40226u, 40229u, 40249u, 40290u, 40291u}) sub->EnableMenuItem(id, plat::MF_GRAYED);
    if (hit < 0 || m_selectedCount != 1)
        for (UINT id : {40231u, 40227u, 40247u}) sub->EnableMenuItem(id, plat::MF_GRAYED);
    const UINT command = Track(this, *sub, mapToGlobal(p));
    if (command) RunCommand(command, hit);
}

void CStyleDirectoriesDialog::CList::Export()
{
    plat::CFileDialog dialog(false, u".veltaStyleDir"_s, QString(),
                             plat::OFN_EXPLORER | plat::OFN_ENABLESIZING | plat::OFN_OVERWRITEPROMPT | plat::OFN_HIDEREADONLY,
                             CGRString(kFileFilter), this);
    if (dialog.DoModal() != plat::IDOK) return;
    // Exports through a temporary directory filled with copies, so the originals keep their names
    // and their directory's modified flag.
    CAVOSDirectory out;
    out.m_name = m_directory ? m_directory->m_name : QString();
    for (const SListElement& e : m_elements) {
        if (!e.m_selected) continue;
        CVectorObjectStyleAdvanced copy = *e.m_style;
        // The folders are dropped: "a/b/s" is exported as "s".
        copy.m_name = copy.m_name.mid(copy.m_name.lastIndexOf(u'/') + 1);
        out.m_styles.push_back(copy);
    }
    ShowError(this, out.SaveToFile(dialog.GetPathName()));
}

void CStyleDirectoriesDialog::CList::RunCommand(UINT command, int hit)
{
    CStylesPanelControl* panel = m_dialog->m_panel;
    switch (command) {
    case 40224:  // select all
        for (SListElement& e : m_elements) e.m_selected = true;
        CountSelected();
        update();
        return;
    case 40225:
    case 40226:  // show, hide
        for (SListElement& e : m_elements)
            if (e.m_selected) e.m_style->m_shown = command == 40225;
        if (m_directory) m_directory->m_modified = true;
        update();
        m_dialog->UpdateDirectoryStates(m_directory);
        return;
    case 40227:  // edit
        if (hit >= 0) {
            // A point one pixel inside the element makes the double click handler find the same
            // element again.
            const QPoint p(m_elements[size_t(hit)].m_x + 1, m_elements[size_t(hit)].m_y - ScrollPos() + 1);
            OnLButtonDblClk(p);
        }
        return;
    case 40228: {  // new style
        if (!m_directory) return;
        QString text;
        if (!m_dialog->Ask(kStyleName, text) || text.isEmpty()) return;
        CAVOSDirectory* directory = m_directory;
        const QString folder = m_folder;
        panel->RemoveAllDisplayedElements();
        // Appending may move the array the elements point into, so they go first. SetDirectory
        // then collects them anew with the added style.
        m_elements.clear();
        CVectorObjectStyleAdvanced style;
        style.m_name = folder + NoSlash(text);
        style.m_shown = true;
        directory->m_styles.push_back(style);
        directory->m_modified = true;
        SetDirectory(directory, folder);
        m_dialog->UpdateDirectoryStates(directory);
        return;
    }
    case 40229: {  // delete
        if (!m_directory || !m_dialog->Confirm(kDeleteStyles)) return;
        CAVOSDirectory* directory = m_directory;
        const QString folder = m_folder;
        panel->RemoveAllDisplayedElements();
        // Elements follow the order of m_styles, so going backwards keeps the pointers still to be
        // visited correct: an erase shifts only the styles behind it.
        for (size_t i = m_elements.size(); i-- > 0;) {
            if (!m_elements[i].m_selected) continue;
            // The position in the list is not the one in the directory when a folder is shown, so
            // the index is looked up from the pointer.
            const int index = directory->GetStyleIndex(m_elements[i].m_style);
            m_elements.erase(m_elements.begin() + qsizetype(i));
            if (index >= 0) directory->m_styles.erase(directory->m_styles.begin() + index);
        }
        directory->m_modified = true;
        // Folders that lost their last style disappear with the rebuild. SelectPath then refills
        // the list, whose remaining pointers may be off after the erasures.
        m_dialog->BuildTree();
        m_dialog->SelectPath(directory, folder);
        return;
    }
    case 40231: {  // rename
        if (hit < 0) return;
        CVectorObjectStyleAdvanced* style = m_elements[size_t(hit)].m_style;
        // For a style at the top level no slash is found, and -1 + 1 makes the folder part empty
        // and the name the whole text.
        const qsizetype slash = style->m_name.lastIndexOf(u'/');
        QString text = style->m_name.mid(slash + 1);
        if (!m_dialog->Ask(kStyleName, text) || text.isEmpty()) return;
        style->m_name = style->m_name.left(slash + 1) + NoSlash(text);
        if (m_directory) m_directory->m_modified = true;
        update();
        return;
    }
    case 40247:  // apply
        if (hit >= 0) panel->ProcessStyleInternal(m_elements[size_t(hit)].m_style, m_directory, false);
        return;
    case 40249: Export(); return;
    case 40290:
    case 40291: {  // copy, move
        if (!m_directory) return;
        std::vector<CVectorObjectStyleAdvanced*> styles;
        for (const SListElement& e : m_elements)
            if (e.m_selected) styles.push_back(e.m_style);
        CAVOSDirectory* directory = m_directory;
        const QString folder = m_folder;
        CStyleCopyDialog dialog(m_dialog->GetDialog(), directory, panel, styles, folder, command == 40291);
        // Perform calls this once it has its copies and before it changes any directory, so the
        // list holds no pointers while the arrays move. After Cancel it has not run and the list
        // is still good.
        dialog.m_beforeChange = [this] { m_elements.clear(); };
        if (dialog.DoModal() != plat::IDOK) return;
        m_dialog->BuildTree();
        m_dialog->SelectPath(directory, folder);
        return;
    }
    default: return;
    }
}

// ---- Copy dialog -----------------------------------------------------------------------------

CStyleDirectoriesDialog::CStyleCopyDialog::CStyleCopyDialog(QWidget* parent, CAVOSDirectory* source,
                                                            CStylesPanelControl* panel,
                                                            std::vector<CVectorObjectStyleAdvanced*> styles,
                                                            const QString& folder, bool move)
    : plat::CDialog(IDD, parent), m_source(source), m_panel(panel), m_styles(std::move(styles)), m_folder(folder), m_move(move)
{
}

// Follows the order of the destination combo: 0 is the clipboard directory and i the panel's
// directory i - 1. Any other index, such as -1 for no selection, gives null.
CAVOSDirectory* CStyleDirectoriesDialog::CStyleCopyDialog::Destination(int index) const
{
    if (index == 0) return &m_panel->ClipboardDirectory();
    const std::vector<CAVOSDirectory*>& dirs = m_panel->Directories();
    return index > 0 && index <= int(dirs.size()) ? dirs[size_t(index - 1)] : nullptr;
}

bool CStyleDirectoriesDialog::CStyleCopyDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Only directories of the panel are offered here, so the other destination choices are
    // disabled and 11456 stays checked.
    for (int id : {11454, 11455, 11457})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
    CheckDlgButton(11456, 1);
    SetDlgItemText(11460, plat::Format(GetDlgItemText(11460), int(m_styles.size()), m_source->m_name, m_folder));
    m_destinations = qobject_cast<QComboBox*>(GetDlgItem(11458));
    m_folders = qobject_cast<QComboBox*>(GetDlgItem(11459));
    if (m_destinations) {
        m_destinations->addItem(m_panel->ClipboardDirectory().m_name);
        int current = 0;
        for (size_t i = 0; i < m_panel->Directories().size(); ++i) {
            m_destinations->addItem(m_panel->Directories()[i]->m_name);
            // One more than the vector's index, because the clipboard directory takes the first
            // entry. It also stays selected when the source is the clipboard itself.
            if (m_panel->Directories()[i] == m_source) current = int(i) + 1;
        }
        m_destinations->setCurrentIndex(current);
        QObject::connect(m_destinations, &QComboBox::currentIndexChanged, m_destinations, [this] { FillFolders(); });
    }
    // Set before FillFolders, which keeps whatever text it finds in the box.
    if (m_folders) m_folders->setEditText(m_folder);
    const QString ok = GetDlgItemText(1);
    const qsizetype bar = ok.indexOf(u'|');
    if (bar >= 0) SetDlgItemText(1, m_move ? ok.mid(bar + 1) : ok.left(bar));
    UpdateData(false);
    FillFolders();
    if (m_folders) m_folders->setEditText(m_folder);
    return true;
}

void CStyleDirectoriesDialog::CStyleCopyDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Radio(pDX, 11461, m_existing);
}

// Offers the folders of the chosen destination, with an empty entry for its top level. It runs
// again on each change of destination and keeps the typed folder, which need not exist there yet.
void CStyleDirectoriesDialog::CStyleCopyDialog::FillFolders()
{
    if (!m_folders || !m_destinations) return;
    const QString text = m_folders->currentText();
    const QSignalBlocker block(m_folders);
    m_folders->clear();
    m_folders->addItem(QString());
    if (CAVOSDirectory* d = Destination(m_destinations->currentIndex())) {
        QStringList seen;
        for (const CVectorObjectStyleAdvanced& s : d->m_styles)
            for (qsizetype slash = s.m_name.indexOf(u'/'); slash >= 0; slash = s.m_name.indexOf(u'/', slash + 1)) {
                const QString prefix = s.m_name.left(slash + 1);
                if (!seen.contains(prefix)) seen << prefix;
            }
        m_folders->addItems(seen);
    }
    m_folders->setEditText(text);
}

void CStyleDirectoriesDialog::CStyleCopyDialog::OnOK()
{
    if (!UpdateData(true)) return;
    // The choices are read from the controls before the dialog is ended, and Perform then works
    // from these values alone.
    const int destination = m_destinations ? m_destinations->currentIndex() : 0;
    const QString folder = m_folders ? m_folders->currentText() : QString();
    const bool skip = m_existing == 1;
    EndDialog(plat::IDOK);
    Perform(destination, folder, skip);
}

// Copies the styles under their new names, matching existing ones by name, and for a move erases
// the originals. The order matters: copies and indexes are taken first, then the list and the
// panel let go of their elements, and only then do the arrays change.
void CStyleDirectoriesDialog::CStyleCopyDialog::Perform(int destinationIndex, QString folder, bool skipExisting)
{
    CAVOSDirectory* destination = Destination(destinationIndex);
    if (!destination) return;
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    // The copies first: appending may move the destination's array, the sources stay valid only
    // through their indexes when source and destination are one directory.
    std::vector<int> sourceIndexes;
    std::vector<CVectorObjectStyleAdvanced> copies;
    for (CVectorObjectStyleAdvanced* s : m_styles) {
        sourceIndexes.push_back(m_source->GetStyleIndex(s));
        CVectorObjectStyleAdvanced copy = *s;
        // Replaces the source folder by the new one and keeps deeper folders. From "a/" to "x/",
        // the style "a/b/s" becomes "x/b/s".
        copy.m_name = folder + s->m_name.mid(m_folder.size());
        copies.push_back(std::move(copy));
    }
    if (m_beforeChange) m_beforeChange();
    m_panel->RemoveAllDisplayedElements();
    std::vector<bool> keep(copies.size(), false);
    for (size_t i = 0; i < copies.size(); ++i) {
        const int found = destination->FindStyleByName(copies[i].m_name);
        // The style would land on itself, as when the folder was not changed. It is marked so that
        // a move does not erase it afterwards.
        if (destination == m_source && found >= 0 && found == sourceIndexes[i]) {
            keep[i] = true;
            continue;
        }
        // A new name is appended and a known one overwritten in place, so no existing style
        // changes its index in this loop. The removal below depends on that.
        if (found < 0) destination->m_styles.push_back(copies[i]);
        else if (!skipExisting) destination->m_styles[size_t(found)] = copies[i];
        else continue;
        destination->m_modified = true;
    }
    if (m_move) {
        // The styles that were selected, by their places before anything was appended.
        std::vector<int> remove;
        for (size_t i = 0; i < copies.size(); ++i)
            if (!keep[i] && sourceIndexes[i] >= 0) remove.push_back(sourceIndexes[i]);
        // Sorted, without duplicates and erased from the highest down, so each index is still
        // right when its turn comes. For 5, 2 and 2 it erases 5 and then 2.
        std::sort(remove.begin(), remove.end());
        remove.erase(std::unique(remove.begin(), remove.end()), remove.end());
        for (auto it = remove.rbegin(); it != remove.rend(); ++it)
            m_source->m_styles.erase(m_source->m_styles.begin() + *it);
        m_source->m_modified = true;
    }
    m_panel->SaveAllStyles();
}
