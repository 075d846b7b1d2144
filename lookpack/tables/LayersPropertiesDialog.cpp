// The map-layer properties dialog (10160) and its lists.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Shorthand for the tab-stop style, combined with the combo and button styles where an item needs
// both. Labels, frames and spin arrows pass 0 instead, so the Tab key moves between the controls a
// user works with and skips the rest.
constexpr uint32_t kTab = WS_TABSTOP_;

// All three pages share this one flat list, so the coordinates decide which page a control belongs
// to. The page frames are equal, 620 by 362 at y 200, and differ only in x: 10, 700 and 1400.
// Moving the raster frame onto the vector one is a shift of 690, which takes 11203 from x 710 to
// 20; the thematic page needs 1390. A new raster control must therefore start inside x 700 to 1320
// and y 200 to 562. Combo heights of 200 or 300 include the dropped list, so they may reach below
// the frame.
const DialogItem kItems[] = {
    // General part.
    {0xFFFF, CK_STATIC, 10, 12, 60, 20, 0, u"Имя:", nullptr},
    {11157, CK_EDIT, 75, 10, 565, 22, kTab, nullptr, nullptr},
    {11209, CK_STATIC, 10, 38, 630, 20, 0, nullptr, nullptr},
    {11175, CK_STATIC, 10, 62, 200, 20, 0, u"Слоёв: %d", nullptr},
    {11176, CK_STATIC, 215, 62, 425, 20, 0, u"Типы: |векторные|растровые|группы|тематические", nullptr},
    {11561, CK_CHECKBOX, 10, 88, 200, 20, kTab, u"Показывать", nullptr},
    {11294, CK_CHECKBOX, 10, 114, 150, 20, kTab, u"Не мельче 1:", nullptr},
    {11090, CK_EDIT, 165, 113, 120, 22, kTab, nullptr, nullptr},
    {11295, CK_CHECKBOX, 300, 114, 150, 20, kTab, u"Не крупнее 1:", nullptr},
    {11091, CK_EDIT, 455, 113, 120, 22, kTab, nullptr, nullptr},
    {11158, CK_TAB, 10, 146, 630, 424, kTab, nullptr, nullptr},

    // Vector page.
    {11177, CK_GROUPBOX, 10, 200, 620, 362, 0, u"Векторные слои", nullptr},
    {11159, CK_CHECKBOX, 20, 210, 140, 20, kTab, u"Выбираемый", nullptr},
    {11160, CK_CHECKBOX, 170, 210, 100, 20, kTab, u"Вершины", nullptr},
    {11178, CK_CUSTOM, 275, 209, 40, 22, kTab, nullptr, nullptr},
    {11096, CK_EDIT, 320, 209, 50, 22, kTab, nullptr, nullptr},
    {11097, CK_SPIN, 372, 209, 16, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 20, 240, 75, 20, 0, u"Рисовать:", nullptr},
    {11164, CK_CHECKBOX, 100, 240, 100, 20, kTab, u"Площадные", nullptr},
    {11165, CK_CHECKBOX, 205, 240, 95, 20, kTab, u"Линейные", nullptr},
    {11166, CK_CHECKBOX, 305, 240, 95, 20, kTab, u"Точечные", nullptr},
    {11167, CK_CHECKBOX, 405, 240, 90, 20, kTab, u"Тексты", nullptr},
    {0xFFFF, CK_STATIC, 20, 268, 70, 20, 0, u"Подписи:", nullptr},
    {11076, CK_COMBO, 95, 266, 150, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 255, 268, 55, 20, 0, u"Высота", nullptr},
    {11083, CK_EDIT, 310, 266, 60, 22, kTab, nullptr, nullptr},
    {11084, CK_SPIN, 372, 266, 16, 22, 0, nullptr, nullptr},
    {11085, CK_COMBO, 392, 266, 90, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11112, CK_BUTTON, 490, 265, 120, 24, kTab, u"Стиль подписи...", nullptr},
    {11173, CK_CHECKBOX, 20, 296, 120, 20, kTab, u"Не мельче 1:", nullptr},
    {11086, CK_EDIT, 145, 294, 90, 22, kTab, nullptr, nullptr},
    {11174, CK_CHECKBOX, 250, 296, 120, 20, kTab, u"Не крупнее 1:", nullptr},
    {11087, CK_EDIT, 375, 294, 90, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 20, 324, 50, 20, 0, u"Текст", nullptr},
    {11088, CK_EDIT, 75, 322, 500, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 20, 352, 70, 20, 0, u"Смещение", nullptr},
    {11092, CK_EDIT, 95, 350, 60, 22, kTab, nullptr, nullptr},
    {11094, CK_SPIN, 157, 350, 16, 22, 0, nullptr, nullptr},
    {11093, CK_EDIT, 180, 350, 60, 22, kTab, nullptr, nullptr},
    {11095, CK_SPIN, 242, 350, 16, 22, 0, nullptr, nullptr},
    {11211, CK_CHECKBOX, 20, 384, 320, 20, kTab, u"Показывать стили в списке слоёв", nullptr},
    {0xFFFF, CK_STATIC, 20, 412, 90, 20, 0, u"Перекрасить:", nullptr},
    {11161, CK_CHECKBOX, 115, 412, 100, 20, kTab, u"Площадные", nullptr},
    {11162, CK_CHECKBOX, 220, 412, 95, 20, kTab, u"Линейные", nullptr},
    {11163, CK_CHECKBOX, 320, 412, 95, 20, kTab, u"Точечные", nullptr},
    {11168, CK_CHECKBOX, 420, 412, 80, 20, kTab, u"Тексты", nullptr},
    {11179, CK_BUTTON, 505, 410, 110, 24, kTab, u"Стиль...", nullptr},
    {11169, CK_CHECKBOX, 20, 442, 90, 20, kTab, u"Шрифт", nullptr},
    {11180, CK_COMBO, 115, 440, 200, 300, kTab | CBS_DROPDOWN_, nullptr, nullptr},
    {11170, CK_CHECKBOX, 330, 442, 80, 20, kTab, u"Размер", nullptr},
    {11181, CK_EDIT, 410, 440, 60, 22, kTab, nullptr, nullptr},
    {11182, CK_SPIN, 472, 440, 16, 22, 0, nullptr, nullptr},
    {11183, CK_COMBO, 492, 440, 100, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11171, CK_CHECKBOX, 20, 472, 180, 20, kTab, u"Межстрочный интервал", nullptr},
    {11191, CK_EDIT, 205, 470, 60, 22, kTab, nullptr, nullptr},
    {11192, CK_SPIN, 267, 470, 16, 22, 0, nullptr, nullptr},
    {11172, CK_CHECKBOX, 20, 502, 110, 20, kTab, u"Начертание", nullptr},
    {11184, CK_CHECKBOX, 135, 502, 75, 20, kTab, u"Жирный", nullptr},
    {11186, CK_CHECKBOX, 212, 502, 75, 20, kTab, u"Курсив", nullptr},
    {11185, CK_CHECKBOX, 289, 502, 115, 20, kTab, u"Подчёркнутый", nullptr},
    {11187, CK_CHECKBOX, 406, 502, 105, 20, kTab, u"Зачёркнутый", nullptr},
    {11188, CK_CHECKBOX, 513, 502, 110, 20, kTab, u"ПРОПИСНЫЕ", nullptr},
    {11189, CK_COMBO, 135, 530, 180, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11190, CK_COMBO, 330, 530, 180, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},

    // The raster page: its frame lies right of the dialog, the page takes what it holds.
    {11193, CK_GROUPBOX, 700, 200, 620, 362, 0, u"Растровые слои", nullptr},
    {11203, CK_CUSTOM, 710, 212, 600, 168, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 710, 390, 90, 20, 0, u"Каналы", nullptr},
    {11077, CK_COMBO, 805, 388, 160, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11196, CK_BUTTON, 1190, 387, 120, 24, kTab, u"Сбросить", nullptr},
    {0xFFFF, CK_STATIC, 710, 420, 90, 20, 0, u"Яркость", nullptr},
    {11200, CK_CUSTOM, 805, 418, 505, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 710, 448, 90, 20, 0, u"Контраст", nullptr},
    {11198, CK_CUSTOM, 805, 446, 505, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 710, 476, 90, 20, 0, u"Непрозрачн.", nullptr},
    {11197, CK_CUSTOM, 805, 474, 505, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 710, 506, 90, 20, 0, u"Прозрачный", nullptr},
    {11078, CK_COMBO, 805, 504, 190, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {11206, CK_CUSTOM, 1000, 504, 40, 22, kTab, nullptr, nullptr},
    {11207, CK_BUTTON, 1045, 503, 100, 24, kTab, u"Пипетка", nullptr},
    {11238, CK_STATIC, 1150, 506, 160, 20, 0, nullptr, nullptr},
    {11210, CK_CHECKBOX, 710, 534, 330, 20, kTab, u"Загружать файл в кэш при открытии", nullptr},
    {11208, CK_BUTTON, 1150, 532, 160, 24, kTab, u"В кэш сейчас", nullptr},
    // The thematic page: its frame lies right of the dialog and clear of the raster
    // page's, the page takes what it holds.
    {11194, CK_GROUPBOX, 1400, 200, 620, 362, 0, u"Тематические элементы", nullptr},
    {0xFFFF, CK_STATIC, 1410, 212, 80, 20, 0, u"Выражение", nullptr},
    {11089, CK_EDIT, 1495, 210, 480, 22, kTab, nullptr, nullptr},
    {11195, CK_CUSTOM, 1410, 242, 600, 278, kTab, nullptr, nullptr},
    {11199, CK_BUTTON, 1410, 528, 110, 26, kTab, u"Добавить...", nullptr},
    {11205, CK_BUTTON, 1526, 528, 110, 26, kTab, u"Изменить...", nullptr},
    {11201, CK_BUTTON, 1642, 528, 100, 26, kTab, u"Удалить", nullptr},
    {11202, CK_BUTTON, 1748, 528, 80, 26, kTab, u"Вверх", nullptr},
    {11204, CK_BUTTON, 1834, 528, 80, 26, kTab, u"Вниз", nullptr},

    {1, CK_BUTTON, 450, 580, 90, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 550, 580, 90, 26, kTab, u"Отмена", nullptr},
};

// One class of a thematic layer (10164).
const DialogItem kElementItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 95, 20, 0, u"Условие", nullptr},
    {11196, CK_COMBO, 110, 10, 340, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 40, 95, 20, 0, u"Сравнивать", nullptr},
    {11200, CK_COMBO, 110, 38, 200, 200, kTab | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 68, 95, 20, 0, u"Значение 1", nullptr},
    {11197, CK_EDIT, 110, 66, 200, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 96, 95, 20, 0, u"Значение 2", nullptr},
    {11198, CK_EDIT, 110, 94, 200, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 124, 95, 20, 0, u"Примечание", nullptr},
    {11199, CK_EDIT, 110, 122, 340, 22, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 166, 95, 20, 0, u"Стиль", nullptr},
    {11203, CK_CUSTOM, 110, 152, 150, 48, 0, nullptr, nullptr},
    {1, CK_BUTTON, 260, 214, 90, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 360, 214, 90, 26, kTab, u"Отмена", nullptr},
};

