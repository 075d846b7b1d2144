// The errors panel (10174): a child dialog inside the main window's errors bar.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Supplies the controls of a panel that is embedded in another window, hence the child and visible
// bits in its template and no OK or Cancel button.
constexpr uint32_t kChildVisible = 0x40000000u | WS_VISIBLE_;

// The text of 11289 is a format: with 3 messages it reads "Сообщений: 3".
const DialogItem kErrorPanelItems[] = {
    {11287, CK_EDIT, 5, 5, 500, 160, ES_MULTILINE_ | ES_READONLY_ | WS_VSCROLL_ | WS_TABSTOP_, nullptr, nullptr},
    {11290, CK_BUTTON, 510, 5, 85, 25, WS_TABSTOP_, u"Очистить", nullptr},
    {11289, CK_STATIC, 510, 40, 85, 40, 0, u"Сообщений: %i", nullptr},
    {11288, CK_CHECKBOX, 5, 172, 400, 22, WS_TABSTOP_, u"Показывать панель при появлении ошибки", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10174, u"Ошибки", 600, 200, kChildVisible, kErrorPanelItems, uint32_t(std::size(kErrorPanelItems))},
};

}  // namespace

LOOKPACK_REGISTER(.dialogs = kDialogs);
