// The map window's status panes, the scale menu (10178) and the two small dialogs of the map:
// vertex coordinates (11393) and rectangle size (11397).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

const DialogItem kPointCoordinatesItems[] = {
    {11567, CK_STATIC, 10, 14, 60, 20, 0, u"X:", nullptr},
    {11452, CK_EDIT, 75, 10, 235, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {11568, CK_STATIC, 10, 42, 60, 20, 0, u"Y:", nullptr},
    {11453, CK_EDIT, 75, 38, 235, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 70, 60, 20, 0, u"Z:", nullptr},
    {11454, CK_EDIT, 75, 66, 235, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 98, 60, 20, 0, u"Значение:", nullptr},
    {11455, CK_EDIT, 75, 94, 235, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 124, 300, 74, 0, u"Система координат", nullptr},
    {11477, CK_RADIO, 20, 144, 280, 20, WS_GROUP_ | WS_TABSTOP_, u"Слоя: %s", nullptr},
    {11478, CK_RADIO, 20, 168, 280, 20, 0, u"Карты: %s", nullptr},
    {1, CK_BUTTON, 130, 208, 85, 26, WS_GROUP_ | WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 225, 208, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

const DialogItem kRectangleSizeItems[] = {
    {0xFFFF, CK_STATIC, 10, 14, 70, 20, 0, u"Ширина:", nullptr},
    {11637, CK_EDIT, 85, 10, 145, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 42, 70, 20, 0, u"Высота:", nullptr},
    {11638, CK_EDIT, 85, 38, 145, 22, WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {11682, CK_CHECKBOX, 10, 68, 220, 20, WS_TABSTOP_, u"Квадрат", nullptr},
    {1, CK_BUTTON, 50, 98, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 145, 98, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {11393, u"Координаты точки", 320, 244, 0, kPointCoordinatesItems, uint32_t(std::size(kPointCoordinatesItems))},
    {11397, u"Размер прямоугольника", 240, 134, 0, kRectangleSizeItems, uint32_t(std::size(kRectangleSizeItems))},
};

// Submenu 0 for maps (ids: the scale denominator / 100), 1 for layouts (ids: per cent); 32767
// asks for a value.
const MenuItem kScaleMenuItems[] = {
    {0, u"Карта", MF_POPUP_, 0},
    {5, u"1:500", 0, 1},
    {10, u"1:1 000", 0, 1},
    {20, u"1:2 000", 0, 1},
    {50, u"1:5 000", 0, 1},
    {100, u"1:10 000", 0, 1},
    {250, u"1:25 000", 0, 1},
    {500, u"1:50 000", 0, 1},
    {1000, u"1:100 000", 0, 1},
    {2000, u"1:200 000", 0, 1},
    {5000, u"1:500 000", 0, 1},
    {10000, u"1:1 000 000", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {32767, u"Другой масштаб...", 0, 1},
    {0, u"Отчет", MF_POPUP_, 0},
    {25, u"25%", 0, 1},
    {50, u"50%", 0, 1},
    {75, u"75%", 0, 1},
    {100, u"100%", 0, 1},
    {150, u"150%", 0, 1},
    {200, u"200%", 0, 1},
    {400, u"400%", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {32767, u"Другой масштаб...", 0, 1},
};

const MenuTemplate kMenus[] = {
    {10178, kScaleMenuItems, uint32_t(std::size(kScaleMenuItems))},
};

// 10249: mode names by tool mode (entry 0 unused). 10250: X in a layout, X in a map, Y in a
// layout, Y in a map, scale in a layout (per cent), scale in a map (denominator / 100), segment
// length in a layout (mm), in a map. 10253: the typed-scale prompts, layout then map. 40170: the
// scale pane's command (the hot-key page lists it).
const StringEntry kStrings[] = {
    {10249, u"|Перемещение карты|Управление объектами|Управление точками|Создание объекта|Измерение|"
            u"Указание точек|Выделение полигоном|Перемещение вида"},
    {10250, u"X: %.2lf мм|X%s: %.2lf|Y: %.2lf мм|Y%s: %.2lf|Масштаб: %.0lf%%|Масштаб 1:%.0lf00|"
            u", отрезок: %.2lf мм|, отрезок: %.2lf"},
    {10253, u"Масштаб отчета, %:|Знаменатель масштаба карты:"},
    {40170, u"Выбрать или ввести масштаб\nМасштаб"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
