/*
 * Checks against a table of spellings which paths count as full, in both Unix and Windows style.
 */
#include "foundation/util/FilePathUtil.h"

#include <QString>
#include <gtest/gtest.h>

// A leading slash or a colon anywhere is enough. Two backslashes need at least one character after
// them, and a single leading backslash does not count.
TEST(FilePathUtil, IsFilePathFull)
{
    const std::pair<const char16_t*, bool> rows[] = {
        {u"/home/user/maps/Слой.geomap", true},
        {u"/", true},
        {u"//server/share", true},
        {u"C:\\Maps\\layer.geomap", true},
        {u"c:layer", true},
        {u"layer:1", true},  // a colon anywhere
        {u"\\\\server\\share\\x", true},
        {u"\\\\s", true},
        {u"\\\\", false},
        {u"\\", false},
        {u"\\Maps\\x", false},
        {u"Maps\\layer.geomap", false},
        {u"maps/layer.geomap", false},
        {u"./layer", false},
        {u"../layer", false},
        {u"layer.geomap", false},
        {u"", false},
    };
    for (auto [path, full] : rows)
        EXPECT_EQ(IsFilePathFull(path), full) << QString::fromUtf16(path).toStdString();
}
