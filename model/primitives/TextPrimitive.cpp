/*
 * Holds the style, storage sizes and style block of a text, and builds texts with subscripts and
 * superscripts. The style can be taken over whole, from a map layer's re-style values, or element
 * by element under the mixed flags. The style block goes through a cursor that the writer and
 * reader move past what they handled, so blocks can follow one another. For scripts, a string is
 * split into chunks, each becomes a primitive of its own, and the renderer measures each one
 * before the next can be placed.
 */
#include "model/primitives/TextPrimitive.h"

#include "foundation/error/GisError.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorObjectStyleMixed.h"
#include "model/primitives/VectorPrimitive.h"
#include "render/VectorRenderer.h"

#include <QtEndian>
#include <cstring>

// The copies are built aside and moved in at the end, so the old lines survive if an allocation
// throws.
void CTextPrimitive::CTextLines::Copy(const CTextLines& other)
{
    std::vector<std::unique_ptr<CTextLine>> lines;
    lines.reserve(other.m_lines.size());
    for (const auto& line : other.m_lines) lines.emplace_back(line->CreateCopy());
    m_lines = std::move(lines);
}

void CTextPrimitive::SetFillBackground(uint32_t fill, uint32_t background)
{
    m_fillColor = fill;
    m_backgroundColor = background;
}

void CTextPrimitive::SetFillOutline(uint32_t fill, uint32_t outline, float outlineWidth)
{
    m_fillColor = fill;
    m_outlineColor = outline;
    m_outlineWidth = outlineWidth;
}

// Distance comes before angle here, while the members and the style block have the angle first.
// Both are floats, so the compiler will not notice swapped arguments.
void CTextPrimitive::SetShadow(uint32_t color, float distance, float angle)
{
    m_shadowColor = color;
    m_shadowDistance = distance;
    m_shadowAngle = angle;
}

void CTextPrimitive::CopyStyleFrom(const CTextPrimitive& text)
{
    // Bit 0x100 stays this text's own and all other bits come from the source: own flags 0x102 and
    // source flags 0x011 give 0x111.
    m_textFlags = (text.m_textFlags & ~TEXT_FLAG_NO_LAYOUT) | (m_textFlags & TEXT_FLAG_NO_LAYOUT);
    m_fillColor = text.m_fillColor;
    m_backgroundColor = text.m_backgroundColor;
    m_outlineColor = text.m_outlineColor;
    m_outlineWidth = text.m_outlineWidth;
    m_shadowColor = text.m_shadowColor;
    m_shadowAngle = text.m_shadowAngle;
    m_shadowDistance = text.m_shadowDistance;
    m_lineSpacing = text.m_lineSpacing;
    m_charSpacing = text.m_charSpacing;
    m_fontFace = text.m_fontFace;
}

// Text flags, both spacings and the font face have no counterpart in the re-style values and keep
// what the text has.
void CTextPrimitive::CopyStyleFrom(const SMapLayerTextRestyle& r)
{
    m_fillColor = r.m_fillColor;
    m_backgroundColor = r.m_backgroundColor;
    m_outlineColor = r.m_outlineColor;
    m_outlineWidth = r.m_outlineWidth;
    m_shadowColor = r.m_shadowColor;
    m_shadowAngle = r.m_shadowAngle;
    m_shadowDistance = r.m_shadowDistance;
}

void CTextPrimitive::CopyStyleFrom(const CTextPrimitive& text, const CVectorObjectStyleMixed* mixed)
{
    using M = CVectorObjectStyleMixed;
    // A set flag means the element is mixed and must be left alone in this text.
    auto take = [mixed](int flag) { return !mixed || !mixed->m_flags[flag]; };
    // The seven mixed flags from TEXT_BOLD on must be consecutive and in the order of
    // c_textFlagGroups, since g indexes both.
    for (int g = 0; g < 7; ++g) {
        if (!take(M::TEXT_BOLD + g)) continue;
        const uint32_t bits = M::c_textFlagGroups[g];
        // Replaces only the bits of this group. For a mask of 0x30, own flags 0x21 and source
        // flags 0x10 give 0x11.
        m_textFlags = (m_textFlags & ~bits) | (text.m_textFlags & bits);
    }
    if (take(M::TEXT_FILL_COLOR)) m_fillColor = text.m_fillColor;
    if (take(M::TEXT_BACKGROUND_COLOR)) m_backgroundColor = text.m_backgroundColor;
    if (take(M::TEXT_OUTLINE_COLOR)) m_outlineColor = text.m_outlineColor;
    if (take(M::TEXT_OUTLINE_WIDTH)) m_outlineWidth = text.m_outlineWidth;
    if (take(M::TEXT_SHADOW_COLOR)) m_shadowColor = text.m_shadowColor;
    if (take(M::TEXT_SHADOW_ANGLE)) m_shadowAngle = text.m_shadowAngle;
    if (take(M::TEXT_SHADOW_DISTANCE)) m_shadowDistance = text.m_shadowDistance;
    if (take(M::TEXT_LINE_SPACING)) m_lineSpacing = text.m_lineSpacing;
    if (take(M::TEXT_CHAR_SPACING)) m_charSpacing = text.m_charSpacing;
    if (take(M::TEXT_FONT_FACE)) m_fontFace = text.m_fontFace;
}

