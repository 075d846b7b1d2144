/*
 * Looks columns up by name and derives the row layout and the stored record's size from the column
 * list.
 */
#include "model/attrs/AttrsDescription.h"

#include "platform/text/TextUtil.h"

int CAttrsDescription::GetColumnNumberByName(const QString& name) const
{
    for (size_t i = 0; i < m_fields.size(); ++i)
        if (plat::EqualsNoCase(m_fields[i].m_name, name)) return int(i);
    return -1;
}

void CAttrsDescription::CountDispsAndSize()
{
    int64_t offset = 0;
    for (CAttrField& field : m_fields) {
        field.m_offset = int32_t(offset);
        offset += field.GetMemorySize();
    }
    m_rowSize = int32_t(offset);
}

int CAttrsDescription::GetFileSize() const
{
    int64_t size = kRecordHeader;
    for (const CAttrField& field : m_fields) size += field.GetFileSize();
    // Rounded up to a multiple of 4, so a sum of 58 becomes 60.
    return int((size + 3) & ~int64_t(3));
}
