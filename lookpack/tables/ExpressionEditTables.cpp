// The expression builder: the function list (10163), its template (10162) and list columns.
#include "lookpack/Lookpack.h"

#include <iterator>

namespace {

using namespace res;

// Embeds a function catalogue as UTF-8 XML and lays out the builder in which columns and functions
// are picked into an expression. The catalogue travels as raw bytes through kImages, while the
// dialog and column texts go through their own lists. The XML declaration must stay right after
// the opening parenthesis, since XML allows nothing before it, not even a line break. Notes
// containing & or < need escaping. The aggregates max and min are distinct from maximum and
// minimum, which compare arguments.
const char8_t kFunctionList[] = u8R"xml(<?xml version="1.0" encoding="UTF-8"?>
<Functions>
  <FuncGroup name="Математические">
    <Func name="abs" note="Абсолютное значение"/>
    <Func name="round" note="Округление до целого"/>
    <Func name="sqrt" note="Квадратный корень"/>
    <Func name="exp" note="Экспонента"/>
    <Func name="ln" note="Натуральный логарифм"/>
    <Func name="lg" note="Десятичный логарифм"/>
    <Func name="sin" note="Синус (радианы)"/>
    <Func name="cos" note="Косинус (радианы)"/>
    <Func name="tan" note="Тангенс (радианы)"/>
    <Func name="asin" note="Арксинус"/>
    <Func name="acos" note="Арккосинус"/>
    <Func name="atan" note="Арктангенс"/>
    <Func name="maximum" note="Наибольший из аргументов"/>
    <Func name="minimum" note="Наименьший из аргументов"/>
  </FuncGroup>
  <FuncGroup name="Строковые">
    <Func name="StrLen" note="Длина строки"/>
    <Func name="StrLower" note="Строка в нижнем регистре"/>
    <Func name="StrUpper" note="Строка в верхнем регистре"/>
    <Func name="StrFind" note="Позиция подстроки"/>
    <Func name="StrRFind" note="Позиция подстроки с конца"/>
    <Func name="StrSubStr" note="Часть строки"/>
    <Func name="StrReplace" note="Замена подстроки"/>
    <Func name="FormatNumber" note="Число в строку по формату"/>
    <Func name="FormatTime" note="Время в строку по формату"/>
  </FuncGroup>
  <FuncGroup name="Файлы и окружение">
    <Func name="GetEnv" note="Переменная окружения"/>
    <Func name="GetFileDrive" note="Диск из пути"/>
    <Func name="GetFileDir" note="Папка из пути"/>
    <Func name="GetFileName" note="Имя файла без расширения"/>
    <Func name="GetFileExt" note="Расширение файла"/>
    <Func name="GetFileDriveDir" note="Диск и папка из пути"/>
    <Func name="GetFileNameExt" note="Имя файла с расширением"/>
    <Func name="GetLocalTime" note="Текущее местное время"/>
    <Func name="SetVar" note="Присвоение переменной"/>
  </FuncGroup>
  <FuncGroup name="Агрегатные">
    <Func name="count" note="Количество"/>
    <Func name="sum" note="Сумма"/>
    <Func name="avg" note="Среднее"/>
    <Func name="max" note="Наибольшее"/>
    <Func name="min" note="Наименьшее"/>
  </FuncGroup>
  <FuncGroup name="Объекты">
    <Func name="GetObjType" note="Тип объекта (код)"/>
    <Func name="GetObjTypeStr" note="Тип объекта (текст)"/>
    <Func name="GetObjArea" note="Площадь объекта"/>
    <Func name="GetObjLen" note="Длина (периметр) объекта"/>
    <Func name="CreateObjBuffer" note="Буферная зона объекта"/>
  </FuncGroup>
</Functions>
)xml";

// The length is in bytes, not letters, as a Cyrillic letter takes two bytes in UTF-8. The 1
// subtracted drops the literal's terminating zero, which would otherwise be part of the XML data.
const ImageEntry kImages[] = {
    {RK_RCDATA, 10163, 0, 0, 0, 0, reinterpret_cast<const unsigned char*>(kFunctionList),
     uint32_t(sizeof kFunctionList - 1)},
};

constexpr uint32_t kTab = WS_TABSTOP_;
// Two columns of 300 with a gap of 8: the left ends at 308, the right runs from 316 to 616. The
// expression edit spans both, 8 + 608 = 616, so a change of list width affects it and the dialog
// width of 624.
const DialogItem kToolItems[] = {
    {0xFFFF, CK_STATIC, 8, 8, 300, 16, 0, u"Колонки:", nullptr},
    {11206, CK_LISTVIEW, 8, 26, 300, 220, WS_BORDER_ | kTab, nullptr, nullptr},
    {11210, CK_BUTTON, 8, 252, 120, 24, kTab, u"Вставить колонку", nullptr},
    {0xFFFF, CK_STATIC, 316, 8, 300, 16, 0, u"Функции:", nullptr},
    {11208, CK_LISTVIEW, 316, 26, 300, 220, WS_BORDER_ | kTab, nullptr, nullptr},
    {11211, CK_BUTTON, 316, 252, 120, 24, kTab, u"Вставить функцию", nullptr},
    {0xFFFF, CK_STATIC, 8, 284, 300, 16, 0, u"Выражение:", nullptr},
    {11207, CK_EDIT, 8, 302, 608, 24, WS_BORDER_ | kTab, nullptr, nullptr},
    {1, CK_BUTTON, 456, 336, 76, 26, BS_DEFPUSHBUTTON_ | kTab, u"OK", nullptr},
    {2, CK_BUTTON, 540, 336, 76, 26, kTab, u"Отмена", nullptr},
};

const DialogTemplate kDialogs[] = {
    {10162, u"Построитель выражения", 624, 370, 0, kToolItems, uint32_t(std::size(kToolItems))},
};

// The column texts alternate title and width. The widths add up to 270 in 10188 and 290 in 10189,
// both below the 300 of the lists, which leaves room for the border and a scroll bar.
const StringEntry kStrings[] = {
    {10188, u"Колонка|150|Тип|120"},
    {10189, u"Функция|120|Описание|170"},
    {10200, u"Целое 64 бита"},
};

}  // namespace

// Menus are skipped, which designated initializers allow as long as the named lists keep their
// order.
LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .images = kImages);