int CTextPrimitive::GetMemorySize() const
{
    int size = 160 + 2 * int(m_fontFace.size());
    for (int i = 0; i < m_lines.GetSize(); ++i) size += m_lines[i]->GetMemorySize();
    return size;
}

int CTextPrimitive::GetFileSize(int pointCount) const
{
    int size = 156 + 32 * pointCount + 2 * int(m_fontFace.size());
    for (int i = 0; i < m_lines.GetSize(); ++i) size += m_lines[i]->GetFileSize();
    // The lines are already multiples of 4, so this rounding makes up for the font name: with
    // "Arial", no points and no lines, 156 + 10 = 166 becomes 168.
    return (size + 3) & ~3;
}

int CTextPrimitive::GetStyleFileSize() const
{
    // Only the name needs padding after the 44 fixed bytes: "Arial" takes 10 bytes, padded to 12,
    // so the block has 56.
    return 44 + ((2 * int(m_fontFace.size()) + 3) & ~3);
}

// The buffer must have GetStyleFileSize bytes left at the cursor, which ends up just behind the
// block.
void CTextPrimitive::WriteStyleToBuffer(char*& cursor) const
{
    const int size = GetStyleFileSize();
    const uint32_t nameBytes = uint32_t(2 * m_fontFace.size());
    char* p = cursor;
    qToLittleEndian<uint32_t>(uint32_t(size), p);
    qToLittleEndian<uint32_t>(m_textFlags, p + 4);
    qToLittleEndian<uint32_t>(m_fillColor, p + 8);
    qToLittleEndian<uint32_t>(m_backgroundColor, p + 12);
    qToLittleEndian<float>(m_outlineWidth, p + 16);
    qToLittleEndian<uint32_t>(m_shadowColor, p + 20);
    qToLittleEndian<float>(m_shadowAngle, p + 24);
    qToLittleEndian<float>(m_shadowDistance, p + 28);
    qToLittleEndian<float>(m_lineSpacing, p + 32);
    qToLittleEndian<float>(m_charSpacing, p + 36);
    qToLittleEndian<uint32_t>(nameBytes, p + 40);
    qToLittleEndian<char16_t>(reinterpret_cast<const char16_t*>(m_fontFace.utf16()), m_fontFace.size(), p + 44);
    // Zeroes the padding after the name, so that the same style gives the same bytes each time.
    std::memset(p + 44 + nameBytes, 0, size_t(size) - 44 - nameBytes);
    cursor += size;
}

// On an error neither the text nor the cursor has changed, as both checks come before the first
// assignment.
CGisError* CTextPrimitive::ReadStyleFromBuffer(const char*& cursor, const char* end)
{
    const char* p = cursor;
    if (end - p < 44)
        return CGisError::Error(5, u"CTextPrimitive::ReadStyleFromBuffer, text style of %I64i bytes",
                                int64_t(end - p));
    const uint32_t size = qFromLittleEndian<uint32_t>(p);
    const uint32_t nameBytes = qFromLittleEndian<uint32_t>(p + 40);
    // Widened to 64 bits first, so that a name length close to the 32-bit limit cannot wrap to a
    // small number and pass the check.
    const uint64_t padded = (uint64_t(nameBytes) + 3) & ~uint64_t(3);
    if (size < 44 || 44 + padded > uint64_t(end - p))
        return CGisError::Error(5, u"CTextPrimitive::ReadStyleFromBuffer, invalid text style size %u, font face %u bytes",
                                size, nameBytes);
    m_textFlags = qFromLittleEndian<uint32_t>(p + 4);
    m_fillColor = qFromLittleEndian<uint32_t>(p + 8);
    m_backgroundColor = qFromLittleEndian<uint32_t>(p + 12);
    m_outlineWidth = qFromLittleEndian<float>(p + 16);
    m_shadowColor = qFromLittleEndian<uint32_t>(p + 20);
    m_shadowAngle = qFromLittleEndian<float>(p + 24);
    m_shadowDistance = qFromLittleEndian<float>(p + 28);
    m_lineSpacing = qFromLittleEndian<float>(p + 32);
    m_charSpacing = qFromLittleEndian<float>(p + 36);
    const qsizetype chars = qsizetype(nameBytes / 2);
    m_fontFace.resize(chars);
    qFromLittleEndian<char16_t>(p + 44, chars, reinterpret_cast<char16_t*>(m_fontFace.data()));
    // The step follows from the padded name length and not from the stored size.
    cursor = p + 44 + padded;
    return nullptr;
}

