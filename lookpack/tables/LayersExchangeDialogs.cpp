// The import dialog (10192) and the export dialog (11394) with their lists and messages: the
// export formats (10284), the drawing versions (10285) and the checks of the one-polygon
// export (10303). Each page's controls lie inside its frame, below the dialog's own controls.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Describes two tall dialogs whose upper part is common to the formats and whose lower part stacks
// one page of settings per group of formats. The pages are ordinary items of the same template,
// told apart by the frame that encloses them, so position carries meaning here: a control placed
// outside its frame no longer belongs to the page. Item order matters as well, since it sets the
// tab order and the extent of the radio groups. The format, version and message texts are lists
// split by "|", in which the place of an entry is its identity.
constexpr uint32_t kTab = WS_TABSTOP_;

// The common controls end at y 446 and the four frames start at 470, 750, 1030 and 1310, a step of
// 280 for frames 270 high. Frames of 490 by 270 fit inside the tab control of 500 by 290. A page
// that grows pushes down the frames below it with their controls. The first radio of each choice
// carries WS_GROUP_; without it on 11685 the converter choice would join the text field choice
// above, and picking one would clear the other. Label 11487 holds two captions, for a layer and
// for a folder.
const DialogItem kImportItems[] = {
    {11487, CK_STATIC, 10, 10, 500, 18, 0, u"Целевой слой:|Целевая папка:", nullptr},
    {11482, CK_EDIT, 10, 30, 420, 24, kTab | WS_BORDER_, u"", nullptr},
    {11111, CK_BUTTON, 436, 30, 74, 24, kTab, u"Обзор...", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 62, 500, 50, 0, u"Если слой уже существует", nullptr},
    {11483, CK_RADIO, 20, 82, 150, 20, WS_GROUP_ | kTab, u"Спрашивать", nullptr},
    {11484, CK_RADIO, 180, 82, 150, 20, 0, u"Перезаписывать", nullptr},
    {11485, CK_RADIO, 340, 82, 150, 20, 0, u"Пропускать", nullptr},
    {11480, CK_TAB, 10, 120, 500, 290, kTab, nullptr, nullptr},
    {1, CK_BUTTON, 330, 420, 86, 26, WS_GROUP_ | kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 424, 420, 86, 26, kTab, u"Отмена", nullptr},

    // MIF and TAB.
    {11488, CK_GROUPBOX, 10, 470, 490, 270, 0, u"MIF/TAB", nullptr},
    {0xFFFF, CK_STATIC, 20, 482, 220, 20, 0, u"Число сегментов эллипса:", nullptr},
    {11452, CK_EDIT, 250, 480, 80, 24, kTab | WS_BORDER_, u"", nullptr},
    {0xFFFF, CK_STATIC, 20, 512, 220, 20, 0, u"Размер точки:", nullptr},
    {11453, CK_EDIT, 250, 510, 80, 24, kTab | WS_BORDER_, u"", nullptr},
    {11582, CK_CHECKBOX, 20, 542, 460, 20, kTab, u"Точки импортировать как текст (символ шрифта)", nullptr},
    {11489, CK_RADIO, 20, 570, 460, 20, WS_GROUP_ | kTab, u"Текстовые поля переменной длины", nullptr},
    {11490, CK_RADIO, 20, 592, 460, 20, 0, u"Текстовые поля фиксированной длины", nullptr},
    {11526, CK_STATIC, 20, 622, 460, 20, 0, u"Таблицы TAB переводятся в MIF программой:", nullptr},
    {11685, CK_RADIO, 20, 646, 220, 20, WS_GROUP_ | kTab, u"mapinfoconv", nullptr},
    {11686, CK_RADIO, 250, 646, 220, 20, WS_DISABLED_, u"tab2tab", nullptr},

    // Shapefiles.
    {11491, CK_GROUPBOX, 10, 750, 490, 270, 0, u"Shape", nullptr},
    {0xFFFF, CK_STATIC, 20, 760, 300, 20, 0, u"Координатная система:", nullptr},
    {11454, CK_EDIT, 20, 782, 360, 110, ES_MULTILINE_ | ES_READONLY_ | WS_BORDER_, u"", nullptr},
    {11112, CK_BUTTON, 390, 782, 100, 26, kTab, u"Выбрать...", nullptr},
    {11468, CK_RADIO, 20, 900, 460, 20, WS_GROUP_ | kTab, u"Координатная система из файла проекции", nullptr},
    {11469, CK_RADIO, 20, 922, 460, 20, 0, u"Выбранная координатная система", nullptr},
    {11441, CK_CHECKBOX, 20, 950, 460, 20, kTab | WS_DISABLED_, u"Читать таблицы .dbf через ODBC", nullptr},
    {11479, CK_COMBO, 20, 974, 360, 24, kTab | WS_DISABLED_ | CBS_DROPDOWN_, nullptr, nullptr},
    {11471, CK_BUTTON, 390, 974, 100, 26, kTab | WS_DISABLED_, u"Проверить", nullptr},

    // Drawings.
    {11492, CK_GROUPBOX, 10, 1030, 490, 270, 0, u"DXF/DWG", nullptr},
    {0xFFFF, CK_STATIC, 20, 1042, 220, 20, 0, u"Число сегментов эллипса:", nullptr},
    {11455, CK_EDIT, 250, 1040, 80, 24, kTab | WS_BORDER_, u"", nullptr},
    {11493, CK_RADIO, 20, 1070, 460, 20, WS_GROUP_ | kTab, u"Все слои чертежа в один слой", nullptr},
    {11494, CK_RADIO, 20, 1092, 460, 20, 0, u"Отдельный слой для каждого слоя чертежа", nullptr},
    {11596, CK_CHECKBOX, 20, 1120, 460, 20, kTab, u"Параметр чтения 1 (передаётся модулю CAD)", nullptr},
    {11597, CK_CHECKBOX, 20, 1144, 460, 20, kTab, u"Параметр чтения 2 (передаётся модулю CAD)", nullptr},
    {11499, CK_STATIC, 20, 1170, 460, 60, 0,
     u"Модуль чтения чертежей AutoCAD (Teigha/cadbridge) не установлен: файлы DXF и DWG не могут быть импортированы.",
     nullptr},

    // MapInfo workspaces.
    {11495, CK_GROUPBOX, 10, 1310, 490, 270, 0, u"Рабочий набор MapInfo", nullptr},
    {11602, CK_RADIO, 20, 1320, 460, 20, WS_GROUP_ | kTab, u"Таблицы рядом с исходными файлами", nullptr},
    {11603, CK_RADIO, 20, 1342, 460, 20, 0, u"Таблицы в отдельную папку:", nullptr},
    {11601, CK_EDIT, 40, 1366, 360, 24, kTab | WS_BORDER_, u"", nullptr},
    {11113, CK_BUTTON, 406, 1366, 84, 24, kTab, u"Обзор...", nullptr},
    {11604, CK_CHECKBOX, 40, 1398, 450, 20, kTab, u"Импортировать также таблицы, заданные абсолютными путями", nullptr},
};

