// The exchange hub: the overwrite question (10193), export file filters (10286, 10287) and the
// busy texts of the MIF import and export.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Holds the question asked when a target file exists and the texts used while data is read and
// written. The answers are separate buttons with their own ids, none of them the usual 1 or 2.
const DialogItem kOverwriteItems[] = {
    {0xFFFF, CK_STATIC, 10, 10, 400, 20, 0, u"Файл уже существует:", nullptr},
    {11452, CK_STATIC, 10, 32, 400, 40, 0, u"", nullptr},
    {11441, CK_CHECKBOX, 10, 80, 400, 22, WS_TABSTOP_, u"Применить ко всем", nullptr},
    {11112, CK_BUTTON, 10, 112, 126, 26, WS_TABSTOP_ | BS_DEFPUSHBUTTON_, u"Перезаписать", nullptr},
    {11113, CK_BUTTON, 146, 112, 126, 26, WS_TABSTOP_, u"Пропустить", nullptr},
    {11111, CK_BUTTON, 282, 112, 128, 26, WS_TABSTOP_, u"Другое имя...", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10193, u"Файл существует", 420, 148, 0, kOverwriteItems, uint32_t(std::size(kOverwriteItems))},
};

// 10286 and 10287 run in parallel, mask against name, so an entry must be added to both at the
// same place. "*.mif" stands first and sixth, so the position and not the mask tells the formats
// apart. In the progress texts %%%% after %d prints one percent sign: 45 gives "Прочитано 45%".
const StringEntry kStrings[] = {
    {10121, u"Импорт"},
    {10282, u"Прочитано %d%%"},
    {10288, u"Экспорт слоя %s в чертёж"},
    {10289, u"Сохранение чертежа"},
    {10286, u"*.mif|*.tab|*.shp|*.dxf|*.dwg|*.mif"},
    {10287, u"Файлы MapInfo MIF (*.mif)|Таблицы MapInfo (*.tab)|Файлы Shape (*.shp)|Чертежи DXF (*.dxf)|"
            u"Чертежи DWG (*.dwg)|Полигон области в MapInfo MIF (*.mif)"},
    {40092, u"Экспорт"},
    {40093, u"Записано объектов: %d"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
