// The engine's settings pages: map (10168-10171, 11389), cache (11384), hot keys (11387 and the
// shortcut editor 10182), miscellaneous (11388), raster transformer (11398), attribute-browser
// appearance (10175) and columns (10176 with the expression dialog 10177), and their lists.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// WS_CHILD in Windows, for pages that live inside another window. The visible bit is left out, so
// a page stays hidden until code shows it.
constexpr uint32_t kChild = 0x40000000u;
// Also set on the static placeholders of the colour swatches, so the style in their rows already
// asks for a tab stop.
constexpr uint32_t kTab = WS_TABSTOP_;
// A list to choose from without typing, tab stop included. The date format box 11374 uses
// CBS_DROPDOWN_ instead, because there a user may type a format that is not in the list.
constexpr uint32_t kList = CBS_DROPDOWNLIST_ | WS_TABSTOP_;
// Check boxes start here too. Most labels are 310 wide and so end at 320, ten short of the edit
// column.
constexpr uint16_t L = 10;    // label column
// Pages with sliders or wider fields start their second column at 215 instead, after labels of
// 200, so a change here does not move them.
constexpr uint16_t E = 330;   // edit column
// 330 + 120 = 450 keeps 20 free on a page of 470. The transformer page also places two such fields
// side by side: 215 + 120 = 335, then 340 + 120 = 460.
constexpr uint16_t EW = 120;  // edit width

// Takes the item count from the same array it points to, so the two cannot drift apart. The last
// argument must be the array itself, since std::size does not compile for a pointer. The expansion
// is a braced initialiser and works only inside a table such as kDialogs.
#define DLG(id, caption, cx, cy, style, items) {id, caption, cx, cy, style, items, uint32_t(std::size(items))}

