// The previous versions viewer (10196), its context menu (11392) and texts.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Or-ed into a row's style where Tab should stop. The second and later radio buttons of a group go
// without it, since by Windows convention the arrow keys move inside a group.
constexpr uint32_t kTab = WS_TABSTOP_;
// A row holds id, kind, x, y, width, height, style, text and window class. Row order matters:
// WS_GROUP_ on 11539 and 11544 splits the radio buttons into two independent choices, so a radio
// button moved across 11544 joins the other one. The date fields run against their ids: 11549 is
// the start ("С:") and 11548 the end ("По:"). The texts of 11552 and 11545 are format patterns,
// taking one string and two unsigned numbers.
const DialogItem kPrevVersionsItems[] = {
    {11552, CK_STATIC, 8, 8, 600, 18, 0, u"Слой: %s", nullptr},
    {11558, CK_GROUPBOX, 8, 30, 430, 250, 0, u"Предпросмотр", nullptr},
    {11553, CK_STATIC, 16, 50, 414, 190, WS_BORDER_, nullptr, nullptr},
    {11554, CK_CHECKBOX, 16, 248, 130, 24, kTab, u"Показать узлы", nullptr},
    {0xFFFF, CK_STATIC, 150, 252, 70, 18, 0, u"Масштаб:", nullptr},
    {11555, CK_EDIT, 220, 248, 90, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {11556, CK_CUSTOM, 318, 248, 110, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_GROUPBOX, 446, 30, 366, 250, 0, u"Условия поиска", nullptr},
    {11539, CK_RADIO, 454, 48, 170, 22, WS_GROUP_ | kTab, u"Все объекты", nullptr},
    {11540, CK_RADIO, 454, 70, 170, 22, 0, u"Выбранные объекты", nullptr},
    {11541, CK_RADIO, 454, 92, 170, 22, 0, u"Удаленные объекты", nullptr},
    {11543, CK_RADIO, 454, 114, 170, 22, 0, u"Объекты с UID:", nullptr},
    {11542, CK_EDIT, 624, 114, 180, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {11544, CK_RADIO, 454, 144, 350, 22, WS_GROUP_ | kTab, u"Любой автор", nullptr},
    {11545, CK_RADIO, 454, 166, 350, 22, 0, u"Эта программа (установка %u, пользователь %u)", nullptr},
    {11546, CK_RADIO, 454, 188, 120, 22, 0, u"Автор:", nullptr},
    {11111, CK_STATIC, 576, 190, 40, 18, 0, u"ID:", nullptr},
    {11551, CK_COMBO, 616, 188, 188, 24, CBS_DROPDOWN_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 454, 220, 30, 18, 0, u"С:", nullptr},
    {11549, CK_DATETIME, 484, 218, 320, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 454, 248, 30, 18, 0, u"По:", nullptr},
    {11548, CK_DATETIME, 484, 246, 200, 24, kTab, nullptr, nullptr},
    {11532, CK_CHECKBOX, 690, 246, 114, 24, WS_DISABLED_, u"Все версии", nullptr},
    {1, CK_BUTTON, 820, 40, 100, 28, BS_DEFPUSHBUTTON_ | kTab, u"Найти", nullptr},
    {11557, CK_STATIC, 8, 288, 400, 18, 0, u"Найденные состояния объектов:", nullptr},
    {11550, CK_LISTVIEW, 8, 308, 804, 250, WS_BORDER_ | kTab, nullptr, nullptr},
    {11472, CK_BUTTON, 820, 462, 100, 28, kTab, u"Восстановить", nullptr},
    {11471, CK_STATIC, 820, 496, 100, 28, 0, nullptr, nullptr},
    {2, CK_BUTTON, 820, 530, 100, 28, kTab, u"Закрыть", nullptr},
};

// The size leaves a margin of 8 around the rows: the buttons end at 820 + 100 = 920 of 928, the
// list at 308 + 250 = 558 of 566.
const DialogTemplate kDialogs[] = {
    {10196, u"Предыдущие версии объектов", 928, 566, 0, kPrevVersionsItems, uint32_t(std::size(kPrevVersionsItems))},
};

// The last number is the nesting depth: the popup at 0 owns the rows at 1 that follow it. The
// separator needs that depth too, or it would fall outside the popup.
const MenuItem kContextMenu[] = {
    {0, u"Версии", MF_POPUP_, 0},
    {40313, u"Выбрать объекты в слое", 0, 1},
    {40314, u"Показать только эти объекты", 0, 1},
    {40315, u"Показать только этого автора", 0, 1},
    {40317, u"Перейти к предыдущей версии", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40319, u"Показать атрибуты", 0, 1},
};

const MenuTemplate kMenus[] = {
    {11392, kContextMenu, uint32_t(std::size(kContextMenu))},
};

// 10293 alternates heading and width, so a column must be added or removed as a pair; its seven
// widths total 1050, more than the 804 of list 11550. In 40393, %I64i is the Microsoft form for a
// 64-bit integer, so the argument must be that wide.
const StringEntry kStrings[] = {
    {10293, u"UID|90|Данные|90|Автор|150|Время|170|Удален|60|Пред. версия|90|Атрибуты|400"},
    {40380, u"Не задано ни одного идентификатора объекта!"},
    {40381, u"Ничего не найдено!"},
    {40382, u"Анализ данных слоя"},
    {40383, u"%i записей"},
    {40384, u"Подготовка предпросмотра"},
    {40385, u"%i объектов"},
    {40386, u"Вы уверены, что хотите восстановить выбранные состояния объектов?"},
    {40387, u"Восстановление объектов"},
    {40388, u"Геометрия"},
    {40389, u"Атрибутика"},
    {40390, u"Да"},
    {40391, u"Есть"},
    {40392, u"Нет"},
    {40393, u"CPrevVersionsDialog::OnRestoreObjects, cannot create object %I64i"},
};

}  // namespace

// The tables have internal linkage, so this line is what hands them on. Designated initialisers
// must keep member order: strings, dialogs, menus.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
