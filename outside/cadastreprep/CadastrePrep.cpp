#include "outside/cadastreprep/CadastrePrep.h"

#include "foundation/xml/XmlText.h"
#include "platform/text/CodePage.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringDecoder>
#include <QXmlStreamReader>

#include <optional>

namespace cadastreprep {

namespace {

constexpr qint64 kChunk = 1 << 16;
constexpr qsizetype kFlushUnits = 1 << 15;

enum class Encoding { Utf8, Utf16LE, Utf16BE, Cp1251 };

// The encoding from the byte-order mark, else from the declaration; the BOM's length goes to
// `skip`. Nothing when the declaration names an encoding we do not read.
std::optional<Encoding> detect(const QByteArray& head, int& skip, QString* error)
{
    skip = 0;
    const auto b = [&](int i) { return i < head.size() ? uchar(head[i]) : 0u; };
    if (b(0) == 0xFF && b(1) == 0xFE) {
        skip = 2;
        return Encoding::Utf16LE;
    }
    if (b(0) == 0xFE && b(1) == 0xFF) {
        skip = 2;
        return Encoding::Utf16BE;
    }
    if (b(0) == 0xEF && b(1) == 0xBB && b(2) == 0xBF) {
        skip = 3;
        return Encoding::Utf8;
    }
    if (!head.startsWith("<?xml")) return Encoding::Utf8;
    const qsizetype end = head.indexOf("?>");
    const QByteArray decl = head.left(end < 0 ? head.size() : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0) return Encoding::Utf8;
    qsizetype p = at + 8;
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n' || decl[p] == '='))
        ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return Encoding::Utf8;  // the reader reports it
    const char quote = decl[p];
    const qsizetype q = decl.indexOf(quote, p + 1);
    const QByteArray name = decl.mid(p + 1, q < 0 ? -1 : q - p - 1).toLower();
    if (name == "utf-8") return Encoding::Utf8;
    if (name == "windows-1251") return Encoding::Cp1251;
    if (error) *error = QStringLiteral("unsupported encoding \"%1\"").arg(QString::fromLatin1(name));
    return std::nullopt;
}

// Characters XML 1.0 allows in text; the zero unit would also end the worker's text early.
bool allowedChar(char16_t c)
{
    if (c < 0x20) return c == u'\t' || c == u'\n' || c == u'\r';
    return c != 0xFFFE && c != 0xFFFF;
}

// A name as the worker's tree splits tags: no blank, markup or control character in it.
bool allowedName(QStringView s)
{
    if (s.isEmpty()) return false;
    for (const QChar c : s) {
        const char16_t u = c.unicode();
        if (u <= 0x20 || !allowedChar(u) || XmlIsSpace(u)) return false;
        switch (u) {
        case u'<': case u'>': case u'/': case u'=': case u'"': case u'\'': case u'&': case u'?': case u'!': return false;
        default: break;
        }
    }
    return true;
}

class Writer {
public:
    explicit Writer(QIODevice& out) : m_out(out) { m_text.append(QChar(0xFEFF)); }

