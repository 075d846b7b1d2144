// The coordinate-system chooser (10150) and the strings of the coordinate systems.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

constexpr uint32_t kTab = WS_TABSTOP_;

// Ids are unique only within one dialog: 11111 is the seconds button here and other controls
// elsewhere. The labels 11605 to 11609 have ids of their own, so code can address them, while
// 0xFFFF marks a label that is not looked up. The combo boxes are 200 high although the next row
// starts 34 lower, because in Windows that height includes the dropped list.
const DialogItem kChooserItems[] = {
    {11112, CK_TREE, 10, 10, 300, 420, WS_BORDER_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 325, 14, 110, 20, 0, u"Название:", nullptr},
    {11113, CK_EDIT, 440, 10, 260, 24, kTab, nullptr, nullptr},
    {11605, CK_STATIC, 325, 48, 110, 20, 0, u"Система:", nullptr},
    {11114, CK_COMBO, 440, 44, 260, 200, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11606, CK_STATIC, 325, 82, 110, 20, 0, u"Эллипсоид:", nullptr},
    {11115, CK_COMBO, 440, 78, 260, 200, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11607, CK_STATIC, 325, 116, 110, 20, 0, u"Осевой меридиан:", nullptr},
    {11117, CK_EDIT, 440, 112, 260, 24, kTab, nullptr, nullptr},
    {11109, CK_BUTTON, 440, 142, 40, 24, kTab, u"°", nullptr},
    {11110, CK_BUTTON, 485, 142, 40, 24, kTab, u"'", nullptr},
    {11111, CK_BUTTON, 530, 142, 40, 24, kTab, u"\"", nullptr},
    {11118, CK_BUTTON, 580, 142, 120, 24, kTab, u"Преобразовать", nullptr},
    {11608, CK_STATIC, 325, 180, 110, 20, 0, u"Ложный север:", nullptr},
    {11119, CK_EDIT, 440, 176, 260, 24, kTab, nullptr, nullptr},
    {11609, CK_STATIC, 325, 214, 110, 20, 0, u"Ложный восток:", nullptr},
    {11120, CK_EDIT, 440, 210, 260, 24, kTab, nullptr, nullptr},
    {11107, CK_BUTTON, 325, 260, 185, 26, kTab, u"Сохранить в свои", nullptr},
    {11116, CK_BUTTON, 515, 260, 185, 26, kTab, u"Удалить из своих", nullptr},
    {1, CK_BUTTON, 520, 404, 85, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 615, 404, 85, 26, kTab, u"Отмена", nullptr},
};

// Both columns end on the same line, the tree at 10 + 420 and the buttons at 404 + 26, which is
// 430 and leaves 10 of the 440.
const DialogTemplate kDialogs[] = {
    {10150, u"Система координат", 710, 440, 0, kChooserItems, uint32_t(std::size(kChooserItems))},
};

// In the lists split by "|", a name is known only by its position: in 10153, WGS-84 is entry 2
// counting from 0. A name inserted in the middle shifts those after it, so code that works by
// index must change with it. 10171 repeats the first name of 10152, and rewording one leaves the
// other as it was.
const StringEntry kStrings[] = {
    // The kind list and the ellipsoid list.
    {10152, u"Без проекции|Географическая|Гаусса-Крюгера|Поперечная Меркатора (UTM)|Сферическая Меркатора"},
    {10153, u"Не задан|Красовского|WGS-84"},
    // Branches of the tree.
    {10159, u"Стандартные системы координат"},
    {10160, u"Системы координат открытых слоёв"},
    {10161, u"Пользовательские системы координат"},
    {10162, u"Дайте системе координат собственное название."},
    {10163, u"Пользовательская система координат с таким названием уже есть. Заменить её?"},
    {10164, u"Удалить выбранную пользовательскую систему координат?"},
    // The name of a new coordinate system.
    {10171, u"Без проекции"},
};

}  // namespace

// With .menus left out, that member keeps its default.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
