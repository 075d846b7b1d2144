// An attribute column: type, length, name, description, offset in the row and flags.
#pragma once
#include <QString>
#include <cstdint>

enum : uint32_t {
    ATTRTYPE_INT = 1,
    ATTRTYPE_INT64 = 2,
    ATTRTYPE_DOUBLE = 3,
    ATTRTYPE_DATETIME = 4,  // FILETIME, UTC
    ATTRTYPE_STRING = 5,    // variable-length UTF-16
    ATTRTYPE_FIXSTRING = 6, // fixed-length UTF-16, not terminated
    ATTRTYPE_BINARY = 7,    // variable-length bytes
    ATTRTYPE_FIXBINARY = 8, // fixed-length bytes
    ATTRTYPE_GEOOBJ = 9,    // the object column of a layer; never stored in a row
};

enum : uint32_t {
    ATTRFLAG_READONLY = 2,
    ATTRFLAG_STORED_MASK = 0xF,
};

class CAttrField {
public:
    // A variable value in the row: uint32 byte length, then the pointer to its owned block
    // (8 bytes in the 32-bit layout, widened here).
    static constexpr int kVariableCellSize = int(sizeof(uint32_t) + sizeof(void*));

    uint32_t m_type = 0;
    uint32_t m_length = 0;  // bytes of types 6 and 8
    QString m_name;
    QString m_description;
    int32_t m_offset = 0;
    uint32_t m_flags = 0;

    CAttrField() = default;
    CAttrField(uint32_t type, uint32_t length, const QString& name, const QString& description = QString(),
               uint32_t flags = 0)
        : m_type(type), m_length(length), m_name(name), m_description(description), m_flags(flags)
    {
    }

    bool operator==(const CAttrField& o) const
    {
        return m_type == o.m_type && m_length == o.m_length && m_name == o.m_name && m_flags == o.m_flags;
    }
    bool operator!=(const CAttrField& o) const { return !(*this == o); }

    static bool IsVariableType(uint32_t type) { return type == ATTRTYPE_STRING || type == ATTRTYPE_BINARY; }
    bool IsVariable() const { return IsVariableType(m_type); }

    // Bytes of the column in the in-memory row.
    int GetMemorySize() const
    {
        switch (m_type) {
        case ATTRTYPE_INT: return 4;
        case ATTRTYPE_INT64:
        case ATTRTYPE_DOUBLE:
        case ATTRTYPE_DATETIME: return 8;
        case ATTRTYPE_STRING:
        case ATTRTYPE_BINARY: return kVariableCellSize;
        case ATTRTYPE_FIXSTRING:
        case ATTRTYPE_FIXBINARY: return int(m_length);
        default: return 0;
        }
    }
    // Bytes of the column's value in a row record (variable values: the length word only).
    int GetStoredValueSize() const
    {
        return IsVariable() ? 4 : GetMemorySize();
    }
    // Bytes of its entry in a description record.
    int GetFileSize() const
    {
        return 16 + 2 * int(m_name.size() + 1 + m_description.size()) + ((m_flags & ATTRFLAG_STORED_MASK) ? 2 : 0);
    }
};
