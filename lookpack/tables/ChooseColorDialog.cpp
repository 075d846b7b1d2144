// The colour picker (10102) and the one-line prompt (10104) with their strings.
#include "lookpack/Lookpack.h"

namespace {

using namespace res;

// Describes a picker with three alternative views on the left and channel sliders on the right,
// plus a small prompt for one line of text. The views share one area: custom control 11001 spans y
// 40 to 280, and the tree (40 to 250) with its button row (255 to 280) fills the same space, so
// showing both at once would overlap them. WS_GROUP_ on 11009 opens the radio group and on 11001
// ends it. In each channel row the edit's id is the slider's plus one.
const DialogItem kChooseColorItems[] = {
    {11009, CK_RADIO, 10, 10, 100, 20, WS_GROUP_ | WS_TABSTOP_, u"Ячейки", nullptr},
    {11010, CK_RADIO, 120, 10, 100, 20, 0, u"Градиент", nullptr},
    {11011, CK_RADIO, 230, 10, 100, 20, 0, u"Каталоги", nullptr},
    {11001, CK_CUSTOM, 10, 40, 380, 240, WS_GROUP_, nullptr, nullptr},
    {11017, CK_TREE, 10, 40, 380, 210, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11018, CK_BUTTON, 10, 255, 90, 25, WS_TABSTOP_ | WS_DISABLED_, u"Удалить", nullptr},
    {11019, CK_BUTTON, 110, 255, 90, 25, WS_TABSTOP_ | WS_DISABLED_, u"Добавить", nullptr},
    {11020, CK_STATIC, 210, 258, 180, 20, 0, u"Каталоги из папки Colors", nullptr},
    {11004, CK_CUSTOM, 10, 290, 380, 70, 0, nullptr, nullptr},
    {11014, CK_BUTTON, 10, 365, 150, 25, WS_TABSTOP_, u"Очистить последние", nullptr},
    {0xFFFF, CK_STATIC, 405, 42, 20, 20, 0, u"R", nullptr},
    {11002, CK_SLIDER, 430, 40, 110, 22, WS_TABSTOP_, nullptr, nullptr},
    {11003, CK_EDIT, 545, 40, 45, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 405, 72, 20, 20, 0, u"G", nullptr},
    {11006, CK_SLIDER, 430, 70, 110, 22, WS_TABSTOP_, nullptr, nullptr},
    {11007, CK_EDIT, 545, 70, 45, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 405, 102, 20, 20, 0, u"B", nullptr},
    {11012, CK_SLIDER, 430, 100, 110, 22, WS_TABSTOP_, nullptr, nullptr},
    {11013, CK_EDIT, 545, 100, 45, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 405, 132, 20, 20, 0, u"A", nullptr},
    {11015, CK_SLIDER, 430, 130, 110, 22, WS_TABSTOP_, nullptr, nullptr},
    {11016, CK_EDIT, 545, 130, 45, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 405, 170, 185, 18, 0, u"Было / стало", nullptr},
    {11005, CK_CUSTOM, 405, 170, 185, 110, 0, nullptr, nullptr},
    {1, CK_BUTTON, 405, 380, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 500, 380, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// Id 11019 is an edit here but the add button in the picker; control ids need to be unique only
// within one dialog.
const DialogItem kInputBoxItems[] = {
    {11019, CK_EDIT, 10, 15, 300, 22, WS_TABSTOP_, nullptr, nullptr},
    {1, CK_BUTTON, 130, 60, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 225, 60, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The sizeof division counts items only while the operand is the array itself; on a pointer it
// would give a wrong length without an error.
const DialogTemplate kDialogs[] = {
    {10102, u"Выбор цвета", 600, 420, 0, kChooseColorItems, sizeof(kChooseColorItems) / sizeof(kChooseColorItems[0])},
    {10104, u"", 320, 100, 0, kInputBoxItems, sizeof(kInputBoxItems) / sizeof(kInputBoxItems[0])},
};

// 10104 is also the prompt dialog's id. The two do not clash, because strings and dialogs are
// contributed as separate lists.
const StringEntry kStrings[] = {
    {10103, u"Очистить список последних выбранных цветов?"},
    {10104, u"Название цвета"},
};

}  // namespace

// The arrays stand above this line, so they are initialized before the registrar that points at
// them.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