// A marker sets the kind for all that follows until another kind is named, and does not appear in
// the text itself. "H_2|O" gives "H" normal, "2" subscript and "O" normal. Repeating the current
// marker does not split, so "a_b_c" gives "a" and the subscript "bc".
QList<CTextPrimitive::SScriptChunk> CTextPrimitive::SplitSubSupScripts(const QString& s)
{
    QList<SScriptChunk> chunks;
    SScriptChunk current;
    auto close = [&]() {
        // Empty chunks are dropped: "_^2" yields just the superscript "2", and an empty string
        // yields no chunks at all.
        if (!current.m_text.isEmpty()) chunks.append(current);
        current.m_text.clear();
    };
    for (qsizetype i = 0; i < s.size(); ++i) {
        const QChar ch = s[i];
        int kind = -1;
        if (ch == u'\\') {
            // Quotes the next character; a backslash at the very end stands for itself.
            if (i + 1 < s.size()) ++i;
            current.m_text.append(s[i]);
            continue;
        }
        if (ch == u'_') kind = 1;
        else if (ch == u'^') kind = 2;
        else if (ch == u'|') kind = 0;
        if (kind < 0) {
            current.m_text.append(ch);
        } else if (kind != current.m_kind) {
            close();
            current.m_kind = kind;
        }
    }
    close();
    return chunks;
}

// Places the chunks from left to right on a horizontal base line, each starting from the right
// edge the renderer found for the one before. The first error ends the loop, and the primitives
// after that chunk are not set up.
CGisError* CTextPrimitive::LayOutSubSupScripts(const QList<SScriptChunk>& chunks, CVectorPrimitive* primitives,
                                               const CVectorPoint& anchor, double h, const CTextPrimitive* tmpl,
                                               CVectorRenderer* renderer)
{
    if (!renderer && !chunks.isEmpty())
        return CGisError::Error(3, u"CTextPrimitive::CreateTextWithSubSupScripts, renderer == 0");
    double x = anchor.x;
    for (qsizetype i = 0; i < chunks.size(); ++i) {
        const SScriptChunk& chunk = chunks[i];
        double d, c, e;
        if (chunk.m_kind == 0) {
            // Here d is the overlap that pulls neighbours together, c the text height and e the
            // shift of the base line. For h = 21 a normal chunk has d = 3 and c = 21; a script has
            // d = 2 and c = 14 and is shifted by -10.5 as subscript or 3.5 as superscript.
            d = h / 7;
            c = h;
            e = 0;
        } else {
            d = h / 10.5;
            c = 2 * h / 3;
            e = chunk.m_kind == 1 ? -h / 2 : h / 6;
        }
        CVectorPrimitive& prim = primitives[i];
        prim.InitializeForText();
        CTextPrimitive* text = prim.m_textPart.get();
        text->m_anchor = anchor;
        text->m_anchor.x = i > 0 ? x - d : x;
        text->m_anchor.y = anchor.y + e;
        text->m_direction = text->m_anchor;
        // The distance from anchor to direction point is the text height, so this sets the size as
        // well as the horizontal direction.
        text->m_direction.x = text->m_anchor.x + c;
        // Style and text must be in place before the renderer measures, as the box depends on
        // them. Without a template the default style stays.
        if (tmpl) text->CopyStyleFrom(*tmpl);
        text->AddTextLine(chunk.m_text);
        if (CGisError* err = renderer->CalcTextPrimitive(text)) return err;
        // Takes off this chunk's overlap, and the next chunk takes off its own. With h = 21, a
        // normal chunk ending at 100 gives x = 97, and a script after it starts at 95.
        x = text->m_x2 - d;
    }
    return nullptr;
}

CGisError* CTextPrimitive::CreateTextWithSubSupScripts(CVectorObject* object, const CVectorPoint& anchor, double h,
                                                       const CTextPrimitive* tmpl, const QString& s,
                                                       CVectorRenderer* renderer)
{
    if (!object) return CGisError::Error(3, u"CTextPrimitive::CreateTextWithSubSupScripts, object == 0");
    const QList<SScriptChunk> chunks = SplitSubSupScripts(s);
    // The old primitives are given up before the layout, so an error from it does not bring them
    // back.
    object->CreatePrimitives(int(chunks.size()));
    CGisError* err = LayOutSubSupScripts(chunks, object->m_primitives.data(), anchor, h, tmpl, renderer);
    // Runs after a failed layout too, because the primitives have been replaced in either case and
    // the index box has to follow them.
    if (object->m_entry) object->m_entry->CalcMinMax();
    return err;
}
