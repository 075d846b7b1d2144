// The 16-bit colour window dialog (10198).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// WS_GROUP_ on 11571 ties the three radio buttons into one choice. The limits 11575 and 11576 take
// digits only, which also rules out a minus sign, whereas 11574 has no ES_NUMBER_ because a
// coefficient can need a decimal separator. Its id comes before those of the limits although its
// row comes after them, so ids are no guide to position here.
const DialogItem kRescaleItems[] = {
    {0xFFFF, CK_STATIC, 10, 10, 80, 20, 0, u"Файл:", nullptr},
    {11569, CK_STATIC, 90, 10, 420, 20, 0, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 10, 36, 160, 20, 0, u"Размер файла, МБ:", nullptr},
    {11570, CK_EDIT, 175, 34, 100, 22, ES_READONLY_, nullptr, nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 64, 500, 150, 0, u"Преобразование 16 бит в 8 бит", nullptr},
    {11571, CK_RADIO, 20, 86, 300, 20, WS_GROUP_ | WS_TABSTOP_, u"Весь диапазон", nullptr},
    {11572, CK_RADIO, 20, 112, 300, 20, 0, u"По статистике изображения", nullptr},
    {11573, CK_RADIO, 20, 138, 300, 20, 0, u"Минимум и максимум", nullptr},
    {0xFFFF, CK_STATIC, 40, 164, 70, 20, 0, u"Минимум:", nullptr},
    {11575, CK_EDIT, 110, 162, 90, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 215, 164, 80, 20, 0, u"Максимум:", nullptr},
    {11576, CK_EDIT, 295, 162, 90, 22, WS_TABSTOP_ | ES_NUMBER_, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 40, 188, 200, 20, 0, u"Коэффициент отклонения:", nullptr},
    {11574, CK_EDIT, 245, 186, 90, 22, WS_TABSTOP_, nullptr, nullptr},
    {1, CK_BUTTON, 330, 224, 85, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 425, 224, 85, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The group box ends at 64 + 150 = 214 and the buttons at 224 + 26 = 250, which leaves 10 of the
// 260. A further row in the group means moving the buttons and raising this height.
const DialogTemplate kDialogs[] = {
    {10198, u"Растр 16 бит на канал", 520, 260, 0, kRescaleItems, uint32_t(std::size(kRescaleItems))},
};

}  // namespace

LOOKPACK_REGISTER(.dialogs = kDialogs);
