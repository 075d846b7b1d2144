// Strings of the engine core: closing and saving layers, attribute-structure changes.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10143, u"Есть несохранённые изменения в слоях. Сохранить их перед закрытием?"},
    {10166, u"Изменение структуры слоя"},
    {10167, u"Обработано объектов: %d"},
    {10199, u"Слой с таким именем уже существует."},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
