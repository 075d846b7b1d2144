// The combine and erase dialog (10187), the disaggregate (10156), buffer (40080) and geometry check
// (10195) dialogs and the object commands' titles and messages.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Two independent radio groups, each opened by WS_GROUP_: 11100 and 11102 choose the target layer;
// 11103, 11101 and 11104 choose the coordinate system. The ids interleave, since 11101 is in the
// second group while its neighbours 11100 and 11102 are in the first. Code that treats 11100 to
// 11102 as one range would therefore reach into the other group. WS_GROUP_ on the check box 11441
// closes the second group.
const DialogItem kCombineItems[] = {
    {0xFFFF, CK_GROUPBOX, 10, 8, 300, 78, 0, u"Слой для результата", nullptr},
    {11100, CK_RADIO, 22, 30, 280, 22, WS_GROUP_ | WS_TABSTOP_, u"Редактируемый слой", nullptr},
    {11102, CK_RADIO, 22, 56, 280, 22, 0, u"Слой исходных объектов", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 94, 300, 104, 0, u"Система координат для операции", nullptr},
    {11103, CK_RADIO, 22, 116, 280, 22, WS_GROUP_ | WS_TABSTOP_, u"Редактируемого слоя", nullptr},
    {11101, CK_RADIO, 22, 142, 280, 22, 0, u"Слоя исходных объектов", nullptr},
    {11104, CK_RADIO, 22, 168, 280, 22, 0, u"Карты", nullptr},
    {11441, CK_CHECKBOX, 10, 208, 300, 22, WS_GROUP_ | WS_TABSTOP_, u"Сохранить исходные объекты", nullptr},
    {11560, CK_CHECKBOX, 10, 234, 300, 22, WS_TABSTOP_, u"Объединить без наложения (собрать части)", nullptr},
    {11496, CK_STATIC, 28, 258, 282, 20, 0, u"Части объектов переносятся без изменений", nullptr},
    {1, CK_BUTTON, 120, 290, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 220, 290, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// The second and third choices differ in how they treat holes: by their captions, a polygon with
// two holes stays one part under 11139 and becomes three under 11564. The third id does not follow
// the first two, so the choice cannot be worked out as id minus 11138.
const DialogItem kDisaggregateItems[] = {
    {0xFFFF, CK_GROUPBOX, 10, 8, 300, 104, 0, u"Разбить объекты", nullptr},
    {11138, CK_RADIO, 22, 30, 280, 22, WS_GROUP_ | WS_TABSTOP_, u"На примитивы", nullptr},
    {11139, CK_RADIO, 22, 56, 280, 22, 0, u"На части (полигоны с отверстиями)", nullptr},
    {11564, CK_RADIO, 22, 82, 280, 22, 0, u"На части (каждый контур отдельно)", nullptr},
    {1, CK_BUTTON, 120, 122, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 220, 122, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// The segment count takes typed digits only, yet 0, 1 and 2 still get through, which is the case
// message 40081 covers; 3 is the smallest count it accepts. The distance has no ES_NUMBER_, so a
// decimal point or a minus sign can be typed, and so can plain text, the case for message 40082.
const DialogItem kBufferItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 120, 20, 0, u"Расстояние:", nullptr},
    {11095, CK_EDIT, 130, 10, 180, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 10, 42, 120, 20, 0, u"Число сегментов:", nullptr},
    {11099, CK_EDIT, 130, 40, 80, 22, WS_TABSTOP_ | ES_NUMBER_, u"", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 70, 300, 104, 0, u"Буферные зоны", nullptr},
    {11096, CK_RADIO, 22, 92, 280, 22, WS_GROUP_ | WS_TABSTOP_, u"Одна зона вокруг всех объектов в редактируемый слой", nullptr},
    {11097, CK_RADIO, 22, 118, 280, 22, 0, u"Для каждого объекта в редактируемый слой", nullptr},
    {11098, CK_RADIO, 22, 144, 280, 22, 0, u"Для каждого объекта в слой объекта", nullptr},
    {1, CK_BUTTON, 120, 184, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 220, 184, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// 11533 holds two alternative formats split at the bar: the first takes one int, the second an int
// and a string, so the arguments must match the half in use. The halves follow the order of radios
// 11528 and 11529. WS_GROUP_ on 11530 starts a second group, so choosing where the result goes
// leaves the choice of checked objects alone. The length and angle fields lack ES_NUMBER_, so
// fractions such as 0.5 can be typed.
const DialogItem kCheckItems[] = {
    {0xFFFF, CK_STATIC, 10, 12, 110, 20, 0, u"Проверка:", nullptr},
    {11534, CK_COMBO, 120, 10, 270, 200, WS_TABSTOP_ | CBS_DROPDOWNLIST_, u"", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 40, 380, 104, 0, u"Проверяемые объекты", nullptr},
    {11528, CK_RADIO, 22, 62, 200, 22, WS_GROUP_ | WS_TABSTOP_, u"Выбранные объекты", nullptr},
    {11529, CK_RADIO, 22, 88, 200, 22, 0, u"Объекты слоёв", nullptr},
    {11111, CK_BUTTON, 230, 86, 150, 26, WS_TABSTOP_, u"Слои...", nullptr},
    {11533, CK_STATIC, 22, 116, 360, 20, 0, u"Выбрано объектов: %d|Слоёв: %d (%s)", nullptr},
    {0xFFFF, CK_GROUPBOX, 10, 152, 380, 80, 0, u"Результат", nullptr},
    {11530, CK_RADIO, 22, 174, 200, 22, WS_GROUP_ | WS_TABSTOP_, u"Новый временный слой", nullptr},
    {11531, CK_RADIO, 22, 200, 200, 22, 0, u"Слой: %s", nullptr},
    {11112, CK_BUTTON, 230, 198, 150, 26, WS_TABSTOP_, u"Слой...", nullptr},
    {11532, CK_CHECKBOX, 10, 242, 380, 22, WS_TABSTOP_, u"Отмечать найденные пересечения", nullptr},
    {0xFFFF, CK_STATIC, 10, 272, 220, 20, 0, u"Размер отметки (пикс.):", nullptr},
    {11535, CK_EDIT, 240, 270, 90, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 10, 300, 220, 20, 0, u"Минимальная длина ребра:", nullptr},
    {11601, CK_EDIT, 240, 298, 90, 22, WS_TABSTOP_, u"", nullptr},
    {0xFFFF, CK_STATIC, 10, 328, 220, 20, 0, u"Минимальный угол (град.):", nullptr},
    {11687, CK_EDIT, 240, 326, 90, 22, WS_TABSTOP_, u"", nullptr},
    {1, CK_BUTTON, 200, 362, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 300, 362, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

// 10187 serves three operations, and its caption packs their titles in the order combine, erase by
// overlap, erase outside; one has to be picked before the title is shown, or the bars appear in
// it. Each row names its item array twice, for the pointer and for the count, and both must be the
// same array, or the count could run past its end.
const DialogTemplate kDialogs[] = {
    {10195, u"Проверка геометрии", 400, 400, 0, kCheckItems, uint32_t(std::size(kCheckItems))},
    {40080, u"Буферные зоны", 320, 222, 0, kBufferItems, uint32_t(std::size(kBufferItems))},
    {10156, u"Разбиение объектов", 320, 160, 0, kDisaggregateItems, uint32_t(std::size(kDisaggregateItems))},
    {10187, u"Объединение объектов|Вырезание по наложению|Вырезание вне объектов", 320, 328, 0, kCombineItems,
     uint32_t(std::size(kCombineItems))},
};

// String ids are separate from the ids of other resources: 10187 is a dialog in this file, and
// 10178 is a string here but a menu in the map status tables. The rows are not sorted by id, as
// 40085 comes before 10168, so their order cannot be relied on for searching. 10291 is one list of
// five checks, known by position.
const StringEntry kStrings[] = {
    {40085, u"Объединение объектов..."},
    {10168, u"Вырезание объектов..."},
    {10208, u"Вырезание по наложению"},
    {10209, u"Вырезание вне объектов"},
    {10210, u"Объединение объектов"},
    {10178, u"Преобразование объектов..."},
    {10218, u"Буферные зоны"},
    {10291, u"Разрывы и наложения|Наложения|Разрывы|Несовпадающие границы|Короткие рёбра и острые углы"},
    {40081, u"Число сегментов должно быть больше 2"},
    {40082, u"Расстояние должно быть числом"},
    {40083, u"Построение буферных зон..."},
    {10211, u"Разбиение объектов на части"},
    {10212, u"Разрезание объектов полилиниями"},
    {10213, u"Разрезание полилинии в узлах"},
    {10214, u"Преобразование полилиний в полигоны"},
    {10215, u"Преобразование полигонов в полилинии"},
    {10216, u"Изменение порядка точек"},
    {10217, u"Ортогонализация полигонов"},
    {10468, u"При наложении найдены ошибки геометрии. Результат может быть неполным: проверьте его."},
};

}  // namespace

// Registered together because the dialogs and their messages depend on each other: the limits on
// the buffer fields are worded in the strings, not in the dialog items.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
