// Strings of the coordinate systems.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    // The name of a new coordinate system.
    {10171, u"Без проекции"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
