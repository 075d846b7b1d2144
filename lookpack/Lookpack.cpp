// lookpack.so: the engine's resource module (strings, dialog templates, menus, image lists
// and cursors by id), exporting one function, "GetResourceTables".
//
// How tables get in: every .cpp below this folder is built into the module (CMakeLists.txt
// globs them). A table file defines its arrays with the types of platform/ui/ResourceTables.h
// and ends with one line
//     LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs, .menus = kMenus);
// which adds a static Registrar to a list while the module loads. The first call of
// GetResourceTables merges all contributions into one set of tables sorted by id (images by
// kind and id); registration order does not matter. So a new subsystem adds its own file
// (tables/<Subsystem>Strings.cpp, tables/<Dialog>Dialog.cpp, ...) and edits nothing else.
// Ids must be unique per kind across all files; the module's test checks that.
#include "lookpack/Lookpack.h"

#include <algorithm>
#include <vector>

namespace lookpack {
namespace {

// Constant-initialised, so registrars of any file may run first.
const Registrar* g_head = nullptr;

template <class T>
void append(std::vector<T>& out, const Span<T>& s)
{
    out.insert(out.end(), s.data, s.data + s.count);
}

struct Merged {
    std::vector<res::StringEntry> strings;
    std::vector<res::DialogTemplate> dialogs;
    std::vector<res::MenuTemplate> menus;
    std::vector<res::ImageEntry> images;
    res::ResourceTables tables{};

    Merged()
    {
        for (const Registrar* r = g_head; r; r = r->m_next) {
            append(strings, r->m_contribution.strings);
            append(dialogs, r->m_contribution.dialogs);
            append(menus, r->m_contribution.menus);
            append(images, r->m_contribution.images);
        }
        auto byId = [](const auto& a, const auto& b) { return a.id < b.id; };
        std::stable_sort(strings.begin(), strings.end(), byId);
        std::stable_sort(dialogs.begin(), dialogs.end(), byId);
        std::stable_sort(menus.begin(), menus.end(), byId);
        std::stable_sort(images.begin(), images.end(), [](const res::ImageEntry& a, const res::ImageEntry& b) {
            return a.kind != b.kind ? a.kind < b.kind : a.id < b.id;
        });
        tables.magic = res::kResourceMagic;
        tables.structSize = sizeof(res::ResourceTables);
        tables.strings = strings.data();
        tables.stringCount = uint32_t(strings.size());
        tables.dialogs = dialogs.data();
        tables.dialogCount = uint32_t(dialogs.size());
        tables.menus = menus.data();
        tables.menuCount = uint32_t(menus.size());
        tables.images = images.data();
        tables.imageCount = uint32_t(images.size());
    }
};

}  // namespace

Registrar::Registrar(const Contribution& c, const char* file) : m_contribution(c), m_file(file), m_next(g_head)
{
    g_head = this;
}

}  // namespace lookpack

extern "C" __attribute__((visibility("default"))) const res::ResourceTables* GetResourceTables()
{
    static const lookpack::Merged merged;
    return &merged.tables;
}
