// The properties dialog of the selected objects (10173) with its summary and undo title, and the
// object attributes panel's context menu (10152) and undo title.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Each change is a check box followed by its value fields, so a tick can tell "set to 0" from
// "leave as it is", which a blank or zero field could not do alone. Ids do not follow the order on
// screen: the scale and rotation controls 11287 to 11291 come between 11278 and 11279, so look
// controls up by id, not by row. The summary field 11285 is read-only and scrolls, as its text may
// outgrow the 150 units of height.
const DialogItem kPropertiesItems[] = {
    {11285, CK_EDIT, 10, 10, 460, 150, ES_MULTILINE_ | ES_READONLY_ | WS_VSCROLL_, u"", nullptr},
    {11276, CK_CHECKBOX, 10, 172, 150, 22, WS_TABSTOP_, u"Сдвинуть на", nullptr},
    {0xFFFF, CK_STATIC, 170, 174, 30, 20, 0, u"dX:", nullptr},
    {11277, CK_EDIT, 200, 172, 110, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 320, 174, 30, 20, 0, u"dY:", nullptr},
    {11278, CK_EDIT, 350, 172, 110, 22, WS_TABSTOP_, u"", nullptr},
    {11287, CK_CHECKBOX, 10, 200, 150, 22, WS_TABSTOP_, u"Масштабировать", nullptr},
    {0xFFFF, CK_STATIC, 170, 202, 30, 20, 0, u"X:", nullptr},
    {11288, CK_EDIT, 200, 200, 110, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 320, 202, 30, 20, 0, u"Y:", nullptr},
    {11289, CK_EDIT, 350, 200, 110, 22, WS_TABSTOP_, u"", nullptr},
    {11290, CK_CHECKBOX, 10, 228, 150, 22, WS_TABSTOP_, u"Повернуть на", nullptr},
    {11291, CK_EDIT, 200, 228, 110, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 320, 230, 140, 20, 0, u"градусов", nullptr},
    {11279, CK_CHECKBOX, 10, 256, 180, 22, WS_TABSTOP_, u"Размер знака/текста", nullptr},
    {11280, CK_EDIT, 200, 256, 110, 22, WS_TABSTOP_, u"", nullptr},
    {11281, CK_CHECKBOX, 10, 284, 180, 22, WS_TABSTOP_, u"Угол знака/текста", nullptr},
    {11282, CK_EDIT, 200, 284, 110, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 320, 286, 140, 20, 0, u"градусов", nullptr},
    {11283, CK_CHECKBOX, 10, 312, 180, 22, WS_TABSTOP_, u"Текст", nullptr},
    {11284, CK_EDIT, 200, 312, 220, 22, WS_TABSTOP_, u"", nullptr},
    {11286, CK_BUTTON, 426, 311, 34, 24, WS_TABSTOP_, u"Ω", nullptr},
    {11112, CK_BUTTON, 10, 350, 170, 28, WS_TABSTOP_, u"Стиль объектов...", nullptr},
    {1, CK_BUTTON, 270, 350, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 370, 350, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// The height of 388 leaves 10 units below the buttons, which end at 378; a row added above them
// has to move both the buttons and this value.
const DialogTemplate kDialogs[] = {
    {10173, u"Свойства объектов", 470, 388, 0, kPropertiesItems, uint32_t(std::size(kPropertiesItems))},
};

// Items 0-19 of the summary; 10-13 and 16-18 name units and are passed as strings.
const StringEntry kStrings[] = {
    {10242, u"Единицы: |миллиметры листа|единицы карты"
            "|Объектов: %i; "
            "|примитивов: %i, |частей: %I64i, |точек: %I64i"
            "|типы: "
            "|Охват: X %.3f, Y %.3f - X %.3f, Y %.3f (%.3f x %.3f)"
            "|Площадь: %.2f %s (%.6f %s)"
            "|кв. м|кв. мм|га|кв. км"
            "|Площадь: %.2f %s (%.4f %s, %.6f %s)"
            "|Длина: %.3f %s (%.3f %s)"
            "|мм|м|км"
            "|Охват: Y %.3f, X %.3f - Y %.3f, X %.3f (%.3f x %.3f)"},
    {10243, u"Свойства объектов"},
    {10220, u"Изменение атрибута"},
};

// The tree is stored flat: the last number is the depth, and a row at depth 1 belongs to the
// nearest popup above it. The popup and the separator have id 0 because neither sends a command.
// The whole menu sits under one popup, since Windows shows a context menu from a popup and not
// from a menu bar.
const MenuItem kAttrsMenu[] = {
    {0, u"Атрибуты", MF_POPUP_, 0},
    {40101, u"Дополнительные сведения", 0, 1},
    {40116, u"Идентификаторы в шестнадцатеричном виде", 0, 1},
    {40103, u"Оставить выделенным только этот объект", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40110, u"Крупный шрифт", 0, 1},
    {40111, u"Обычный шрифт", 0, 1},
    {40112, u"Мелкий шрифт", 0, 1},
    {40113, u"Увеличить шрифт", 0, 1},
    {40114, u"Уменьшить шрифт", 0, 1},
};

// The count covers all ten rows, the popup and the separator included, not just the eight
// commands.
const MenuTemplate kMenus[] = {
    {10152, kAttrsMenu, uint32_t(std::size(kAttrsMenu))},
};

}  // namespace

// The strings registered here include printf formats with mixed widths: in 10242 the part and
// point counts use %I64i and need 64-bit integers, while the object and primitive counts use %i
// and take an int.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
