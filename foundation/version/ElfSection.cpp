/*
 * Finds a section of an ELF file by name and copies its contents out. ReadSection checks the file
 * header, locates the section table, loads the table of section names and then compares the name
 * of one section after another. All device access and number decoding goes through Reader, whose
 * is64 and le must be set from the identification bytes before any multi-byte field is decoded.
 * The output is assigned only on success.
 */
#include "foundation/version/ElfSection.h"

#include <QFile>
#include <QIODevice>
#include <cstring>

namespace elfsec {
namespace {

// A section of this type takes up no space in the file, so it has no bytes to read.
constexpr uint32_t kShtNobits = 8;
constexpr uint32_t kShnXindex = 0xFFFF;
constexpr uint64_t kMaxSections = 1u << 16;
constexpr uint64_t kMaxNameTable = 1u << 20;

struct Reader {
    QIODevice& dev;
    uint64_t fileSize;
    bool is64 = true;
    bool le = true;

    bool read(uint64_t off, uint64_t n, char* buf) const
    {
        // Written as a subtraction because off + n could wrap around; the first test keeps the
        // difference from going below zero.
        if (off > fileSize || n > fileSize - off) return false;
        if (!dev.seek(qint64(off))) return false;
        return dev.read(buf, qint64(n)) == qint64(n);
    }
    uint64_t get(const char* p, int bytes) const
    {
        uint64_t v = 0;
        for (int i = 0; i < bytes; ++i) {
            // Index i counts from the least significant byte. For big-endian bytes 12 34, i = 0
            // takes 0x34 and i = 1 takes 0x12, giving 0x1234.
            const uint64_t b = uint8_t(p[le ? i : bytes - 1 - i]);
            v |= b << (8 * i);
        }
        return v;
    }
};

struct SectionHeader {
    uint32_t name = 0;
    uint32_t type = 0;
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t link = 0;
};

bool readHeader(const Reader& r, uint64_t shoff, uint64_t entSize, uint64_t index, SectionHeader& h)
{
    char b[64];
    const uint64_t need = r.is64 ? 64 : 40;
    // With these limits index * entSize stays below 2^32, so the offset computed next cannot wrap.
    if (shoff > r.fileSize || index > kMaxSections || entSize > 0xFFFF) return false;
    if (!r.read(shoff + index * entSize, need, b)) return false;
    h.name = uint32_t(r.get(b, 4));
    h.type = uint32_t(r.get(b + 4, 4));
    if (r.is64) {
        h.offset = r.get(b + 24, 8);
        h.size = r.get(b + 32, 8);
        h.link = uint32_t(r.get(b + 40, 4));
    } else {
        h.offset = r.get(b + 16, 4);
        h.size = r.get(b + 20, 4);
        h.link = uint32_t(r.get(b + 24, 4));
    }
    return true;
}

}  // namespace

bool ReadSection(QIODevice& dev, const char* name, Section& out, uint64_t maxSize)
{
    if (!dev.isOpen() || dev.isSequential() || !name) return false;
    const qint64 size = dev.size();
    if (size <= 0) return false;
    Reader r{dev, uint64_t(size)};

    char eh[64];
    // 52 bytes are a whole 32-bit header and enough to tell the class; a 64-bit file is read again
    // below with its full 64.
    if (!r.read(0, 52, eh)) return false;
    if (std::memcmp(eh, "\x7F" "ELF", 4) != 0) return false;
    if (eh[4] != 1 && eh[4] != 2) return false;
    if (eh[5] != 1 && eh[5] != 2) return false;
    r.is64 = eh[4] == 2;
    r.le = eh[5] == 1;
    if (r.is64 && !r.read(0, 64, eh)) return false;

    uint64_t shoff, entSize, shnum, shstrndx;
    if (r.is64) {
        shoff = r.get(eh + 40, 8);
        entSize = r.get(eh + 58, 2);
        shnum = r.get(eh + 60, 2);
        shstrndx = r.get(eh + 62, 2);
    } else {
        shoff = r.get(eh + 32, 4);
        entSize = r.get(eh + 46, 2);
        shnum = r.get(eh + 48, 2);
        shstrndx = r.get(eh + 50, 2);
    }
    if (shoff == 0 || entSize < (r.is64 ? 64u : 40u)) return false;

    // Extended numbering keeps the real counts in section 0.
    if (shnum == 0 || shstrndx == kShnXindex) {
        SectionHeader zero;
        if (!readHeader(r, shoff, entSize, 0, zero)) return false;
        // Only the value that did not fit is replaced: the size field carries the section count,
        // the link field the index of the name table.
        if (shnum == 0) shnum = zero.size;
        if (shstrndx == kShnXindex) shstrndx = zero.link;
    }
    // Checked after the replacement, since the values from section 0 can be far larger than the
    // 16-bit header fields.
    if (shnum == 0 || shnum > kMaxSections || shstrndx >= shnum) return false;
    if (shoff > r.fileSize || shnum * entSize > r.fileSize - shoff) return false;

    SectionHeader strtab;
    if (!readHeader(r, shoff, entSize, shstrndx, strtab)) return false;
    if (strtab.type == kShtNobits || strtab.size == 0 || strtab.size > kMaxNameTable) return false;
    QByteArray names(qsizetype(strtab.size), Qt::Uninitialized);
    if (!r.read(strtab.offset, strtab.size, names.data())) return false;

    const size_t nameLen = std::strlen(name);
    for (uint64_t i = 0; i < shnum; ++i) {
        SectionHeader h;
        if (!readHeader(r, shoff, entSize, i, h)) return false;
        // The name and its ending zero must fit in the table. With a 20-byte table and an
        // 11-character name, offset 8 is the last that passes.
        if (h.name >= strtab.size || strtab.size - h.name < nameLen + 1) continue;
        const char* n = names.constData() + h.name;
        // The zero test rejects longer names that merely begin with the one wanted.
        if (std::memcmp(n, name, nameLen) != 0 || n[nameLen] != 0) continue;
        // The first section of that name decides; if it is unusable, no later one is tried.
        if (h.type == kShtNobits || h.size > maxSize) return false;
        Section s;
        s.data.resize(qsizetype(h.size));
        if (h.size && !r.read(h.offset, h.size, s.data.data())) return false;
        s.fileOffset = h.offset;
        out = std::move(s);
        return true;
    }
    return false;
}

bool ReadSection(const QString& path, const char* name, Section& out, uint64_t maxSize)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    return ReadSection(f, name, out, maxSize);
}

}  // namespace elfsec
