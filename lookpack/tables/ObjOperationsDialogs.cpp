// The combine and erase dialog (10187), the disaggregate dialog (10156) and the object commands'
// titles and messages.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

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

const DialogItem kDisaggregateItems[] = {
    {0xFFFF, CK_GROUPBOX, 10, 8, 300, 104, 0, u"Разбить объекты", nullptr},
    {11138, CK_RADIO, 22, 30, 280, 22, WS_GROUP_ | WS_TABSTOP_, u"На примитивы", nullptr},
    {11139, CK_RADIO, 22, 56, 280, 22, 0, u"На части (полигоны с отверстиями)", nullptr},
    {11564, CK_RADIO, 22, 82, 280, 22, 0, u"На части (каждый контур отдельно)", nullptr},
    {1, CK_BUTTON, 120, 122, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 220, 122, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10156, u"Разбиение объектов", 320, 160, 0, kDisaggregateItems, uint32_t(std::size(kDisaggregateItems))},
    {10187, u"Объединение объектов|Вырезание по наложению|Вырезание вне объектов", 320, 328, 0, kCombineItems,
     uint32_t(std::size(kCombineItems))},
};

const StringEntry kStrings[] = {
    {40085, u"Объединение объектов..."},
    {10168, u"Вырезание объектов..."},
    {10208, u"Вырезание по наложению"},
    {10209, u"Вырезание вне объектов"},
    {10210, u"Объединение объектов"},
    {10178, u"Преобразование объектов..."},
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

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
