// The line-style language: statements split at ";", translated into program words.
#include "exchange/GisDataExchange.h"

#include "foundation/error/GisError.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"
#include "render/linestyle/LineProgram.h"
#include "render/styles/StyleCatalogElement.h"

#include <cmath>
#include <cstring>
#include <limits>

using namespace linestyle;

namespace {

// Every code up to 32 counts, so tabs, line ends and other control characters are blank, while a
// no-break space (160) is not.
bool IsBlank(QChar c)
{
    return c.unicode() <= 32;
}

// A reading error: the message only (the statement is added by the caller).
struct SError {
    QString m_text;
};

// A cursor over one statement's arguments. Each reader leaves m_pos past its value and the blanks
// and commas after it, so the next reader starts at a value or at the end. A reader that finds
// nothing usable throws SError, which Run turns into the returned message.
class CArgs {
public:
    explicit CArgs(QString rest) : m_rest(std::move(rest)) {}
    bool Empty() const { return m_pos >= m_rest.size(); }
    QStringView Rest() const { return QStringView(m_rest).mid(m_pos); }

    void SkipBlank()
    {
        while (m_pos < m_rest.size() && IsBlank(m_rest[m_pos])) ++m_pos;
    }
    void SkipBlankAndCommas()
    {
        while (m_pos < m_rest.size() && (IsBlank(m_rest[m_pos]) || m_rest[m_pos] == u',')) ++m_pos;
    }
    uint32_t Integer()
    {
        qsizetype used = 0;
        const uint32_t v = plat::StrToUL(Rest(), &used, 0);
        if (used == 0) throw SError{QStringLiteral("DWORD parameter expected")};
        m_pos += used;
        SkipBlankAndCommas();
        return v;
    }
    float Number()
    {
        qsizetype used = 0;
        const double v = plat::StrToD(Rest(), &used);
        if (used == 0) throw SError{QStringLiteral("float parameter expected")};
        // Kept in single precision: what does not fit (or is no number) is refused.
        const float f = float(v);
        // Both forms are tested because 1e39 is finite as a double but beyond the float range of
        // about 3.4e38.
        if (!std::isfinite(v) || !std::isfinite(f)) throw SError{QStringLiteral("float parameter expected")};
        m_pos += used;
        SkipBlankAndCommas();
        return f;
    }
    // Reads "(x, y)". Number already swallows the comma or blanks after x and any blanks after y,
    // so the closing parenthesis must stand exactly at m_pos afterwards.
    void Point(float& x, float& y)
    {
        SkipBlank();
        if (Empty()) throw SError{QStringLiteral("point parameter expected")};
        if (m_rest[m_pos] != u'(') throw SError{QStringLiteral("'(' expected")};
        ++m_pos;
        x = Number();
        y = Number();
        if (Empty() || m_rest[m_pos] != u')') throw SError{QStringLiteral("')' expected")};
        ++m_pos;
        SkipBlankAndCommas();
    }
    QString String()
    {
        SkipBlank();
        if (Empty() || m_rest[m_pos] != u'"') throw SError{QStringLiteral("string parameter expected")};
        // The string runs to the next quote and has no escapes, so it cannot contain a quote
        // itself.
        const qsizetype close = m_rest.indexOf(u'"', m_pos + 1);
        if (close < 0) throw SError{QStringLiteral("closing quote expected")};
        QString s = m_rest.mid(m_pos + 1, close - m_pos - 1);
        m_pos = close + 1;
        SkipBlankAndCommas();
        return s;
    }
    bool EmptyAfterTrim() const { return Rest().trimmed().isEmpty(); }

private:
    QString m_rest;
    qsizetype m_pos = 0;
};

// Copies the bits unchanged instead of converting the value: 1.0f becomes 0x3F800000. The program
// is an array of 32-bit words, so floats travel in it this way.
uint32_t FloatWord(float f)
{
    uint32_t w;
    std::memcpy(&w, &f, 4);
    return w;
}

// Turns the text into catalog elements, one for each Begin ... End block. It keeps a reference to
// the text, so the text must outlive the translator. Program words gather in m_program and are
// copied out at End; the next Begin clears them.
class CTranslator {
public:
    CTranslator(const QString& text, std::vector<CStyleCatalogElementLine*>* styles) : m_text(text), m_styles(styles)
    {
        m_program.reserve(8192 / 4);
    }

