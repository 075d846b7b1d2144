/*
 * Turns shortcut records into display text, adds that text to menu items, edits and copies menus,
 * and stores the records as XML. HotkeyToString formats one record; ProcessCommand joins the texts
 * of all records of a command, and both ProcessMenu and AddMenuItem go through it. The text is
 * appended without looking for an earlier one, so each item should pass through only one of these
 * two, and only once. The menu functions accept a null menu and then do nothing.
 */
#include "foundation/ui/KeyboardShortcuts.h"

#include "foundation/resource/GRString.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"
#include "platform/ui/Keys.h"

using namespace Qt::StringLiterals;

QString HotkeyToString(uint32_t modifiers, uint32_t virtualKey)
{
    // The prefix order is fixed and does not follow the bit values: modifiers 7 gives
    // "Ctrl-Shift-Alt-".
    QString s;
    if (modifiers & 2)
        s += u"Ctrl-"_s;
    if (modifiers & 1)
        s += u"Shift-"_s;
    if (modifiers & 4)
        s += u"Alt-"_s;
    // Without a key only the prefixes are returned, so modifiers 2 gives "Ctrl-".
    if (virtualKey == 0)
        return s;
    // Bit 8 adds no prefix; it only tells the name lookup that this is the extended key.
    const QString name = plat::GetKeyNameText(plat::MapVirtualKeyToScanCode(virtualKey), (modifiers & 8) != 0).left(63);
    // A key without a name is shown by its code, for example 0xC1 as "#C1".
    s += name.isEmpty() ? plat::Format(u"#%02X", virtualKey) : name;
    return s;
}

bool CKeyboardShortcutArray::ProcessCommand(QString& text, uint32_t command) const
{
    bool any = false;
    for (const SKeyboardShortcut& k : *this) {
        if (k.m_command != command)
            continue;
        // The flag picks the separator: the first match gets the tab, later ones a comma, as in
        // "\tCtrl-C, Ctrl-Insert". Without a match the text stays as it was.
        text += any ? u", "_s : u"\t"_s;
        text += HotkeyToString(k.m_modifiers, k.m_virtualKey);
        any = true;
    }
    return any;
}

void CKeyboardShortcutArray::ProcessMenu(plat::CMenu* menu) const
{
    if (!menu)
        return;
    for (int i = 0; i < menu->GetMenuItemCount(); ++i) {
        plat::CMenu::Item* it = menu->ItemAt(i);
        if (it->popup) {
            // The entry that opens a submenu gets no shortcut text itself; only the items inside
            // it do.
            ProcessMenu(it->popup.get());
            continue;
        }
        if (it->flags & plat::MF_SEPARATOR)
            continue;
        // The cut to 127 characters is stored only when a shortcut was found, so other items keep
        // their full text.
        QString text = it->text.left(127);
        if (ProcessCommand(text, it->id))
            it->text = text;
    }
}

void CKeyboardShortcutArray::AddMenuItem(plat::CMenu* menu, int position, unsigned stringId, uint32_t command,
                                         bool enabled, bool checked) const
{
    if (!menu)
        return;
    QString text = CGRString(stringId);
    // Nothing is inserted here, so a caller that counts positions must not assume the menu grew.
    if (text.isEmpty())
        return;
    // The result is ignored because a command without shortcuts is still inserted, with its plain
    // text.
    ProcessCommand(text, command);
    menu->InsertMenu(UINT(position), plat::MF_BYPOSITION | (enabled ? plat::MF_ENABLED : plat::MF_GRAYED) |
                                         (checked ? plat::MF_CHECKED : plat::MF_UNCHECKED),
                     command, text);
}

void CKeyboardShortcutArray::AddMenuSeparator(plat::CMenu* menu, int position)
{
    if (menu)
        menu->InsertMenu(UINT(position), plat::MF_BYPOSITION | plat::MF_SEPARATOR, 0, QString());
}

plat::CMenu* CKeyboardShortcutArray::AddSubmenu(plat::CMenu* menu, int position, unsigned stringId)
{
    if (!menu)
        return nullptr;
    QString text = CGRString(stringId);
    if (text.isEmpty())
        text = u"###"_s;
    return menu->InsertPopup(UINT(position), plat::MF_BYPOSITION, text);
}

