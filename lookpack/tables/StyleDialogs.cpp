// The object style dialog (10105), the text editor (10111) and the character map (10151) with
// their lists and messages.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Supplies the layouts and texts for choosing how map objects are drawn: fill, outline, line,
// symbol and text, plus field values assigned to objects. The rows are plain constants; item
// arrays feed the dialog templates, and those are registered together with the strings. The first
// window stacks five pages of controls below its visible area, while the two smaller ones place
// everything where it is shown. Apart from 0xFFFF, control ids are unique within a dialog but
// reused across them, sometimes for another kind of control, so an id means something only
// together with its dialog.
constexpr uint32_t kTab = WS_TABSTOP_;
// Choice-only lists: with CBS_DROPDOWNLIST_ the user picks an entry and can't type, so the value
// stays one of those filled in.
constexpr uint32_t kList = WS_TABSTOP_ | CBS_DROPDOWNLIST_;
// Lists that also take typed text, used here for the font name and for 11120 in the character map.
// The typed text may match no entry, so reading such a list by its selected index alone isn't
// enough.
constexpr uint32_t kEditList = WS_TABSTOP_ | CBS_DROPDOWN_;

// Each page's controls lie inside its frame, below the dialog's visible part; the dialog moves
// them onto the page at start.
constexpr int16_t kPage0 = 600, kPage1 = 940, kPage2 = 1280, kPage3 = 1620, kPage4 = 1960;

