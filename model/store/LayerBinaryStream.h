// The layer binary stream: a whole layer in one memory block ("VeltaBin", version, flags, the
// attribute description when flag 2, then object records and rows with bit 31 of the type set).
#pragma once
#include <cstdint>

class CGisError;

namespace layerstream {

constexpr int kHeaderSize = 16;
constexpr uint32_t kVersion = 1;
constexpr uint32_t kFlagMap = 1;
constexpr uint32_t kFlagTab = 2;
// Set in the type word of a row record inside the stream.
constexpr uint32_t kRowBit = 0x80000000u;

void WriteHeader(uint8_t* out, uint32_t flags);

// Walks a stream in memory. Every record is framed and checked against the bytes that remain
// before it is handed out; errors carry the loader's messages (code 4 bad header or record,
// code 5 a record that does not fit).
class CLayerStreamReader {
public:
    CLayerStreamReader(const uint8_t* data, int64_t size) : m_data(data), m_size(data ? size : 0) {}

    // The header and, when its flags hold 2, the description record that must follow.
    CGisError* ReadHeader(uint32_t* flags, const uint8_t** description, uint32_t* descriptionSize);
    // The next record, or a null record at the end (fewer than 8 bytes left).
    CGisError* Next(const uint8_t** record, uint32_t* size, uint32_t* type);

private:
    CGisError* Frame(const uint8_t** record, uint32_t* size, uint32_t* type);

    const uint8_t* m_data;
    int64_t m_size;
    int64_t m_position = 0;
};

}  // namespace layerstream
