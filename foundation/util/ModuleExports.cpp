#include "foundation/util/ModuleExports.h"

#include <QFile>
#include <cstring>

namespace {

constexpr uint32_t PT_LOAD_ = 1, PT_DYNAMIC_ = 2;
constexpr uint32_t SHT_STRTAB_ = 3, SHT_DYNSYM_ = 11;
constexpr int64_t DT_NULL_ = 0, DT_HASH_ = 4, DT_STRTAB_ = 5, DT_SYMTAB_ = 6, DT_STRSZ_ = 10, DT_SYMENT_ = 11;
constexpr int64_t DT_GNU_HASH_ = 0x6ffffef5;
constexpr uint32_t kMaxSymbols = 1u << 24;  // far beyond any real module

// Bounds-checked reads of the file's own byte order and word size.
class Reader {
public:
    Reader(QByteArrayView b, bool big, bool is64)
        : m_p(reinterpret_cast<const uint8_t*>(b.data())), m_n(uint64_t(b.size())), m_big(big), m_64(is64)
    {
    }
    uint64_t size() const { return m_n; }
    const uint8_t* at(uint64_t off) const { return m_p + off; }
    bool has(uint64_t off, uint64_t len) const { return off <= m_n && len <= m_n - off; }

    bool u8(uint64_t off, uint8_t& v) const
    {
        if (!has(off, 1)) return false;
        v = m_p[off];
        return true;
    }
    bool u16(uint64_t off, uint16_t& v) const
    {
        uint64_t w;
        if (!uint(off, 2, w)) return false;
        v = uint16_t(w);
        return true;
    }
    bool u32(uint64_t off, uint32_t& v) const
    {
        uint64_t w;
        if (!uint(off, 4, w)) return false;
        v = uint32_t(w);
        return true;
    }
    bool u64(uint64_t off, uint64_t& v) const { return uint(off, 8, v); }
    // An address, offset or size field: 8 bytes in 64-bit files, 4 in 32-bit ones.
    bool word(uint64_t off, uint64_t& v) const { return uint(off, m_64 ? 8 : 4, v); }
    unsigned wordSize() const { return m_64 ? 8 : 4; }

private:
    bool uint(uint64_t off, unsigned len, uint64_t& v) const
    {
        if (!has(off, len)) return false;
        v = 0;
        for (unsigned k = 0; k < len; ++k) {
            const unsigned idx = m_big ? k : len - 1 - k;
            v = (v << 8) | m_p[off + idx];
        }
        return true;
    }
    const uint8_t* m_p;
    uint64_t m_n;
    bool m_big, m_64;
};

Reader readerOf(QByteArrayView bytes, const SElfHeaders& h) { return Reader(bytes, h.bigEndian, h.is64); }

bool equalsNoCaseAscii(const uint8_t* s, uint64_t avail, const char* name)
{
    uint64_t k = 0;
    for (; name[k]; ++k) {
        if (k >= avail) return false;
        unsigned char a = s[k], b = static_cast<unsigned char>(name[k]);
        if (a >= 'A' && a <= 'Z') a = uint8_t(a + 32);
        if (b >= 'A' && b <= 'Z') b = uint8_t(b + 32);
        if (a != b) return false;
    }
    return k < avail && s[k] == 0;
}

// Walks count symbols of entsize bytes at symOff; names are offsets into the string table.
bool findInSymbols(const Reader& r, bool is64, uint64_t symOff, uint64_t count, uint64_t entsize, uint64_t strOff,
                   uint64_t strSize, const char* name)
{
    const uint64_t minEnt = is64 ? 24 : 16;
    if (entsize < minEnt || !r.has(strOff, strSize)) return false;
    if (count > kMaxSymbols) count = kMaxSymbols;
    for (uint64_t i = 0; i < count; ++i) {
        const uint64_t e = symOff + i * entsize;
        uint32_t nameOff;
        uint8_t info, other;
        uint16_t shndx;
        if (!r.has(e, minEnt) || !r.u32(e, nameOff)) return false;
        const uint64_t infoAt = is64 ? 4 : 12;
        if (!r.u8(e + infoAt, info) || !r.u8(e + infoAt + 1, other) || !r.u16(e + infoAt + 2, shndx)) return false;
        const unsigned bind = info >> 4, type = info & 15, vis = other & 3;
        if (shndx == 0) continue;                           // undefined: an import
        if (bind != 1 && bind != 2 && bind != 10) continue;  // global, weak, unique
        if (vis != 0 && vis != 3) continue;                  // hidden or internal
        if (type == 3 || type == 4) continue;                // section, file
        if (nameOff == 0 || nameOff >= strSize) continue;
        if (equalsNoCaseAscii(r.at(strOff + nameOff), strSize - nameOff, name)) return true;
    }
    return false;
}

// .dynsym and its string table through the section headers.
bool findBySections(QByteArrayView bytes, const SElfHeaders& h, const char* name, bool& haveTable)
{
    const Reader r = readerOf(bytes, h);
    const uint64_t minEnt = h.is64 ? 64 : 40;
    if (h.shoff == 0 || h.shentsize < minEnt) return false;
    auto field = [&](uint32_t idx, unsigned at32, unsigned at64, bool isWord, uint64_t& v) {
        const uint64_t base = h.shoff + uint64_t(idx) * h.shentsize;
        if (!r.has(base, minEnt)) return false;
        if (!isWord) {
            uint32_t w;
            if (!r.u32(base + (h.is64 ? at64 : at32), w)) return false;
            v = w;
            return true;
        }
        return r.word(base + (h.is64 ? at64 : at32), v);
    };
    for (uint32_t i = 0; i < h.shnum; ++i) {
        uint64_t type, off, size, link, entsize;
        if (!field(i, 4, 4, false, type)) return false;
        if (type != SHT_DYNSYM_) continue;
        if (!field(i, 16, 24, true, off) || !field(i, 20, 32, true, size) || !field(i, 24, 40, false, link) ||
            !field(i, 36, 56, true, entsize))
            return false;
        uint64_t strType, strOff, strSize;
        if (link >= h.shnum || !field(uint32_t(link), 4, 4, false, strType) || strType != SHT_STRTAB_ ||
            !field(uint32_t(link), 16, 24, true, strOff) || !field(uint32_t(link), 20, 32, true, strSize))
            return false;
        if (!r.has(off, size) || !r.has(strOff, strSize) || entsize == 0) return false;
        haveTable = true;
        return findInSymbols(r, h.is64, off, size / entsize, entsize, strOff, strSize, name);
    }
    return false;
}

// Number of dynamic symbols from a GNU hash table: one past the last symbol of the longest chain.
bool gnuHashCount(const Reader& r, const SElfHeaders& h, uint64_t off, uint64_t avail, uint64_t& count)
{
    uint32_t nbuckets, symoffset, bloomSize, bloomShift;
    if (avail < 16 || !r.u32(off, nbuckets) || !r.u32(off + 4, symoffset) || !r.u32(off + 8, bloomSize) ||
        !r.u32(off + 12, bloomShift))
        return false;
    const uint64_t buckets = 16 + uint64_t(bloomSize) * r.wordSize();
    const uint64_t chains = buckets + uint64_t(nbuckets) * 4;
    if (chains > avail) return false;
    uint32_t last = 0;
    for (uint32_t b = 0; b < nbuckets; ++b) {
        uint32_t v;
        if (!r.u32(off + buckets + uint64_t(b) * 4, v)) return false;
        if (v > last) last = v;
    }
    if (last < symoffset) {
        count = symoffset;
        return true;
    }
    for (uint64_t idx = last;; ++idx) {
        const uint64_t at = chains + (idx - symoffset) * 4;
        uint32_t v;
        if (at + 4 > avail || idx - last > kMaxSymbols || !r.u32(off + at, v)) return false;
        if (v & 1) {
            count = idx + 1;
            return true;
        }
    }
}

// The dynamic section through the program headers (for files without section headers).
bool findByDynamic(QByteArrayView bytes, const SElfHeaders& h, const char* name)
{
    const Reader r = readerOf(bytes, h);
    const uint64_t phMin = h.is64 ? 56 : 32;
    if (h.phoff == 0 || h.phentsize < phMin) return false;
    uint64_t dynOff = 0, dynSize = 0;
    bool found = false;
    for (uint32_t i = 0; i < h.phnum && !found; ++i) {
        const uint64_t base = h.phoff + uint64_t(i) * h.phentsize;
        uint32_t type;
        if (!r.has(base, phMin) || !r.u32(base, type)) return false;
        if (type != PT_DYNAMIC_) continue;
        if (!r.word(base + (h.is64 ? 8 : 4), dynOff) || !r.word(base + (h.is64 ? 32 : 16), dynSize)) return false;
        found = true;
    }
    if (!found || !r.has(dynOff, dynSize)) return false;
    const uint64_t dynEnt = 2 * uint64_t(r.wordSize());
    uint64_t symtab = 0, strtab = 0, strsz = 0, syment = h.is64 ? 24 : 16, hash = 0, gnuHash = 0;
    for (uint64_t e = 0; e + dynEnt <= dynSize; e += dynEnt) {
        uint64_t tagBits, val;
        if (!r.word(dynOff + e, tagBits) || !r.word(dynOff + e + r.wordSize(), val)) return false;
        const int64_t tag = h.is64 ? int64_t(tagBits) : int64_t(int32_t(uint32_t(tagBits)));
        if (tag == DT_NULL_) break;
        switch (tag) {
        case DT_SYMTAB_: symtab = val; break;
        case DT_STRTAB_: strtab = val; break;
        case DT_STRSZ_: strsz = val; break;
        case DT_SYMENT_: syment = val; break;
        case DT_HASH_: hash = val; break;
        case DT_GNU_HASH_: gnuHash = val; break;
        default: break;
        }
    }
    if (!symtab || !strtab || syment == 0) return false;
    uint64_t symAvail = 0, strAvail = 0;
    const uint8_t* sym = PE_RVA_To_Address(bytes, symtab, h, &symAvail);
    const uint8_t* str = PE_RVA_To_Address(bytes, strtab, h, &strAvail);
    if (!sym || !str) return false;
    const auto* base = reinterpret_cast<const uint8_t*>(bytes.data());
    uint64_t count = 0;
    uint64_t hashAvail = 0;
    if (hash) {
        const uint8_t* p = PE_RVA_To_Address(bytes, hash, h, &hashAvail);
        uint32_t nchain;
        if (!p || hashAvail < 8 || !r.u32(uint64_t(p - base) + 4, nchain)) return false;
        count = nchain;
    } else if (gnuHash) {
        const uint8_t* p = PE_RVA_To_Address(bytes, gnuHash, h, &hashAvail);
        if (!p || !gnuHashCount(r, h, uint64_t(p - base), hashAvail, count)) return false;
    } else {
        return false;
    }
    if (count > symAvail / syment) count = symAvail / syment;
    if (strsz == 0 || strsz > strAvail) strsz = strAvail;
    return findInSymbols(r, h.is64, uint64_t(sym - base), count, syment, uint64_t(str - base), strsz, name);
}

}  // namespace

