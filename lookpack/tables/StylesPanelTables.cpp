// The styles panel's clipboard directory and slot names, and the style directories dialog
// (11390) with its menus (11391) and texts.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Shorthand for the tab stop style; an item without it, such as the static 11445, is passed over
// by the Tab key.
constexpr uint32_t kTab = WS_TABSTOP_;

// Each row gives id, kind, x, y, width and height. Ids 1 and 2 are the standard OK and Cancel ids.
// The tree ends at 8 + 240 = 248 and the pane beside it starts at 256, so moving one edge means
// moving the other.
const DialogItem kDirectoriesItems[] = {
    {11443, CK_TREE, 8, 8, 240, 500, WS_BORDER_ | kTab, nullptr, nullptr},
    {11445, CK_STATIC, 256, 8, 536, 500, WS_BORDER_, nullptr, nullptr},
    {1, CK_BUTTON, 592, 516, 96, 26, BS_DEFPUSHBUTTON_ | kTab, u"OK", nullptr},
    {2, CK_BUTTON, 696, 516, 96, 26, kTab, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {11390, u"Каталоги стилей", 800, 550, 0, kDirectoriesItems, uint32_t(std::size(kDirectoriesItems))},
};

// Sub-menu 0: the style list; sub-menu 1: the tree.
const MenuItem kMenu[] = {
    {0, u"Стили", MF_POPUP_, 0},
    {40224, u"Выделить все", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40225, u"Показывать на панели", 0, 1},
    {40226, u"Не показывать на панели", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40247, u"Применить к выбранным объектам", 0, 1},
    {40227, u"Изменить...", 0, 1},
    {40228, u"Новый стиль...", 0, 1},
    {40231, u"Переименовать...", 0, 1},
    {40229, u"Удалить", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40290, u"Копировать в...", 0, 1},
    {40291, u"Переместить в...", 0, 1},
    {40249, u"Экспортировать...", 0, 1},
    {0, u"Каталоги", MF_POPUP_, 0},
    {40238, u"Новый каталог...", 0, 1},
    {40237, u"Новая папка...", 0, 1},
    {40231, u"Переименовать...", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40241, u"Импортировать каталог...", 0, 1},
    {40240, u"Экспортировать каталог...", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40245, u"Удалить папку", 0, 1},
    {40243, u"Удалить каталог", 0, 1},
};

// kMenu is a flat list whose last number is the nesting level: rows at level 1 belong to the
// nearest popup row at level 0 above them, so row order matters. Command 40231 stands under both
// popups.
const MenuTemplate kMenus[] = {
    {11391, kMenu, uint32_t(std::size(kMenu))},
};

// The %i in 10255 takes one int. In 10270 labels and patterns alternate, and the double bar closes
// the filter.
const StringEntry kStrings[] = {
    {10254, u"Буфер стилей"},
    {10255, u"Стиль %i"},
    {10263, u"Имя стиля:"},
    {10267, u"Удалить выбранные стили?"},
    {10270, u"Каталоги стилей панели (*.veltaStyleDir)|*.veltaStyleDir|Все файлы (*.*)|*.*||"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