// The colour pick cursor of the raster page (10233), hot spot at the tip.
const unsigned char kPickCursor[] = {
    0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A, 0x00, 0x00, 0x00, 0x0D, 0x49, 0x48, 0x44, 0x52,
    0x00, 0x00, 0x00, 0x20, 0x00, 0x00, 0x00, 0x20, 0x08, 0x06, 0x00, 0x00, 0x00, 0x73, 0x7A, 0x7A,
    0xF4, 0x00, 0x00, 0x00, 0x48, 0x49, 0x44, 0x41, 0x54, 0x78, 0xDA, 0xED, 0xD5, 0x31, 0x0A, 0x00,
    0x30, 0x08, 0x43, 0xD1, 0xDC, 0xFF, 0xD2, 0xE9, 0xD0, 0xDD, 0x41, 0x28, 0x29, 0xFA, 0x03, 0x99,
    0x7D, 0x20, 0xA8, 0x74, 0x63, 0x85, 0xE3, 0x34, 0xC2, 0x20, 0x40, 0x80, 0x00, 0x01, 0x02, 0x04,
    0x08, 0x10, 0x0F, 0x11, 0x4E, 0x20, 0xAA, 0xCE, 0x46, 0x38, 0x8D, 0xD8, 0x0D, 0x70, 0xA3, 0xAC,
    0x60, 0x1E, 0x40, 0x3F, 0x1C, 0x23, 0xA5, 0x87, 0xC7, 0x7E, 0x41, 0x2B, 0x07, 0xF4, 0x0E, 0xAA,
    0x56, 0x36, 0x36, 0x14, 0x28, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4E, 0x44, 0xAE, 0x42, 0x60,
    0x82,
};

