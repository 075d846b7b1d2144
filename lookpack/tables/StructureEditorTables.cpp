// The layer structure editor (40094) and its strings.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Describes a window for editing a layer's fields, with the texts of its checks and warnings. Item
// rows feed the dialog template, and template and strings are registered together at the end.
// Nothing here links a text to a control, so an id changed here must also change where it is used.
constexpr uint32_t kTab = WS_TABSTOP_;

// Remove, up, down and the geometry checkbox start with WS_DISABLED_, so they stay grey until code
// enables them.
const DialogItem kEditorItems[] = {
    {11105, CK_LISTVIEW, 10, 10, 680, 360, WS_BORDER_ | kTab, nullptr, nullptr},
    {11106, CK_BUTTON, 700, 10, 170, 26, kTab, u"Добавить поле", nullptr},
    {11471, CK_BUTTON, 700, 42, 170, 26, kTab, u"Поля другого слоя...", nullptr},
    {11107, CK_BUTTON, 700, 74, 170, 26, kTab | WS_DISABLED_, u"Удалить", nullptr},
    {11108, CK_BUTTON, 700, 116, 170, 26, kTab | WS_DISABLED_, u"Выше", nullptr},
    {11109, CK_BUTTON, 700, 148, 170, 26, kTab | WS_DISABLED_, u"Ниже", nullptr},
    {11124, CK_BUTTON, 700, 190, 170, 26, kTab, u"Сбросить", nullptr},
    {11119, CK_CHECKBOX, 10, 380, 200, 22, kTab | WS_DISABLED_, u"Есть геометрия", nullptr},
    {11111, CK_BUTTON, 220, 378, 220, 26, kTab, u"Система координат...", nullptr},
    {1, CK_BUTTON, 690, 412, 85, 26, kTab | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 785, 412, 85, 26, kTab, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {40094, u"Структура слоя", 880, 448, 0, kEditorItems, uint32_t(std::size(kEditorItems))},
};

// Bars split a text into parts. In 10145 they alternate header and width, giving six columns of 40
// + 40 + 170 + 140 + 150 + 200 = 740, wider than the list's 680. 10158 holds an opening, three
// separate losses and the closing question, so a bar must not appear inside a part.
const StringEntry kStrings[] = {
    // Columns of the field list: header and width.
    {10145, u"Только чтение|40|№|40|Было|170|Имя|140|Тип|150|Описание|200"},
    {10147, u"Имя поля содержит недопустимый символ: пробел, кавычку, двоеточие, точку с запятой, точку, запятую, "
            u"косую черту, звёздочку, минус, плюс, апостроф, перевод строки или табуляцию."},
    {10149, u"Имя поля не может начинаться с цифры."},
    {10150, u"Поле с таким именем уже есть."},
    {10151, u"Размер поля в байтах:"},
    {10156, u"Геометрия слоя будет удалена. Продолжить?"},
    {10158, u"Изменение структуры слоя.|Геометрия слоя будет удалена.|Часть столбцов будет удалена.|"
            u"При смене типа столбцов значения могут быть потеряны.|Продолжить?"},
    {10165, u"Недопустимый размер поля."},
    {10169, u"Нельзя удалить все поля слоя."},
    {10170, u"Длина поля в символах:"},
    // The extra text kind of the type list: a text that must be filled in.
    {40251, u"Обязательный текст"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