    // Returns an empty string on success, otherwise the message followed by the failing statement.
    // Translation stops at the first error, but styles already ended stay in the caller's vector.
    QString Run()
    {
        qsizetype pos = 0;
        const qsizetype n = m_text.size();
        while (true) {
            while (pos < n && IsBlank(m_text[pos])) ++pos;
            if (pos >= n) return QString();
            // A "#" opens a comment only where a statement would start; further on it is part of
            // the statement.
            if (m_text[pos] == u'#') {
                const qsizetype lf = m_text.indexOf(u'\n', pos);
                if (lf < 0) return QString();
                pos = lf + 1;
                continue;
            }
            qsizetype semi = m_text.indexOf(u';', pos);
            // The last statement may lack its ";": it then runs to the end of the text.
            const qsizetype stop = semi < 0 ? n : semi;
            QString statement = m_text.mid(pos, stop - pos);
            pos = semi < 0 ? n : semi + 1;
            // Line ends become blanks because Statement splits the name only at a blank or tab.
            // The pair is replaced first so that it yields one blank.
            statement.replace(QStringLiteral("\r\n"), QStringLiteral(" "));
            statement.replace(u'\n', u' ');
            statement = statement.trimmed();
            if (statement.isEmpty()) continue;
            try {
                // pos already stands past the ";", which is what Statement needs to cut out the
                // style's source.
                Statement(statement, pos);
            } catch (const SError& e) {
                return e.m_text + QStringLiteral(": ") + statement;
            }
        }
    }

private:
    const QString& m_text;
    std::vector<CStyleCatalogElementLine*>* m_styles;
    std::vector<uint32_t> m_program;
    bool m_inStyle = false;
    // Where the next style's source text begins: 0 at first, then just past the last End.
    qsizetype m_sourceStart = 0;
    float m_minWidth = 0;
    QString m_name;
    // Repeat bookkeeping: the word index of the pending RepeatPoint's interval, or -1.
    qsizetype m_pendingRepeat = -1;
    // Sum of the steps since the last RepeatPoint; Repeat stores it as the interval.
    float m_total = 0;
    // Set when the interval is not to be a fixed sum; Repeat then stores 0 instead of m_total.
    bool m_mark = false;

    static const SCommand* Find(QStringView name)
    {
        int count = 0;
        const SCommand* table = GetCommandTable(&count);
        // The match is exact, including case.
        for (int i = 0; i < count; ++i)
            if (name == QStringView(table[i].m_name)) return &table[i];
        return nullptr;
    }

