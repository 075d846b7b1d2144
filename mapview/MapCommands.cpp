#include "mapview/PlainMap.h"

void CPlainMap::AddMapCommands(plat::CommandTable& table) {}