bool ELF_ReadHeaders(QByteArrayView bytes, SElfHeaders& h)
{
    if (bytes.size() < 52) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.data());
    if (std::memcmp(p, "\x7f" "ELF", 4) != 0) return false;
    if (p[4] != 1 && p[4] != 2) return false;  // class
    if (p[5] != 1 && p[5] != 2) return false;  // byte order
    h.is64 = p[4] == 2;
    h.bigEndian = p[5] == 2;
    const Reader r(bytes, h.bigEndian, h.is64);
    if (h.is64 && bytes.size() < 64) return false;
    uint16_t shnum;
    const bool ok = h.is64 ? r.u64(32, h.phoff) && r.u64(40, h.shoff) && r.u16(54, h.phentsize) &&
                                 r.u16(56, h.phnum) && r.u16(58, h.shentsize) && r.u16(60, shnum)
                           : r.word(28, h.phoff) && r.word(32, h.shoff) && r.u16(42, h.phentsize) &&
                                 r.u16(44, h.phnum) && r.u16(46, h.shentsize) && r.u16(48, shnum);
    if (!ok) return false;
    h.shnum = shnum;
    if (shnum == 0 && h.shoff != 0) {
        // Extended numbering: the count sits in the size field of section 0.
        uint64_t n = 0;
        if (r.word(h.shoff + (h.is64 ? 32 : 20), n)) h.shnum = n > kMaxSymbols ? kMaxSymbols : uint32_t(n);
    }
    return true;
}

