// Reads one named section of an ELF file without loading the file as a module.
// (Belongs with the module loader in platform/module once that exists.)
#pragma once
#include <QByteArray>
#include <QString>
#include <cstdint>

class QIODevice;

namespace elfsec {

// Largest section this reader hands out.
constexpr uint64_t kMaxSectionSize = 1u << 20;

struct Section {
    QByteArray data;
    uint64_t fileOffset = 0;  // where data starts in the file
};

// False for anything that is not a well-formed ELF file (32/64-bit, either byte order)
// holding a section of that name with file contents within the file and within maxSize.
bool ReadSection(QIODevice& dev, const char* name, Section& out, uint64_t maxSize = kMaxSectionSize);
bool ReadSection(const QString& path, const char* name, Section& out, uint64_t maxSize = kMaxSectionSize);

}  // namespace elfsec