// The page offsets step by 340: a frame 320 high plus a gap of 20, so page 0 covers 600 to 920 and
// page 1 starts at 940. The top left corner tells a control's page, its bottom edge doesn't: list
// 11048 starts at 600 + 214 = 814, but its height of 200, which in Win32 includes the dropped
// list, takes it to 1014, past the next page's start. New rows must begin inside the frame of
// their page. Plain labels share the id 0xFFFF, so they can't be told apart by id.
const DialogItem kObjectStyleItems[] = {
    {11020, CK_CUSTOM, 10, 10, 680, 100, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 120, 40, 20, 0, u"Фон:", nullptr},
    {11040, CK_CUSTOM, 50, 118, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 105, 120, 85, 20, 0, u"Просмотр 1:", nullptr},
    {11041, CK_EDIT, 190, 118, 90, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 295, 120, 130, 20, 0, u"Масштаб вывода 1:", nullptr},
    {11043, CK_EDIT, 425, 118, 90, 22, kTab, nullptr, nullptr},
    {11044, CK_BUTTON, 525, 117, 120, 24, kTab, u"Как при выводе", nullptr},
    {11021, CK_TAB, 10, 150, 680, 350, kTab, nullptr, nullptr},
    {11295, CK_CHECKBOX, 10, 508, 300, 20, kTab, u"Эта часть стиля используется", nullptr},
    {1, CK_BUTTON, 490, 505, 90, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 590, 505, 90, 26, kTab, u"Отмена", nullptr},

    // Page 0: polygon fill and outline.
    {11022, CK_GROUPBOX, 0, kPage0, 670, 320, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 12, 70, 20, 0, u"Заливка", nullptr},
    {11029, CK_COMBO, 85, kPage0 + 10, 260, 200, kList, nullptr, nullptr},
    {11030, CK_BUTTON, 355, kPage0 + 9, 100, 24, kTab, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 44, 70, 20, 0, u"Номер", nullptr},
    {11050, CK_EDIT, 85, kPage0 + 42, 70, 22, kTab, nullptr, nullptr},
    {11051, CK_SPIN, 157, kPage0 + 42, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 190, kPage0 + 44, 55, 20, 0, u"Цвет 1", nullptr},
    {11025, CK_CUSTOM, 245, kPage0 + 42, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 300, kPage0 + 44, 55, 20, 0, u"Цвет 2", nullptr},
    {11026, CK_CUSTOM, 355, kPage0 + 42, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 76, 80, 20, 0, u"Смещение X", nullptr},
    {11031, CK_EDIT, 95, kPage0 + 74, 60, 22, kTab, nullptr, nullptr},
    {11034, CK_SPIN, 157, kPage0 + 74, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 185, kPage0 + 76, 15, 20, 0, u"Y", nullptr},
    {11032, CK_EDIT, 205, kPage0 + 74, 60, 22, kTab, nullptr, nullptr},
    {11035, CK_SPIN, 267, kPage0 + 74, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 295, kPage0 + 76, 60, 20, 0, u"Поворот", nullptr},
    {11033, CK_EDIT, 360, kPage0 + 74, 60, 22, kTab, nullptr, nullptr},
    {11036, CK_SPIN, 422, kPage0 + 74, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 108, 80, 20, 0, u"Размер", nullptr},
    {11037, CK_EDIT, 95, kPage0 + 106, 60, 22, kTab, nullptr, nullptr},
    {11038, CK_SPIN, 157, kPage0 + 106, 16, 22, 0, nullptr, nullptr},
    {11039, CK_COMBO, 180, kPage0 + 106, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 152, 70, 20, 0, u"Контур", nullptr},
    {11042, CK_COMBO, 85, kPage0 + 150, 260, 200, kList, nullptr, nullptr},
    {11077, CK_BUTTON, 355, kPage0 + 149, 100, 24, kTab, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 184, 70, 20, 0, u"Номер", nullptr},
    {11052, CK_EDIT, 85, kPage0 + 182, 70, 22, kTab, nullptr, nullptr},
    {11060, CK_SPIN, 157, kPage0 + 182, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 190, kPage0 + 184, 55, 20, 0, u"Цвет 1", nullptr},
    {11045, CK_CUSTOM, 245, kPage0 + 182, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 300, kPage0 + 184, 55, 20, 0, u"Цвет 2", nullptr},
    {11049, CK_CUSTOM, 355, kPage0 + 182, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage0 + 216, 70, 20, 0, u"Толщина", nullptr},
    {11046, CK_EDIT, 85, kPage0 + 214, 60, 22, kTab, nullptr, nullptr},
    {11047, CK_SPIN, 147, kPage0 + 214, 16, 22, 0, nullptr, nullptr},
    {11048, CK_COMBO, 170, kPage0 + 214, 160, 200, kList, nullptr, nullptr},

    // Page 1: line.
    {11023, CK_GROUPBOX, 0, kPage1, 670, 320, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage1 + 12, 70, 20, 0, u"Линия", nullptr},
    {11083, CK_COMBO, 85, kPage1 + 10, 260, 200, kList, nullptr, nullptr},
    {11086, CK_BUTTON, 355, kPage1 + 9, 100, 24, kTab, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 10, kPage1 + 44, 70, 20, 0, u"Номер", nullptr},
    {11084, CK_EDIT, 85, kPage1 + 42, 70, 22, kTab, nullptr, nullptr},
    {11085, CK_SPIN, 157, kPage1 + 42, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 190, kPage1 + 44, 55, 20, 0, u"Цвет 1", nullptr},
    {11053, CK_CUSTOM, 245, kPage1 + 42, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 300, kPage1 + 44, 55, 20, 0, u"Цвет 2", nullptr},
    {11057, CK_CUSTOM, 355, kPage1 + 42, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage1 + 76, 70, 20, 0, u"Толщина", nullptr},
    {11054, CK_EDIT, 85, kPage1 + 74, 60, 22, kTab, nullptr, nullptr},
    {11055, CK_SPIN, 147, kPage1 + 74, 16, 22, 0, nullptr, nullptr},
    {11056, CK_COMBO, 170, kPage1 + 74, 160, 200, kList, nullptr, nullptr},

    // Page 2: symbol.
    {11024, CK_GROUPBOX, 0, kPage2, 670, 320, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage2 + 12, 70, 20, 0, u"Символ", nullptr},
    {11092, CK_COMBO, 85, kPage2 + 10, 260, 200, kList, nullptr, nullptr},
    {11063, CK_BUTTON, 355, kPage2 + 9, 100, 24, kTab, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 10, kPage2 + 44, 70, 20, 0, u"Номер", nullptr},
    {11061, CK_EDIT, 85, kPage2 + 42, 70, 22, kTab, nullptr, nullptr},
    {11062, CK_SPIN, 157, kPage2 + 42, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 190, kPage2 + 44, 55, 20, 0, u"Цвет 1", nullptr},
    {11058, CK_CUSTOM, 245, kPage2 + 42, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 300, kPage2 + 44, 55, 20, 0, u"Цвет 2", nullptr},
    {11059, CK_CUSTOM, 355, kPage2 + 42, 40, 22, kTab, nullptr, nullptr},

    // Page 3: text.
    {11064, CK_GROUPBOX, 0, kPage3, 670, 320, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 12, 70, 20, 0, u"Шрифт", nullptr},
    {11065, CK_COMBO, 85, kPage3 + 10, 260, 300, kEditList, nullptr, nullptr},
    {11066, CK_CHECKBOX, 10, kPage3 + 42, 90, 20, kTab, u"Жирный", nullptr},
    {11068, CK_CHECKBOX, 105, kPage3 + 42, 80, 20, kTab, u"Курсив", nullptr},
    {11067, CK_CHECKBOX, 190, kPage3 + 42, 120, 20, kTab, u"Подчёркнутый", nullptr},
    {11069, CK_CHECKBOX, 315, kPage3 + 42, 110, 20, kTab, u"Зачёркнутый", nullptr},
    {11075, CK_CHECKBOX, 430, kPage3 + 42, 110, 20, kTab, u"ПРОПИСНЫЕ", nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 74, 115, 20, 0, u"По горизонтали", nullptr},
    {11073, CK_COMBO, 130, kPage3 + 72, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 295, kPage3 + 74, 100, 20, 0, u"По вертикали", nullptr},
    {11074, CK_COMBO, 400, kPage3 + 72, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 106, 70, 20, 0, u"Цвет", nullptr},
    {11070, CK_CUSTOM, 85, kPage3 + 104, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 140, kPage3 + 106, 40, 20, 0, u"Фон", nullptr},
    {11071, CK_CUSTOM, 185, kPage3 + 104, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 240, kPage3 + 106, 60, 20, 0, u"Обводка", nullptr},
    {11072, CK_CUSTOM, 305, kPage3 + 104, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 360, kPage3 + 106, 40, 20, 0, u"Тень", nullptr},
    {11076, CK_CUSTOM, 405, kPage3 + 104, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 138, 70, 20, 0, u"Обводка", nullptr},
    {11080, CK_EDIT, 85, kPage3 + 136, 60, 22, kTab, nullptr, nullptr},
    {11081, CK_SPIN, 147, kPage3 + 136, 16, 22, 0, nullptr, nullptr},
    {11082, CK_COMBO, 170, kPage3 + 136, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 170, 115, 20, 0, u"Тень: смещение", nullptr},
    {11087, CK_EDIT, 130, kPage3 + 168, 60, 22, kTab, nullptr, nullptr},
    {11088, CK_SPIN, 192, kPage3 + 168, 16, 22, 0, nullptr, nullptr},
    {11089, CK_COMBO, 215, kPage3 + 168, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 380, kPage3 + 170, 40, 20, 0, u"угол", nullptr},
    {11090, CK_EDIT, 420, kPage3 + 168, 60, 22, kTab, nullptr, nullptr},
    {11091, CK_SPIN, 482, kPage3 + 168, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage3 + 202, 170, 20, 0, u"Межстрочный интервал", nullptr},
    {11078, CK_EDIT, 185, kPage3 + 200, 60, 22, kTab, nullptr, nullptr},
    {11079, CK_SPIN, 247, kPage3 + 200, 16, 22, 0, nullptr, nullptr},

    // Page 4: attribute assignments.
    {11027, CK_GROUPBOX, 0, kPage4, 670, 320, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, kPage4 + 10, 500, 20, 0, u"Значения полей объектов (поле = значение, по строке):", nullptr},
    {11446, CK_EDIT, 10, kPage4 + 34, 650, 270, kTab | ES_MULTILINE_ | WS_VSCROLL_, nullptr, nullptr},
};

