#include "platform/module/Module.h"

#include "platform/file/File.h"
#include "platform/path/Path.h"

#include <climits>
#include <cstdlib>
#include <cstring>
#include <dlfcn.h>
#include <unistd.h>
#include <vector>

namespace plat {

Module& Module::operator=(Module&& o) noexcept
{
    if (this != &o) {
        Free();
        m_handle = o.m_handle;
        m_path = std::move(o.m_path);
        o.m_handle = nullptr;
    }
    return *this;
}

bool Module::Load(const QString& fullPath)
{
    Free();
    m_error.clear();
    if (!IsFullPath(fullPath)) {
        m_error = QStringLiteral("not a full path: ") + fullPath;
        return false;
    }
    dlerror();
    m_handle = dlopen(EncodePath(fullPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        const char* e = dlerror();
        m_error = e ? QString::fromLocal8Bit(e) : QStringLiteral("cannot load ") + fullPath;
        return false;
    }
    m_path = fullPath;
    return true;
}

void* Module::Symbol(const char* name) const
{
    if (!m_handle)
        return nullptr;
    return dlsym(m_handle, name);
}

void Module::Free()
{
    if (m_handle) {
        dlclose(m_handle);
        m_handle = nullptr;
    }
}

void* Module::Release()
{
    void* h = m_handle;
    m_handle = nullptr;
    return h;
}

QString ElfResultText(ElfResult r)
{
    switch (r) {
    case ElfResult::Ok: return QStringLiteral("ok");
    case ElfResult::NotElf: return QStringLiteral("not an ELF file");
    case ElfResult::Unsupported: return QStringLiteral("unsupported ELF kind");
    case ElfResult::Malformed: return QStringLiteral("malformed ELF file");
    case ElfResult::NoSection: return QStringLiteral("section not found");
    case ElfResult::ReadError: return QStringLiteral("read error");
    }
    return QString();
}

namespace {

uint64_t Le(const uint8_t* p, int n)
{
    uint64_t v = 0;
    for (int i = n - 1; i >= 0; --i)
        v = (v << 8) | p[i];
    return v;
}

// a + b <= limit without overflow.
bool Fits(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
    uint64_t entsize = 0;
};

constexpr uint32_t kShtNoBits = 8;
constexpr uint32_t kShtDynSym = 11;
constexpr uint64_t kMaxTable = 256ull << 20;  // symbol and string tables read whole, bounded

class ElfImage {
public:
    ElfImage(const ElfReadFn& read, uint64_t size) : m_read(read), m_size(size) {}

    ElfResult Open()
    {
        uint8_t h[64] = {};
        if (m_size < 52 || !Read(0, h, 52))
            return m_size < 52 ? ElfResult::NotElf : ElfResult::ReadError;
        if (h[0] != 0x7F || h[1] != 'E' || h[2] != 'L' || h[3] != 'F')
            return ElfResult::NotElf;
        if ((h[4] != 1 && h[4] != 2) || h[5] != 1)
            return ElfResult::Unsupported;  // only little-endian 32- and 64-bit images
        m_64 = h[4] == 2;
        if (m_64 && (m_size < 64 || !Read(0, h, 64)))
            return ElfResult::Malformed;
        uint64_t shnum, shstrndx;
        if (m_64) {
            m_shoff = Le(h + 0x28, 8);
            m_shentsize = Le(h + 0x3A, 2);
            shnum = Le(h + 0x3C, 2);
            shstrndx = Le(h + 0x3E, 2);
        } else {
            m_shoff = Le(h + 0x20, 4);
            m_shentsize = Le(h + 0x2E, 2);
            shnum = Le(h + 0x30, 2);
            shstrndx = Le(h + 0x32, 2);
        }
        if (m_shoff == 0)
            return ElfResult::NoSection;
        if (m_shentsize < (m_64 ? 64u : 40u))
            return ElfResult::Malformed;
        m_shnum = shnum;
        if (shnum == 0 || shstrndx == 0xFFFF) {
            // Extended numbering lives in the first section header.
            SectionHeader first;
            m_shnum = 1;
            if (ElfResult r = Section(0, first); r != ElfResult::Ok)
                return r;
            if (shnum == 0)
                m_shnum = first.size;
            if (shstrndx == 0xFFFF)
                shstrndx = first.link;
            if (shnum != 0)
                m_shnum = shnum;
        }
        if (m_shnum == 0 || m_shnum > (m_size - std::min(m_size, m_shoff)) / m_shentsize)
            return ElfResult::Malformed;
        if (shstrndx >= m_shnum)
            return ElfResult::Malformed;
        if (ElfResult r = Section(shstrndx, m_names); r != ElfResult::Ok)
            return r;
        if (!Fits(m_names.offset, m_names.size, m_size))
            return ElfResult::Malformed;
        return ElfResult::Ok;
    }

    uint64_t Count() const { return m_shnum; }

    ElfResult Section(uint64_t index, SectionHeader& s)
    {
        if (index >= m_shnum)
            return ElfResult::Malformed;
        const uint64_t at = m_shoff + index * m_shentsize;
        uint8_t b[64] = {};
        const size_t n = m_64 ? 64 : 40;
        if (!Fits(at, n, m_size))
            return ElfResult::Malformed;
        if (!Read(at, b, n))
            return ElfResult::ReadError;
        s.name = uint32_t(Le(b, 4));
        s.type = uint32_t(Le(b + 4, 4));
        if (m_64) {
            s.offset = Le(b + 24, 8);
            s.size = Le(b + 32, 8);
            s.link = uint32_t(Le(b + 40, 4));
            s.entsize = Le(b + 56, 8);
        } else {
            s.offset = Le(b + 16, 4);
            s.size = Le(b + 20, 4);
            s.link = uint32_t(Le(b + 24, 4));
            s.entsize = Le(b + 36, 4);
        }
        return ElfResult::Ok;
    }

    // Compares the section's name with `wanted` (bounded by the name table).
    bool NameIs(const SectionHeader& s, const char* wanted)
    {
        const size_t len = std::strlen(wanted);
        if (s.name >= m_names.size || len + 1 > m_names.size - s.name)
            return false;
        std::vector<char> buf(len + 1);
        if (!Read(m_names.offset + s.name, buf.data(), len + 1))
            return false;
        return std::memcmp(buf.data(), wanted, len) == 0 && buf[len] == '\0';
    }

    ElfResult FindByName(const char* wanted, SectionHeader& out)
    {
        for (uint64_t i = 1; i < m_shnum; ++i) {
            SectionHeader s;
            if (ElfResult r = Section(i, s); r != ElfResult::Ok)
                return r;
            if (NameIs(s, wanted)) {
                out = s;
                return ElfResult::Ok;
            }
        }
        return ElfResult::NoSection;
    }

    ElfResult ReadWhole(const SectionHeader& s, std::vector<uint8_t>& out)
    {
        if (s.type == kShtNoBits || s.size > kMaxTable || !Fits(s.offset, s.size, m_size))
            return ElfResult::Malformed;
        out.resize(size_t(s.size));
        return s.size == 0 || Read(s.offset, out.data(), size_t(s.size)) ? ElfResult::Ok : ElfResult::ReadError;
    }

    bool Is64() const { return m_64; }
    uint64_t Size() const { return m_size; }
    bool Read(uint64_t offset, void* out, size_t count) { return Fits(offset, count, m_size) && m_read(offset, out, count); }

private:
    const ElfReadFn& m_read;
    uint64_t m_size;
    bool m_64 = false;
    uint64_t m_shoff = 0;
    uint64_t m_shentsize = 0;
    uint64_t m_shnum = 0;
    SectionHeader m_names;
};

ElfReadFn MemoryReader(const void* image, size_t size)
{
    return [image, size](uint64_t offset, void* out, size_t count) {
        if (!Fits(offset, count, size))
            return false;
        std::memcpy(out, static_cast<const uint8_t*>(image) + offset, count);
        return true;
    };
}

ElfReadFn FileReader(File& f)
{
    return [&f](uint64_t offset, void* out, size_t count) {
        return offset <= uint64_t(INT64_MAX) && f.ReadExactAt(int64_t(offset), out, int64_t(count));
    };
}

char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

}  // namespace

ElfResult ReadElfVersionSection(const ElfReadFn& read, uint64_t imageSize, ModuleVersion& version)
{
    ElfImage img(read, imageSize);
    if (ElfResult r = img.Open(); r != ElfResult::Ok)
        return r;
    SectionHeader s;
    if (ElfResult r = img.FindByName(".gisversion", s); r != ElfResult::Ok)
        return r;
    if (s.type == kShtNoBits || s.size < 12 || !Fits(s.offset, 12, imageSize))
        return ElfResult::Malformed;
    uint8_t b[12];
    if (!img.Read(s.offset, b, 12))
        return ElfResult::ReadError;
    version.major = uint32_t(Le(b, 4));
    version.minor = uint32_t(Le(b + 4, 4));
    version.build = uint32_t(Le(b + 8, 4));
    return ElfResult::Ok;
}

ElfResult ReadElfVersionSection(const void* image, size_t size, ModuleVersion& version)
{
    return ReadElfVersionSection(MemoryReader(image, size), size, version);
}

ElfResult ReadModuleVersion(const QString& path, ModuleVersion& version)
{
    File f;
    if (f.Open(path, kFileRead, kShareRead, FileCreate::OpenExisting) != FileError::None)
        return ElfResult::ReadError;
    const int64_t size = f.Size();
    if (size < 0)
        return ElfResult::ReadError;
    return ReadElfVersionSection(FileReader(f), uint64_t(size), version);
}

ElfResult ElfExportsSymbol(const ElfReadFn& read, uint64_t imageSize, const char* name, bool ignoreCase, bool& found)
{
    found = false;
    ElfImage img(read, imageSize);
    if (ElfResult r = img.Open(); r != ElfResult::Ok)
        return r;
    const size_t want = std::strlen(name);
    bool anyTable = false;
    for (uint64_t i = 1; i < img.Count(); ++i) {
        SectionHeader sym;
        if (ElfResult r = img.Section(i, sym); r != ElfResult::Ok)
            return r;
        if (sym.type != kShtDynSym)
            continue;
        anyTable = true;
        const uint64_t entsize = img.Is64() ? 24 : 16;
        if (sym.entsize != 0 && sym.entsize < entsize)
            return ElfResult::Malformed;
        const uint64_t step = sym.entsize ? sym.entsize : entsize;
        SectionHeader str;
        if (ElfResult r = img.Section(sym.link, str); r != ElfResult::Ok)
            return r;
        std::vector<uint8_t> syms, strs;
        if (ElfResult r = img.ReadWhole(sym, syms); r != ElfResult::Ok)
            return r;
        if (ElfResult r = img.ReadWhole(str, strs); r != ElfResult::Ok)
            return r;
        // Entry 0 is the null symbol.
        for (uint64_t at = step; at <= syms.size() && entsize <= syms.size() - at; at += step) {
            const uint8_t* e = syms.data() + at;
            const uint32_t nameOff = uint32_t(Le(e, 4));
            const uint8_t info = img.Is64() ? e[4] : e[12];
            const uint8_t other = img.Is64() ? e[5] : e[13];
            const uint16_t shndx = uint16_t(img.Is64() ? Le(e + 6, 2) : Le(e + 14, 2));
            const int bind = info >> 4, type = info & 0xF, vis = other & 3;
            if (shndx == 0 || (bind != 1 && bind != 2 && bind != 10) || (type != 1 && type != 2 && type != 10) ||
                (vis != 0 && vis != 3))
                continue;
            if (nameOff >= strs.size() || want + 1 > strs.size() - nameOff)
                continue;
            const char* s = reinterpret_cast<const char*>(strs.data()) + nameOff;
            if (s[want] != '\0')
                continue;
            bool same = true;
            for (size_t k = 0; k < want && same; ++k)
                same = ignoreCase ? LowerAscii(s[k]) == LowerAscii(name[k]) : s[k] == name[k];
            if (same) {
                found = true;
                return ElfResult::Ok;
            }
        }
    }
    return anyTable ? ElfResult::Ok : ElfResult::NoSection;
}

ElfResult ElfExportsSymbol(const void* image, size_t size, const char* name, bool ignoreCase, bool& found)
{
    return ElfExportsSymbol(MemoryReader(image, size), size, name, ignoreCase, found);
}

bool ModuleExportsSymbol(const QString& path, const char* name, bool ignoreCase)
{
    File f;
    if (f.Open(path, kFileRead, kShareRead, FileCreate::OpenExisting) != FileError::None)
        return false;
    const int64_t size = f.Size();
    if (size < 0)
        return false;
    bool found = false;
    return ElfExportsSymbol(FileReader(f), uint64_t(size), name, ignoreCase, found) == ElfResult::Ok && found;
}

QString GetModulePathOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return QString();
    char resolved[PATH_MAX];
    if (realpath(info.dli_fname, resolved))
        return DecodePath(resolved);
    return DecodePath(info.dli_fname);
}

QString GetModuleFolderOf(const void* address) { return FolderOf(GetModulePathOf(address)); }

QString GetExecutablePath()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    buf[n] = '\0';
    return DecodePath(buf);
}

QString GetEnginePath() { return GetModulePathOf(reinterpret_cast<const void*>(&GetEnginePath)); }

QString GetEngineFolder() { return FolderOf(GetEnginePath()); }

}  // namespace plat
