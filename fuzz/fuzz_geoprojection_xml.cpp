// The XML form of a coordinate system: the bytes as an XML element, and the same bytes as the
// plain text behind a hidden form (scrambled here so that they pass its check).
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/GeoProjection.h"
#include "model/proj/HiddenForm.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    CGeoProjectionNamed cs;
    _tagXMLNode node;
    if (node.LoadUtf8(bytes.constData(), bytes.size())) {
        cs.ImportFromXML(&node);
        _tagXMLNode out;
        cs.ExportAsXML(&out);
        CGeoProjectionNamed back;
        back.ImportFromXML(&out);
        (void)back.GetName();
    }
    // Raw bytes as a BinaryStream, and the bytes (as UTF-16) behind a valid scrambled stream.
    const QString text = QString::fromUtf8(bytes);
    const QByteArray utf16(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    for (const QByteArray& stream : {bytes, ScrambleHiddenForm(utf16)}) {
        _tagXMLNode holder;
        holder.AppendChild(QStringLiteral("BinaryStream"), Base64Encode(stream.constData(), int(stream.size())));
        cs.ImportFromXML(&holder);
        (void)cs.GetName();
    }
    return 0;
}
