// The parcel and cadastral import dialog (10202) and its log window (10203).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Lays out the form that collects a source kind, a target layer, a list of sources and a template,
// and the window that shows the resulting log. Both are plain data reached through kDialogs, which
// the registrar links into the module's list at load. The five source radios form one group opened
// by WS_GROUP_ on the first, so a new kind belongs directly after them. The target and template
// edits are read-only, so their text comes from the buttons beside them and not from typing.
const DialogItem kImportItems[] = {
    {0xFFFF, CK_GROUPBOX, 10, 6, 500, 140, 0, u"Источник данных", nullptr},
    {11583, CK_RADIO, 20, 26, 480, 20, WS_TABSTOP_ | WS_GROUP_, u"Документы Росреестра (XML, ZIP)", nullptr},
    {11584, CK_RADIO, 20, 48, 480, 20, 0, u"Список координат (Y X)", nullptr},
    {11585, CK_RADIO, 20, 70, 480, 20, 0, u"Теодолитный ход (румб, длина)", nullptr},
    {11586, CK_RADIO, 20, 92, 480, 20, 0, u"Нумерованный список точек (номер Y X)", nullptr},
    {11587, CK_RADIO, 20, 114, 480, 20, 0, u"Каталог координат (*.kat)", nullptr},
    {0xFFFF, CK_STATIC, 10, 154, 120, 20, 0, u"Целевой слой:", nullptr},
    {11588, CK_EDIT, 130, 152, 200, 22, WS_TABSTOP_ | ES_READONLY_, u"", nullptr},
    {11589, CK_BUTTON, 336, 152, 84, 24, WS_TABSTOP_, u"Новый...", nullptr},
    {11590, CK_BUTTON, 426, 152, 84, 24, WS_TABSTOP_, u"Выбрать...", nullptr},
    {0xFFFF, CK_STATIC, 10, 184, 200, 20, 0, u"Источники:", nullptr},
    {11591, CK_LISTBOX, 10, 206, 400, 150, WS_TABSTOP_ | LBS_EXTENDEDSEL_, u"", nullptr},
    {11592, CK_BUTTON, 416, 206, 94, 24, WS_TABSTOP_, u"Добавить...", nullptr},
    {11593, CK_BUTTON, 416, 236, 94, 24, WS_TABSTOP_, u"Удалить", nullptr},
    {11594, CK_BUTTON, 416, 266, 94, 24, WS_TABSTOP_, u"Удалить все", nullptr},
    {0xFFFF, CK_STATIC, 10, 366, 120, 20, 0, u"Шаблон импорта:", nullptr},
    {11600, CK_EDIT, 130, 364, 290, 22, ES_READONLY_, u"", nullptr},
    {11599, CK_BUTTON, 426, 364, 84, 24, WS_TABSTOP_, u"Шаблон...", nullptr},
    {1, CK_BUTTON, 326, 400, 90, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 420, 400, 90, 26, WS_TABSTOP_, u"Отмена", nullptr},
};

// The button's right edge, 520 + 90 = 610, matches that of the log text, 10 + 600; widening one
// means moving the other and the dialog width.
const DialogItem kLogItems[] = {
    {11598, CK_EDIT, 10, 10, 600, 300, ES_MULTILINE_ | ES_READONLY_, u"", nullptr},
    {1, CK_BUTTON, 520, 318, 90, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10202, u"Импорт участков", 520, 436, 0, kImportItems, uint32_t(std::size(kImportItems))},
    {10203, u"Протокол импорта", 620, 354, 0, kLogItems, uint32_t(std::size(kLogItems))},
};

}  // namespace

// The lists not named here stay as empty spans, with a null pointer and a count of 0.
LOOKPACK_REGISTER(.dialogs = kDialogs);
