// The raster referencing window (10179) and its texts.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

constexpr uint32_t kTab = WS_TABSTOP_;
// The default button is 11300, not the usual id 1, so Enter arrives as command 11300 and code that
// waits for id 1 would not see it. Cancel keeps the standard id 2, which Windows also sends for
// Escape.
const DialogItem kReferencingItems[] = {
    {0xFFFF, CK_STATIC, 8, 10, 130, 18, 0, u"Непрозрачность растра:", nullptr},
    {11197, CK_CUSTOM, 140, 8, 200, 22, kTab, nullptr, nullptr},
    {11297, CK_CHECKBOX, 8, 38, 332, 22, kTab, u"Скрыть общий контур", nullptr},
    {11298, CK_CHECKBOX, 8, 62, 332, 22, kTab, u"Показать результат привязки", nullptr},
    {11111, CK_BUTTON, 8, 92, 332, 28, kTab, u"Нарисовать вектор привязки", nullptr},
    {11299, CK_BUTTON, 8, 128, 332, 28, kTab, u"Создать файл привязки и таблицу MapInfo", nullptr},
    {11300, CK_BUTTON, 8, 164, 236, 28, BS_DEFPUSHBUTTON_ | kTab, u"Завершить привязку", nullptr},
    {2, CK_BUTTON, 250, 164, 90, 28, kTab, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10179, u"Привязка растра", 348, 200, 0, kReferencingItems, uint32_t(std::size(kReferencingItems))},
};

// 10256 pairs a description with its patterns, and the closing "||" ends the list, as MFC file
// dialogs expect. A new extension belongs in both halves: the description is only shown, the
// pattern does the filtering.
const StringEntry kStrings[] = {
    {10256, u"Растровые файлы (*.tif, *.bmp, *.ecw, *.gmp)|*.tif;*.tiff;*.bmp;*.ecw;*.gmp|Все файлы (*.*)|*.*||"},
    {10257, u"Нет активного окна карты. Создать новую карту для привязки растра?"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
