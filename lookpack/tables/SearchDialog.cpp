// The search panel (10165): a child dialog inside the main window's search bar, its strings
// and the result list's menu.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// 0x40000000 is WS_CHILD in Windows: the panel needs a parent window when it is created. With the
// visible bit it appears at once, without a separate call to show it.
constexpr uint32_t kChildVisible = 0x40000000u | WS_VISIBLE_;
constexpr uint32_t kTab = WS_TABSTOP_;

// The side place (11228) lies right of the template's width and the lower place (11236) above
// the search button: the panel shows one of them for chosen layers, as its size allows.
const DialogItem kSearchItems[] = {
    {11232, CK_GROUPBOX, 4, 2, 332, 52, 0, u"Что искать", nullptr},
    {11213, CK_COMBO, 12, 22, 316, 200, kTab | CBS_DROPDOWN_, nullptr, nullptr},
    {11233, CK_GROUPBOX, 4, 58, 332, 96, 0, u"Где искать", nullptr},
    {11214, CK_RADIO, 12, 78, 90, 20, kTab | WS_GROUP_, u"В окне", nullptr},
    {11224, CK_COMBO, 104, 76, 224, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11215, CK_RADIO, 12, 102, 200, 20, kTab, u"Во всех слоях", nullptr},
    {11216, CK_RADIO, 12, 126, 180, 20, kTab, u"В выбранных слоях", nullptr},
    {11227, CK_BUTTON, 228, 124, 100, 24, kTab, u"Выбрать...", nullptr},
    {11234, CK_GROUPBOX, 4, 158, 332, 124, 0, u"Параметры", nullptr},
    {11218, CK_COMBO, 12, 178, 316, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11219, CK_COMBO, 12, 206, 316, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11226, CK_CHECKBOX, 12, 234, 316, 20, kTab, u"Все слова в одном значении", nullptr},
    {11562, CK_CHECKBOX, 12, 256, 150, 20, kTab, u"С учётом регистра", nullptr},
    {11595, CK_CHECKBOX, 170, 256, 158, 20, kTab, u"Слова целиком", nullptr},
    {11228, CK_GROUPBOX, 344, 2, 200, 280, 0, u"Выбранные слои", nullptr},
    {11220, CK_LISTBOX, 352, 22, 184, 252, 0, nullptr, nullptr},
    {11236, CK_GROUPBOX, 4, 286, 332, 100, 0, u"Выбранные слои", nullptr},
    {11235, CK_LISTBOX, 12, 306, 316, 72, 0, nullptr, nullptr},
    {11222, CK_BUTTON, 4, 392, 100, 26, kTab | BS_DEFPUSHBUTTON_, u"Искать", nullptr},
    {11230, CK_PROGRESS, 112, 396, 224, 18, 0, nullptr, nullptr},
    {11231, CK_STATIC, 112, 396, 224, 20, 0, nullptr, nullptr},
    {11221, CK_LISTVIEW, 4, 424, 332, 52, kTab, nullptr, nullptr},
};

// The width of 340 covers the main column only, 4 + 332 plus a margin of 4. The progress bar 11230
// and the text 11231 share the spot at 112, 396, so showing both would draw one over the other.
const DialogTemplate kDialogs[] = {
    {10165, u"Поиск", 340, 480, kChildVisible, kSearchItems, uint32_t(std::size(kSearchItems))},
};

// 10201, 10202 and 10205 are lists read by position. The first word of 10205 equals the template
// caption of button 11222, so a new wording belongs in both places. 10247 quotes the caption of
// button 11227 and has to follow it too. 10203 pairs headings with widths, 620 in total against a
// list 332 wide. 10204 takes one int.
const StringEntry kStrings[] = {
    {10201, u"Все слова|Любое из слов"},
    {10202, u"В значениях атрибутов|В текстах объектов|В атрибутах и текстах"},
    {10203, u"Объект|80|Где|40|Тип|100|Найдено|400"},
    {10204, u"Найдено объектов: %d"},
    {10205, u"Искать|Остановить"},
    {10246, u"Нет векторных слоёв для поиска."},
    {10247, u"Слои для поиска не выбраны. Выберите их кнопкой «Выбрать...»."},
    {10248, u"Введите слова для поиска."},
};

// The top row only holds the popup together, and the command sits one level below it.
const MenuItem kResultMenu[] = {
    {0, u"Результаты", MF_POPUP_, 0},
    {40162, u"Выделить все найденные объекты", 0, 1},
};

const MenuTemplate kMenus[] = {
    {10166, kResultMenu, uint32_t(std::size(kResultMenu))},
};

}  // namespace

// Three kinds of table are passed in the order strings, dialogs, menus; C++ rejects designated
// initialisers that break the member order.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