const uint8_t* PE_RVA_To_Address(QByteArrayView bytes, uint64_t address, const SElfHeaders& h, uint64_t* available)
{
    const Reader r = readerOf(bytes, h);
    const uint64_t phMin = h.is64 ? 56 : 32;
    if (h.phoff == 0 || h.phentsize < phMin) return nullptr;
    for (uint32_t i = 0; i < h.phnum; ++i) {
        const uint64_t base = h.phoff + uint64_t(i) * h.phentsize;
        uint32_t type;
        uint64_t off, vaddr, filesz;
        if (!r.has(base, phMin) || !r.u32(base, type)) return nullptr;
        if (type != PT_LOAD_) continue;
        if (!r.word(base + (h.is64 ? 8 : 4), off) || !r.word(base + (h.is64 ? 16 : 8), vaddr) ||
            !r.word(base + (h.is64 ? 32 : 16), filesz))
            return nullptr;
        if (address < vaddr || address - vaddr >= filesz) continue;
        const uint64_t delta = address - vaddr;
        if (off > r.size() || delta >= r.size() - off) return nullptr;
        const uint64_t at = off + delta;
        if (available) {
            const uint64_t inSeg = filesz - delta, inFile = r.size() - at;
            *available = inSeg < inFile ? inSeg : inFile;
        }
        return r.at(at);
    }
    return nullptr;
}

bool PE_FindExportedFunction(QByteArrayView bytes, const char* name)
{
    if (!name || !*name) return false;
    SElfHeaders h;
    if (!ELF_ReadHeaders(bytes, h)) return false;
    bool haveTable = false;
    if (findBySections(bytes, h, name, haveTable)) return true;
    if (haveTable) return false;
    return findByDynamic(bytes, h, name);
}

bool PE_FindExportedFunctionInFile(const QString& path, const char* name)
{
    // Read, not mapped: a file shortened by another process while mapped would raise SIGBUS.
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (f.size() <= 0 || f.size() > (qint64(1) << 30)) return false;
    const QByteArray bytes = f.readAll();
    return PE_FindExportedFunction(bytes, name);
}
