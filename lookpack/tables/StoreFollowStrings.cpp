// Strings of the layer store's following of other processes.
#include "lookpack/Lookpack.h"

namespace {

const res::StringEntry kStrings[] = {
    {10437, u"Файлы слоя \"%ls\" изменены другим процессом так, что их нельзя прочитать дальше.\n"
            u"Несохранённые изменения слоя сохранены в памяти, но слой больше не обновляется из файлов.\n"
            u"Чтобы снова видеть изменения других пользователей, сохраните слой и откройте его заново."},
};

}  // namespace

LOOKPACK_REGISTER(.strings = kStrings);
