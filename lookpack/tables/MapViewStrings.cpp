// Strings of the map window.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10114, u"Отрисовка карты..."},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
