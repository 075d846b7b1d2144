// Looks up a module's exported names in the ELF dynamic symbol table of its file bytes, without
// loading the module (no code of it runs). Every read is bounds-checked: a truncated or forged
// file answers "not found".
#pragma once
#include <QByteArrayView>
#include <QString>
#include <cstdint>

// The ELF file header fields the lookup needs.
struct SElfHeaders {
    bool is64 = true;
    bool bigEndian = false;
    uint64_t phoff = 0;  // program header table
    uint16_t phentsize = 0;
    uint16_t phnum = 0;
    uint64_t shoff = 0;  // section header table
    uint16_t shentsize = 0;
    uint32_t shnum = 0;
};

// Reads and checks the file header; false for anything but an ELF file of a known class.
bool ELF_ReadHeaders(QByteArrayView bytes, SElfHeaders& headers);

// Maps a virtual address of the loaded image to its bytes in the file through the loadable
// segments; null when no segment holds it in the file. *available receives the bytes readable
// from there (within the segment and the file).
const uint8_t* PE_RVA_To_Address(QByteArrayView bytes, uint64_t address, const SElfHeaders& headers,
                                 uint64_t* available = nullptr);

// True when the module exports a defined symbol of that name (ASCII case ignored).
bool PE_FindExportedFunction(QByteArrayView bytes, const char* name);

// The same over a module file read into memory; false when it cannot be read.
bool PE_FindExportedFunctionInFile(const QString& path, const char* name);
