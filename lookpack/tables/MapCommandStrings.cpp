// Strings of the map window's commands.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10146, u"Выделение всех объектов"},
    {10148, u"Назначение целевых объектов"},
    {10283, u"Временный слой"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
