// The attribute structure of a layer: its ordered columns, row layout and version stamp.
#pragma once
#include "model/attrs/AttrField.h"
#include "platform/win/WinTypes.h"

#include <QtGlobal>
#include <vector>

class CGisError;

class CAttrsDescription {
public:
    // Description record (".geotab" type 1) header size.
    static constexpr int kRecordHeader = 36;
    // Largest row a record of the layer files can hold.
    static constexpr int64_t kMaxRowSize = 0x4000000;

    int32_t m_modified = 0;
    int32_t m_rowSize = 0;
    int64_t m_recordPosition = 0;
    FILETIME m_time{};
    uint32_t m_installation = 0;
    uint32_t m_userId = 0;
    int64_t m_previous = 0;
    std::vector<CAttrField> m_fields;

    CAttrsDescription() = default;
    CAttrsDescription(const CAttrsDescription& other) = default;
    CAttrsDescription& operator=(const CAttrsDescription& other) = default;

    // Equal columns (CAttrField::operator==), in the same order.
    bool operator==(const CAttrsDescription& other) const { return m_fields == other.m_fields; }
    bool operator!=(const CAttrsDescription& other) const { return !(*this == other); }

    int GetFieldsCount() const { return int(m_fields.size()); }
    const CAttrField& GetField(int i) const { return m_fields[size_t(i)]; }
    void AddField(const CAttrField& field) { m_fields.push_back(field); }
    // First column of that name, ignoring case; -1 when none.
    int GetColumnNumberByName(const QString& name) const;
    void CountDispsAndSize();

    int GetFileSize() const;
    void WriteToFileFormat(char* record, int size) const;
    // Replaces columns and stamp by those of a record of length bytes; on error nothing changes.
    CGisError* ReadFromFileFormat(const char* record, qsizetype length, int64_t position = 0);
};
