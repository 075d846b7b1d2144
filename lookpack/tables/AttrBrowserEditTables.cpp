// The attribute table's editing: the header and table menus, the long-text dialog (11378) and
// the strings of the commands and editors.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Builds the two context menus, the text editor dialog and their messages as constant arrays; the
// only thing that runs is the registrar at the end. The templates point at the item arrays and
// carry their lengths, and the registrar keeps pointers to the templates, so the arrays need
// static storage. The last number of a menu row is its depth: the popup row at 0 owns the rows at
// 1 that follow it, here the whole menu.
const MenuItem kHeaderMenu[] = {
    {0, u"Столбец", MF_POPUP_, 0},
    {11320, u"Без сортировки", 0, 1},
    {11321, u"Сортировать по возрастанию", 0, 1},
    {11322, u"Сортировать по убыванию", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {11324, u"По левому краю", 0, 1},
    {11326, u"По центру", 0, 1},
    {11328, u"По правому краю", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40214, u"Копировать столбец", 0, 1},
    {40216, u"Вставить в столбец", 0, 1},
    {11426, u"Обновить поле...", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {11334, u"Настройки таблицы...", 0, 1},
};

// 11334 also closes the header menu, so both rows send the same command; change the id in both or
// in neither.
const MenuItem kTableMenu[] = {
    {0, u"Таблица", MF_POPUP_, 0},
    {57634, u"Копировать", 0, 1},
    {57635, u"Вырезать", 0, 1},
    {57637, u"Вставить", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40005, u"Выделить все", 0, 1},
    {40076, u"Снять выделение", 0, 1},
    {40032, u"К первой выделенной строке", 0, 1},
    {11405, u"К первым выделенным во всех окнах", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {11391, u"Новая запись", 0, 1},
    {11392, u"Исключить записи из запроса", 0, 1},
    {11393, u"Выполнить запрос заново", 0, 1},
    {11406, u"Добавить атрибуты выделенным объектам", 0, 1},
    {11407, u"Удалить атрибуты выделенных объектов", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {11401, u"Клонировать окно", 0, 1},
    {11334, u"Настройки таблицы...", 0, 1},
};

// The lengths count popup rows and separators too: 14 rows for the header menu, 18 for the table
// menu.
const MenuTemplate kMenus[] = {
    {11319, kHeaderMenu, uint32_t(std::size(kHeaderMenu))},
    {11390, kTableMenu, uint32_t(std::size(kTableMenu))},
};

// Edits 11379 and 11381 cover the same rectangle and differ only in the horizontal scroll bar, the
// one without it being the kind that wraps words. Move or resize them together.
const DialogItem kEditStringItems[] = {
    {11379, CK_EDIT, 10, 10, 480, 250, ES_MULTILINE_ | WS_VSCROLL_ | WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11381, CK_EDIT, 10, 10, 480, 250, ES_MULTILINE_ | WS_VSCROLL_ | WS_HSCROLL_ | WS_BORDER_ | WS_TABSTOP_, nullptr,
     nullptr},
    {11380, CK_EDIT, 10, 268, 300, 44, ES_MULTILINE_ | ES_READONLY_, nullptr, nullptr},
    {11429, CK_CHECKBOX, 10, 318, 200, 20, WS_TABSTOP_, u"Перенос по словам", nullptr},
    {1, CK_BUTTON, 320, 312, 80, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 410, 312, 80, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {11378, u"Редактирование текста", 500, 348, 0, kEditStringItems, uint32_t(std::size(kEditStringItems))},
};

// In 11332 the clipboard count comes first and the selection count second; swapping the words in a
// translation would swap the numbers.
const StringEntry kStrings[] = {
    {11332, u"Строк в буфере обмена: %d, выделено строк: %d. Продолжить вставку?"},
    {11333, u"Не удалось открыть буфер обмена"},
    {11337, u"Длина текста не ограничена"},
    {11338, u"Наибольшая длина текста: % символов"},
    {11339, u"Длина текста: "},
    {11341, u"Не удалось создать редактор значения"},
    {11342, u"Не удалось записать дату"},
    {11344, u"Вставка значений в таблицу"},
    {11345, u"Некоторые строки не вставлены: значения не подходят к типу столбца"},
    {11394, u"Новую запись можно добавить только в редактируемый векторный слой с атрибутами"},
    {11396, u"Удаление записей в таблице"},
    {11397, u"Новая запись в таблице"},
    {11398, u"Исключение записей из запроса"},
    {11399, u"Добавление атрибутов"},
    {11400, u"Удаление атрибутов"},
};

}  // namespace

// Designated initializers must follow the member order of Contribution: strings, dialogs, menus,
// images.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
