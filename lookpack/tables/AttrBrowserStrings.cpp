// The attribute table window: its default name, the closing question, the status panes and
// the undo step of a cell edit.
#include "lookpack/Lookpack.h"

namespace {

using namespace res;

const StringEntry kStrings[] = {
    {10180, u"Таблица"},
    {10281, u"Это последняя таблица слоя \"%s\". Закрыть и слой?"},
    {10298, u"Масштаб:"},
    {11327, u"Редактируемая строка изменена или удалена. Изменения не сохранены."},
    {11329, u"Строк:"},
    {11330, u"Выделено:"},
    {11331, u"Строка:"},
    {11395, u"Изменение значения в таблице"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
