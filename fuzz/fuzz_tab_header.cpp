// The TAB header reader over arbitrary text: the type line, metadata keys and values, the
// linked query. What it finds must be parts of the text it was given.
#include "exchange/TabHeader.h"

#include "platform/text/CodePage.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray text(reinterpret_cast<const char*>(data), qsizetype(size));
    STabHeader header;
    header.Read(text);
    const QString whole = plat::FromAnsi(text);
    for (const QString* part : {&header.m_type, &header.m_server, &header.m_user})
        if (!whole.contains(*part)) std::abort();
    // The query parser on its own, straight from the bytes.
    QString owner, table;
    if (!STabHeader::ParseQuery(whole, &owner, &table) && (!owner.isEmpty() || !table.isEmpty())) std::abort();
    if (owner.contains(u'"') || table.contains(u'"')) std::abort();
    QString key, value;
    STabHeader::SplitMetadataLine(whole, &key, &value);
    if (key.size() + value.size() > whole.size()) std::abort();
    return 0;
}