    void raw(QStringView s) { m_text.append(s); }
    void raw(QChar c) { m_text.append(c); }
    // Text with the characters XML needs escaped; false on a character XML does not allow.
    bool escaped(QStringView s, bool attribute)
    {
        qsizetype run = 0;  // start of the stretch that goes out unchanged
        for (qsizetype i = 0; i < s.size(); ++i) {
            const char16_t c = s[i].unicode();
            const char16_t* ref = nullptr;
            if (c == u'&') ref = u"&amp;";
            else if (c == u'<') ref = u"&lt;";
            else if (c == u'>') ref = u"&gt;";
            else if (c == u'"' && attribute) ref = u"&quot;";
            else if (!allowedChar(c)) return false;
            if (!ref) continue;
            m_text.append(s.mid(run, i - run));
            m_text.append(QStringView(ref));
            run = i + 1;
        }
        m_text.append(s.mid(run));
        return true;
    }
    bool flush(bool force)
    {
        if (!force && m_text.size() < kFlushUnits) return true;
        static_assert(Q_BYTE_ORDER == Q_LITTLE_ENDIAN, "UTF-16LE is written as the host holds it");
        const qint64 bytes = qint64(m_text.size()) * 2;
        const bool ok = m_out.write(reinterpret_cast<const char*>(m_text.utf16()), bytes) == bytes;
        m_text.clear();
        return ok;
    }

private:
    QIODevice& m_out;
    QString m_text;
};

}  // namespace

bool Convert(QIODevice& in, QIODevice& out, QString* error)
{
    auto fail = [&](const QString& text) {
        if (error) *error = text;
        return false;
    };
    QByteArray chunk = in.read(kChunk);
    int skip = 0;
    const std::optional<Encoding> encoding = detect(chunk, skip, error);
    if (!encoding) return false;
    chunk.remove(0, skip);

    QStringDecoder decoder(*encoding == Encoding::Utf16LE   ? QStringDecoder::Utf16LE
                           : *encoding == Encoding::Utf16BE ? QStringDecoder::Utf16BE
                                                            : QStringDecoder::Utf8);
    bool inputDone = false;
    // Feeds the next piece of decoded text; false when the input is not in its encoding.
    auto feed = [&](QXmlStreamReader& reader) {
        if (chunk.isEmpty()) {
            if (in.atEnd()) {
                inputDone = true;
                return true;
            }
            chunk = in.read(kChunk);
            if (chunk.isEmpty()) {
                inputDone = true;
                return true;
            }
        }
        const QString text = *encoding == Encoding::Cp1251 ? plat::DecodeCodePage(chunk, plat::CP_1251) : decoder.decode(chunk);
        chunk.clear();
        if (decoder.hasError()) return false;
        reader.addData(text);
        return true;
    };

    QXmlStreamReader reader;
    reader.setNamespaceProcessing(false);
    Writer w(out);
    bool open = false;  // a start tag waits for its ">" or "/>"
    auto closeStart = [&] {
        if (open) w.raw(u'>');
        open = false;
    };
    if (!feed(reader)) return fail(QStringLiteral("the text is not in its encoding"));
    for (;;) {
        const QXmlStreamReader::TokenType token = reader.readNext();
        switch (token) {
        case QXmlStreamReader::Invalid:
            if (reader.error() == QXmlStreamReader::PrematureEndOfDocumentError && !inputDone) {
                if (!feed(reader)) return fail(QStringLiteral("the text is not in its encoding"));
                continue;
            }
            return fail(QStringLiteral("line %1, column %2: %3")
                            .arg(reader.lineNumber())
                            .arg(reader.columnNumber())
                            .arg(reader.errorString()));
        case QXmlStreamReader::StartDocument:
            if (!reader.documentVersion().isEmpty()) {
                w.raw(u"<?xml version=\"");
                w.raw(reader.documentVersion());
                w.raw(u"\" encoding=\"UTF-16\"?>");
            }
            break;
        case QXmlStreamReader::EndDocument:
            if (!w.flush(true)) return fail(QStringLiteral("write failed"));
            return true;
        case QXmlStreamReader::StartElement: {
            closeStart();
            if (!allowedName(reader.qualifiedName())) return fail(QStringLiteral("a name with a character XML does not allow"));
            w.raw(u'<');
            w.raw(reader.qualifiedName());
            const QXmlStreamAttributes attrs = reader.attributes();
            for (const QXmlStreamAttribute& a : attrs) {
                if (a.isDefault()) continue;  // supplied by the DOCTYPE, which is left out
                if (!allowedName(a.qualifiedName())) return fail(QStringLiteral("a name with a character XML does not allow"));
                w.raw(u' ');
                w.raw(a.qualifiedName());
                w.raw(u"=\"");
                if (!w.escaped(a.value(), true)) return fail(QStringLiteral("a character XML does not allow"));
                w.raw(u'"');
            }
            open = true;
            break;
        }
        case QXmlStreamReader::EndElement:
            if (open) w.raw(u"/>");
            else {
                w.raw(u"</");
                w.raw(reader.qualifiedName());
                w.raw(u'>');
            }
            open = false;
            break;
        case QXmlStreamReader::Characters:
            closeStart();
            if (!w.escaped(reader.text(), false)) return fail(QStringLiteral("a character XML does not allow"));
            break;
        case QXmlStreamReader::Comment:
        case QXmlStreamReader::ProcessingInstruction:
            // The worker's tree misreads some of them (an instruction before an end tag, a comment
            // that begins with ">"), and no template reads them.
            break;
        case QXmlStreamReader::EntityReference:
            return fail(QStringLiteral("the entity &%1; cannot be resolved").arg(reader.name()));
        case QXmlStreamReader::DTD:
        case QXmlStreamReader::NoToken:
            break;
        }
        if (!w.flush(false)) return fail(QStringLiteral("write failed"));
    }
}

}  // namespace cadastreprep
