// A resource module with two binary-data resources: an XML text and an empty one.
#include "platform/ui/ResourceTables.h"

namespace {
const unsigned char kXml[] = "<Root>\n  <Item> padded </Item>\n</Root>";
const res::ImageEntry kImages[] = {
    {res::RK_RCDATA, 501, 0, 0, 0, 0, kXml, sizeof kXml - 1},
    {res::RK_RCDATA, 502, 0, 0, 0, 0, kXml, 0},
    {res::RK_BITMAP, 503, 0, 0, 0, 0, kXml, sizeof kXml - 1},
};
const res::ResourceTables kTables = {res::kResourceMagic, sizeof(res::ResourceTables), nullptr, 0, nullptr, 0,
                                     nullptr, 0, kImages, 3};
}  // namespace

extern "C" __attribute__((visibility("default"))) const res::ResourceTables* GetResourceTables() { return &kTables; }