// The text settings repeat page 3 of the style dialog with the same ids and control kinds, so code
// that works by id can serve both. Rows sit 130 lower than their page offset: the bold checkbox at
// kPage3 + 42 is at 172 here, the shadow row at + 168 is at 298. Ids 11083 to 11086 don't carry
// over: there they are the line page's list, number, spin and button, here the height and angle
// fields with their spins. Label 11131 holds two wordings split by a slash and has its own id, so
// code can set its text.
const DialogItem kTextEditItems[] = {
    {11094, CK_EDIT, 10, 10, 600, 120, kTab | ES_MULTILINE_ | WS_VSCROLL_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 142, 55, 20, 0, u"Шрифт", nullptr},
    {11065, CK_COMBO, 70, 140, 260, 300, kEditList, nullptr, nullptr},
    {11111, CK_BUTTON, 480, 139, 130, 24, kTab, u"Таблица символов...", nullptr},
    {11066, CK_CHECKBOX, 10, 172, 90, 20, kTab, u"Жирный", nullptr},
    {11068, CK_CHECKBOX, 105, 172, 80, 20, kTab, u"Курсив", nullptr},
    {11067, CK_CHECKBOX, 190, 172, 120, 20, kTab, u"Подчёркнутый", nullptr},
    {11069, CK_CHECKBOX, 315, 172, 110, 20, kTab, u"Зачёркнутый", nullptr},
    {11075, CK_CHECKBOX, 430, 172, 110, 20, kTab, u"ПРОПИСНЫЕ", nullptr},
    {0xFFFF, CK_STATIC, 10, 204, 115, 20, 0, u"По горизонтали", nullptr},
    {11073, CK_COMBO, 130, 202, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 295, 204, 100, 20, 0, u"По вертикали", nullptr},
    {11074, CK_COMBO, 400, 202, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 236, 55, 20, 0, u"Цвет", nullptr},
    {11070, CK_CUSTOM, 70, 234, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 125, 236, 40, 20, 0, u"Фон", nullptr},
    {11071, CK_CUSTOM, 170, 234, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 225, 236, 60, 20, 0, u"Обводка", nullptr},
    {11072, CK_CUSTOM, 290, 234, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 345, 236, 40, 20, 0, u"Тень", nullptr},
    {11076, CK_CUSTOM, 390, 234, 40, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 268, 70, 20, 0, u"Обводка", nullptr},
    {11080, CK_EDIT, 85, 266, 60, 22, kTab, nullptr, nullptr},
    {11081, CK_SPIN, 147, 266, 16, 22, 0, nullptr, nullptr},
    {11082, CK_COMBO, 170, 266, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 300, 115, 20, 0, u"Тень: смещение", nullptr},
    {11087, CK_EDIT, 130, 298, 60, 22, kTab, nullptr, nullptr},
    {11088, CK_SPIN, 192, 298, 16, 22, 0, nullptr, nullptr},
    {11089, CK_COMBO, 215, 298, 150, 200, kList, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 380, 300, 40, 20, 0, u"угол", nullptr},
    {11090, CK_EDIT, 420, 298, 60, 22, kTab, nullptr, nullptr},
    {11091, CK_SPIN, 482, 298, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 332, 170, 20, 0, u"Межстрочный интервал", nullptr},
    {11078, CK_EDIT, 185, 330, 60, 22, kTab, nullptr, nullptr},
    {11079, CK_SPIN, 247, 330, 16, 22, 0, nullptr, nullptr},
    {11131, CK_STATIC, 10, 364, 150, 20, 0, u"Высота (ед. карты)/Высота (мм)", nullptr},
    {11083, CK_EDIT, 165, 362, 80, 22, kTab, nullptr, nullptr},
    {11084, CK_SPIN, 247, 362, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 280, 364, 40, 20, 0, u"Угол", nullptr},
    {11085, CK_EDIT, 325, 362, 70, 22, kTab, nullptr, nullptr},
    {11086, CK_SPIN, 397, 362, 16, 22, 0, nullptr, nullptr},
    {1, CK_BUTTON, 420, 400, 90, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 520, 400, 90, 26, kTab, u"Отмена", nullptr},
};