// Colour controls are placeholders here; the pages put their colour swatches in their place.
const DialogItem kMapItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 310, 20, 0, u"Разрешение экрана, точек на дюйм:", nullptr},
    {11242, CK_EDIT, E, 10, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 42, 310, 20, 0, u"Перерисовка окон:", nullptr},
    {11243, CK_COMBO, E, 40, EW, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 310, 20, 0, u"Качество отрисовки:", nullptr},
    {11244, CK_COMBO, E, 70, EW, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Запас при проверке объектов, пикс.:", nullptr},
    {11245, CK_EDIT, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Запас при печати объектов, пикс.:", nullptr},
    {11246, CK_EDIT, E, 130, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 310, 20, 0, u"Мин. расстояние между точками, пикс.:", nullptr},
    {11247, CK_EDIT, E, 160, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 192, 310, 20, 0, u"Минимальный размер объекта, пикс.:", nullptr},
    {11248, CK_EDIT, E, 190, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 222, 310, 20, 0, u"Минимальная высота текста, пикс.:", nullptr},
    {11249, CK_EDIT, E, 220, EW, 22, kTab, nullptr, nullptr},
    {11563, CK_CHECKBOX, L, 250, 440, 22, kTab, u"Рисовать объекты в порядке их идентификаторов", nullptr},
    {0xFFFF, CK_STATIC, L, 282, 310, 20, 0, u"Цвет фона карты:", nullptr},
    {11250, CK_STATIC, E, 280, EW, 22, kTab, nullptr, nullptr},
    {11140, CK_CHECKBOX, L, 310, 440, 22, kTab, u"Показывать координаты в порядке (север, восток)", nullptr},
    {0xFFFF, CK_STATIC, L, 342, 310, 20, 0, u"Масштаб, 1:", nullptr},
    {11251, CK_EDIT, E, 340, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 374, 150, 20, 0, u"Система координат:", nullptr},
    {11272, CK_STATIC, 165, 374, 160, 40, 0, nullptr, nullptr},
    {11273, CK_BUTTON, E, 370, EW, 26, kTab, u"Выбрать...", nullptr},
};

// Ids from the first map page are used again for other settings: 11251 is the scale there and the
// smallest selectable size here, and 11243 and 11244 are combo boxes there and edit fields here. A
// control must be looked up in its own page, not across pages. Rows are 30 apart with the label 2
// below the top of its field, so the eighth field stands at 10 + 7 * 30 = 220. The last value is
// in milliseconds, the others in pixels.
const DialogItem kMap2Items[] = {
    {0xFFFF, CK_STATIC, L, 12, 310, 20, 0, u"Мин. размер выбираемого объекта, пикс.:", nullptr},
    {11251, CK_EDIT, E, 10, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 42, 310, 20, 0, u"Наибольшее расстояние до линии, пикс.:", nullptr},
    {11243, CK_EDIT, E, 40, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 310, 20, 0, u"Наибольшее расстояние до точки, пикс.:", nullptr},
    {11244, CK_EDIT, E, 70, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Смещение маркеров выделения, пикс.:", nullptr},
    {11252, CK_EDIT, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Размер маркеров выделения, пикс.:", nullptr},
    {11253, CK_EDIT, E, 130, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 310, 20, 0, u"Размер узла при редактировании, пикс.:", nullptr},
    {11254, CK_EDIT, E, 160, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 192, 310, 20, 0, u"Размер выбранного узла, пикс.:", nullptr},
    {11255, CK_EDIT, E, 190, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 222, 310, 20, 0, u"Задержка перед перемещением, мс:", nullptr},
    {11256, CK_EDIT, E, 220, EW, 22, kTab, nullptr, nullptr},
};

// Units change from row to row: the zone width and the key step are in pixels, the two speeds in
// pixels per second, and the ellipse value is a plain count. 11266 and 11267 are edit fields here,
// while on the grid page 11266 is an origin coordinate and 11267 a check box. The two text check
// boxes stand 25 apart instead of 30, so the rows below them do not follow the pitch of those
// above.
const DialogItem kMap3Items[] = {
    {11257, CK_CHECKBOX, L, 10, 440, 22, kTab, u"Автоматическая прокрутка у края окна", nullptr},
    {0xFFFF, CK_STATIC, L, 42, 310, 20, 0, u"Ширина зоны прокрутки, пикс.:", nullptr},
    {11258, CK_EDIT, E, 40, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 310, 20, 0, u"Наименьшая скорость прокрутки, пикс./с:", nullptr},
    {11259, CK_EDIT, E, 70, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Наибольшая скорость прокрутки, пикс./с:", nullptr},
    {11260, CK_EDIT, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Шаг прокрутки клавишами, пикс.:", nullptr},
    {11267, CK_EDIT, E, 130, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 310, 20, 0, u"Число отрезков эллипса:", nullptr},
    {11263, CK_EDIT, E, 160, EW, 22, kTab, nullptr, nullptr},
    {11261, CK_CHECKBOX, L, 190, 440, 22, kTab, u"Задавать высоту нового текста", nullptr},
    {11262, CK_CHECKBOX, L, 215, 440, 22, kTab, u"Задавать угол нового текста", nullptr},
    {0xFFFF, CK_STATIC, L, 252, 310, 20, 0, u"Размер узла, пикс.:", nullptr},
    {11266, CK_EDIT, E, 250, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 282, 310, 20, 0, u"Привязка:", nullptr},
    {11264, CK_COMBO, E, 280, EW, 22, kList, nullptr, nullptr},
    {11265, CK_CHECKBOX, L, 310, 440, 22, kTab, u"Перемещать несколько совпадающих узлов сразу", nullptr},
};

// The origin fields have no ES_NUMBER_, so negative and fractional coordinates can be typed. They
// are labelled first and second, not by axis, and their ids are not consecutive: 11268 comes
// first, then 11266. The statics 11270 and 11271 mark where the swatches go, so their ids and
// rectangles have to survive a change of layout. 11272 and 11273, the label font and its size
// here, are a text and a button on the first map page.
const DialogItem kMap4Items[] = {
    {11267, CK_CHECKBOX, L, 10, 440, 22, kTab, u"Показывать сетку", nullptr},
    {0xFFFF, CK_STATIC, L, 42, 310, 20, 0, u"Начало сетки, первая координата:", nullptr},
    {11268, CK_EDIT, E, 40, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 310, 20, 0, u"Начало сетки, вторая координата:", nullptr},
    {11266, CK_EDIT, E, 70, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Наименьший шаг сетки, пикс.:", nullptr},
    {11269, CK_EDIT, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Цвет линий сетки:", nullptr},
    {11270, CK_STATIC, E, 130, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 310, 20, 0, u"Цвет основных линий сетки:", nullptr},
    {11271, CK_STATIC, E, 160, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 192, 310, 20, 0, u"Шрифт подписей:", nullptr},
    {11272, CK_EDIT, E, 190, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 222, 310, 20, 0, u"Размер шрифта подписей:", nullptr},
    {11273, CK_EDIT, E, 220, EW, 22, kTab, nullptr, nullptr},
};

// The check box 11315 is 310 wide, not 440 like the others, because swatch 11279 shares its row:
// 10 + 310 = 320 stops short of 330, and 440 would run beneath it. Slider 11317 shows its value in
// 11316, the reverse of the cache page, where 11316 is the slider and 11317 the text. Code copied
// between the two pages must swap them. The value text ends at 420 + 50 = 470, exactly the page
// width, so it cannot grow to the right.
const DialogItem kMap5Items[] = {
    {11319, CK_CHECKBOX, L, 10, 440, 22, kTab, u"Размер страницы по бумаге принтера", nullptr},
    {0xFFFF, CK_STATIC, L, 42, 310, 20, 0, u"Ширина страницы, мм:", nullptr},
    {11274, CK_EDIT, E, 40, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 310, 20, 0, u"Высота страницы, мм:", nullptr},
    {11275, CK_EDIT, E, 70, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Цвет фона:", nullptr},
    {11276, CK_STATIC, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Цвет полей:", nullptr},
    {11277, CK_STATIC, E, 130, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 310, 20, 0, u"Цвет границ страниц:", nullptr},
    {11278, CK_STATIC, E, 160, EW, 22, kTab, nullptr, nullptr},
    {11315, CK_CHECKBOX, L, 190, 310, 22, kTab, u"Показывать номера страниц", nullptr},
    {11279, CK_STATIC, E, 190, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 222, 200, 20, 0, u"Размер номеров страниц:", nullptr},
    {11317, CK_SLIDER, 215, 220, 200, 24, kTab, nullptr, nullptr},
    {11316, CK_STATIC, 420, 222, 50, 20, 0, nullptr, nullptr},
    {11318, CK_CHECKBOX, L, 255, 440, 22, kTab, u"Показывать координаты углов", nullptr},
};

// Each slider has an even id and its value text the next one, so 11302 goes with 11303. A new pair
// should keep this if code steps through them by two. The rows are 35 apart, from 10 to 255, but
// not fully in id order: the raster block, 11316, stands above the raster display window, 11314.
// The value texts have no caption in the template, so they stay blank until code fills them.
const DialogItem kCacheItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 200, 20, 0, u"Кэш векторных объектов:", nullptr},
    {11302, CK_SLIDER, 215, 10, 160, 24, kTab, nullptr, nullptr},
    {11303, CK_STATIC, 385, 12, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 47, 200, 20, 0, u"Окно отображения слоёв:", nullptr},
    {11304, CK_SLIDER, 215, 45, 160, 24, kTab, nullptr, nullptr},
    {11305, CK_STATIC, 385, 47, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 82, 200, 20, 0, u"Кэш штриховок:", nullptr},
    {11306, CK_SLIDER, 215, 80, 160, 24, kTab, nullptr, nullptr},
    {11307, CK_STATIC, 385, 82, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 117, 200, 20, 0, u"Кэш заливок MapInfo:", nullptr},
    {11308, CK_SLIDER, 215, 115, 160, 24, kTab, nullptr, nullptr},
    {11309, CK_STATIC, 385, 117, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 152, 200, 20, 0, u"Кэш кистей стилей:", nullptr},
    {11310, CK_SLIDER, 215, 150, 160, 24, kTab, nullptr, nullptr},
    {11311, CK_STATIC, 385, 152, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 187, 200, 20, 0, u"Кэш растров:", nullptr},
    {11312, CK_SLIDER, 215, 185, 160, 24, kTab, nullptr, nullptr},
    {11313, CK_STATIC, 385, 187, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 222, 200, 20, 0, u"Блок кэша растров:", nullptr},
    {11316, CK_SLIDER, 215, 220, 160, 24, kTab, nullptr, nullptr},
    {11317, CK_STATIC, 385, 222, 80, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 257, 200, 20, 0, u"Окно отображения растров:", nullptr},
    {11314, CK_SLIDER, 215, 255, 160, 24, kTab, nullptr, nullptr},
    {11315, CK_STATIC, 385, 257, 80, 20, 0, nullptr, nullptr},
    {11581, CK_BUTTON, L, 300, 200, 26, kTab, u"Очистить графический кэш", nullptr},
};

// 11304 and 11305 are a slider and its value text on the cache page, but the combo box and the
// list here. The list ends at 42 + 370 = 412 of 420, so another row below it would need a shorter
// list.
const DialogItem kHotkeysItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 100, 20, 0, u"Команды:", nullptr},
    {11304, CK_COMBO, 115, 10, 345, 22, kList, nullptr, nullptr},
    {11305, CK_LISTVIEW, L, 42, 450, 370, WS_BORDER_ | kTab, nullptr, nullptr},
};

// 11309 names its window class, unlike the other custom controls in these tables. In Windows that
// class has to be registered before the dialog is created, or creation fails. The name is a narrow
// string, while captions are UTF-16. 11307 is 40 high and has room for a second line of a long
// command name; the list at 55 starts just below it. This is a window of its own, with OK and
// Cancel, where the pages have neither.
const DialogItem kHotkeyEditItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 80, 20, 0, u"Команда:", nullptr},
    {11306, CK_STATIC, 95, 12, 60, 20, 0, nullptr, nullptr},
    {11307, CK_STATIC, 160, 12, 230, 40, 0, nullptr, nullptr},
    {11308, CK_LISTVIEW, L, 55, 380, 150, WS_BORDER_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 217, 120, 20, 0, u"Сочетание клавиш:", nullptr},
    {11309, CK_CUSTOM, 135, 215, 165, 24, kTab, nullptr, "CHotkeyControl"},
    {11111, CK_BUTTON, 305, 214, 85, 26, kTab, u"Удалить", nullptr},
    {1, CK_BUTTON, 210, 255, 85, 28, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 305, 255, 85, 28, kTab, u"Отмена", nullptr},
};

// The two buttons at the right, 30 apart, both belong to the folder row, which is why the next
// label starts only at 102. The ids 11310 to 11316 are also used on the cache page for sliders and
// their texts: 11312 is an interval in milliseconds here and a cache size there. Both intervals
// are plain edit fields without ES_NUMBER_, so their text can be empty or not a number when it is
// read.
const DialogItem kMiscsItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 440, 20, 0, u"Папка для временных файлов:", nullptr},
    {11310, CK_EDIT, L, 35, 350, 22, kTab, nullptr, nullptr},
    {11111, CK_BUTTON, 365, 33, 95, 26, kTab, u"Обзор...", nullptr},
    {11311, CK_BUTTON, 365, 63, 95, 26, kTab, u"Системная", nullptr},
    {0xFFFF, CK_STATIC, L, 102, 310, 20, 0, u"Интервал проверки изменений слоёв, мс:", nullptr},
    {11312, CK_EDIT, E, 100, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 310, 20, 0, u"Интервал внутренних обновлений, мс:", nullptr},
    {11313, CK_EDIT, E, 130, EW, 22, kTab, nullptr, nullptr},
    {11314, CK_CHECKBOX, L, 165, 450, 22, kTab, u"Выделять в дереве слои с выбранными объектами", nullptr},
    {11315, CK_CHECKBOX, L, 190, 450, 22, kTab, u"Учитывать атрибут файла «только чтение»", nullptr},
    {11316, CK_CHECKBOX, L, 215, 450, 22, kTab, u"Выгружать модуль Oracle по окончании работы", nullptr},
};

// The corners are pairs of fields, 11644 with 11645 and 11646 with 11647. Check box 11651 gives
// their order: when set, the first field of a pair is the north coordinate and the second the
// east. A pair is as wide as one combo box, since 340 + 120 and 215 + 245 both end at 460. The
// manual pixel size 11640 belongs to the first choice of list 10299, which says the size is set by
// hand.
const DialogItem kRTransformerItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 200, 20, 0, u"Размер пикселя:", nullptr},
    {11639, CK_COMBO, 215, 10, 245, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 42, 200, 20, 0, u"Размер пикселя вручную:", nullptr},
    {11640, CK_EDIT, 215, 40, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 72, 200, 20, 0, u"Суперсэмплинг:", nullptr},
    {11641, CK_COMBO, 215, 70, 245, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 102, 200, 20, 0, u"Интерполяция:", nullptr},
    {11642, CK_COMBO, 215, 100, 245, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 132, 200, 20, 0, u"Обрезка:", nullptr},
    {11643, CK_COMBO, 215, 130, 245, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 162, 200, 20, 0, u"Первый угол:", nullptr},
    {11644, CK_EDIT, 215, 160, EW, 22, kTab, nullptr, nullptr},
    {11645, CK_EDIT, 340, 160, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 192, 200, 20, 0, u"Второй угол:", nullptr},
    {11646, CK_EDIT, 215, 190, EW, 22, kTab, nullptr, nullptr},
    {11647, CK_EDIT, 340, 190, EW, 22, kTab, nullptr, nullptr},
    {11651, CK_CHECKBOX, L, 220, 450, 22, kTab, u"Координаты в порядке (север, восток)", nullptr},
    {0xFFFF, CK_STATIC, L, 252, 200, 20, 0, u"Цвет фона:", nullptr},
    {11648, CK_STATIC, 215, 250, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 282, 200, 20, 0, u"Первый предел памяти, МБ:", nullptr},
    {11649, CK_EDIT, 215, 280, EW, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 312, 200, 20, 0, u"Второй предел памяти, МБ:", nullptr},
    {11650, CK_EDIT, 215, 310, EW, 22, kTab, nullptr, nullptr},
};

