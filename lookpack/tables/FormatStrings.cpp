// Names used when values are shown: weekdays, months and attribute data types.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    // Weekdays from Sunday: full names (pattern letter W), then short ones (w).
    {40088, u"Воскресенье|Понедельник|Вторник|Среда|Четверг|Пятница|Суббота|Вс|Пн|Вт|Ср|Чт|Пт|Сб"},
    // Months from January: as a name (O), then as in a date, "5 марта" (o).
    {40089, u"Январь|Февраль|Март|Апрель|Май|Июнь|Июль|Август|Сентябрь|Октябрь|Ноябрь|Декабрь|"
            u"января|февраля|марта|апреля|мая|июня|июля|августа|сентября|октября|ноября|декабря"},
    // Attribute data types 0-9.
    {11323, u"Нет|Целое|Целое 64 бит|Вещественное|Дата и время|Строка|Строка фиксированной длины|"
            u"Двоичные данные|Двоичные данные фиксированной длины|Объект"},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
