// The tables a resource module (lookpack.so, or a plug-in's own module) exports: strings,
// dialog templates, menus, image lists and cursors, each keyed by numeric id. Ids repeat
// across kinds. A module exports one C function, "GetResourceTables", returning these tables.
#pragma once
#include <cstddef>
#include <cstdint>

namespace res {

enum ResKind : uint16_t {
    RK_CURSOR = 1,
    RK_BITMAP = 2,
    RK_ICON = 3,
    RK_MENU = 4,
    RK_DIALOG = 5,
    RK_STRING = 6,
    RK_IMAGELIST = 7,
    RK_RCDATA = 8,  // binary data, in an ImageEntry's bytes
};

// Control kinds of a dialog template.
enum CtlKind : uint8_t {
    CK_STATIC,
    CK_EDIT,
    CK_BUTTON,    // push button (BS_DEFPUSHBUTTON in style makes it the default)
    CK_CHECKBOX,  // BS_3STATE/BS_AUTO3STATE in style: three states
    CK_RADIO,     // WS_GROUP in style starts a new group
    CK_GROUPBOX,
    CK_COMBO,     // CBS_DROPDOWNLIST in style: not editable
    CK_LISTBOX,
    CK_LISTVIEW,
    CK_TREE,
    CK_SLIDER,
    CK_SPIN,
    CK_TAB,
    CK_PROGRESS,
    CK_DATETIME,
    CK_CUSTOM,    // className names a registered control class
};

// Window style bits kept from the templates (the ones dialogs use).
enum : uint32_t {
    WS_VISIBLE_ = 0x10000000u,
    WS_DISABLED_ = 0x08000000u,
    WS_GROUP_ = 0x00020000u,
    WS_TABSTOP_ = 0x00010000u,
    WS_VSCROLL_ = 0x00200000u,
    WS_HSCROLL_ = 0x00100000u,
    WS_BORDER_ = 0x00800000u,
    ES_MULTILINE_ = 0x0004u,
    ES_PASSWORD_ = 0x0020u,
    ES_READONLY_ = 0x0800u,
    ES_NUMBER_ = 0x2000u,
    BS_DEFPUSHBUTTON_ = 0x0001u,
    BS_3STATE_ = 0x0005u,
    BS_AUTO3STATE_ = 0x0006u,
    CBS_DROPDOWN_ = 0x0002u,
    CBS_DROPDOWNLIST_ = 0x0003u,
    LBS_MULTIPLESEL_ = 0x0008u,
    LBS_EXTENDEDSEL_ = 0x0800u,
    SS_RIGHT_ = 0x0002u,
    SS_CENTER_ = 0x0001u,
};

struct DialogItem {
    uint32_t id;              // control id (0xFFFF for unnamed statics)
    CtlKind kind;
    int16_t x, y, cx, cy;     // pixels, relative to the client area
    uint32_t style;           // WS_/ES_/BS_/... bits above
    const char16_t* text;     // caption or initial text (may be null)
    const char* className;    // CK_CUSTOM only
};

struct DialogTemplate {
    uint32_t id;
    const char16_t* caption;
    int16_t cx, cy;           // client size in pixels
    uint32_t style;
    const DialogItem* items;
    uint32_t count;
};

// Menus are flat lists in depth-first order; depth 0 items are the top level.
enum : uint16_t {
    MF_GRAYED_ = 0x0001,
    MF_CHECKED_ = 0x0008,
    MF_POPUP_ = 0x0010,
    MF_SEPARATOR_ = 0x0800,
};

struct MenuItem {
    uint32_t id;              // command id (0 for popups and separators)
    const char16_t* text;     // "\t" separates the shortcut text
    uint16_t flags;
    uint16_t depth;
};

struct MenuTemplate {
    uint32_t id;
    const MenuItem* items;
    uint32_t count;
};

struct StringEntry {
    uint32_t id;
    const char16_t* text;
};

// Image lists, bitmaps, icons and cursors: embedded PNG bytes; binary data: its bytes as they are.
struct ImageEntry {
    uint16_t kind;            // RK_BITMAP, RK_ICON, RK_IMAGELIST, RK_CURSOR or RK_RCDATA
    uint32_t id;
    int16_t cx, cy;           // image lists: size of one image in a horizontal strip
    int16_t hotX, hotY;       // cursors
    const unsigned char* png;
    uint32_t size;
};

struct ResourceTables {
    uint32_t magic;           // kResourceMagic
    uint32_t structSize;      // sizeof(ResourceTables)
    const StringEntry* strings;
    uint32_t stringCount;
    const DialogTemplate* dialogs;
    uint32_t dialogCount;
    const MenuTemplate* menus;
    uint32_t menuCount;
    const ImageEntry* images;
    uint32_t imageCount;
};

constexpr uint32_t kResourceMagic = 0x53455256u;  // "VRES"

using GetResourceTablesFn = const ResourceTables* (*)();
constexpr const char* kGetResourceTablesName = "GetResourceTables";

}  // namespace res