// The swatches stand in two columns, five at x 150 and four at x 380, with rows 27 apart. The
// right column is not in id order: even rows are 11380, odd rows 11382 and the table text 11381,
// so assigning colours by counting ids would swap two of them. The padding fields are reversed as
// well: the header has 11362 and 11363 and stands above the cells with 11360 and 11361. Of the
// line fields, 11359 is for the header and 11356 for the table.
const DialogItem kBrowserItems[] = {
    {0xFFFF, CK_STATIC, L, 12, 200, 20, 0, u"Разрешение, точек на дюйм:", nullptr},
    {11353, CK_EDIT, 215, 10, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 42, 200, 20, 0, u"Качество отрисовки:", nullptr},
    {11358, CK_COMBO, 215, 40, 245, 22, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 77, 140, 20, 0, u"Фон:", nullptr},
    {11375, CK_STATIC, 150, 75, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 104, 140, 20, 0, u"Выделение:", nullptr},
    {11376, CK_STATIC, 150, 102, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 131, 140, 20, 0, u"Пустые значения:", nullptr},
    {11377, CK_STATIC, 150, 129, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 158, 140, 20, 0, u"Фон заголовка:", nullptr},
    {11378, CK_STATIC, 150, 156, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 185, 140, 20, 0, u"Текст заголовка:", nullptr},
    {11379, CK_STATIC, 150, 183, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 245, 77, 130, 20, 0, u"Чётные строки:", nullptr},
    {11380, CK_STATIC, 380, 75, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 245, 104, 130, 20, 0, u"Нечётные строки:", nullptr},
    {11382, CK_STATIC, 380, 102, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 245, 131, 130, 20, 0, u"Текст таблицы:", nullptr},
    {11381, CK_STATIC, 380, 129, 80, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 245, 158, 130, 20, 0, u"Линии:", nullptr},
    {11383, CK_STATIC, 380, 156, 80, 22, kTab, nullptr, nullptr},
    {11354, CK_CHECKBOX, L, 215, 220, 22, kTab, u"Рамка заголовка", nullptr},
    {11355, CK_CHECKBOX, L, 240, 220, 22, kTab, u"Рамки ячеек", nullptr},
    {11357, CK_CHECKBOX, L, 265, 220, 22, kTab, u"Рамка текста", nullptr},
    {0xFFFF, CK_STATIC, 245, 217, 150, 20, 0, u"Линии заголовка:", nullptr},
    {11359, CK_EDIT, 400, 215, 60, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 245, 242, 150, 20, 0, u"Линии таблицы:", nullptr},
    {11356, CK_EDIT, 400, 240, 60, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 302, 150, 20, 0, u"Отступы заголовка:", nullptr},
    {11362, CK_EDIT, 165, 300, 60, 22, kTab, nullptr, nullptr},
    {11363, CK_EDIT, 230, 300, 60, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, L, 332, 150, 20, 0, u"Отступы ячеек:", nullptr},
    {11360, CK_EDIT, 165, 330, 60, 22, kTab, nullptr, nullptr},
    {11361, CK_EDIT, 230, 330, 60, 22, kTab, nullptr, nullptr},
    {11366, CK_BUTTON, L, 370, 210, 26, kTab, u"Шрифт заголовка...", nullptr},
    {11367, CK_BUTTON, 245, 370, 215, 26, kTab, u"Шрифт таблицы...", nullptr},
};

