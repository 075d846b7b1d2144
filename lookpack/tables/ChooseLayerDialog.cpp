// The layer chooser (10109) and its strings.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Arranges a name field, a layer list and two rows of check boxes for filtering and grouping, and
// supplies the texts that go with them. The check box ids do not follow their places on screen, so
// code must go by id and not by position or range: the first row reads 11093, 11091, 11092.
const DialogItem kChooseLayerItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 60, 20, 0, u"Имя:", nullptr},
    {11087, CK_EDIT, 70, 10, 520, 22, WS_TABSTOP_, nullptr, nullptr},
    {11088, CK_LISTVIEW, 10, 40, 580, 300, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11093, CK_CHECKBOX, 10, 348, 110, 20, WS_TABSTOP_, u"Векторные", nullptr},
    {11091, CK_CHECKBOX, 125, 348, 100, 20, WS_TABSTOP_, u"Растровые", nullptr},
    {11092, CK_CHECKBOX, 230, 348, 100, 20, WS_TABSTOP_, u"Запросы", nullptr},
    {11090, CK_CHECKBOX, 10, 372, 140, 20, WS_TABSTOP_, u"Только чтение", nullptr},
    {11089, CK_CHECKBOX, 155, 372, 140, 20, WS_TABSTOP_, u"Редактируемые", nullptr},
    {11094, CK_CHECKBOX, 300, 372, 200, 20, WS_TABSTOP_, u"Группировать по папкам", nullptr},
    {1, CK_BUTTON, 410, 400, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 505, 400, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The caption holds two titles, for one layer and for several, joined by a slash; keep both parts
// in this order.
const DialogTemplate kDialogs[] = {
    {10109, u"Выбор слоя/Выбор слоёв", 600, 436, 0, kChooseLayerItems, uint32_t(std::size(kChooseLayerItems))},
};

// 10126 repeats the caption of check box 11090, so reword both together.
const StringEntry kStrings[] = {
    {10125, u"Слой"},
    {10126, u"Только чтение"},
    {10127, u"Все слои"},
    {10128, u"Не выбрано ни одного слоя"},
    {10244, u"Без папки"},
    {10245, u"Все"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
