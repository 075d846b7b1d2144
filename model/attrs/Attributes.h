// One object's row of attribute values over a layer's attribute structure.
#pragma once
#include "model/attrs/AttrsDescription.h"

#include <QByteArray>
#include <QString>
#include <new>
#include <vector>

class CGisError;
class CVectorObject;
class CVectorObjectPool;
class CVectorObjIndex;

class CAttributes {
public:
    // Row record (".geotab" type 2) header size; also the size of its deletion marker.
    static constexpr int kRecordHeader = 56;

    FILETIME m_time{};
    uint32_t m_installation = 0;
    uint32_t m_userId = 0;
    int64_t m_previous = 0;
    CAttrsDescription* m_description = nullptr;  // not owned
    char* m_row = nullptr;                       // owned, the description's row size
    // Set by the loader for a row stored with another attribute structure: its values are not
    // known, so it can neither be edited nor written (an edit would save zeros over them).
    bool m_unreadable = false;
    // The layer pool this row and its values come from (null: the heap). The row and every
    // value block name their own source, so they may move between rows.
    CVectorObjectPool* m_pool = nullptr;

    explicit CAttributes(CAttrsDescription* description = nullptr);
    CAttributes(const CAttributes&) = delete;
    CAttributes& operator=(const CAttributes&) = delete;
    ~CAttributes();
    // A row in a record of pool, its row and values too; `delete` gives them back.
    static CAttributes* CreateInPool(CVectorObjectPool* pool, CAttrsDescription* description);
    static void operator delete(CAttributes* row, std::destroying_delete_t);
    // Bytes the allocator holds for this row, its row bytes and values.
    int64_t GetHeldSize() const;

    void ZeroAttributes();
    CAttributes* CreateCopy() const;
    bool operator==(const CAttributes& other) const;
    bool operator!=(const CAttributes& other) const { return !(*this == other); }

    int64_t GetFileSize() const;
    int GetMemorySize() const;

    // Cell access by column number (no range checks beyond the column's type).
    char* GetCell(int column) const { return m_row + m_description->m_fields[size_t(column)].m_offset; }
    uint32_t GetVariableLength(int column) const;
    const char* GetVariableData(int column) const;
    // Replaces a variable value by a copy of the bytes (length 0: no block).
    void SetVariable(int column, const void* data, uint32_t length);
    void FreeVariable(int column);
    // Convenience accessors of typed columns.
    int32_t GetInt(int column) const;
    void SetInt(int column, int32_t v);
    int64_t GetInt64(int column) const;
    void SetInt64(int column, int64_t v);
    double GetDouble(int column) const;
    void SetDouble(int column, double v);
    QString GetString(int column) const;  // types 5 and 6 (6 up to its first zero character)
    // The same text in text's own buffer where it has room.
    void GetString(int column, QString& text) const;
    void SetString(int column, const QString& text);
    QByteArray GetBytes(int column) const;  // the stored bytes of any type

    void WriteToFileFormat(char* record, int size, const CVectorObjIndex* entry) const;
    void WriteToFileFormatDeleted(char* record, const CVectorObjIndex* entry) const;
    // Reads a row record of length bytes; on error the row is left zeroed and unreadable.
    CGisError* ReadFromFileFormat(const char* record, qsizetype length, CVectorObject* object, int64_t position = 0);
    // The description position stored in a row record (0 when the record is too short).
    static int64_t GetRecordDescriptionPosition(const char* record, qsizetype length);

    // Fills this row from a row of another structure; map[i] is the source column of column i.
    void AssignWithConversion(const CAttributes* source, const std::vector<int>* map);

private:
    CAttributes(CAttrsDescription* description, CVectorObjectPool* pool);
    void Allocate();
    void FreeBlocks();
    void ClearColumn(int column);
};
