// Strings shared by all dialogs and the engine core.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    // The text of a mixed value: must begin with "*".
    {10112, u"*разные*"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
