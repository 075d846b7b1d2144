// The SQL query dialog (10184).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Lays out a query window as static data and hands it to the resource pack: the item rows feed the
// template, and the registration at the end publishes the template under its id.
constexpr uint32_t kTab = WS_TABSTOP_;
// The three lists share top 44 and height 212, so they end at 256, inside the frame, which ends at
// 266. Ids 1 and 2 are the Win32 IDOK and IDCANCEL, so Esc maps to the close button.
const DialogItem kSqlItems[] = {
    {11435, CK_GROUPBOX, 6, 4, 708, 262, 0, u"Справочник", nullptr},
    {11438, CK_STATIC, 14, 24, 160, 18, 0, u"Слои:", nullptr},
    {11432, CK_LISTBOX, 14, 44, 170, 212, WS_BORDER_ | WS_VSCROLL_ | kTab, nullptr, nullptr},
    {11439, CK_STATIC, 192, 24, 160, 18, 0, u"Колонки:", nullptr},
    {11433, CK_LISTBOX, 192, 44, 170, 212, WS_BORDER_ | WS_VSCROLL_ | kTab, nullptr, nullptr},
    {11440, CK_STATIC, 370, 24, 160, 18, 0, u"Функции:", nullptr},
    {11434, CK_LISTVIEW, 370, 44, 336, 212, WS_BORDER_ | kTab, nullptr, nullptr},
    {11436, CK_STATIC, 8, 274, 300, 18, 0, u"Шаблоны запросов:", nullptr},
    {11428, CK_COMBO, 8, 294, 704, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11437, CK_STATIC, 8, 326, 300, 18, 0, u"Запрос:", nullptr},
    {11427, CK_EDIT, 8, 346, 704, 92, ES_MULTILINE_ | WS_VSCROLL_ | WS_BORDER_ | kTab, nullptr, nullptr},
    {11441, CK_CHECKBOX, 8, 448, 360, 24, kTab, u"Открыть результат в таблице атрибутов", nullptr},
    {1, CK_BUTTON, 548, 446, 80, 28, BS_DEFPUSHBUTTON_ | kTab, u"Выполнить", nullptr},
    {2, CK_BUTTON, 634, 446, 80, 28, kTab, u"Закрыть", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10184, u"SQL-запрос", 720, 482, 0, kSqlItems, uint32_t(std::size(kSqlItems))},
};

}  // namespace

LOOKPACK_REGISTER(.dialogs = kDialogs);
