/*
 * Classifies a path by its characters alone, without asking the disk.
 */
#include "foundation/util/FilePathUtil.h"

bool IsFilePathFull(QStringView path)
{
    if (path.startsWith(u'/')) return true;
    if (path.contains(u':')) return true;
    return path.size() > 2 && path[0] == u'\\' && path[1] == u'\\';
}
