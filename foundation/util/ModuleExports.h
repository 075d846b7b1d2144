// Looks up a module's exported names in the ELF dynamic symbol table of its file bytes, without
// loading the module (no code of it runs); the reading is the platform layer's. Every read is
// bounds-checked: a truncated or forged file answers "not found".
#pragma once
#include "platform/module/Module.h"

#include <QByteArrayView>
#include <QString>
#include <cstdint>

// The ELF file header fields the lookup needs.
using SElfHeaders = plat::ElfHeaders;

// Reads and checks the file header; false for anything but an ELF file of a known class.
bool ELF_ReadHeaders(QByteArrayView bytes, SElfHeaders& headers);

// Maps a virtual address of the loaded image to its bytes in the file through the loadable
// segments; null when no segment holds it in the file. *available receives the bytes readable
// from there (within the segment and the file).
const uint8_t* PE_RVA_To_Address(QByteArrayView bytes, uint64_t address, const SElfHeaders& headers,
                                 uint64_t* available = nullptr);

// True when the module exports a defined symbol of that name (ASCII case ignored).
bool PE_FindExportedFunction(QByteArrayView bytes, const char* name);

// The same over a module file (read, not mapped); false when it cannot be read.
bool PE_FindExportedFunctionInFile(const QString& path, const char* name);
