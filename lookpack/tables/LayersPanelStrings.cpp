// Strings of the layers panel.
#include "lookpack/Lookpack.h"

namespace {

// Each row pairs a numeric id with its text. The anonymous namespace keeps kStrings local, so the
// other tables can use the same name without a clash.
const res::StringEntry kStrings[] = {
    {10136, u"Показать или скрыть слой"},
    {10137, u"Показать или скрыть вершины объектов"},
    {10139, u"Разрешить или запретить выбор объектов слоя"},
    {10140, u"Разрешить или запретить редактирование слоя"},
    {10141, u"Сделать слой редактируемым (целевым)"},
    {10142, u"Название"},
    {10251, u"Удалить выделенные слои с карты?"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
