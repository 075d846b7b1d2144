// printf-style formatting with the meaning of the Windows wide printf family:
// %s and %ls wide text, %hs and %S 8-bit text, %c wide character, %d %i %u %o %x %X with
// h/l/ll/I32/I64 sizes, %f %e %g %a (l ignored), %p, %%; flags "-+ 0#", width, precision, "*".
// Arguments are checked by type: each is carried with its kind, so a wrong-kind argument is
// rendered as "<?>" instead of reading garbage. Numbers never follow the process locale.
#pragma once
#include <QByteArray>
#include <QString>
#include <QStringView>
#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

namespace plat {

struct FormatArg {
    enum Kind : uint8_t { Int, UInt, Double, WStr, AStr, Char, Ptr };
    Kind kind = Int;
    union {
        int64_t i;
        uint64_t u;
        double d;
        const void* p;
    };
    const char16_t* ws = nullptr;  // WStr
    const char* as = nullptr;      // AStr
    qsizetype len = -1;            // string length, -1 means zero-terminated
    FormatArg() : i(0) {}
};

namespace detail {
inline FormatArg argInt(int64_t v) { FormatArg a; a.kind = FormatArg::Int; a.i = v; return a; }
inline FormatArg argUInt(uint64_t v) { FormatArg a; a.kind = FormatArg::UInt; a.u = v; return a; }
}  // namespace detail

template <class T>
FormatArg MakeFormatArg(const T& v)
{
    using U = std::remove_cv_t<T>;
    FormatArg a;
    if constexpr (std::is_same_v<U, bool>) {
        a = detail::argInt(v ? 1 : 0);
    } else if constexpr (std::is_same_v<U, QChar>) {
        a.kind = FormatArg::Char;
        a.u = v.unicode();
    } else if constexpr (std::is_same_v<U, char16_t>) {
        a.kind = FormatArg::Char;
        a.u = uint64_t(v);
    } else if constexpr (std::is_enum_v<U>) {
        using B = std::underlying_type_t<U>;
        if constexpr (std::is_signed_v<B>) a = detail::argInt(int64_t(v));
        else a = detail::argUInt(uint64_t(v));
    } else if constexpr (std::is_integral_v<U>) {
        if constexpr (std::is_signed_v<U>) a = detail::argInt(int64_t(v));
        else a = detail::argUInt(uint64_t(v));
    } else if constexpr (std::is_floating_point_v<U>) {
        a.kind = FormatArg::Double;
        a.d = double(v);
    } else if constexpr (std::is_same_v<U, QString>) {
        a.kind = FormatArg::WStr;
        a.ws = reinterpret_cast<const char16_t*>(v.utf16());
        a.len = v.size();
    } else if constexpr (std::is_same_v<U, QStringView>) {
        a.kind = FormatArg::WStr;
        a.ws = v.utf16();
        a.len = v.size();
    } else if constexpr (std::is_same_v<U, std::u16string> || std::is_same_v<U, std::u16string_view>) {
        a.kind = FormatArg::WStr;
        a.ws = v.data();
        a.len = qsizetype(v.size());
    } else if constexpr (std::is_same_v<U, QByteArray>) {
        a.kind = FormatArg::AStr;
        a.as = v.constData();
        a.len = v.size();
    } else if constexpr (std::is_same_v<U, std::string> || std::is_same_v<U, std::string_view>) {
        a.kind = FormatArg::AStr;
        a.as = v.data();
        a.len = qsizetype(v.size());
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char16_t>) {
        a.kind = FormatArg::WStr;
        a.ws = v;
    } else if constexpr (std::is_array_v<U> && std::is_same_v<std::remove_cv_t<std::remove_extent_t<U>>, char>) {
        a.kind = FormatArg::AStr;
        a.as = v;
    } else if constexpr (std::is_pointer_v<U>) {
        using P = std::remove_cv_t<std::remove_pointer_t<U>>;
        if constexpr (std::is_same_v<P, char16_t>) {
            a.kind = FormatArg::WStr;
            a.ws = v;
        } else if constexpr (std::is_same_v<P, char>) {
            a.kind = FormatArg::AStr;
            a.as = v;
        } else {
            a.kind = FormatArg::Ptr;
            a.p = static_cast<const void*>(v);
        }
    } else if constexpr (std::is_same_v<U, std::nullptr_t>) {
        a.kind = FormatArg::Ptr;
        a.p = nullptr;
    } else if constexpr (std::is_convertible_v<const U&, const QString&>) {
        const QString& s = v;
        a.kind = FormatArg::WStr;
        a.ws = reinterpret_cast<const char16_t*>(s.utf16());
        a.len = s.size();
    } else {
        static_assert(sizeof(U) == 0, "type cannot be formatted");
    }
    return a;
}

QString FormatArgs(QStringView format, const FormatArg* args, size_t count);

template <class... A>
QString Format(QStringView format, const A&... args)
{
    if constexpr (sizeof...(A) == 0) {
        return FormatArgs(format, nullptr, 0);
    } else {
        const FormatArg list[] = {MakeFormatArg(args)...};
        return FormatArgs(format, list, sizeof...(A));
    }
}

// The same rules over an 8-bit format (the "%hs"-style messages that come from 8-bit code).
template <class... A>
QString FormatA(const char* format, const A&... args)
{
    return Format(QString::fromLatin1(format), args...);
}

}  // namespace plat
