/*
 * Loads shared modules with dlopen and reads facts out of ELF images without running them: header
 * fields, a version section, exported symbols. The ELF part works on a read callback, so files and
 * memory images share one path; the Elf class decodes either word size and byte order and checks
 * ranges before each read. Open must succeed, or headers from an earlier read be passed in, before
 * tables are used. Symbol lookup tries the section headers first and falls back to the dynamic
 * segment. A sticky flag separates failed reads from malformed data.
 */
#include "platform/module/Module.h"

#include "platform/file/File.h"
#include "platform/path/Path.h"

#include <algorithm>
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
        // The module held so far is closed before the other handle is taken over, or its reference
        // would be lost.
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
    // dlopen searches the library paths for a bare name; demanding a full path ensures that the
    // named file is the one loaded.
    if (!IsFullPath(fullPath)) {
        m_error = QStringLiteral("not a full path: ") + fullPath;
        return false;
    }
    // Clears an error left by an earlier call, so that the text read below belongs to this dlopen.
    dlerror();
    // RTLD_NOW makes unresolved functions fail here instead of at their first call; RTLD_LOCAL
    // keeps the module's symbols from satisfying those of libraries loaded later.
    m_handle = dlopen(EncodePath(fullPath).constData(), RTLD_NOW | RTLD_LOCAL);
    if (!m_handle) {
        // Reading the error also clears it, so the pointer is kept instead of calling dlerror
        // twice.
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

// Hands the reference to the caller, who then has to close it; Free finds a null handle afterwards
// and does nothing.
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

// a + b <= limit without overflow.
bool Fits(uint64_t a, uint64_t b, uint64_t limit) { return a <= limit && b <= limit - a; }

constexpr uint32_t kPtLoad = 1, kPtDynamic = 2;
constexpr uint32_t kShtStrTab = 3, kShtNoBits = 8, kShtDynSym = 11;
constexpr uint64_t kDtNull = 0, kDtHash = 4, kDtStrTab = 5, kDtSymTab = 6, kDtStrSz = 10, kDtSymEnt = 11;
constexpr uint64_t kDtGnuHash = 0x6ffffef5;
constexpr uint64_t kMaxSymbols = 1u << 24;  // far beyond any real module

// The needed fields of a section header, widened to 64 bits. For a symbol table, link is the index
// of its string table and entsize the bytes of one entry.
struct SectionHeader {
    uint32_t name = 0, type = 0, link = 0;
    uint64_t offset = 0, size = 0, entsize = 0;
};

// A program header's part that ties virtual addresses to file offsets; the dynamic section stores
// addresses, so this mapping is needed to find its tables.
struct Segment {
    uint32_t type = 0;
    uint64_t offset = 0, vaddr = 0, filesz = 0;
};

// Bounds-checked reads of an image in its own byte order and word size.
class Elf {
public:
    Elf(const ElfReadFn& read, uint64_t size, const ElfHeaders& headers = {})
        : h(headers), m_read(read), m_size(size)
    {
    }

    ElfResult Open()
    {
        uint8_t b[64] = {};
        // 52 bytes is the whole 32-bit header, the smallest possible; the 64-bit one has 64 and is
        // read again in full below.
        if (m_size < 52)
            return ElfResult::NotElf;
        if (!Bytes(0, b, 52))
            return ElfResult::ReadError;
        if (std::memcmp(b, "\x7f" "ELF", 4) != 0)
            return ElfResult::NotElf;
        if ((b[4] != 1 && b[4] != 2) || (b[5] != 1 && b[5] != 2))
            return ElfResult::Unsupported;
        h.is64 = b[4] == 2;
        h.bigEndian = b[5] == 2;
        // A 64-bit file of 52 to 63 bytes fails here as malformed, not as a read error.
        if (h.is64 && !Bytes(0, b, 64))
            return Failure();
        const uint8_t* p = b + (h.is64 ? 32 : 28);  // e_phoff, e_shoff, e_flags, e_ehsize, ...
        const unsigned w = Word();
        h.phoff = Get(p, w);
        h.shoff = Get(p + w, w);
        // Skips both offsets, 4 bytes of flags and 2 of header size to reach e_phentsize: 32 + 16
        // + 6 = 54 in a 64-bit header, 28 + 8 + 6 = 42 in a 32-bit one.
        p += 2 * w + 6;
        h.phentsize = uint16_t(Get(p, 2));
        h.phnum = uint16_t(Get(p + 2, 2));
        h.shentsize = uint16_t(Get(p + 4, 2));
        h.shnum = uint32_t(Get(p + 6, 2));
        h.shstrndx = uint32_t(Get(p + 8, 2));
        if ((h.shnum == 0 || h.shstrndx == 0xFFFF) && h.shoff != 0) {
            // Extended numbering lives in the first section header.
            const uint32_t shnum = h.shnum;
            SectionHeader first;
            // Section refuses an index at or above shnum, so the count is 1 for the moment to let
            // header 0 be read.
            h.shnum = 1;
            const bool ok = Section(0, first);
            // A count in the file header wins; otherwise the first section's size holds it, capped
            // to 32 bits, or 0 when that header cannot be read.
            h.shnum = shnum ? shnum : ok ? uint32_t(std::min<uint64_t>(first.size, UINT32_MAX)) : 0;
            if (h.shstrndx == 0xFFFF)
                h.shstrndx = ok ? first.link : 0;
        }
        return ElfResult::Ok;
    }

    uint64_t Get(const uint8_t* p, unsigned n) const
    {
        uint64_t v = 0;
        // Builds the value from its most significant byte down. The little-endian bytes 34 12 are
        // taken as p[1], then p[0], giving 0x1234. n may be at most 8.
        for (unsigned k = 0; k < n; ++k)
            v = (v << 8) | p[h.bigEndian ? k : n - 1 - k];
        return v;
    }
    bool Bytes(uint64_t offset, void* out, uint64_t count) const
    {
        // A range outside the image returns false without setting the flag, so Failure reports it
        // as malformed; a callback that fails sets the flag below.
        if (!Fits(offset, count, m_size))
            return false;
        if (count == 0 || m_read(offset, out, size_t(count)))
            return true;
        m_readFailed = true;
        return false;
    }
    bool Uint(uint64_t offset, unsigned n, uint64_t& v) const
    {
        uint8_t b[8];
        if (!Bytes(offset, b, n))
            return false;
        v = Get(b, n);
        return true;
    }
    unsigned Word() const { return h.is64 ? 8 : 4; }
    uint64_t Size() const { return m_size; }
    ElfResult Failure() const { return m_readFailed ? ElfResult::ReadError : ElfResult::Malformed; }
    bool ReadFailed() const { return m_readFailed; }

    // The whole section header table lies in the file.
    bool HasSections() const
    {
        // The entry size is tested before it divides. With 10000 bytes and a table at 9000, 1000 /
        // 64 allows 15 headers; std::min turns an offset past the end into room for none.
        return h.shoff != 0 && h.shentsize >= (h.is64 ? 64u : 40u) && h.shnum != 0 &&
               h.shnum <= (m_size - std::min(m_size, h.shoff)) / h.shentsize;
    }
    bool Section(uint64_t index, SectionHeader& s) const
    {
        uint8_t b[64];
        // Entries are stepped by the size the file states, but the known 64 or 40 bytes are read,
        // so larger entries work too.
        if (index >= h.shnum || h.shentsize < (h.is64 ? 64u : 40u) ||
            !Bytes(h.shoff + index * h.shentsize, b, h.is64 ? 64 : 40))
            return false;
        const unsigned w = Word(), at = h.is64 ? 24 : 16;  // sh_offset
        s.name = uint32_t(Get(b, 4));
        s.type = uint32_t(Get(b + 4, 4));
        s.offset = Get(b + at, w);
        s.size = Get(b + at + w, w);
        s.link = uint32_t(Get(b + at + 2 * w, 4));
        // Skips sh_info and the alignment, landing at 24 + 16 + 8 + 8 = 56 in a 64-bit header and
        // at 16 + 8 + 8 + 4 = 36 in a 32-bit one.
        s.entsize = Get(b + at + 2 * w + 8 + w, w);
        return true;
    }
    bool ProgramHeader(uint64_t index, Segment& s) const
    {
        uint8_t b[56];
        const unsigned n = h.is64 ? 56 : 32, w = Word();
        // Callers loop until this returns false, so the end of the table and an unreadable entry
        // both end their search.
        if (index >= h.phnum || h.phoff == 0 || h.phentsize < n || !Bytes(h.phoff + index * h.phentsize, b, n))
            return false;
        s.type = uint32_t(Get(b, 4));
        s.offset = Get(b + w, w);  // p_offset, p_vaddr, p_paddr, p_filesz follow p_type (and p_flags)
        s.vaddr = Get(b + 2 * w, w);
        // Steps over p_paddr. Multiples of the word size fit both layouts because the 64-bit one
        // has p_flags right after p_type, filling the first 8 bytes.
        s.filesz = Get(b + 4 * w, w);
        return true;
    }
    // The section's name (from the name table `names`) is `wanted`.
    bool NameIs(const SectionHeader& names, const SectionHeader& s, const char* wanted) const
    {
        const size_t len = std::strlen(wanted);
        // The terminating null must lie in the table as well; it is compared below so that a
        // longer name with the same beginning does not match.
        if (s.name >= names.size || len + 1 > names.size - s.name)
            return false;
        std::vector<char> buf(len + 1);
        return Bytes(names.offset + s.name, buf.data(), len + 1) && std::memcmp(buf.data(), wanted, len) == 0 &&
               buf[len] == '\0';
    }

    ElfHeaders h;

private:
    // Held by reference, so the reader has to outlive this object.
    const ElfReadFn& m_read;
    uint64_t m_size;
    mutable bool m_readFailed = false;
};

// Finds the loadable segment whose file bytes cover the address. With offset 0x1000, vaddr 0x3000
// and filesz 0x500, address 0x3010 gives offset 0x1010 and 0x4F0 bytes available.
bool AddressToOffset(const Elf& elf, uint64_t address, uint64_t& offset, uint64_t& available)
{
    Segment p;
    for (uint32_t i = 0; elf.ProgramHeader(i, p); ++i) {
        // Compared with the size in the file: the zero-filled tail a segment may have in memory
        // has no bytes to read.
        if (p.type != kPtLoad || address < p.vaddr || address - p.vaddr >= p.filesz)
            continue;
        const uint64_t delta = address - p.vaddr;
        // The segment may claim more than a shortened file holds.
        if (p.offset > elf.Size() || delta >= elf.Size() - p.offset)
            return false;
        offset = p.offset + delta;
        available = std::min(p.filesz - delta, elf.Size() - offset);
        return true;
    }
    return false;
}

// Places are file offsets, already translated from addresses where needed, so FindSymbol need not
// know which way the table was found.
struct SymbolTable {
    uint64_t offset = 0, count = 0, entsize = 0, strOffset = 0, strSize = 0;
};

// .dynsym and its string table through the section headers (entries up to the first unreadable one).
bool TableBySections(const Elf& elf, SymbolTable& t)
{
    for (uint32_t i = 0; i < elf.h.shnum; ++i) {
        SectionHeader s, str;
        if (!elf.Section(i, s))
            return false;
        if (s.type != kShtDynSym)
            continue;
        // The zero test guards the division below. Both ranges are checked here because the sizes
        // come from the file.
        if (!elf.Section(s.link, str) || str.type != kShtStrTab || s.entsize == 0 ||
            !Fits(s.offset, s.size, elf.Size()) || !Fits(str.offset, str.size, elf.Size()))
            return false;
        t = {s.offset, s.size / s.entsize, s.entsize, str.offset, str.size};
        return true;
    }
    return false;
}

// Number of dynamic symbols from a GNU hash table: one past the last symbol of the longest chain.
bool GnuHashCount(const Elf& elf, uint64_t off, uint64_t avail, uint64_t& count)
{
    uint8_t head[16];
    if (avail < 16 || !elf.Bytes(off, head, 16))
        return false;
    const uint64_t nbuckets = elf.Get(head, 4), symoffset = elf.Get(head + 4, 4);
    // The filter words have the image's word size, buckets and chain entries 4 bytes. A 64-bit
    // table with 2 filter words and 3 buckets has its buckets at 16 + 16 = 32 and its chains at 32
    // + 12 = 44.
    const uint64_t buckets = 16 + elf.Get(head + 8, 4) * elf.Word(), chains = buckets + nbuckets * 4;
    // Checked before the allocation, so a wild bucket count cannot ask for a huge buffer.
    if (nbuckets > kMaxSymbols || chains > avail)
        return false;
    std::vector<uint8_t> b(size_t(nbuckets * 4));
    if (!elf.Bytes(off + buckets, b.data(), b.size()))
        return false;
    uint64_t last = 0;
    // A bucket holds the index of its chain's first symbol, and chains follow one another, so the
    // highest start belongs to the last chain.
    for (size_t k = 0; k < b.size(); k += 4)
        last = std::max(last, elf.Get(b.data() + k, 4));
    // All buckets are empty: the symbols in front of symoffset, which are not hashed, are all
    // there are.
    if (last < symoffset) {
        count = symoffset;
        return true;
    }
    // The low bit of an entry marks the end of a chain. With last 12 and symoffset 5 reading
    // starts at chain entry 7; if symbol 14 has the bit, the count is 15.
    for (uint64_t idx = last; idx - last <= kMaxSymbols; ++idx) {
        const uint64_t at = chains + (idx - symoffset) * 4;
        uint64_t v;
        if (at + 4 > avail || !elf.Uint(off + at, 4, v))
            return false;
        if (v & 1) {
            count = idx + 1;
            return true;
        }
    }
    return false;
}

// The dynamic section through the program headers (for files without usable section headers).
bool TableByDynamic(const Elf& elf, SymbolTable& t)
{
    Segment p;
    bool found = false;
    // The flag is tested before the next header is read, so p still holds the dynamic segment when
    // the loop ends.
    for (uint32_t i = 0; !found && elf.ProgramHeader(i, p); ++i)
        found = p.type == kPtDynamic;
    if (!found || !Fits(p.offset, p.filesz, elf.Size()))
        return false;
    const unsigned w = elf.Word();
    // The entry size starts at the standard one for the word size, for files that do not state it.
    uint64_t symtab = 0, strtab = 0, strsz = 0, syment = elf.h.is64 ? 24 : 16, hash = 0, gnuHash = 0;
    for (uint64_t e = 0; e + 2 * w <= p.filesz; e += 2 * w) {
        uint64_t tag, val;
        if (!elf.Uint(p.offset + e, w, tag) || !elf.Uint(p.offset + e + w, w, val))
            return false;
        if (tag == kDtNull)
            break;
        switch (tag) {
        case kDtSymTab: symtab = val; break;
        case kDtStrTab: strtab = val; break;
        case kDtStrSz: strsz = val; break;
        case kDtSymEnt: syment = val; break;
        case kDtHash: hash = val; break;
        case kDtGnuHash: gnuHash = val; break;
        default: break;
        }
    }
    uint64_t symAvail = 0, strAvail = 0, at = 0, avail = 0, count = 0;
    // These values are virtual addresses. Each is turned into a file offset together with the
    // bytes left in its segment, which bound the counts below.
    if (!symtab || !strtab || syment == 0 || !AddressToOffset(elf, symtab, t.offset, symAvail) ||
        !AddressToOffset(elf, strtab, t.strOffset, strAvail))
        return false;
    // Preferred because its second number is the symbol count itself; the GNU table has none, and
    // there the chains must be walked.
    if (hash) {
        if (!AddressToOffset(elf, hash, at, avail) || avail < 8 || !elf.Uint(at + 4, 4, count))  // nchain
            return false;
    } else if (!gnuHash || !AddressToOffset(elf, gnuHash, at, avail) || !GnuHashCount(elf, at, avail, count)) {
        return false;
    }
    t.count = std::min(count, symAvail / syment);
    t.entsize = syment;
    // A string size that is missing or larger than the segment's remaining bytes is replaced by
    // those bytes.
    t.strSize = strsz == 0 || strsz > strAvail ? strAvail : strsz;
    return true;
}

// Folds A to Z alone, so the result does not depend on the locale.
char LowerAscii(char c) { return (c >= 'A' && c <= 'Z') ? char(c - 'A' + 'a') : c; }

// A defined global, weak or unique symbol, not hidden, neither a section nor a file, of that name.
ElfResult FindSymbol(const Elf& elf, const SymbolTable& t, const char* name, bool ignoreCase, bool& found)
{
    const bool is64 = elf.h.is64;
    const uint64_t minEnt = is64 ? 24 : 16;
    if (t.entsize < minEnt)
        return ElfResult::Malformed;
    const size_t want = std::strlen(name);
    // Symbols are read in blocks of about 64 KB, 2730 entries of 24 bytes, to save a read per
    // symbol; the lower bound of 1 covers entries larger than a block.
    const uint64_t count = std::min(t.count, kMaxSymbols), batch = std::max<uint64_t>(1, 65536 / t.entsize);
    std::vector<uint8_t> chunk;
    std::vector<char> text(want + 1);
    for (uint64_t first = 0; first < count; first += batch) {
        const uint64_t n = std::min(batch, count - first);
        // The last entry is read up to its known fields, so padding after it need not exist in the
        // file.
        chunk.resize(size_t((n - 1) * t.entsize + minEnt));
        if (!elf.Bytes(t.offset + first * t.entsize, chunk.data(), chunk.size()))
            return elf.Failure();
        for (uint64_t i = 0; i < n; ++i) {
            const uint8_t* e = chunk.data() + i * t.entsize;
            const uint64_t nameOff = elf.Get(e, 4);
            // The 64-bit layout has these bytes right after the name; the 32-bit one puts value
            // and size, 4 bytes each, in between.
            const uint8_t info = e[is64 ? 4 : 12], other = e[is64 ? 5 : 13];
            const uint64_t shndx = elf.Get(e + (is64 ? 6 : 14), 2);
            const unsigned bind = info >> 4, type = info & 15, vis = other & 3;
            // Section index 0 marks an import. Bindings 1, 2 and 10 are global, weak and unique;
            // visibility 0 and 3 are default and protected; types 3 and 4 are section and file.
            if (shndx == 0 || (bind != 1 && bind != 2 && bind != 10) || (vis != 0 && vis != 3) || type == 3 ||
                type == 4)
                continue;
            // Offset 0 is the empty name. A name too close to the table's end to hold the wanted
            // text and its null cannot match.
            if (nameOff == 0 || nameOff >= t.strSize || want + 1 > t.strSize - nameOff)
                continue;
            if (!elf.Bytes(t.strOffset + nameOff, text.data(), want + 1))
                return elf.Failure();
            // The null must come right after the wanted length: looking for "Init", the name
            // "InitAll" has an "A" there and is passed over.
            bool same = text[want] == '\0';
            for (size_t k = 0; k < want && same; ++k)
                same = ignoreCase ? LowerAscii(text[k]) == LowerAscii(name[k]) : text[k] == name[k];
            if (same) {
                found = true;
                return ElfResult::Ok;
            }
        }
    }
    // Not finding the name is no error; found keeps the false set by the caller.
    return ElfResult::Ok;
}

ElfReadFn FileReader(File& f)
{
    return [&f](uint64_t offset, void* out, size_t count) {
        // Offsets above INT64_MAX would turn negative in the cast, so they are refused first.
        return offset <= uint64_t(INT64_MAX) && f.ReadExactAt(int64_t(offset), out, int64_t(count));
    };
}

// Opens the file and hands its reader and size to `use`; ReadError when it cannot be opened.
template <class F>
ElfResult WithFile(const QString& path, F use)
{
    File f;
    if (f.Open(path, kFileRead, kShareRead, FileCreate::OpenExisting) != FileError::None)
        return ElfResult::ReadError;
    const int64_t size = f.Size();
    if (size < 0)
        return ElfResult::ReadError;
    // The reader refers to the local file, so it must not be kept beyond this call.
    return use(FileReader(f), uint64_t(size));
}

}  // namespace