// LBS_EXTENDEDSEL_ lets several columns be selected at once, so the fields on the right may stand
// for columns with different settings. That is what BS_3STATE_ on 11368 and 11372 is for: the
// third state can show a mixed value, which two states would misreport as on or off. The spin
// control 11373 fits beside its edit field, 365 + 70 = 435 against 437, and has no tab stop, so
// Tab goes from the number straight to the date format.
const DialogItem kBrowserFieldsItems[] = {
    {11344, CK_LISTBOX, L, 10, 180, 360, WS_BORDER_ | WS_VSCROLL_ | LBS_EXTENDEDSEL_ | kTab, nullptr, nullptr},
    {11364, CK_BUTTON, L, 378, 85, 26, kTab, u"Вверх", nullptr},
    {11365, CK_BUTTON, 105, 378, 85, 26, kTab, u"Вниз", nullptr},
    {0xFFFF, CK_STATIC, 200, 12, 100, 20, 0, u"Заголовок:", nullptr},
    {11345, CK_EDIT, 300, 10, 160, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 42, 100, 20, 0, u"Выражение:", nullptr},
    {11346, CK_EDIT, 300, 40, 160, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 72, 100, 20, 0, u"Ширина:", nullptr},
    {11349, CK_EDIT, 300, 70, 160, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 102, 100, 20, 0, u"Отступ слева:", nullptr},
    {11347, CK_EDIT, 300, 100, 160, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 132, 100, 20, 0, u"Отступ справа:", nullptr},
    {11348, CK_EDIT, 300, 130, 160, 22, kTab, nullptr, nullptr},
    {11368, CK_CHECKBOX, 200, 165, 260, 22, kTab | BS_3STATE_, u"Разделять разряды", nullptr},
    {11372, CK_CHECKBOX, 200, 192, 160, 22, kTab | BS_3STATE_, u"Знаков после запятой:", nullptr},
    {11371, CK_EDIT, 365, 192, 70, 22, kTab, nullptr, nullptr},
    {11373, CK_SPIN, 437, 192, 22, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 227, 100, 20, 0, u"Формат даты:", nullptr},
    {11374, CK_COMBO, 300, 225, 160, 22, CBS_DROPDOWN_ | kTab, nullptr, nullptr},
    {11351, CK_BUTTON, 200, 340, 125, 26, kTab, u"Добавить...", nullptr},
    {11350, CK_BUTTON, 335, 340, 125, 26, kTab, u"Удалить", nullptr},
};