    // end: the text position just past this statement's ";" (or the text's end).
    void Statement(const QString& statement, qsizetype end)
    {
        // The name ends at the first blank or tab, so arguments in parentheses need a blank before
        // them; otherwise they are looked up as part of the name.
        qsizetype sep = -1;
        for (qsizetype i = 0; i < statement.size(); ++i)
            if (statement[i] == u' ' || statement[i] == u'\t') {
                sep = i;
                break;
            }
        QString name = sep < 0 ? statement : statement.left(sep);
        QString rest = sep < 0 ? QString() : statement.mid(sep + 1);
        bool pixels = false;
        // A trailing "@" asks for pixels. It is removed before the lookup, and the command's flags
        // decide whether it is allowed.
        if (name.endsWith(u'@')) {
            pixels = true;
            name.chop(1);
        }
        const SCommand* cmd = Find(name);
        if (!cmd) throw SError{QStringLiteral("Unknown command (%1)").arg(name)};
        if (pixels && !(cmd->m_flags & c_allowPixels))
            throw SError{QStringLiteral("Pixels are not allowed in this command (%1)").arg(name)};
        rest = rest.trimmed();
        // One outer pair of parentheses is optional and removed here. As a point has its own pair,
        // a lone point must be written ((1, 2)): what remains is (1, 2), which Point accepts,
        // whereas (1, 2) would be reduced to 1, 2 and refused.
        if (rest.startsWith(u'(')) {
            if (!rest.endsWith(u')') || rest.size() < 2) throw SError{QStringLiteral("')' is missing")};
            rest = rest.mid(1, rest.size() - 2).trimmed();
        }
        CArgs args(rest);
        // Outside a style only Begin is accepted. It adds no word to the program; it takes the
        // minimum width and name and resets the state left by the style before.
        if (!m_inStyle) {
            if (cmd->m_opcode != OP_BEGIN) throw SError{QStringLiteral("Begin expected")};
            m_minWidth = args.Number();
            m_name = args.String();
            m_inStyle = true;
            m_program.clear();
            m_pendingRepeat = -1;
            m_total = 0;
            m_mark = false;
            return;
        }
        // The command word comes first but depends on the arguments, so its place is reserved and
        // filled in below. An index is kept because push_back may move the storage.
        const qsizetype slot = qsizetype(m_program.size());
        m_program.push_back(0);
        uint32_t field = 0;
        // The low four bits of the flags select how the arguments are read.
        const uint32_t kind = cmd->m_flags & 0xF;
        switch (kind) {
        case ARG_NONE:
            // RepeatPoint takes no argument, yet gets one extra word: a place for the interval,
            // which is known only when Repeat is reached.
            if (cmd->m_opcode == OP_REPEAT_POINT) {
                field = 1;
                m_program.push_back(0);
            }
            break;
        // The number goes into the command word itself, from bit 8 up, and adds no argument word.
        case ARG_INT_IN_WORD: field = args.Integer(); break;
        case ARG_INT_WORD: m_program.push_back(args.Integer()); break;
        case ARG_NUMBER: m_program.push_back(FloatWord(args.Number())); break;
        case ARG_POINT: {
            float x, y;
            args.Point(x, y);
            m_program.push_back(FloatWord(x));
            m_program.push_back(FloatWord(y));
            break;
        }
        case ARG_NUMBERS:
        case ARG_POINTS:
        // field counts items, not words: six points read as triples give field 2 and 12 words. An
        // empty list gives 0, and an incomplete triple fails in Point.
        case ARG_TRIPLES: {
            args.SkipBlank();
            while (!args.Empty()) {
                if (kind == ARG_NUMBERS) {
                    m_program.push_back(FloatWord(args.Number()));
                } else {
                    for (int k = 0; k < (kind == ARG_TRIPLES ? 3 : 1); ++k) {
                        float x, y;
                        args.Point(x, y);
                        m_program.push_back(FloatWord(x));
                        m_program.push_back(FloatWord(y));
                    }
                }
                ++field;
            }
            break;
        }
        case ARG_POINT_NUMBER: {
            float x, y;
            args.Point(x, y);
            const float d = args.Number();
            m_program.push_back(FloatWord(x));
            m_program.push_back(FloatWord(y));
            m_program.push_back(FloatWord(d));
            break;
        }
        case ARG_TEXT_BUFFER: {
            float x, y;
            args.Point(x, y);
            // Initialisers within one declaration run left to right, so these reads follow the
            // order of the text.
            const float a = args.Number(), h = args.Number();
            const uint32_t flags = args.Integer();
            const QString face = args.String(), text = args.String();
            for (uint32_t w : {FloatWord(x), FloatWord(y), FloatWord(a), FloatWord(h), flags}) m_program.push_back(w);
            for (const QString* s : {&face, &text}) {
                // Each string is stored as its length in bytes, then UTF-16 units without a
                // terminator, padded with zeros to a whole word. Three characters give 6 bytes,
                // hence (6 + 3) / 4 = 2 words after the length.
                const uint32_t bytes = uint32_t(s->size()) * 2;
                m_program.push_back(bytes);
                const size_t at = m_program.size();
                m_program.resize(at + (bytes + 3) / 4, 0);
                std::memcpy(m_program.data() + at, s->utf16(), bytes);
            }
            break;
        }
        default: break;
        }
        if (!args.EmptyAfterTrim()) throw SError{QStringLiteral("End of command expected")};

        switch (cmd->m_opcode) {
        case OP_REPEAT_POINT:
            // One interval is pending at a time; a second RepeatPoint before Repeat takes over and
            // restarts the sum.
            m_pendingRepeat = slot + 1;
            m_total = 0;
            m_mark = false;
            break;
        case OP_SKIP:
        case OP_DRAW_SOURCE_PIECE: {
            float a;
            // Reads the first argument word back as a float, so the command table must give both
            // commands a leading number.
            std::memcpy(&a, &m_program[size_t(slot + 1)], 4);
            // A nonzero step is added, negative ones too: 10 and -4 make 6. A zero step sets the
            // mark if the sum is not negative; after a negative sum it only brings the sum back to
            // 0.
            if (a != 0) m_total += a;
            else if (m_total >= 0) m_mark = true;
            else m_total = 0;
            break;
        }
        case OP_POSITION_TO_CP:
            m_total = 0;
            m_mark = true;
            break;
        case OP_REPEAT:
            if (m_pendingRepeat < 0) throw SError{QStringLiteral("Repeat without RepeatPoint")};
            // Without a mark the sum must reach 0.001, otherwise the repetition would not advance.
            // With a mark a small sum passes, but a negative one is still refused by the next
            // test.
            if (!m_mark && m_total < 0.001f)
                throw SError{QStringLiteral("Endless loop: there is no Skip command or repeat interval is zero or less")};
            if (m_total < 0) throw SError{QStringLiteral("Negative total skip interval, it will hang")};
            m_program[size_t(m_pendingRepeat)] = m_mark ? 0 : FloatWord(m_total);
            // Each Repeat uses up its RepeatPoint, so a second Repeat without a new one is an
            // error.
            m_pendingRepeat = -1;
            break;
        default: break;
        }
        // Opcode at the bottom, field from bit 8, plus the pixel mark: a list of three numbers
        // gives opcode | 0x300.
        m_program[size_t(slot)] = cmd->m_opcode | (field << 8) | (pixels ? c_pixelMark : 0);

        if (cmd->m_opcode == OP_END) {
            auto* e = new CStyleCatalogElementLine;
            e->m_guid = plat::CreateGuid();
            e->m_name = m_name;
            e->m_minWidth = double(m_minWidth);
            // This constructor copies the bytes, so m_program can be reused. The word of End is
            // already in it.
            e->m_program = QByteArray(reinterpret_cast<const char*>(m_program.data()), qsizetype(m_program.size() * 4));
            // The source runs from the previous style's end, so comments and blank lines before
            // Begin are kept with the style they precede.
            e->m_source = m_text.mid(m_sourceStart, end - m_sourceStart);
            // The vector receives a raw pointer that the translator does not delete, not even if a
            // later statement fails.
            m_styles->push_back(e);
            m_sourceStart = end;
            m_inStyle = false;
            m_pendingRepeat = -1;
        }
    }
};

}  // namespace

QString CGisDataExchange::ImportLineStylesFromString(const QString& text, std::vector<CStyleCatalogElementLine*>* styles)
{
    // With nowhere to put the styles nothing is read, and the empty result is the same as for
    // success.
    if (!styles) return QString();
    CTranslator t(text, styles);
    return t.Run();
}

// Same translation, with the message wrapped in an error object; null means success.
CGisError* CGisDataExchange::ImportLineStylesFromStringGisError(const QString& text,
                                                                std::vector<CStyleCatalogElementLine*>* styles)
{
    const QString error = ImportLineStylesFromString(text, styles);
    if (error.isEmpty()) return nullptr;
    return CGisError::Error(3, u"CGisDataExchange::ImportLineStylesFromStringGisError, %s", error);
}
