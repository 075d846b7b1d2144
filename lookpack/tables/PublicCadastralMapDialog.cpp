// The public cadastral map dialog (10206).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Of the size values just the pixel width, 11671, can be typed; the other four are static texts
// for code to fill. Their ids cross over: 11673 is the height in pixels and 11672 the width in
// metres. ES_NUMBER_ blocks typed non-digits, but in Windows not pasted ones, and the field can be
// empty. WS_GROUP_ on 11669 and 11675 keeps the area and the result as separate choices. The path
// in 11677 is read-only.
const DialogItem kItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 120, 20, 0, u"Слой карты:", nullptr},
    {11679, CK_COMBO, 130, 10, 280, 24, WS_TABSTOP_ | CBS_DROPDOWNLIST_, u"", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 42, 400, 70, 0, u"Область", nullptr},
    {11669, CK_RADIO, 20, 62, 380, 20, WS_TABSTOP_ | WS_GROUP_, u"Видимая часть карты", nullptr},
    {11670, CK_RADIO, 20, 84, 380, 20, 0, u"Выделенные объекты", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 120, 400, 120, 0, u"Размер изображения", nullptr},
    {0xFFFF, CK_STATIC, 20, 142, 110, 20, 0, u"Ширина, пикс.:", nullptr},
    {11671, CK_EDIT, 130, 140, 80, 22, WS_TABSTOP_ | WS_BORDER_ | ES_NUMBER_, u"", nullptr},
    {0xFFFF, CK_STATIC, 220, 142, 100, 20, 0, u"Высота, пикс.:", nullptr},
    {11673, CK_STATIC, 320, 142, 80, 20, 0, u"", nullptr},
    {0xFFFF, CK_STATIC, 20, 170, 110, 20, 0, u"Ширина, м:", nullptr},
    {11672, CK_STATIC, 130, 170, 80, 20, 0, u"", nullptr},
    {0xFFFF, CK_STATIC, 220, 170, 100, 20, 0, u"Высота, м:", nullptr},
    {11674, CK_STATIC, 320, 170, 80, 20, 0, u"", nullptr},
    {0xFFFF, CK_STATIC, 20, 198, 110, 20, 0, u"Метров в пикселе:", nullptr},
    {11601, CK_STATIC, 130, 198, 80, 20, 0, u"", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 248, 400, 100, 0, u"Результат", nullptr},
    {11675, CK_RADIO, 20, 268, 380, 20, WS_TABSTOP_ | WS_GROUP_, u"Временный слой", nullptr},
    {11676, CK_RADIO, 20, 290, 380, 20, 0, u"Постоянный слой", nullptr},
    {11677, CK_EDIT, 20, 314, 290, 22, ES_READONLY_, u"", nullptr},
    {11678, CK_BUTTON, 316, 313, 84, 24, WS_TABSTOP_, u"Обзор...", nullptr},
    {11680, CK_STATIC, 10, 362, 200, 20, 0, u"Публичная кадастровая карта", nullptr},
    {1, CK_BUTTON, 226, 356, 90, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 320, 356, 90, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The item count comes from the array itself, so a new row needs no second edit here. The size
// does need one if a row goes below 382, where the buttons end.
const DialogTemplate kDialogs[] = {
    {10206, u"Публичная кадастровая карта", 420, 392, 0, kItems, uint32_t(std::size(kItems))},
};

}  // namespace

LOOKPACK_REGISTER(.dialogs = kDialogs);