// The 1, 1 after the 32 by 32 size is the hot spot, so a redrawn cursor whose tip moves needs new
// values here. The sizeof gives the byte count because kPickCursor is an array of unsigned char
// visible at this point; applied to a pointer it would give the pointer's size instead.
const ImageEntry kImages[] = {
    {RK_CURSOR, 10233, 32, 32, 1, 1, kPickCursor, uint32_t(sizeof kPickCursor)},
};

// The main dialog is 650 wide, so the frames at 700 and 1400 start outside it; widening it past
// 700 would bring the raster controls into view beside the vector page. Control ids are unique
// only within one dialog: 11196 is the reset button in 10160 but the condition combo in 10164, and
// 11197 to 11200 and 11203 are shared in the same way. Code that handles a control must know which
// dialog it is in. The std::size calls keep the row counts right when items are added or removed.
const DialogTemplate kDialogs[] = {
    {10160, u"Свойства слоёв", 650, 620, 0, kItems, uint32_t(std::size(kItems))},
    {10164, u"Тематический элемент", 460, 250, 0, kElementItems, uint32_t(std::size(kElementItems))},
};

// A bar separates the choices packed into one string, so a choice is known by its position: in
// 10231 position 0 is "Нет" and position 2 is "Не светлее цвета". Reordering or inserting a choice
// changes what a stored or compared index means, and a bar inside a text would split it. 10190
// alternates captions with numbers, five pairs in all, so a caption added without its number
// shifts the pairs after it. In 10192 the last two choices differ at the lower bound: with values
// 10 and 20, the last one leaves out 10 and takes in 20. 10232 pads to six hex digits, so 255
// prints as 0000FF.
const StringEntry kStrings[] = {
    {10109, u"Влево|По центру|Вправо"},
    {10110, u"Вверх|По середине|Вниз"},
    {10184, u"Векторные|Растровые|Тематические"},
    {10185, u"Не подписывать|Подписывать объекты"},
    {10186, u"мм на экране|м на местности"},
    {10187, u"мм на экране|м на местности"},
    {10190, u"Условие|150|Сравнение|90|Стиль|120|Маркер|110|Вид маркера|100"},
    {10191, u"Как числа|Как строки"},
    {10192, u"Не применять|Равно значению 1|От значения 1 до значения 2|Больше значения 1 до значения 2 включительно"},
    {10193, u"Остальные объекты|Остальные объекты (не используется)"},
    {10194, u"Показывать|Не показывать"},
    {10230, u"Все каналы|Красный|Зелёный|Синий"},
    {10231, u"Нет|Цвет|Не светлее цвета|Светлее цвета"},
    {10232, u"Цвет: %06X"},
};

}  // namespace

// The arrays above are local to this file, so this registration is what hands them to the rest of
// the program. The item lists and the cursor bytes are not named here because kDialogs and kImages
// already point to them. All of them have static storage, so those pointers stay valid for the
// whole run. Designated names must follow the order in which the fields are declared, so a new
// table kind has to go in at its proper place.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .images = kImages);