// The image is not copied; it has to stay in place as long as the reader is used.
ElfReadFn ElfMemoryReader(const void* image, size_t size)
{
    return [image, size](uint64_t offset, void* out, size_t count) {
        if (!Fits(offset, count, size))
            return false;
        std::memcpy(out, static_cast<const uint8_t*>(image) + offset, count);
        return true;
    };
}

ElfResult ReadElfHeaders(const ElfReadFn& read, uint64_t imageSize, ElfHeaders& headers)
{
    Elf elf(read, imageSize);
    const ElfResult r = elf.Open();
    // On failure the caller's headers stay as they were.
    if (r == ElfResult::Ok)
        headers = elf.h;
    return r;
}

bool ElfAddressToOffset(const ElfReadFn& read, uint64_t imageSize, const ElfHeaders& headers, uint64_t address,
                        uint64_t& offset, uint64_t& available)
{
    return AddressToOffset(Elf(read, imageSize, headers), address, offset, available);
}

ElfResult ReadElfVersionSection(const ElfReadFn& read, uint64_t imageSize, ModuleVersion& version)
{
    Elf elf(read, imageSize);
    if (ElfResult r = elf.Open(); r != ElfResult::Ok)
        return r;
    if (elf.h.bigEndian)
        return ElfResult::Unsupported;  // the section's numbers are little-endian
    if (elf.h.shoff == 0)
        return ElfResult::NoSection;
    SectionHeader names, s;
    if (!elf.HasSections() || !elf.Section(elf.h.shstrndx, names) || !Fits(names.offset, names.size, imageSize))
        return elf.Failure();
    // Section 0 is reserved in ELF and has no content, so the search starts at 1.
    for (uint32_t i = 1; i < elf.h.shnum; ++i) {
        if (!elf.Section(i, s))
            return elf.Failure();
        if (!elf.NameIs(names, s, ".gisversion"))
            continue;
        uint8_t b[12];
        // A section without file bytes, or one shorter than three 32-bit numbers, is reported as
        // malformed.
        if (s.type == kShtNoBits || s.size < 12 || !elf.Bytes(s.offset, b, 12))
            return elf.Failure();
        version = {uint32_t(elf.Get(b, 4)), uint32_t(elf.Get(b + 4, 4)), uint32_t(elf.Get(b + 8, 4))};
        return ElfResult::Ok;
    }
    // NameIs also returns false when a read fails, so the flag decides between a missing section
    // and an unread one.
    return elf.ReadFailed() ? ElfResult::ReadError : ElfResult::NoSection;
}

