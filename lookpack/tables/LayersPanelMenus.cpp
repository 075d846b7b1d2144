// The layers panel's context menu: frame rows (sub-menu 0) and layer rows (sub-menu 1).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Defines one menu resource with two popups, each opened by a row of depth 0 and filled by the
// rows of depth 1 after it. The popups are picked by position, so a new one belongs at the end.
// Several commands, such as 40049 and 40047, occur in both, so looking up an item by id across the
// whole menu can hit the wrong popup; search within the one in use.
const MenuItem kLayersMenu[] = {
    {0, u"Окно", MF_POPUP_, 0},
    {40043, u"Активировать окно", 0, 1},
    {40305, u"Выделить все слои", 0, 1},
    {40049, u"Новая группа...", 0, 1},
    {40058, u"Переименовать окно...", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40047, u"Свернуть", 0, 1},
    {40048, u"Развернуть", 0, 1},
    {40302, u"Снять выделение", 0, 1},
    {40282, u"Крупные значки стилей", 0, 1},
    {0, u"Слой", MF_POPUP_, 0},
    {40149, u"Свойства...", 0, 1},
    {40056, u"Переименовать...", 0, 1},
    {40049, u"Новая группа...", 0, 1},
    {40335, u"Сортировать по имени", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40322, u"Выделить все объекты", 0, 1},
    {40323, u"Открыть таблицу атрибутов", 0, 1},
    {40327, u"Показывать стили", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40062, u"Убрать с карты", 0, 1},
    {40309, u"Закрыть слои", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40047, u"Свернуть", 0, 1},
    {40048, u"Развернуть", 0, 1},
    {40302, u"Снять выделение", 0, 1},
    {40282, u"Крупные значки стилей", 0, 1},
};

const MenuTemplate kMenus[] = {
    {10136, kLayersMenu, uint32_t(std::size(kLayersMenu))},
};

}  // namespace

LOOKPACK_REGISTER(.menus = kMenus);