// Frame 11495 reserves the place for the settings and has the size of the page frames, 500 by 230.
// The MIF/TAB frame lies 470 - 178 = 292 below it, so moved up by that amount radio 11516 goes
// from y 480 to 188. Keep the five frames the same size. In the import dialog 11495 is the
// workspace page instead, so the id means something only together with its dialog. The text of
// 11525 is a format whose %s takes the layer names.
const DialogItem kExportItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 80, 20, 0, u"Формат:", nullptr},
    {11512, CK_COMBO, 96, 10, 320, 24, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11505, CK_STATIC, 10, 42, 500, 18, 0, u"Целевой файл:|Целевая папка:", nullptr},
    {11506, CK_EDIT, 10, 62, 420, 24, kTab | WS_BORDER_, u"", nullptr},
    {11507, CK_BUTTON, 436, 62, 74, 24, kTab, u"Обзор...", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 94, 500, 50, 0, u"Если файл уже существует", nullptr},
    {11508, CK_RADIO, 20, 114, 150, 20, WS_GROUP_ | kTab, u"Спрашивать", nullptr},
    {11509, CK_RADIO, 180, 114, 150, 20, 0, u"Перезаписывать", nullptr},
    {11510, CK_RADIO, 340, 114, 150, 20, 0, u"Пропускать", nullptr},
    {11667, CK_CHECKBOX, 10, 152, 500, 20, WS_GROUP_ | kTab, u"Только выделенные объекты", nullptr},
    {11495, CK_GROUPBOX, 10, 178, 500, 230, 0, u"Параметры формата", nullptr},
    {1, CK_BUTTON, 330, 418, 86, 26, WS_GROUP_ | kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 424, 418, 86, 26, kTab, u"Отмена", nullptr},

    // MIF and TAB.
    {11501, CK_GROUPBOX, 10, 470, 500, 230, 0, u"MIF/TAB", nullptr},
    {11516, CK_RADIO, 20, 480, 220, 20, WS_GROUP_ | kTab, u"Границы по данным слоя", nullptr},
    {11517, CK_RADIO, 250, 480, 240, 20, 0, u"Заданные границы", nullptr},
    {0xFFFF, CK_STATIC, 20, 510, 50, 20, 0, u"X min:", nullptr},
    {11518, CK_EDIT, 70, 508, 160, 24, kTab | WS_BORDER_, u"", nullptr},
    {0xFFFF, CK_STATIC, 250, 510, 50, 20, 0, u"Y min:", nullptr},
    {11520, CK_EDIT, 300, 508, 180, 24, kTab | WS_BORDER_, u"", nullptr},
    {0xFFFF, CK_STATIC, 20, 540, 50, 20, 0, u"X max:", nullptr},
    {11519, CK_EDIT, 70, 538, 160, 24, kTab | WS_BORDER_, u"", nullptr},
    {0xFFFF, CK_STATIC, 250, 540, 50, 20, 0, u"Y max:", nullptr},
    {11521, CK_EDIT, 300, 538, 180, 24, kTab | WS_BORDER_, u"", nullptr},
    {11522, CK_BUTTON, 20, 570, 220, 26, kTab, u"Границы слоев", nullptr},
    {11523, CK_BUTTON, 250, 570, 230, 26, kTab, u"Стандартные границы", nullptr},
    {11514, CK_STATIC, 20, 606, 190, 20, 0, u"Таблицы TAB пишет программа:", nullptr},
    {11683, CK_RADIO, 220, 606, 120, 20, WS_GROUP_ | kTab, u"mapinfoconv", nullptr},
    {11684, CK_RADIO, 350, 606, 120, 20, WS_DISABLED_, u"tab2tab", nullptr},
    {11525, CK_STATIC, 20, 634, 470, 60, 0,
     u"Записи атрибутов слоев %s длиннее 3999 байт: MapInfo не откроет такие таблицы.", nullptr},

    // Shapefiles.
    {11500, CK_GROUPBOX, 10, 710, 500, 230, 0, u"Shape", nullptr},
    {11524, CK_CHECKBOX, 20, 720, 470, 20, kTab, u"Записывать координаты Z и метки", nullptr},

    // Drawings.
    {11502, CK_GROUPBOX, 10, 950, 500, 230, 0, u"DXF/DWG", nullptr},
    {11441, CK_CHECKBOX, 20, 960, 470, 20, kTab, u"Все слои в один файл", nullptr},
    {11442, CK_CHECKBOX, 20, 984, 470, 20, kTab, u"Объекты как блоки", nullptr},
    {11443, CK_CHECKBOX, 20, 1008, 470, 20, kTab, u"Вставлять атрибуты", nullptr},
    {11445, CK_CHECKBOX, 20, 1032, 470, 20, kTab, u"Трёхмерные полилинии", nullptr},
    {0xFFFF, CK_STATIC, 20, 1062, 120, 20, 0, u"Версия файла:", nullptr},
    {11431, CK_COMBO, 150, 1060, 120, 24, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11513, CK_STATIC, 20, 1090, 470, 60, 0,
     u"Модуль записи чертежей AutoCAD (Teigha/cadbridge) не установлен: экспорт в DXF и DWG невозможен.", nullptr},

    // The selected area as one polygon.
    {11515, CK_GROUPBOX, 10, 1190, 500, 230, 0, u"Область", nullptr},
    {0xFFFF, CK_STATIC, 20, 1200, 470, 40, 0,
     u"В файл MIF записывается один полигон из одного контура: единственный полигон слоя или выделенный объект.",
     nullptr},
    {11668, CK_STATIC, 20, 1246, 470, 60, 0, u"", nullptr},
};