// The large field 11122 is a static without text or tab stop, so its content and input handling
// must come from code. The row below starts at 370, 8 under its end at 42 + 320 = 362. The code
// field 11124 has no ES_NUMBER_, so it accepts letters too, which hexadecimal input needs; the
// checkbox 11125 stands for decimal. Id 11111 adds a symbol here, while in the text editor the
// same id is the character map button.
const DialogItem kSymbolItems[] = {
    {11120, CK_COMBO, 10, 10, 300, 300, kEditList, nullptr, nullptr},
    {11536, CK_COMBO, 320, 10, 190, 300, kList, nullptr, nullptr},
    {11122, CK_STATIC, 10, 42, 500, 320, 0, nullptr, nullptr},
    {11123, CK_CHECKBOX, 10, 370, 140, 20, kTab, u"Все символы", nullptr},
    {0xFFFF, CK_STATIC, 160, 372, 35, 20, 0, u"Код", nullptr},
    {11124, CK_EDIT, 200, 370, 90, 22, kTab, nullptr, nullptr},
    {11125, CK_CHECKBOX, 300, 370, 110, 20, kTab, u"Десятичный", nullptr},
    {11111, CK_BUTTON, 415, 369, 95, 24, kTab, u"Добавить", nullptr},
    {11121, CK_EDIT, 10, 402, 500, 24, kTab, nullptr, nullptr},
    {1, CK_BUTTON, 320, 436, 90, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 420, 436, 90, 26, kTab, u"Отмена", nullptr},
};

