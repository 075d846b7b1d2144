// Layouts: the frame binding (10153), the image export (10154) and the page size (10155)
// dialogs and their strings.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// WS_GROUP_ on 11125 opens the radio group, and 11126 belongs to it because it does not carry the
// style; choosing one clears the other. Putting WS_GROUP_ on 11126 would let both be chosen at
// once. The controls that depend on a bound window are indented to x 30 beneath 11126.
const DialogItem kEditFrameItems[] = {
    {11125, CK_RADIO, 10, 10, 200, 20, WS_GROUP_ | WS_TABSTOP_, u"Без привязки", nullptr},
    {11126, CK_RADIO, 10, 34, 200, 20, 0, u"Привязать к окну:", nullptr},
    {11127, CK_COMBO, 30, 58, 290, 200, CBS_DROPDOWNLIST_ | WS_TABSTOP_, nullptr, nullptr},
    {11131, CK_CHECKBOX, 30, 92, 200, 20, WS_TABSTOP_, u"Фиксированный вид", nullptr},
    {11112, CK_BUTTON, 235, 90, 85, 24, WS_TABSTOP_, u"Текущий", nullptr},
    {0xFFFF, CK_STATIC, 30, 122, 80, 20, 0, u"Начало 1:", nullptr},
    {11133, CK_EDIT, 115, 120, 205, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 30, 150, 80, 20, 0, u"Начало 2:", nullptr},
    {11134, CK_EDIT, 115, 148, 205, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 30, 182, 80, 20, 0, u"Масштаб 1:", nullptr},
    {11128, CK_EDIT, 115, 180, 115, 22, WS_TABSTOP_, nullptr, nullptr},
    {11111, CK_BUTTON, 235, 179, 85, 24, WS_TABSTOP_, u"Вписать", nullptr},
    {0xFFFF, CK_STATIC, 30, 210, 80, 20, 0, u"Поворот:", nullptr},
    {11129, CK_EDIT, 115, 208, 115, 22, WS_TABSTOP_, nullptr, nullptr},
    {11130, CK_CHECKBOX, 30, 238, 290, 20, WS_TABSTOP_, u"Применять масштаб к окну", nullptr},
    {11132, CK_STATIC, 335, 10, 255, 250, WS_BORDER_, nullptr, nullptr},
    {1, CK_BUTTON, 410, 272, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 505, 272, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The sheet size in millimetres is read-only and not a tab stop; the pixel size and resolution are
// what the user types. ES_NUMBER_ keeps typed input to digits but still admits an empty field, 0
// or 40000, so the limits given in 11136 need a check of their own. At 300 dpi the 32767 limit is
// reached at about 2774 mm. The slider 11537 shows no figure itself; the empty static 11538 to its
// right leaves room for one.
const DialogItem kExportLayoutItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 160, 20, 0, u"Ширина листа, мм:", nullptr},
    {11128, CK_EDIT, 175, 10, 100, 22, ES_READONLY_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 40, 160, 20, 0, u"Высота листа, мм:", nullptr},
    {11129, CK_EDIT, 175, 38, 100, 22, ES_READONLY_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 290, 12, 150, 20, 0, u"Ширина, точек:", nullptr},
    {11130, CK_EDIT, 445, 10, 100, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 290, 40, 150, 20, 0, u"Высота, точек:", nullptr},
    {11131, CK_EDIT, 445, 38, 100, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 290, 68, 150, 20, 0, u"Разрешение, dpi:", nullptr},
    {11132, CK_EDIT, 445, 66, 100, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 102, 160, 20, 0, u"Формат:", nullptr},
    {11133, CK_COMBO, 175, 100, 100, 200, CBS_DROPDOWNLIST_ | WS_TABSTOP_, nullptr, nullptr},
    {11134, CK_COMBO, 290, 100, 255, 200, CBS_DROPDOWNLIST_ | WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 134, 160, 20, 0, u"Качество:", nullptr},
    {11537, CK_SLIDER, 175, 132, 300, 24, WS_TABSTOP_, nullptr, nullptr},
    {11538, CK_STATIC, 485, 134, 60, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 168, 160, 20, 0, u"Файл:", nullptr},
    {11135, CK_EDIT, 175, 166, 280, 22, WS_TABSTOP_, nullptr, nullptr},
    {11111, CK_BUTTON, 460, 165, 85, 24, WS_TABSTOP_, u"Обзор...", nullptr},
    {0xFFFF, CK_STATIC, 10, 200, 160, 20, 0, u"Привязка:", nullptr},
    {11137, CK_COMBO, 175, 198, 370, 200, CBS_DROPDOWNLIST_ | WS_TABSTOP_, nullptr, nullptr},
    {11136, CK_STATIC, 10, 232, 380, 36, 0, u"Размеры рисунка должны быть от 1 до 32767 точек, разрешение не равно 0", nullptr},
    {1, CK_BUTTON, 365, 276, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 460, 276, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// Unlike the export dialog, 11128 and 11129 are editable here and lack ES_NUMBER_, so fractions of
// a millimetre can be typed, and so can text that is not a number. 11137 and 11026 to 11028 are
// bordered statics with no caption, so what they show has to come from code outside the template.
// They carry WS_TABSTOP_, which the plain labels do not.
const DialogItem kLayoutSizeItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 150, 20, 0, u"Ширина, мм:", nullptr},
    {11128, CK_EDIT, 165, 10, 100, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 40, 150, 20, 0, u"Высота, мм:", nullptr},
    {11129, CK_EDIT, 165, 38, 100, 22, WS_TABSTOP_, nullptr, nullptr},
    {11576, CK_CHECKBOX, 10, 68, 300, 20, WS_TABSTOP_, u"Размер бумаги принтера", nullptr},
    {0xFFFF, CK_STATIC, 10, 100, 150, 20, 0, u"Фон окна:", nullptr},
    {11137, CK_STATIC, 165, 98, 100, 22, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 128, 150, 20, 0, u"Фон отчета:", nullptr},
    {11026, CK_STATIC, 165, 126, 100, 22, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 156, 150, 20, 0, u"Поля:", nullptr},
    {11027, CK_STATIC, 165, 154, 100, 22, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 184, 150, 20, 0, u"Границы страниц:", nullptr},
    {11028, CK_STATIC, 165, 182, 100, 22, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11318, CK_CHECKBOX, 10, 212, 300, 20, WS_TABSTOP_, u"Координаты углов", nullptr},
    {1, CK_BUTTON, 120, 244, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 215, 244, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// Each size leaves 10 units below and to the right of the button row: in 10154 the buttons end at
// 545 and 302 in a dialog of 555 by 312. Moving that row means changing the size here too. The
// three dialogs reuse ids for different controls: 11132 is the bordered static in 10153 and the
// resolution field in 10154.
const DialogTemplate kDialogs[] = {
    {10153, u"Свойства рамки", 600, 308, 0, kEditFrameItems, uint32_t(std::size(kEditFrameItems))},
    {10154, u"Экспорт отчета в рисунок", 555, 312, 0, kExportLayoutItems, uint32_t(std::size(kExportLayoutItems))},
    {10155, u"Размер отчета", 310, 280, 0, kLayoutSizeItems, uint32_t(std::size(kLayoutSizeItems))},
};

// 10173 and 10174 are choice lists split at the bar, so JPEG is position 1 in both. The others
// with a percent sign are formats: 10176 takes an int, while 10177 and 10292 take a string. A
// translation must keep these conversions, or the arguments passed will no longer match.
const StringEntry kStrings[] = {
    {10173, u"BMP|JPEG"},
    {10174, u"Без сжатия|Сжатие JPEG"},
    {10175, u"Экспорт отчета"},
    {10176, u"Полос готово: %i"},
    {10177, u"Не удается создать файл %s"},
    {10274, u"Порядок объектов"},
    {10292, u"Не удается запустить кодировщик JPEG: %s"},
};

}  // namespace

// Fields not named here, such as .menus and .images, keep their default values, so a file lists
// just the kinds of table it has.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