bool CKeyboardShortcutArray::SetMenuItemState(plat::CMenu* menu, uint32_t command, bool enabled, bool checked)
{
    // Looking the item up first lets false mean that the command is not in the menu. Otherwise
    // both states are set, so passing false for checked clears an existing mark.
    if (!menu || !menu->FindItem(command, plat::MF_BYCOMMAND))
        return false;
    menu->EnableMenuItem(command, plat::MF_BYCOMMAND | (enabled ? plat::MF_ENABLED : plat::MF_GRAYED));
    menu->CheckMenuItem(command, plat::MF_BYCOMMAND | (checked ? plat::MF_CHECKED : plat::MF_UNCHECKED));
    return true;
}

plat::CMenu* CKeyboardShortcutArray::FindMenuItem(plat::CMenu* menu, uint32_t command, int* position)
{
    if (!menu)
        return nullptr;
    plat::CMenu* owner = nullptr;
    int pos = -1;
    // The menu returned is the owner reported by the search, which need not be the one passed in.
    // When nothing is found, *position keeps its old value.
    if (!menu->FindItem(command, plat::MF_BYCOMMAND, &owner, &pos))
        return nullptr;
    if (position)
        *position = pos;
    return owner;
}

void CKeyboardShortcutArray::EmptyMenu(plat::CMenu* menu)
{
    if (!menu)
        return;
    // Deleting at index 0 until the count is zero avoids skipping items as the rest move up.
    while (menu->GetMenuItemCount() > 0)
        menu->DeleteMenu(0, plat::MF_BYPOSITION);
}

void CKeyboardShortcutArray::CopyMenu(const plat::CMenu* source, plat::CMenu* target)
{
    if (!source || !target)
        return;
    // Copies go in at the source's own indexes, so items already in the target end up behind them.
    // Start with an empty target to get an equal menu.
    for (int i = 0; i < source->GetMenuItemCount(); ++i) {
        const plat::CMenu::Item* s = source->ItemAt(i);
        const QString text = s->text.left(255);
        plat::CMenu::Item* d = nullptr;
        if (s->popup) {
            // Only the grayed and disabled flags are carried over to a popup; its items are then
            // copied by recursion.
            plat::CMenu* sub = target->InsertPopup(UINT(i), plat::MF_BYPOSITION | (s->flags & (plat::MF_GRAYED | plat::MF_DISABLED)), text);
            CopyMenu(s->popup.get(), sub);
            d = target->ItemAt(i);
        } else {
            target->InsertMenu(UINT(i), plat::MF_BYPOSITION | s->flags, s->id, text);
            d = target->ItemAt(i);
        }
        // The insert calls take no data or bitmaps, so these are set on the new item afterwards.
        if (d) {
            d->data = s->data;
            d->bitmap = s->bitmap;
            d->checkedBitmap = s->checkedBitmap;
            d->uncheckedBitmap = s->uncheckedBitmap;
        }
    }
}

void SKeyboardShortcut::ExportAsXML(_tagXMLNode* element) const
{
    if (!element)
        return;
    element->AppendAttrUInt(u"virtualKey", m_virtualKey);
    element->AppendAttrUInt(u"modifiers", m_modifiers);
    element->AppendAttrUInt(u"command", m_command);
}

void SKeyboardShortcut::ImportFromXML(const _tagXMLNode* element)
{
    if (!element)
        return;
    m_virtualKey = element->GetAttrValueUInt(u"virtualKey");
    m_modifiers = element->GetAttrValueUInt(u"modifiers");
    m_command = element->GetAttrValueUInt(u"command");
}

void CKeyboardShortcutArray::ExportAsXML(_tagXMLNode* node) const
{
    if (!node)
        return;
    for (const SKeyboardShortcut& k : *this)
        k.ExportAsXML(node->AppendChild(u"Shortcut"_s));
}

void CKeyboardShortcutArray::ImportFromXML(const _tagXMLNode* node)
{
    if (!node)
        return;
    // Clearing comes after the null check: a null node keeps the current shortcuts, while a node
    // without matching children leaves the array empty.
    clear();
    for (int i = 0; i < node->GetChildCount(); ++i) {
        const _tagXMLNode* c = node->GetChild(i);
        if (!c || c->m_name != u"Shortcut"_s)
            continue;
        SKeyboardShortcut k;
        k.ImportFromXML(c);
        push_back(k);
    }
}
