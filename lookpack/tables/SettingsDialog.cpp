// The settings dialog (10167) with its page names (10233), and the plug-ins page (10172) with its
// strings (10236 to 10241).
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

constexpr uint32_t kChild = 0x40000000u;

const DialogItem kSettingsItems[] = {
    {11240, CK_TREE, 8, 8, 220, 470, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11241, CK_STATIC, 236, 8, 556, 470, 0, nullptr, nullptr},
    {1, CK_BUTTON, 606, 488, 90, 28, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"OK", nullptr},
    {2, CK_BUTTON, 702, 488, 90, 28, WS_TABSTOP_, u"Отмена", nullptr},
};

const DialogItem kPluginsPageItems[] = {
    {11274, CK_LISTVIEW, 0, 0, 556, 420, WS_BORDER_ | WS_TABSTOP_, nullptr, nullptr},
    {11277, CK_BUTTON, 0, 432, 100, 28, WS_TABSTOP_, u"Добавить...", nullptr},
    {11276, CK_BUTTON, 108, 432, 100, 28, WS_TABSTOP_, u"Удалить", nullptr},
    {11275, CK_BUTTON, 340, 432, 104, 28, WS_TABSTOP_, u"Загрузить", nullptr},
    {11112, CK_BUTTON, 452, 432, 104, 28, WS_TABSTOP_, u"Выгрузить", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10167, u"Настройки", 800, 524, 0, kSettingsItems, uint32_t(std::size(kSettingsItems))},
    {10172, u"", 556, 470, kChild, kPluginsPageItems, uint32_t(std::size(kPluginsPageItems))},
};

const StringEntry kStrings[] = {
    // By position: the map node and its pages 1-4, the browser and its columns, the plug-ins,
    // the engine node and its pages 9-11, the map's fifth page, the raster transformer.
    {10233, u"Карта|Отображение|Выделение и редактирование|Поведение|Сетка|Таблица атрибутов|Колонки|Плагины|"
            u"ГИС|Кэш|Горячие клавиши|Разное|Макет страницы|Трансформация растров"},
    {10236, u"Файл|260|Название|220|Версия|70|Состояние|90"},
    {10237, u"Загружен"},
    {10238, u"Модули плагинов (*.so)|*.so|Все файлы (*.*)|*.*||"},
    {10239, u"Файл %s не является модулем плагина ГИС."},
    {10240, u"Модуль %s уже загружен."},
    {10241, u"Плагин %s уже зарегистрирован."},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
