// The ".geotab" readers: the input is a description record followed by a row record over it.
// What they accept must write back and read again to an equal structure and row.
#include "foundation/error/GisError.h"
#include "model/attrs/Attributes.h"

#include <QByteArray>
#include <QtEndian>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    const char* bytes = reinterpret_cast<const char*>(data);
    CAttrsDescription description;
    if (description.ReadFromFileFormat(bytes, qsizetype(size), 0)) return 0;
    QByteArray written(description.GetFileSize(), 0);
    description.WriteToFileFormat(written.data(), int(written.size()));
    CAttrsDescription again;
    if (again.ReadFromFileFormat(written.constData(), written.size(), 0)) std::abort();
    // Without flags, a name that begins with a code below 16 (or an empty name, followed by
    // "\n") reads back as flags: the format cannot tell them apart. All else comes back equal.
    bool ambiguous = false;
    for (const CAttrField& f : description.m_fields)
        ambiguous |= !(f.m_flags & ATTRFLAG_STORED_MASK) && (f.m_name.isEmpty() || f.m_name[0].unicode() < 16);
    if (!ambiguous && !(again == description)) std::abort();

    const size_t used = qFromLittleEndian<uint32_t>(bytes);
    CAttributes row(&description);
    if (row.ReadFromFileFormat(bytes + used, qsizetype(size - used), nullptr, int64_t(used))) return 0;
    QByteArray rowBytes(row.GetFileSize(), 0);
    row.WriteToFileFormat(rowBytes.data(), int(rowBytes.size()), nullptr);
    CAttributes back(&description);
    if (back.ReadFromFileFormat(rowBytes.constData(), rowBytes.size(), nullptr, 0) || !(back == row)) std::abort();
    CAttrsDescription target;
    target.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("s")));
    target.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("i")));
    target.CountDispsAndSize();
    CAttributes converted(&target);
    converted.AssignWithConversion(&row, nullptr);
    return 0;
}
