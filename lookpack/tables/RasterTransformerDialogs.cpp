// The raster transformer's main window (10204), its referencing window (10205) and their lists.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// There is no default button and no id 1, so the window is left through id 2.
const DialogItem kMainItems[] = {
    {11625, CK_LISTVIEW, 10, 10, 620, 300, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11626, CK_BUTTON, 640, 10, 130, 26, WS_TABSTOP_, u"Добавить...", nullptr},
    {11631, CK_BUTTON, 640, 42, 130, 26, WS_TABSTOP_, u"Изменить...", nullptr},
    {11627, CK_BUTTON, 640, 74, 130, 26, WS_TABSTOP_, u"Удалить", nullptr},
    {11628, CK_BUTTON, 640, 122, 130, 26, WS_TABSTOP_, u"Трансформировать", nullptr},
    {11629, CK_BUTTON, 640, 170, 130, 26, WS_TABSTOP_, u"Открыть проект...", nullptr},
    {11630, CK_BUTTON, 640, 202, 130, 26, WS_TABSTOP_, u"Сохранить проект...", nullptr},
    {0xFFFF, CK_STATIC, 10, 322, 160, 20, 0, u"Референсная карта:", nullptr},
    {11636, CK_COMBO, 170, 320, 460, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {2, CK_BUTTON, 640, 318, 130, 26, WS_TABSTOP_, u"Закрыть", nullptr},
};

// Several ids from the main window return here with another meaning: 11636 is a combo box there
// and a button here, 11627 deletes there and is the "..." button beside the result path here.
// Commands must therefore be handled per window, never by id alone. The source path 11601 is
// read-only, while the result path 11602 can be edited.
const DialogItem kRefItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 120, 20, 0, u"Исходный растр:", nullptr},
    {11601, CK_EDIT, 135, 10, 520, 22, ES_READONLY_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 38, 120, 20, 0, u"Результат:", nullptr},
    {11602, CK_EDIT, 135, 36, 480, 22, WS_TABSTOP_, nullptr, nullptr},
    {11627, CK_BUTTON, 620, 35, 35, 24, WS_TABSTOP_, u"...", nullptr},
    {0xFFFF, CK_STATIC, 10, 64, 120, 20, 0, u"Название:", nullptr},
    {11603, CK_EDIT, 135, 62, 250, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 395, 64, 60, 20, 0, u"Формат:", nullptr},
    {11635, CK_COMBO, 455, 62, 200, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 90, 150, 20, 0, u"Система координат:", nullptr},
    {11604, CK_STATIC, 165, 90, 350, 20, 0, nullptr, nullptr},
    {11629, CK_BUTTON, 520, 87, 135, 24, WS_TABSTOP_, u"Выбрать...", nullptr},
    {11630, CK_BUTTON, 665, 10, 125, 26, WS_TABSTOP_, u"Отображение...", nullptr},
    {11636, CK_BUTTON, 665, 42, 125, 26, WS_TABSTOP_, u"Параметры...", nullptr},
    {11637, CK_BUTTON, 665, 74, 125, 26, WS_TABSTOP_, u"Переключить", nullptr},
    {11632, CK_STATIC, 10, 118, 300, 20, 0, u"Растр", nullptr},
    {11634, CK_STATIC, 10, 140, 780, 330, WS_BORDER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 482, 120, 20, 0, u"Порядок осей:", nullptr},
    {11638, CK_COMBO, 135, 480, 250, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11633, CK_LISTVIEW, 10, 510, 780, 150, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {1, CK_BUTTON, 610, 670, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 705, 670, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// Dialog ids and string ids are separate sets: 10204 and 10205 are also strings of the search
// panel, so a lookup needs the kind as well as the number.
const DialogTemplate kDialogs[] = {
    {10204, u"Трансформация растров", 780, 356, 0, kMainItems, uint32_t(std::size(kMainItems))},
    {10205, u"Привязка растра для трансформации", 800, 706, 0, kRefItems, uint32_t(std::size(kRefItems))},
};

// Headings alternate with column widths. 11469 totals 150 + 300 + 60 + 100 = 610 and fits the main
// list's 620; 11470 totals 660 and fits the 780 of the referencing list. A wider column past those
// limits makes the list scroll sideways. The two target columns are numbered, not named after an
// axis, so their headings hold for either axis order.
const StringEntry kStrings[] = {
    {11469, u"Название|150|Исходный файл|300|Точек|60|Ошибка|100"},
    {11470, u"Имя|80|X растра|110|Y растра|110|Цель 1|130|Цель 2|130|Ошибка|100"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
