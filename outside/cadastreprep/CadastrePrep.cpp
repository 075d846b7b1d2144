/*
 * Turns a byte stream into UTF-16LE XML by running it through libxml2's push parser and writing
 * each event out again. Convert picks the encoding from the first chunk, turns each chunk into
 * UTF-8 and feeds it to the parser. The SAX callbacks reach one State through the parser context
 * and append text to its Writer, which hands it to the output device in blocks. The first failure
 * is kept in State::error and stops the parser, so a callback's own reason wins over the parser's
 * message. State must be attached to the context before the first chunk is parsed.
 */
#include "outside/cadastreprep/CadastrePrep.h"

#include "foundation/xml/XmlText.h"
#include "platform/text/CodePage.h"

#include <QByteArray>
#include <QIODevice>
#include <QStringDecoder>

#include <libxml/SAX2.h>
#include <libxml/parser.h>
#include <libxml/parserInternals.h>

#include <cstring>
#include <optional>

namespace cadastreprep {

namespace {

// Bytes per read: 65536.
constexpr qint64 kChunk = 1 << 16;
// The Writer holds text back until it has 32768 UTF-16 units, which is 64 KiB of output.
constexpr qsizetype kFlushUnits = 1 << 15;

enum class Encoding { Utf8, Utf16LE, Utf16BE, Cp1251 };

// The encoding from the byte-order mark, else from the declaration; the BOM's length goes to
// `skip`. Nothing when the declaration names an encoding we do not read.
std::optional<Encoding> detect(const QByteArray& head, int& skip, QString* error)
{
    skip = 0;
    // Reads past the end give 0, which matches no mark, so an empty or very short input falls
    // through to UTF-8.
    const auto b = [&](int i) { return i < head.size() ? uchar(head[i]) : 0u; };
    // A byte-order mark decides before the declaration is looked at, so a UTF-16 text may declare
    // whatever it likes.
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
    // The search for "encoding" stays inside the declaration, so the same word later in the
    // document cannot be taken for it.
    const qsizetype end = head.indexOf("?>");
    const QByteArray decl = head.left(end < 0 ? head.size() : end);
    const qsizetype at = decl.indexOf("encoding");
    if (at < 0) return Encoding::Utf8;
    // Steps over the eight letters of "encoding", then blanks and the equals sign. For encoding =
    // "Windows-1251" this stops at the quote, and the name comes out as windows-1251 after
    // lowering.
    qsizetype p = at + 8;
    while (p < decl.size() && (decl[p] == ' ' || decl[p] == '\t' || decl[p] == '\r' || decl[p] == '\n' || decl[p] == '='))
        ++p;
    if (p >= decl.size() || (decl[p] != '"' && decl[p] != '\'')) return Encoding::Utf8;  // the reader reports it
    const char quote = decl[p];
    const qsizetype q = decl.indexOf(quote, p + 1);
    // Without a closing quote the length is -1 and the name runs to the end of the declaration
    // text.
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
    // An empty name fails, as does any single bad unit; the caller then stops the parse instead of
    // writing the tag.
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

// Collects output text and passes it to the device in blocks. The byte-order mark is put in by the
// constructor, so it goes out once, ahead of everything else.
class Writer {
public:
    explicit Writer(QIODevice& out) : m_out(out) { m_text.append(QChar(0xFEFF)); }

    void raw(QStringView s) { m_text.append(s); }
    void raw(QChar c) { m_text.append(c); }
    // Text with the characters XML needs escaped; false on a character XML does not allow.
    bool escaped(QStringView s, bool attribute)
    {
        // For a<b the loop appends a and the reference for the bracket at i = 1, sets run to 2,
        // and the tail b goes out after the loop. On a false return the text before the last
        // reference may already be appended, so the caller must give up the output.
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
    // Writes the held text if there is enough of it or if forced. False means the device took
    // fewer bytes than given; the buffer is emptied either way.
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

// What the parser's callbacks share (the parser context's private pointer).
struct State {
    Writer* w = nullptr;
    bool declaration = false;  // the input has an XML declaration, written again first
    // Set at the first start tag. Until then character data is dropped, and if it is still false
    // at the end there was no root.
    bool started = false;
    bool open = false;         // a start tag waits for its ">" or "/>"
    // The first reason to fail; stop() leaves it alone once it is set.
    QString error;
};

// The context arrives as ctx because the parser is created with no user data of its own, in which
// case libxml2 passes the context itself.
State& state(void* ctx) { return *static_cast<State*>(static_cast<xmlParserCtxtPtr>(ctx)->_private); }

// Ends the parse from inside a callback. Convert sees the filled error after xmlParseChunk
// returns.
void stop(void* ctx, const QString& why)
{
    State& s = state(ctx);
    if (s.error.isEmpty()) s.error = why;
    xmlStopParser(static_cast<xmlParserCtxtPtr>(ctx));
}

// The ">" is held back until content or a child follows, since only then is it known that the
// element is not empty.
void closeStart(State& s)
{
    if (s.open) s.w->raw(u'>');
    s.open = false;
}

// A length of -1 reads up to the terminating zero, as for names and attribute values; character
// data has no terminator and must pass its length.
QString utf8(const xmlChar* text, int length = -1)
{
    return QString::fromUtf8(reinterpret_cast<const char*>(text), length);
}

// Writes the declaration before the first element, closes a waiting parent tag, then writes the
// new tag without its end. The declared encoding becomes UTF-16 to match the bytes written.
void onStartElement(void* ctx, const xmlChar* name, const xmlChar** attrs)
{
    State& s = state(ctx);
    if (!s.started) {
        s.started = true;
        const xmlChar* version = static_cast<xmlParserCtxtPtr>(ctx)->version;
        if (s.declaration) {
            s.w->raw(u"<?xml version=\"");
            s.w->raw(version ? utf8(version) : QStringLiteral("1.0"));
            s.w->raw(u"\" encoding=\"UTF-16\"?>");
        }
    }
    closeStart(s);
    const QString qname = utf8(name);
    if (!allowedName(qname)) return stop(ctx, QStringLiteral("a name with a character XML does not allow"));
    s.w->raw(u'<');
    s.w->raw(qname);
    // The array holds name and value in turn and ends with a null name; it is null itself when
    // there are no attributes.
    for (const xmlChar** a = attrs; a && a[0]; a += 2) {
        const QString an = utf8(a[0]);
        if (!allowedName(an)) return stop(ctx, QStringLiteral("a name with a character XML does not allow"));
        s.w->raw(u' ');
        s.w->raw(an);
        s.w->raw(u"=\"");
        if (a[1] && !s.w->escaped(utf8(a[1]), true)) return stop(ctx, QStringLiteral("a character XML does not allow"));
        s.w->raw(u'"');
    }
    s.open = true;
}

// A tag still open here had no content, so both <a></a> and <a/> come out as <a/>. This is also
// where the buffer may be flushed during the parse, so a long text stays in memory until the next
// end tag.
void onEndElement(void* ctx, const xmlChar* name)
{
    State& s = state(ctx);
    if (s.open) s.w->raw(u"/>");
    else {
        s.w->raw(u"</");
        s.w->raw(utf8(name));
        s.w->raw(u'>');
    }
    s.open = false;
    if (!s.w->flush(false)) stop(ctx, QStringLiteral("write failed"));
}

// Text, character references and CDATA sections alike become escaped text.
void onCharacters(void* ctx, const xmlChar* text, int length)
{
    State& s = state(ctx);
    if (!s.started) return;  // blanks outside the root element
    closeStart(s);
    if (!s.w->escaped(utf8(text, length), false)) stop(ctx, QStringLiteral("a character XML does not allow"));
}

// Keeps libxml2 from printing its messages; the last error is still recorded in the context, where
// Convert reads it.
void quiet(void*, const char*, ...) {}

// Nothing is fetched from outside: a reference to an external entity is an error.
xmlParserInputPtr refuseExternal(const char* url, const char*, xmlParserCtxtPtr ctxt)
{
    // The loader is set for the whole process, so it may be called for a context without a State;
    // that one just gets null.
    if (ctxt && ctxt->_private)
        stop(ctxt, QStringLiteral("the external entity %1 is not read").arg(QString::fromUtf8(url ? url : "")));
    return nullptr;
}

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
    // detect has already filled the error text.
    if (!encoding) return false;
    chunk.remove(0, skip);
    // The parser always reads UTF-8 and ignores the declared encoding.
    QStringDecoder decoder(*encoding == Encoding::Utf16LE ? QStringDecoder::Utf16LE : QStringDecoder::Utf16BE);
    // The UTF-16 decoder lives across chunks, so a surrogate pair or a unit cut at a chunk edge is
    // joined with the next chunk. In windows-1251 each byte is a character, so chunks convert on
    // their own; UTF-8 goes through unchanged and the parser checks it.
    auto toUtf8 = [&](QByteArray& bytes) {
        if (*encoding == Encoding::Utf8) return true;
        if (*encoding == Encoding::Cp1251) {
            bytes = plat::DecodeCodePage(bytes, plat::CP_1251).toUtf8();
            return true;
        }
        bytes = QString(decoder.decode(bytes)).toUtf8();
        return !decoder.hasError();
    };

    xmlSetExternalEntityLoader(refuseExternal);
    xmlSAXHandler sax;
    std::memset(&sax, 0, sizeof(sax));
    // Version 1 callbacks get names with their prefix as written and namespace declarations as
    // plain attributes, so both are copied without extra work.
    xmlSAXVersion(&sax, 1);  // the defaults keep the DOCTYPE's entities; no tree is built
    sax.startElement = onStartElement;
    sax.endElement = onEndElement;
    sax.characters = onCharacters;
    sax.ignorableWhitespace = onCharacters;
    sax.cdataBlock = onCharacters;
    sax.comment = nullptr;  // the worker's tree misreads some comments and instructions,
    sax.processingInstruction = nullptr;  // and no template reads them
    sax.reference = nullptr;
    sax.warning = quiet;
    sax.error = quiet;
    sax.fatalError = quiet;
    xmlParserCtxtPtr ctxt = xmlCreatePushParserCtxt(&sax, nullptr, nullptr, 0, "document");
    if (!ctxt) return fail(QStringLiteral("out of memory"));
    // NOENT replaces entity references by their text, which then reaches onCharacters. IGNORE_ENC
    // is needed because the bytes are already UTF-8 whatever the declaration says.
    xmlCtxtUseOptions(ctxt, XML_PARSE_NOENT | XML_PARSE_NONET | XML_PARSE_IGNORE_ENC);
    Writer w(out);
    State st;
    st.w = &w;
    ctxt->_private = &st;

    bool ok = toUtf8(chunk);
    if (ok) {
        const qsizetype b = chunk.startsWith("<?xml") ? 5 : -1;
        // The blank after the five letters tells a declaration from an instruction such as
        // <?xml-stylesheet.
        st.declaration = b > 0 && chunk.size() > b && (chunk[b] == ' ' || chunk[b] == '\t' || chunk[b] == '\r' || chunk[b] == '\n');
    } else {
        st.error = QStringLiteral("the text is not in its encoding");
    }
    while (ok) {
        // Asked before parsing, so that the last chunk itself carries the end flag and an
        // unfinished document is reported.
        const bool last = in.atEnd();
        if (xmlParseChunk(ctxt, chunk.constData(), int(chunk.size()), last ? 1 : 0) != 0 || !st.error.isEmpty() ||
            !ctxt->wellFormed) {
            ok = false;
            break;
        }
        if (last) break;
        chunk = in.read(kChunk);
        if (!toUtf8(chunk)) {
            st.error = QStringLiteral("the text is not in its encoding");
            ok = false;
        }
    }
    // No callback gave a reason, so the parser's own is used, with its line number.
    if (!ok && st.error.isEmpty()) {
        const xmlError* e = xmlCtxtGetLastError(ctxt);
        st.error = e && e->message ? QStringLiteral("line %1: %2").arg(e->line).arg(utf8(reinterpret_cast<const xmlChar*>(e->message)).trimmed())
                                   : QStringLiteral("not well-formed");
    }
    // The default handlers create a document to hold the entities, and freeing the context does
    // not free it.
    if (ctxt->myDoc) xmlFreeDoc(ctxt->myDoc);
    xmlFreeParserCtxt(ctxt);
    if (!ok) return fail(st.error);
    if (!st.started) return fail(QStringLiteral("no root element"));
    // Writes what is left below the flush limit; a small document goes out entirely here.
    if (!w.flush(true)) return fail(QStringLiteral("write failed"));
    return true;
}

}  // namespace cadastreprep