ElfResult ReadElfVersionSection(const void* image, size_t size, ModuleVersion& version)
{
    return ReadElfVersionSection(ElfMemoryReader(image, size), size, version);
}

ElfResult ReadModuleVersion(const QString& path, ModuleVersion& version)
{
    return WithFile(path, [&](const ElfReadFn& read, uint64_t size) { return ReadElfVersionSection(read, size, version); });
}

ElfResult ElfExportsSymbol(const ElfReadFn& read, uint64_t imageSize, const char* name, bool ignoreCase, bool& found)
{
    found = false;
    Elf elf(read, imageSize);
    if (ElfResult r = elf.Open(); r != ElfResult::Ok)
        return r;
    SymbolTable t;
    if (!TableBySections(elf, t) && !TableByDynamic(elf, t))
        return elf.ReadFailed() ? ElfResult::ReadError : ElfResult::NoSection;
    // With a null or empty name the call just tells whether a symbol table could be located.
    return name && *name ? FindSymbol(elf, t, name, ignoreCase, found) : ElfResult::Ok;
}

ElfResult ElfExportsSymbol(const void* image, size_t size, const char* name, bool ignoreCase, bool& found)
{
    return ElfExportsSymbol(ElfMemoryReader(image, size), size, name, ignoreCase, found);
}