// The heights cover the stacked pages and not just the common part: the last import frame ends at
// 1310 + 270 = 1580, the last export frame at 1190 + 230 = 1420, each with 10 to spare. Adding a
// page means raising the height too.
const DialogTemplate kDialogs[] = {
    {10192, u"Импорт векторных данных", 520, 1590, 0, kImportItems, uint32_t(std::size(kImportItems))},
    {11394, u"Экспорт слоев", 520, 1430, 0, kExportItems, uint32_t(std::size(kExportItems))},
};

// The six formats of 10284 stand in the same order as the file masks 10286 and names 10287, so
// they change together. They map to four pages: MIF and TAB share one, DXF and DWG another. The
// messages of 10303 are known only by place: counting from 0, entry 3 asks for one polygon of one
// ring and entry 6 reports several selected objects. Adjacent literals are joined by the compiler,
// so a line that loses its final "|" merges two messages and shifts the later ones.
const StringEntry kStrings[] = {
    {10284, u"MapInfo MIF|MapInfo TAB|ESRI Shape|AutoCAD DXF|AutoCAD DWG|Выделенная область (один полигон, MIF)"},
    {10285, u"2000|2004|2007|2010|2013|2018"},
    {10303, u"Нужен ровно один слой, и в нём один полигон|"
            u"Слой не векторный и не запросный|"
            u"Объект содержит не только полигоны или не содержит ничего|"
            u"Нужен ровно один полигон из одного контура|"
            u"Не задана координатная система: ни у полигона, ни у активной карты|"
            u"Нет выделенных объектов|"
            u"Выделено больше одного объекта"},
};

}  // namespace

// Both dialogs and their lists are contributed together, so the tables receive them in one step.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