// One field takes either a plain field name or an expression, so nothing in the template tells the
// two apart. OK is the default button, so Enter accepts the text.
const DialogItem kEditExpressionItems[] = {
    {0xFFFF, CK_STATIC, L, 10, 380, 20, 0, u"Имя поля слоя или выражение:", nullptr},
    {11386, CK_EDIT, L, 32, 380, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {1, CK_BUTTON, 210, 70, 85, 28, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 305, 70, 85, 28, kTab, u"Отмена", nullptr},
};

// The pages share the size 470 by 420, which fits the 556 by 470 area of the settings dialog; a
// larger page would be cut off there. The two entries with style 0, 10177 and 10182, are windows
// of their own and set their own size. Rows go by id, not in the order of the settings tree. The
// tree's names come from string 10233, so a caption changed here does not change the name shown
// there.
const DialogTemplate kDialogs[] = {
    DLG(10168, u"Карта", 470, 420, kChild, kMapItems),
    DLG(10169, u"Выбор и редактирование", 470, 420, kChild, kMap2Items),
    DLG(10170, u"Поведение", 470, 420, kChild, kMap3Items),
    DLG(10171, u"Сетка", 470, 420, kChild, kMap4Items),
    DLG(10175, u"Таблица атрибутов", 470, 420, kChild, kBrowserItems),
    DLG(10176, u"Колонки", 470, 420, kChild, kBrowserFieldsItems),
    DLG(10177, u"Колонка таблицы", 400, 108, 0, kEditExpressionItems),
    DLG(10182, u"Сочетания клавиш", 400, 295, 0, kHotkeyEditItems),
    DLG(11384, u"Кэш", 470, 420, kChild, kCacheItems),
    DLG(11387, u"Горячие клавиши", 470, 420, kChild, kHotkeysItems),
    DLG(11388, u"Разное", 470, 420, kChild, kMiscsItems),
    DLG(11389, u"Макет", 470, 420, kChild, kMap5Items),
    DLG(11398, u"Трансформация растров", 470, 420, kChild, kRTransformerItems),
};

// Entries are split by "|" and known by position, so the order is part of the meaning: in 10300
// entry n, counted from 0, is n + 1 squared, and entry 2 is 3x3. 10259 and 10260 mix headings with
// widths instead; 10259 totals 260 + 70 + 110 = 440, within the 450 of the command list. In 11343
// case matters: MM is the month and mm the minutes, hence DD.MM.YYYY hh:mm. The single texts 11335
// and 11340 are not lists.
const StringEntry kStrings[] = {
    {10234, u"Быстрое|Обычное|Высокое"},
    {10235, u"Всегда|Только активное окно|Не перерисовывать"},
    {10258, u"Окно карты|Таблица атрибутов|Главное окно"},
    {10259, u"Команда|260|Код|70|Клавиши|110"},
    {10260, u"Сочетание клавиш|300"},
    {10261, u"<новое сочетание>"},
    {10290, u"Нет|К узлам|К узлам и линиям"},
    {10299, u"Задать вручную|Как у исходного растра|Наименьший из исходных|Наибольший из исходных"},
    {10300, u"1x1|2x2|3x3|4x4"},
    {10301, u"Кусочно-аффинная|Сглаженная"},
    {10302, u"Нет|По опорным точкам|По прямоугольнику"},
    {11335, u"*разные*"},
    {11340, u"авто"},
    {11343, u"DD.MM.YYYY hh:mm:ss.ttt|DD.MM.YYYY hh:mm:ss|DD.MM.YYYY hh:mm|DD.MM.YYYY|YYYY-MM-DD hh:mm:ss|YYYY-MM-DD|hh:mm:ss"},
};

#undef DLG

}  // namespace

// Page templates and list texts are registered together, but nothing here links a list to its
// combo box; code has to fill each one by string id.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
