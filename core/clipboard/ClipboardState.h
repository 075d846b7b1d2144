// The engine clipboard's block header and the engine's clipboard state.
#pragma once
#include "core/GisMain.h"
#include "foundation/base/GrowBuffer.h"
#include "platform/file/File.h"

#include <QByteArray>
#include <cstdint>

// 20 bytes, little-endian, at the start of the clipboard block and of the spill file.
struct CClipboardHeader {
    static constexpr uint32_t kFlagInFile = 0x10000;
    static constexpr int kSize = 20;
    char m_magic[8] = {'G', 'i', 's', 'C', 'l', 'p', 'b', 'd'};
    uint32_t m_kind = 0;
    uint32_t m_flags = 0;
    uint32_t m_total = 0;

    bool HasMagic() const;
    void ToBytes(char* out) const;
    static CClipboardHeader FromBytes(const char* in);
};

struct CGisMain::SClipboardState {
    static constexpr int kStep = 0x100000;
    static constexpr int kInitial = 0x400000;

    int m_mode = 0;  // 0 closed, 1 reading, 2 writing
    plat::File m_spill;
    // The stream's own buffer and the one where reads across refills are assembled.
    CGrowBuffer m_buffer{kStep, kInitial};
    CGrowBuffer m_assembly{0x10000, 0};
    int m_capacity = kInitial;
    // Reading: the stream length and what was consumed of it.
    int64_t m_length = 0;
    int64_t m_consumed = 0;
};
