// One laid-out line of a text primitive.
#pragma once
#include <QString>
#include <cstdint>
#include <vector>

class CGisError;

// A per-character entry of a line: kept and copied as it is, never interpreted here.
struct STextCharEntry {
    uint8_t bytes[24] = {};
};
static_assert(sizeof(STextCharEntry) == 24);

class CTextLine {
public:
    QString m_text;
    double m_width = 0;  // measured width as a multiple of the text height
    std::vector<STextCharEntry> m_entries;

    CTextLine() = default;
    explicit CTextLine(const QString& text) : m_text(text) {}

    int GetEntryCount() const { return int(m_entries.size()); }
    CTextLine* CreateCopy() const { return new CTextLine(*this); }
    int GetMemorySize() const;

    // Line record: uint32 size, double width, uint32 text bytes, uint32 entry count,
    // the entries, the UTF-16 text, zero bytes up to the size.
    int GetFileSize() const;
    void WriteToFileFormat(char* record, int size) const;
    // Reads a record of at most `available` bytes; error 5 when its counts do not fit.
    CGisError* ReadFromFileFormat(const char* record, qsizetype available);
};
