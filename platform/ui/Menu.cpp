/*
 * Keeps a menu as a tree of plain items, separate from any widget, and builds Qt menus from it on
 * request. Items are loaded from a resource template or inserted one by one; the editing and query
 * methods reach them through FindItem, by position or by command id. BuildInto copies the tree's
 * current state into actions and submenus, so later changes to the model show only after another
 * build. A triggered action passes its id to the dispatcher, which is also asked to update a
 * submenu before it opens.
 */
#include "platform/ui/Menu.h"

#include "platform/ui/Commands.h"

#include <QAction>
#include <QMenu>
#include <QMenuBar>

namespace plat {

namespace {
// Serves both as the "not found" result and as the position that means "at the end".
constexpr UINT kNone = 0xFFFFFFFFu;
constexpr UINT kStateMask = MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR | MF_POPUP;
}  // namespace

// Deep copy: each popup is cloned with everything beneath it, since an item owns its popup. The
// copy is finished in a local vector before the old items go, so assigning a menu from one of its
// own submenus works.
CMenu& CMenu::operator=(const CMenu& other)
{
    if (this == &other)
        return *this;
    std::vector<Item> items;
    items.reserve(other.m_items.size());
    for (const Item& s : other.m_items) {
        Item d;
        d.id = s.id;
        d.flags = s.flags;
        d.text = s.text;
        d.data = s.data;
        d.bitmap = s.bitmap;
        d.checkedBitmap = s.checkedBitmap;
        d.uncheckedBitmap = s.uncheckedBitmap;
        if (s.popup)
            d.popup = std::make_unique<CMenu>(*s.popup);
        items.push_back(std::move(d));
    }
    m_items = std::move(items);
    return *this;
}

// A null module means the current resource handle. When no template is found the menu keeps its
// items.
bool CMenu::LoadMenu(UINT id, ResModule module)
{
    const res::MenuTemplate* t = FindMenuTemplate(module ? module : GetResourceHandle(), id);
    if (!t)
        return false;
    LoadFromTemplate(*t);
    return true;
}

// The template is a flat list with depths. For File (popup, 0), Open (1), Edit (popup, 0), File
// pushes its submenu, Open lands in it, and Edit cuts the stack back to this menu before pushing
// its own.
void CMenu::LoadFromTemplate(const res::MenuTemplate& tmpl)
{
    m_items.clear();
    // Parents by depth: the menu that receives the items of each depth.
    std::vector<CMenu*> stack{this};
    for (uint32_t i = 0; i < tmpl.count; ++i) {
        const res::MenuItem& src = tmpl.items[i];
        // A depth greater than the open popups allow is taken as the deepest one, so the index
        // stays within the stack.
        const size_t depth = std::min<size_t>(src.depth, stack.size() - 1);
        stack.resize(depth + 1);
        Item it;
        it.flags = src.flags & kStateMask;
        it.text = src.text ? QString::fromUtf16(src.text) : QString();
        if (src.flags & res::MF_POPUP_) {
            it.popup = std::make_unique<CMenu>();
            // Taken before the item is moved. The submenu lives on the heap, so the pointer
            // survives the move and later growth of the vector.
            CMenu* sub = it.popup.get();
            stack.back()->m_items.push_back(std::move(it));
            stack.push_back(sub);
        } else {
            it.id = (src.flags & res::MF_SEPARATOR_) ? 0 : src.id;
            stack.back()->m_items.push_back(std::move(it));
        }
    }
}

UINT CMenu::GetMenuItemID(int pos) const
{
    const Item* it = ItemAt(pos);
    if (!it || it->popup)
        return kNone;
    return (it->flags & MF_SEPARATOR) ? 0 : it->id;
}

CMenu* CMenu::GetSubMenu(int pos) const
{
    const Item* it = ItemAt(pos);
    return it ? it->popup.get() : nullptr;
}

// By position only this menu is searched; by id the whole tree is, depth first, and the first
// match wins. Popups and separators never match an id, so they can be reached only by position.
// owner and pos are written only on success, and owner may be a submenu.
CMenu::Item* CMenu::FindItem(UINT idOrPos, UINT flags, CMenu** owner, int* pos)
{
    if (flags & MF_BYPOSITION) {
        Item* it = ItemAt(int(idOrPos));
        if (it) {
            if (owner)
                *owner = this;
            if (pos)
                *pos = int(idOrPos);
        }
        return it;
    }
    for (size_t i = 0; i < m_items.size(); ++i) {
        Item& it = m_items[i];
        if (it.popup) {
            if (Item* r = it.popup->FindItem(idOrPos, flags, owner, pos))
                return r;
        } else if (!(it.flags & MF_SEPARATOR) && it.id == idOrPos) {
            if (owner)
                *owner = this;
            if (pos)
                *pos = int(i);
            return &it;
        }
    }
    return nullptr;
}

const CMenu::Item* CMenu::FindItem(UINT idOrPos, UINT flags) const
{
    // The cast only shares the search, which changes nothing.
    return const_cast<CMenu*>(this)->FindItem(idOrPos, flags);
}

UINT CMenu::GetMenuState(UINT idOrPos, UINT flags) const
{
    const Item* it = FindItem(idOrPos, flags);
    return it ? it->flags : kNone;
}

QString CMenu::GetMenuString(UINT idOrPos, UINT flags) const
{
    const Item* it = FindItem(idOrPos, flags);
    return it ? it->text : QString();
}

bool CMenu::SetMenuString(UINT idOrPos, UINT flags, const QString& text)
{
    Item* it = FindItem(idOrPos, flags);
    if (!it || (it->flags & MF_SEPARATOR))
        return false;
    it->text = text;
    return true;
}

bool CMenu::SetMenuItemData(UINT idOrPos, UINT flags, uintptr_t data)
{
    Item* it = FindItem(idOrPos, flags);
    if (!it)
        return false;
    it->data = data;
    return true;
}

// By id the new item goes before the one found, in whichever submenu holds it. By position it goes
// into this menu: with 3 items, positions 3 and 5 both append.
bool CMenu::InsertMenu(UINT idOrPos, UINT flags, UINT id, const QString& text)
{
    CMenu* owner = this;
    int pos = int(m_items.size());
    if (!(flags & MF_BYPOSITION)) {
        if (!FindItem(idOrPos, flags, &owner, &pos))
            return false;
    } else if (idOrPos != kNone && int(idOrPos) <= int(m_items.size())) {
        pos = int(idOrPos);
    }
    Item it;
    it.flags = flags & (MF_GRAYED | MF_DISABLED | MF_CHECKED | MF_SEPARATOR);
    it.id = (flags & MF_SEPARATOR) ? 0 : id;
    if (!(flags & MF_SEPARATOR))
        it.text = text;
    // Inserting shifts or reallocates the items, so Item pointers obtained earlier from this owner
    // are no longer valid.
    owner->m_items.insert(owner->m_items.begin() + pos, std::move(it));
    return true;
}

bool CMenu::AppendMenu(UINT flags, UINT id, const QString& text)
{
    return InsertMenu(kNone, flags | MF_BYPOSITION, id, text);
}

// Places the popup by the same rules as InsertMenu. The item owns it; the returned pointer is for
// filling it further and lasts until the item is removed.
CMenu* CMenu::InsertPopup(UINT idOrPos, UINT flags, const QString& text, CMenu popup)
{
    CMenu* owner = this;
    int pos = int(m_items.size());
    if (!(flags & MF_BYPOSITION)) {
        if (!FindItem(idOrPos, flags, &owner, &pos))
            return nullptr;
    } else if (idOrPos != kNone && int(idOrPos) <= int(m_items.size())) {
        pos = int(idOrPos);
    }
    Item it;
    it.flags = MF_POPUP | (flags & (MF_GRAYED | MF_DISABLED));
    it.text = text;
    it.popup = std::make_unique<CMenu>(std::move(popup));
    CMenu* sub = it.popup.get();
    owner->m_items.insert(owner->m_items.begin() + pos, std::move(it));
    return sub;
}

CMenu* CMenu::AppendPopup(const QString& text, CMenu popup)
{
    return InsertPopup(kNone, MF_BYPOSITION, text, std::move(popup));
}

// Removing a popup takes its whole subtree along.
bool CMenu::DeleteMenu(UINT idOrPos, UINT flags)
{
    CMenu* owner = nullptr;
    int pos = -1;
    if (!FindItem(idOrPos, flags, &owner, &pos))
        return false;
    owner->m_items.erase(owner->m_items.begin() + pos);
    return true;
}

// flags carries both the way to look up and the new state. Both state bits are cleared first, so
// flags without either of them enables the item. Returns the earlier state bits.
UINT CMenu::EnableMenuItem(UINT idOrPos, UINT flags)
{
    Item* it = FindItem(idOrPos, flags);
    if (!it)
        return kNone;
    const UINT prev = it->flags & (MF_GRAYED | MF_DISABLED);
    it->flags = (it->flags & ~(MF_GRAYED | MF_DISABLED)) | (flags & (MF_GRAYED | MF_DISABLED));
    return prev;
}

UINT CMenu::CheckMenuItem(UINT idOrPos, UINT flags)
{
    Item* it = FindItem(idOrPos, flags);
    if (!it)
        return kNone;
    const UINT prev = it->flags & MF_CHECKED;
    it->flags = (it->flags & ~MF_CHECKED) | (flags & MF_CHECKED);
    return prev;
}

namespace {

// Declared ahead because fill and makeSubmenu call each other for nested popups.
void fill(const CMenu& model, QMenu* menu, CommandDispatcher* dispatcher);

QAction* makeAction(const CMenu::Item& it, QObject* parent, CommandDispatcher* dispatcher)
{
    auto* a = new QAction(it.text, parent);
    a->setData(QVariant::fromValue(uint(it.id)));
    a->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
    if (it.flags & MF_CHECKED) {
        a->setCheckable(true);
        a->setChecked(true);
    }
    if (!it.bitmap.isNull())
        a->setIcon(it.bitmap);
    if (dispatcher) {
        const UINT id = it.id;
        // The id is captured by value, so the action does not depend on the model after the build.
        // The dispatcher is captured as a pointer and must outlive the action.
        QObject::connect(a, &QAction::triggered, a, [dispatcher, id] { dispatcher->Dispatch(id); });
    }
    return a;
}

// The contents are built at once; only their state is refreshed each time the submenu is about to
// show. The item must have a popup.
QMenu* makeSubmenu(const CMenu::Item& it, QWidget* parent, CommandDispatcher* dispatcher)
{
    auto* sub = new QMenu(it.text, parent);
    sub->setEnabled(!(it.flags & (MF_GRAYED | MF_DISABLED)));
    fill(*it.popup, sub, dispatcher);
    if (dispatcher)
        QObject::connect(sub, &QMenu::aboutToShow, sub, [dispatcher, sub] { dispatcher->UpdateMenu(sub); });
    return sub;
}

void fill(const CMenu& model, QMenu* menu, CommandDispatcher* dispatcher)
{
    for (int i = 0; i < model.GetMenuItemCount(); ++i) {
        const CMenu::Item& it = *model.ItemAt(i);
        if (it.popup)
            menu->addMenu(makeSubmenu(it, menu, dispatcher));
        else if (it.flags & MF_SEPARATOR)
            menu->addSeparator();
        else
            menu->addAction(makeAction(it, menu, dispatcher));
    }
}

// The menus of the last build move to a hidden holder of their owner and are deleted at the
// next turn of the event loop: the command that rebuilds may come from one of them, still
// handling its click. Should the loop not turn again, they go with their owner.
void dropMenus(QWidget* owner)
{
    // Only direct children count, so menus already moved to the holder are not picked up again.
    const QList<QMenu*> old = owner->findChildren<QMenu*>(Qt::FindDirectChildrenOnly);
    if (old.isEmpty()) return;
    auto* holder = owner->findChild<QWidget*>(QStringLiteral("velta_old_menus"), Qt::FindDirectChildrenOnly);
    if (!holder) {
        holder = new QWidget(owner);
        holder->setObjectName(QStringLiteral("velta_old_menus"));
        holder->hide();
    }
    for (QMenu* menu : old) {
        menu->hide();
        // Passing the flags keeps the menu a popup window; setParent without them would reset the
        // window flags.
        menu->setParent(holder, menu->windowFlags());
        menu->deleteLater();
    }
}

}  // namespace

// The old submenus must be moved away before fill, or the new ones would be dropped with them. The
// update before showing is connected for submenus only, not for the given menu itself.
void CMenu::BuildInto(QMenu* menu, CommandDispatcher* dispatcher) const
{
    menu->clear();
    dropMenus(menu);
    fill(*this, menu, dispatcher);
}

void CMenu::BuildInto(QMenuBar* bar, CommandDispatcher* dispatcher) const
{
    bar->clear();
    dropMenus(bar);
    for (const Item& it : m_items) {
        if (it.popup)
            bar->addMenu(makeSubmenu(it, bar, dispatcher));
        else if (it.flags & MF_SEPARATOR)
            bar->addSeparator();
        else
            bar->addAction(makeAction(it, bar, dispatcher));
    }
}

}  // namespace plat