bool ModuleExportsSymbol(const QString& path, const char* name, bool ignoreCase)
{
    // Failures of any kind count as not exported. The search runs in the left operand, so found is
    // settled before it is tested.
    bool found = false;
    return WithFile(path, [&](const ElfReadFn& read, uint64_t size) {
               return ElfExportsSymbol(read, size, name, ignoreCase, found);
           }) == ElfResult::Ok &&
           found;
}

QString GetModulePathOf(const void* address)
{
    Dl_info info{};
    if (!dladdr(address, &info) || !info.dli_fname || !*info.dli_fname)
        return QString();
    char resolved[PATH_MAX];
    // Resolves symlinks and relative parts; when that fails, the name as the loader knows it is
    // used.
    if (realpath(info.dli_fname, resolved))
        return DecodePath(resolved);
    return DecodePath(info.dli_fname);
}

QString GetModuleFolderOf(const void* address) { return FolderOf(GetModulePathOf(address)); }

QString GetExecutablePath()
{
    char buf[PATH_MAX];
    // readlink adds no terminating null, so one byte is held back for it.
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (n <= 0)
        return QString();
    buf[n] = '\0';
    return DecodePath(buf);
}

// Uses its own address, so the answer is the module this function is linked into: a shared
// library, or the program itself when linked statically.
QString GetEnginePath() { return GetModulePathOf(reinterpret_cast<const void*>(&GetEnginePath)); }

QString GetEngineFolder() { return FolderOf(GetEnginePath()); }

}  // namespace plat
