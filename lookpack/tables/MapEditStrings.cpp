// Strings of the map window's editing: undo step names and the busy indicator of object edits.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10123, u"Обработка объектов"},
    {10124, u"Обработано объектов: %d"},
    {10221, u"Перемещение вершин"},
    {10222, u"Вставка вершины"},
    {10223, u"Изменение текста"},
    {10224, u"Изменение свойств фрейма"},
    {10225, u"Перемещение объектов"},
    {10226, u"Удаление объектов"},
    {10227, u"Изменение стиля объектов"},
    {10228, u"Удаление вершин"},
    {10229, u"Создание объекта"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
