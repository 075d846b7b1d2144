// The undo history window (10197) and its list columns (10294).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

const DialogItem kUndoItems[] = {
    {11559, CK_LISTVIEW, 0, 0, 560, 300, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
};

const DialogTemplate kDialogs[] = {
    {10197, u"История изменений", 560, 300, 0, kUndoItems, uint32_t(std::size(kUndoItems))},
};

// Header and width alternate, one pair per column. The widths 40 + 200 + 130 + 190 add up to 560,
// the width of the list itself.
const StringEntry kStrings[] = {
    {10294, u"№|40|Действие|200|Объект|130|Подробности|190"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
