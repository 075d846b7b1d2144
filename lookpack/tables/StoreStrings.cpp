// Strings of the layer store: opening, loading and saving layers.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10115, u"Открытие слоя"},
    {10116, u"Чтение индекса объектов..."},
    {10120, u"Загрузка объектов..."},
    {10129, u"Файл \"%ls\" занят другим процессом.\nПовторить попытку?"},
    {10133, u"Загрузка слоя"},
    {10172, u"Слои ГИС (*.geoind)|*.geoind|Все файлы (*.*)|*.*||"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
