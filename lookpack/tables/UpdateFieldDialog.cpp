// The field update dialog (10183) and its messages.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

constexpr uint32_t kTab = WS_TABSTOP_;
// Radios 11620, 11621 and 11622 form one group: WS_GROUP_ stands on the first alone, so a new
// control placed between them must not carry it. The read-only edits 11424 and 11426 have no tab
// stop, and Tab goes to the buttons beside them. Captions with id 0xFFFF cannot be told apart by
// id, whereas the key captions 11612 and 11615 have ids of their own and so can be given other
// text.
const DialogItem kUpdateFieldItems[] = {
    {0xFFFF, CK_STATIC, 8, 10, 120, 18, 0, u"Слой:", nullptr},
    {11424, CK_EDIT, 130, 8, 300, 24, WS_BORDER_ | ES_READONLY_, nullptr, nullptr},
    {11425, CK_BUTTON, 436, 8, 96, 24, kTab, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 8, 42, 120, 18, 0, u"Поле:", nullptr},
    {11423, CK_COMBO, 130, 40, 402, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11427, CK_CHECKBOX, 8, 72, 400, 22, kTab, u"Только выбранные объекты", nullptr},
    {11620, CK_RADIO, 8, 104, 200, 22, WS_GROUP_ | kTab, u"Значение", nullptr},
    {11601, CK_EDIT, 24, 128, 508, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {11621, CK_RADIO, 8, 160, 200, 22, 0, u"Выражение", nullptr},
    {11422, CK_EDIT, 24, 184, 480, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {11622, CK_RADIO, 8, 216, 200, 22, 0, u"Соединение", nullptr},
    {0xFFFF, CK_STATIC, 24, 244, 104, 18, 0, u"Источник:", nullptr},
    {11426, CK_EDIT, 130, 242, 300, 24, WS_BORDER_ | ES_READONLY_, nullptr, nullptr},
    {11428, CK_BUTTON, 436, 242, 96, 24, kTab, u"Выбрать...", nullptr},
    {11612, CK_STATIC, 24, 274, 250, 18, 0, u"Ключ в слое ", nullptr},
    {11611, CK_COMBO, 24, 294, 250, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11615, CK_STATIC, 282, 274, 250, 18, 0, u"Ключ в слое ", nullptr},
    {11613, CK_COMBO, 282, 294, 250, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 282, 326, 250, 18, 0, u"Значение из поля:", nullptr},
    {11429, CK_COMBO, 282, 346, 250, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {1, CK_BUTTON, 370, 384, 80, 28, BS_DEFPUSHBUTTON_ | kTab, u"OK", nullptr},
    {2, CK_BUTTON, 456, 384, 76, 28, kTab, u"Отмена", nullptr},
};

// The lowest row ends at 384 + 28 = 412 and the right edge at 456 + 76 = 532, which leaves a
// margin of 8 inside 540 by 420. Growing the item list downwards needs a larger height here.
const DialogTemplate kDialogs[] = {
    {10183, u"Обновить поле", 540, 420, 0, kUpdateFieldItems, uint32_t(std::size(kUpdateFieldItems))},
};

const StringEntry kStrings[] = {
    {40205, u"Не выбран слой для обновления"},
    {40206, u"Не выбрано поле для обновления"},
    {40207, u"Обновление поля"},
    {40208, u"Не задано выражение"},
    {40250, u"Поле доступно только для чтения"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
