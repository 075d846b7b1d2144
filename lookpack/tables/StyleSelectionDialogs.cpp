// The style selection dialog (11383), the style copy dialog (11392), their menus (10185), the
// style element editors (11391, 11395, 11396) and their texts.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Supplies the windows for picking catalogue styles, copying or moving them, and editing line and
// fill styles, with a menu and messages. Item rows feed the dialog templates, menu rows feed one
// menu template, and all of it is registered in one step with the strings. Several texts are not
// ready to show: some hold printf fields to fill in, and one button caption holds two wordings
// split by a bar. Control ids repeat between dialogs with different roles.
constexpr uint32_t kTab = WS_TABSTOP_;
// Tree and pane both end at 8 + 520 = 528, above the filter and button row at 534.
const DialogItem kSelectionItems[] = {
    {11291, CK_TREE, 8, 8, 240, 520, WS_BORDER_ | kTab, nullptr, nullptr},
    {11292, CK_STATIC, 256, 8, 600, 520, WS_BORDER_, nullptr, nullptr},
    {11478, CK_STATIC, 8, 540, 120, 20, 0, u"Имя содержит:", nullptr},
    {11452, CK_EDIT, 130, 536, 510, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {1, CK_BUTTON, 650, 534, 100, 28, BS_DEFPUSHBUTTON_ | kTab, u"OK", nullptr},
    {2, CK_BUTTON, 756, 534, 100, 28, kTab, u"Отмена", nullptr},
};

// WS_GROUP_ on 11454 and 11461 starts a new radio set. Without the second one, choosing whether to
// replace or skip would clear the chosen destination. The folder list takes typed names, the
// catalogue lists don't. The caption of button 1 carries both the copy and the move wording.
const DialogItem kCopyItems[] = {
    {11460, CK_STATIC, 8, 8, 464, 40, 0, u"Стилей: %i из каталога «%s», папка «%s»", nullptr},
    {0xFFFF, CK_GROUPBOX, 8, 52, 464, 120, 0, u"Куда", nullptr},
    {11454, CK_RADIO, 16, 72, 200, 22, WS_GROUP_ | kTab, u"Стандартный каталог", nullptr},
    {11455, CK_RADIO, 16, 100, 200, 22, 0, u"Каталог слоя:", nullptr},
    {11457, CK_COMBO, 220, 100, 244, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {11456, CK_RADIO, 16, 132, 200, 22, 0, u"Каталог пользователя:", nullptr},
    {11458, CK_COMBO, 220, 132, 244, 24, CBS_DROPDOWNLIST_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 8, 184, 100, 20, 0, u"Папка:", nullptr},
    {11459, CK_COMBO, 110, 180, 362, 24, CBS_DROPDOWN_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_GROUPBOX, 8, 212, 464, 76, 0, u"Стили, которые уже есть", nullptr},
    {11461, CK_RADIO, 16, 232, 300, 22, WS_GROUP_ | kTab, u"Заменить", nullptr},
    {11462, CK_RADIO, 16, 258, 300, 22, 0, u"Пропустить", nullptr},
    {1, CK_BUTTON, 264, 300, 100, 28, BS_DEFPUSHBUTTON_ | kTab, u"Копировать|Переместить", nullptr},
    {2, CK_BUTTON, 372, 300, 100, 28, kTab, u"Отмена", nullptr},
};

// There is no button with id 1: saving is 11111, and 2 closes. ES_NUMBER_ stops typed non-digits
// but not pasted text or an empty field, so the number still has to be checked when read.
const DialogItem kLineEditorItems[] = {
    {11450, CK_STATIC, 8, 8, 584, 20, 0, u"Каталог: %s", nullptr},
    {0xFFFF, CK_STATIC, 8, 36, 110, 20, 0, u"Номер стиля:", nullptr},
    {11447, CK_EDIT, 120, 32, 90, 24, WS_BORDER_ | ES_NUMBER_ | kTab, nullptr, nullptr},
    {11448, CK_SPIN, 210, 32, 20, 24, 0, nullptr, nullptr},
    {11112, CK_BUTTON, 240, 30, 100, 28, kTab, u"Вернуть", nullptr},
    {11113, CK_BUTTON, 346, 30, 100, 28, kTab, u"Удалить", nullptr},
    {11453, CK_STATIC, 456, 36, 136, 20, 0, u"Изменен", nullptr},
    {11449, CK_EDIT, 8, 64, 584, 260, WS_BORDER_ | ES_MULTILINE_ | WS_VSCROLL_ | kTab, nullptr, nullptr},
    {11451, CK_STATIC, 8, 332, 584, 80, WS_BORDER_, nullptr, nullptr},
    {11441, CK_CHECKBOX, 8, 420, 220, 24, kTab, u"Транслировать сразу", nullptr},
    {11114, CK_BUTTON, 232, 418, 110, 28, kTab, u"Транслировать", nullptr},
    {11111, CK_BUTTON, 348, 418, 110, 28, kTab, u"Сохранить", nullptr},
    {2, CK_BUTTON, 482, 418, 110, 28, kTab, u"Закрыть", nullptr},
    {11454, CK_STATIC, 8, 452, 584, 40, 0, u"Стиль транслирован без ошибок.", nullptr},
};

// Shares ids with the line editor, but not all their roles: 11449 is a one-line name instead of
// the style text, 11451 the resolution field instead of a static pane, and 11114 loads instead of
// translating.
const DialogItem kFillEditorItems[] = {
    {11450, CK_STATIC, 8, 8, 584, 20, 0, u"Каталог: %s", nullptr},
    {0xFFFF, CK_STATIC, 8, 36, 110, 20, 0, u"Номер стиля:", nullptr},
    {11447, CK_EDIT, 120, 32, 90, 24, WS_BORDER_ | ES_NUMBER_ | kTab, nullptr, nullptr},
    {11448, CK_SPIN, 210, 32, 20, 24, 0, nullptr, nullptr},
    {11112, CK_BUTTON, 240, 30, 100, 28, kTab, u"Вернуть", nullptr},
    {11113, CK_BUTTON, 346, 30, 100, 28, kTab, u"Удалить", nullptr},
    {0xFFFF, CK_STATIC, 8, 68, 110, 20, 0, u"Имя:", nullptr},
    {11449, CK_EDIT, 120, 64, 472, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 8, 100, 110, 20, 0, u"Цвета:", nullptr},
    {11575, CK_CUSTOM, 120, 96, 80, 24, kTab, nullptr, nullptr},
    {11576, CK_CUSTOM, 206, 96, 80, 24, kTab, nullptr, nullptr},
    {0xFFFF, CK_STATIC, 300, 100, 150, 20, 0, u"Разрешение, dpi:", nullptr},
    {11451, CK_EDIT, 452, 96, 140, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {11574, CK_STATIC, 8, 128, 584, 300, WS_BORDER_, nullptr, nullptr},
    {11577, CK_SLIDER, 8, 436, 480, 28, kTab, nullptr, nullptr},
    {11578, CK_STATIC, 496, 440, 96, 20, 0, nullptr, nullptr},
    {11114, CK_BUTTON, 8, 472, 130, 28, kTab, u"Загрузить...", nullptr},
    {11116, CK_BUTTON, 144, 472, 110, 28, kTab, u"Вставить", nullptr},
    {11115, CK_BUTTON, 260, 472, 110, 28, kTab, u"Сохранить", nullptr},
    {2, CK_BUTTON, 482, 472, 110, 28, kTab, u"Закрыть", nullptr},
};

const DialogTemplate kDialogs[] = {
    {11391, u"Редактор стиля линии", 600, 500, 0, kLineEditorItems, uint32_t(std::size(kLineEditorItems))},
    {11396, u"Редактор заливки", 600, 508, 0, kFillEditorItems, uint32_t(std::size(kFillEditorItems))},
    {11383, u"Выбор стиля", 864, 570, 0, kSelectionItems, uint32_t(std::size(kSelectionItems))},
    {11392, u"Копирование стилей", 480, 336, 0, kCopyItems, uint32_t(std::size(kCopyItems))},
};

// A flat list whose last field is the depth: rows at depth 1 belong to the nearest depth 0 popup
// above, so moving a row across the second popup changes its menu. Popups and separators have id 0
// and stand for no command. Rename and delete occur twice with different ids: 40263 and 40259 for
// styles, 40269 and 40278 for the tree.
const MenuItem kMenu[] = {
    {0, u"Список", MF_POPUP_, 0},
    {40256, u"Выбрать все", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40257, u"Новый стиль...", 0, 1},
    {40258, u"Редактировать...", 0, 1},
    {40263, u"Переименовать...", 0, 1},
    {40259, u"Удалить", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40266, u"Копировать в...", 0, 1},
    {40267, u"Переместить в...", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40261, u"Свойства...", 0, 1},
    {0, u"Дерево", MF_POPUP_, 0},
    {40268, u"Новая папка...", 0, 1},
    {40269, u"Переименовать...", 0, 1},
    {40278, u"Удалить", 0, 1},
    {0, nullptr, MF_SEPARATOR_, 1},
    {40277, u"Новый каталог...", 0, 1},
    {40275, u"Импортировать каталог...", 0, 1},
    {40276, u"Экспортировать каталог...", 0, 1},
};

const MenuTemplate kMenus[] = {
    {10185, kMenu, uint32_t(std::size(kMenu))},
};

// Argument order and type must match the fields: 10276 takes four strings, then a 64-bit integer
// for %I64i, the Microsoft form, so a 32-bit size must be widened first. In 10279 each name is
// followed by its mask, and a double bar ends the filter.
const StringEntry kStrings[] = {
    {10264, u"Имя папки:"},
    {10265, u"Имя каталога:"},
    {10266, u"Удалить папку и все стили в ней?"},
    {10269, u"Удалить каталог?"},
    {10271, u"Стиль изменен. Перейти к другому стилю без сохранения?"},
    {10272, u"Текст описывает больше одного стиля линии."},
    {10273, u"Удалить последний стиль каталога?"},
    {10276, u"Имя: %s\nGUID: %s\nКаталог: %s\nGUID каталога: %s\nРазмер записи: %I64i байт"},
    {10277, u"Удалить выбранные стили (%i)?"},
    {10278, u"Новое имя стиля:"},
    {10279, u"Каталоги стилей (*.veltaStyleCat)|*.veltaStyleCat|Все файлы (*.*)|*.*||"},
    {10295, u"Есть несохраненные изменения. Закрыть без сохранения?"},
    {10296, u"У стиля нет имени. Сохранить без имени?"},
    {10297, u"Рамка символа удалена: сохранить символ нельзя."},
};

}  // namespace

// The fields must be named in their declaration order: strings, dialogs, menus.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