// The item arrays must be defined above this table, because std::size needs their complete type;
// it also keeps the counts right when rows are added. The style dialog's height of 543 must stay
// below kPage0, 600, or the stacked controls would fall in the visible area before they are moved.
// The other two heights leave room under the last button row: in 10111 the buttons end at 400 + 26
// = 426 of 440, in 10151 at 436 + 26 = 462 of 474.
const DialogTemplate kDialogs[] = {
    {10105, u"Стиль объектов", 700, 543, 0, kObjectStyleItems, uint32_t(std::size(kObjectStyleItems))},
    {10111, u"Текст", 620, 440, 0, kTextEditItems, uint32_t(std::size(kTextEditItems))},
    {10151, u"Таблица символов", 520, 474, 0, kSymbolItems, uint32_t(std::size(kSymbolItems))},
};

// Bars separate list entries, and position is the only thing that tells them apart, so a new entry
// in the middle shifts the ones after it. The five parts of 10105 follow the order of pages 0 to
// 4. The kinds in 10106, 10157 and 10252 start with "none" at position 0 but have six, four and
// three entries, so the layer catalogue is at position 5, 3 and 2. 10155 needs the character code
// twice, as hexadecimal and as decimal: 8364 gives U+20AC (8364), and 65 is padded to U+0041 (65).
const StringEntry kStrings[] = {
    {10105, u"Площадь|Линия|Символ|Текст|Назначения"},
    {10106, u"Нет|Сплошная|Штриховка|Узор|Заливка стандартного каталога|Заливка каталога слоя"},
    {10107, u"мм на карте|крат"},
    {10108, u"мм на карте|пикселей|м на местности"},
    {10111, u"доли высоты|пикселей"},
    {10130, u"Введите текст."},
    {10131, u"Высота текста не может быть нулевой."},
    {10155, u"Символ U+%04X (%u)"},
    {10157, u"Нет|Сплошная|Линия стандартного каталога|Линия каталога слоя"},
    {10252, u"Нет|Символ стандартного каталога|Символ каталога слоя"},
    {10275, u"Пользовательский стиль"},
};

}  // namespace

// The numbers 10105 and 10111 occur both as a string and as a dialog, and the two kinds are kept
// apart by going into separate tables. Designated initialisers must follow the declaration order
// of the fields they name, so strings stay before dialogs.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
