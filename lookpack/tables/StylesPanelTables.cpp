// The styles panel's clipboard directory and slot names, and the style directories dialog
// (11390) with its menus (11391) and texts.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

const res::StringEntry kStrings[] = {
    {10254, u"Буфер стилей"},
    {10255, u"Стиль %i"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
