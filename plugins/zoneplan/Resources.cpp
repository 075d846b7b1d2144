// The plug-in's own resources: the layers window 1001, the attribute window 1002, the question
// 1004, the menu 1007 and the style table (RCDATA 1014).
#include "platform/ui/ResourceTables.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <cstdint>
#include <iterator>

// Describes the plug-in's dialogs, menu and embedded style table as constant arrays and gathers
// them in one record, which GetZoneplanResourceTables hands out. The control and command ids are
// the link to the code that handles them, so an id changed here has to change there too. Array
// lengths are taken with std::size, so a new row needs no separate count.
extern const unsigned char zoneplan_style_table[];
extern const uint32_t zoneplan_style_table_size;

namespace {

using namespace res;

// CLayersDlg finds these controls by id. The lower buttons are 100 wide with gaps of 6, so each
// starts 106 after the one before: 8, 114, 220, 326.
const DialogItem kLayers[] = {
    {0xFFFF, CK_STATIC, 8, 11, 50, 20, WS_VISIBLE_, u"Поиск:", nullptr},
    {1001, CK_EDIT, 60, 8, 250, 24, WS_VISIBLE_ | WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {1002, CK_CHECKBOX, 320, 8, 172, 24, WS_VISIBLE_ | WS_TABSTOP_, u"Только загруженные", nullptr},
    {1000, CK_LISTVIEW, 8, 40, 484, 272, WS_VISIBLE_ | WS_TABSTOP_ | WS_BORDER_, nullptr, nullptr},
    {1008, CK_BUTTON, 8, 320, 100, 26, WS_VISIBLE_ | WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Добавить", nullptr},
    {1006, CK_BUTTON, 114, 320, 100, 26, WS_VISIBLE_ | WS_TABSTOP_, u"Экспорт", nullptr},
    {1007, CK_BUTTON, 220, 320, 100, 26, WS_VISIBLE_ | WS_TABSTOP_, u"Импорт", nullptr},
    {1013, CK_BUTTON, 326, 320, 100, 26, WS_VISIBLE_ | WS_TABSTOP_, u"Create res", nullptr},
};
const DialogItem kAttributes[] = {
    {1005, CK_STATIC, 8, 6, 344, 20, WS_VISIBLE_, u"Слой %s", nullptr},
    {1003, CK_GROUPBOX, 8, 28, 344, 160, WS_VISIBLE_, nullptr, nullptr},
    {1004, CK_EDIT, 108, 44, 120, 22, WS_VISIBLE_ | WS_BORDER_, nullptr, nullptr},
    {1006, CK_STATIC, 8, 194, 344, 20, WS_VISIBLE_, u"Некоторый текст", nullptr},
};
// The button ids equal the ID_ values of CTPLayerTasks, because the dialog returns the pressed id
// unchanged. The text must keep %name%, which is replaced when the dialog opens.
const DialogItem kLayerExists[] = {
    {1012, CK_STATIC, 10, 10, 300, 32, WS_VISIBLE_, u"Слой %name% уже существует.\nЧто делать?", nullptr},
    {1010, CK_BUTTON, 10, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Открыть", nullptr},
    {1009, CK_BUTTON, 112, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_, u"Перезаписать", nullptr},
    {1011, CK_BUTTON, 214, 52, 96, 24, WS_VISIBLE_ | WS_TABSTOP_, u"Отмена", nullptr},
};
const DialogTemplate kDialogs[] = {
    {1001, u"ФГИС ТП слои", 500, 354, 0, kLayers, uint32_t(std::size(kLayers))},
    {1002, u"Атрибуты", 360, 220, 0, kAttributes, uint32_t(std::size(kAttributes))},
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
// LoadStyleTable looks this entry up by the same kind and id, then reads the given number of bytes
// from the pointer.
const ImageEntry kData[] = {
    {RK_RCDATA, zoneplan::kStyleTableResource, 0, 0, 0, 0, zoneplan_style_table, zoneplan_style_table_size},
};
// The fields are positional: each array is followed by its own count, and the null pointer with 0
// stands for an empty table.
const ResourceTables kTables = {
    kResourceMagic, sizeof(ResourceTables), nullptr, 0, kDialogs, uint32_t(std::size(kDialogs)),
    kMenus, uint32_t(std::size(kMenus)), kData, uint32_t(std::size(kData)),
};

}  // namespace

// The record is static, so the pointer stays valid and the caller must not free it.
const res::ResourceTables* zoneplan::GetZoneplanResourceTables() { return &kTables; }
