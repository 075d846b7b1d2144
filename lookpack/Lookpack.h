// Table files of the resource module register what they hold here (see Lookpack.cpp).
#pragma once
#include "platform/ui/ResourceTables.h"

#include <cstddef>
#include <cstdint>

namespace lookpack {

template <class T>
struct Span {
    const T* data = nullptr;
    uint32_t count = 0;
    constexpr Span() = default;
    template <size_t N>
    constexpr Span(const T (&a)[N]) : data(a), count(uint32_t(N)) {}
};

// What one table file contributes; any of the lists may be left empty.
struct Contribution {
    Span<res::StringEntry> strings = {};
    Span<res::DialogTemplate> dialogs = {};
    Span<res::MenuTemplate> menus = {};
    Span<res::ImageEntry> images = {};
};

// A static object of this class links its contribution into the module's list while the
// module is being loaded; the tables are merged on the first GetResourceTables call.
class Registrar {
public:
    Registrar(const Contribution& c, const char* file);

    const Contribution m_contribution;
    const char* const m_file;
    const Registrar* m_next;
};

}  // namespace lookpack

#define LOOKPACK_CAT2(a, b) a##b
#define LOOKPACK_CAT(a, b) LOOKPACK_CAT2(a, b)
// In a table file, at namespace scope: LOOKPACK_REGISTER(.strings = kStrings, .dialogs = kDialogs);
#define LOOKPACK_REGISTER(...) \
    static const ::lookpack::Registrar LOOKPACK_CAT(lookpackRegistrar_, __LINE__)(::lookpack::Contribution{__VA_ARGS__}, __FILE__)
