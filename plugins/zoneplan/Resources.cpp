// The plug-in's own resources: the question 1004, the menu 1007 and the style table (RCDATA 1014).
#include "platform/ui/ResourceTables.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <cstdint>
#include <iterator>

extern const unsigned char zoneplan_style_table[];
extern const uint32_t zoneplan_style_table_size;

namespace {

using namespace res;

const DialogItem kLayerExists[] = {
    {1012, CK_STATIC, 10, 10, 300, 32, WS_VISIBLE_, u"Слой %name% уже существует.\nЧто делать?", nullptr},
    {1010, CK_BUTTON, 10, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Открыть", nullptr},
    {1009, CK_BUTTON, 112, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_, u"Перезаписать", nullptr},
    {1011, CK_BUTTON, 214, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_, u"Отмена", nullptr},
};
const DialogTemplate kDialogs[] = {
    {1004, u"ФГИС ТП", 320, 86, 0, kLayerExists, uint32_t(std::size(kLayerExists))},
};
const MenuItem kMenu[] = {
    {0, u"ФГИС ТП", MF_POPUP_, 0},
    {32780, u"Показать окно слоев|Скрыть окно слоев", 0, 1},
    {32782, u"Показать окно атрибутов|Скрыть окно атрибутов", 0, 1},
};
const MenuTemplate kMenus[] = {
    {1007, kMenu, uint32_t(std::size(kMenu))},
};
const ImageEntry kData[] = {
    {RK_RCDATA, zoneplan::kStyleTableResource, 0, 0, 0, 0, zoneplan_style_table, zoneplan_style_table_size},
};
const ResourceTables kTables = {
    kResourceMagic, sizeof(ResourceTables), nullptr, 0, kDialogs, uint32_t(std::size(kDialogs)),
    kMenus, uint32_t(std::size(kMenus)), kData, uint32_t(std::size(kData)),
};

}  // namespace

const res::ResourceTables* zoneplan::GetZoneplanResourceTables() { return &kTables; }
