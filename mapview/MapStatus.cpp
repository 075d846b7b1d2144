#include "mapview/PlainMap.h"

void CPlainMap::AddStatusCommands(plat::CommandTable& table) {}
