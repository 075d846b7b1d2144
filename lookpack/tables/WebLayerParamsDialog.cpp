// The pyramid raster parameters dialog (11399).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Radios 11652 and 11653 are one group, opened by WS_GROUP_ on the first. The height of 200 on the
// combo boxes is, as in Win32 templates, that of the opened list, which is why it runs past the
// rows below. Each spin control touches the right edge of its number field: 11611 ends at 120 + 60
// = 180, where 11654 starts, and 11612 ends at 320 + 52 = 372, where 11656 starts. Move such a
// pair together.
const DialogItem kItems[] = {
    {0xFFFF, CK_GROUPBOX, 10, 6, 380, 110, 0, u"Исходные данные", nullptr},
    {11652, CK_RADIO, 20, 26, 160, 20, WS_GROUP_ | WS_TABSTOP_, u"Сохраненное окно:", nullptr},
    {11605, CK_EDIT, 20, 48, 300, 22, WS_TABSTOP_, nullptr, nullptr},
    {11630, CK_BUTTON, 326, 48, 56, 22, WS_TABSTOP_, u"...", nullptr},
    {11653, CK_RADIO, 20, 76, 160, 20, 0, u"Открытое окно:", nullptr},
    {11636, CK_COMBO, 180, 76, 202, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 126, 110, 20, 0, u"Имя слоя:", nullptr},
    {11659, CK_EDIT, 120, 124, 270, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 152, 110, 20, 0, u"Описание:", nullptr},
    {11606, CK_EDIT, 120, 150, 270, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 178, 110, 20, 0, u"Результат:", nullptr},
    {11657, CK_EDIT, 120, 176, 210, 22, WS_TABSTOP_, nullptr, nullptr},
    {11658, CK_BUTTON, 334, 176, 56, 22, WS_TABSTOP_, u"...", nullptr},
    {0xFFFF, CK_STATIC, 10, 204, 110, 20, 0, u"Значок:", nullptr},
    {11607, CK_EDIT, 120, 202, 210, 22, WS_TABSTOP_, nullptr, nullptr},
    {11631, CK_BUTTON, 334, 202, 56, 22, WS_TABSTOP_, u"...", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 232, 380, 84, 0, u"Область", nullptr},
    {0xFFFF, CK_STATIC, 20, 252, 30, 20, 0, u"X:", nullptr},
    {11608, CK_EDIT, 50, 250, 140, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 252, 30, 20, 0, u"Y:", nullptr},
    {11609, CK_EDIT, 230, 250, 150, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 20, 282, 110, 20, 0, u"Размер:", nullptr},
    {11610, CK_EDIT, 130, 280, 140, 22, WS_TABSTOP_, nullptr, nullptr},
    {11633, CK_BUTTON, 280, 280, 100, 24, WS_TABSTOP_, u"По слоям", nullptr},
    {0xFFFF, CK_STATIC, 10, 326, 110, 20, 0, u"Уровней:", nullptr},
    {11611, CK_EDIT, 120, 324, 60, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {11654, CK_SPIN, 180, 324, 18, 22, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 210, 326, 70, 20, 0, u"Тайлы:", nullptr},
    {11662, CK_COMBO, 280, 324, 110, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 352, 110, 20, 0, u"Размер тайла:", nullptr},
    {11637, CK_COMBO, 120, 350, 110, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 240, 352, 90, 20, 0, u"Качество:", nullptr},
    {11612, CK_EDIT, 320, 350, 52, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {11656, CK_SPIN, 372, 350, 18, 22, 0, nullptr, nullptr},
    {11655, CK_CHECKBOX, 10, 378, 380, 20, WS_TABSTOP_, u"Прозрачность", nullptr},
    {0xFFFF, CK_STATIC, 10, 404, 110, 20, 0, u"Буфер:", nullptr},
    {11638, CK_COMBO, 120, 402, 270, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 430, 110, 20, 0, u"Отрисовка:", nullptr},
    {11639, CK_COMBO, 120, 428, 270, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, nullptr, nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 458, 380, 110, 0, u"Начальный вид", nullptr},
    {0xFFFF, CK_STATIC, 20, 478, 30, 20, 0, u"X:", nullptr},
    {11613, CK_EDIT, 50, 476, 140, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 478, 30, 20, 0, u"Y:", nullptr},
    {11614, CK_EDIT, 230, 476, 150, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 20, 506, 80, 20, 0, u"Масштаб:", nullptr},
    {11617, CK_EDIT, 100, 504, 90, 22, WS_TABSTOP_, nullptr, nullptr},
    {11632, CK_BUTTON, 200, 504, 180, 24, WS_TABSTOP_, u"Текущий вид", nullptr},
    {0xFFFF, CK_STATIC, 20, 536, 50, 20, 0, u"Мин.:", nullptr},
    {11615, CK_EDIT, 70, 534, 120, 22, WS_TABSTOP_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 200, 536, 50, 20, 0, u"Макс.:", nullptr},
    {11616, CK_EDIT, 250, 534, 130, 22, WS_TABSTOP_, nullptr, nullptr},
    {11660, CK_STATIC, 400, 10, 380, 20, 0, nullptr, nullptr},
    {11663, CK_STATIC, 400, 34, 380, 500, WS_BORDER_, nullptr, nullptr},
    {11618, CK_STATIC, 400, 540, 380, 20, 0, nullptr, nullptr},
    {11664, CK_BUTTON, 10, 580, 110, 26, WS_TABSTOP_, u"Сохранить...", nullptr},
    {11665, CK_BUTTON, 126, 580, 110, 26, WS_TABSTOP_, u"Загрузить...", nullptr},
    {1, CK_BUTTON, 600, 580, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 695, 580, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The window has two columns: input from x 10 to 390, and the bordered pane 11663 with a text line
// above and below it from 400 to 780. The button row ends at 580 + 26 = 606, so a margin of 10
// remains on the right and at the bottom. Item ids are unique only within a dialog: 11611 is a
// number field here but a combo box in dialog 10183, so an id must be looked up through its own
// window.
const DialogTemplate kDialogs[] = {
    {11399, u"Создание пирамидального растра", 790, 616, 0, kItems, uint32_t(std::size(kItems))},
};

}  // namespace

// Only dialogs are registered here; the tables not named keep their defaults. Where several are
// named, C++ wants the designators in the order in which the fields are declared.
LOOKPACK_REGISTER(.dialogs = kDialogs);
