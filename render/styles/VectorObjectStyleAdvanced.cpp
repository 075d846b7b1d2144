/*
 * Collects the styles of several objects into one, applies that style to others and stores it as a
 * binary record. The first style seen for a part supplies its values; later ones only update the
 * mixed flags, and applying skips each flagged value. A catalog index means something only inside
 * one layer's catalog, so merging with a catalog turns it into a GUID pair plus a private copy of
 * the element, and applying turns it back into an index of the target catalog. The record holds
 * the GUIDs but not the copies, so UpdateCache has to run after loading before such references can
 * be applied.
 */
#include "render/styles/VectorObjectStyleAdvanced.h"

#include "mapview/MapLayer.h"

#include "foundation/error/GisError.h"
#include "model/primitives/VectorPrimitive.h"
#include "render/styles/StyleCatalog.h"
#include "render/styles/StyleRecordBytes.h"
#include "render/styles/UserStyleCatalogArray.h"

#include <bit>
#include <cstring>

using namespace stylebytes;

// A search hint shared by all instances and layers. ApplyStyle checks the GUID found at the index
// before trusting it, so an outdated value costs only a search.
int CVectorObjectStyleAdvanced::sm_rememberedIndex[REF_COUNT] = {0, 0, 0, 0};

namespace {

// Where each catalog reference lives in the style record.
struct SRefInfo {
    uint32_t m_part;
    int m_typeWord;
    // For a layer-catalog style this word holds the element's index in that catalog.
    int m_valueWord;
    uint32_t m_layerCode;  // Type code of a layer-catalog style
    int m_kind;            // catalog kind selector
};

// Rows follow the REF_ constants. Outline and fill both belong to part 4, the polygon. In each row
// the value word directly follows the type word, which copyTypeValue in ApplyStyle relies on.
constexpr SRefInfo c_refs[CVectorObjectStyleAdvanced::REF_COUNT] = {
    {1, 0, 1, 2, CStyleCatalog::KIND_SYMBOL},
    {2, 4, 5, 3, CStyleCatalog::KIND_LINE},
    {4, 9, 10, 3, CStyleCatalog::KIND_LINE},
    {4, 16, 17, 5, CStyleCatalog::KIND_FILL},
};

CStyleCatalogElement* CatalogElement(const CStyleCatalog* catalog, int kind, uint32_t index)
{
    // GetStyle takes an int, so a larger index is refused here instead of being converted to a
    // negative one.
    if (!catalog || index > uint32_t(INT32_MAX)) return nullptr;
    return catalog->GetStyle(kind, int(index));
}

}  // namespace

CVectorObjectStyleAdvanced::CVectorObjectStyleAdvanced() { Reset(); }

CVectorObjectStyleAdvanced::~CVectorObjectStyleAdvanced() { ClearCache(); }

CVectorObjectStyleAdvanced& CVectorObjectStyleAdvanced::operator=(const CVectorObjectStyleAdvanced& other)
{
    if (this == &other) return *this;
    static_cast<CVectorObjectStyle&>(*this) = other;
    m_textStyle = other.m_textStyle;
    m_mixed = other.m_mixed;
    m_parts = other.m_parts;
    m_name = other.m_name;
    m_assignText = other.m_assignText;
    m_shown = other.m_shown;
    m_attrColumns = other.m_attrColumns;
    m_attrValues = other.m_attrValues;
    // Each style owns its element copies through unique_ptr, so they are duplicated rather than
    // shared.
    for (int i = 0; i < REF_COUNT; ++i) {
        m_refs[i].m_catalogGuid = other.m_refs[i].m_catalogGuid;
        m_refs[i].m_elementGuid = other.m_refs[i].m_elementGuid;
        m_refs[i].m_copy.reset(other.m_refs[i].m_copy ? other.m_refs[i].m_copy->CreateCopy() : nullptr);
    }
    return *this;
}

// The name, the assignment text and the resolved assignments survive a reset; LoadFromBuffer
// clears them itself.
void CVectorObjectStyleAdvanced::Reset()
{
    ClearCache();
    m_parts = 0;
    static_cast<CVectorObjectStyle&>(*this) = CVectorObjectStyle();
    m_textStyle = CTextPrimitive();
    m_mixed.Clear();
    for (SCatalogRef& r : m_refs) r.m_catalogGuid = r.m_elementGuid = GUID();
    m_shown = true;
}

void CVectorObjectStyleAdvanced::ClearCache()
{
    for (SCatalogRef& r : m_refs) r.m_copy.reset();
}

// Counts the set bits among the four part flags: m_parts = 13 (symbol, polygon and text) gives 3.
// Higher bits, which a loaded record could carry, are masked off.
int CVectorObjectStyleAdvanced::GetStylesCount() const { return std::popcount(m_parts & 0xFu); }

// ---- Merging -----------------------------------------------------------------------------

void CVectorObjectStyleAdvanced::AddTextStyle(const CTextPrimitive* text)
{
    if (!text) return;
    // The first text fills in the values; each later one is compared with them and affects only
    // the mixed flags.
    if (!(m_parts & PART_TEXT)) {
        m_textStyle.CopyStyleFrom(*text);
        m_parts |= PART_TEXT;
    } else {
        m_mixed.AccumulateTextStyle(m_textStyle, *text);
    }
}

void CVectorObjectStyleAdvanced::AddTextRestyleStyle(const SMapLayerTextRestyle& restyle)
{
    if (!(m_parts & PART_TEXT)) {
        m_textStyle.CopyStyleFrom(restyle);
        m_parts |= PART_TEXT;
    } else {
        m_mixed.AccumulateLayerTextStyle(m_textStyle, restyle);
    }
}

void CVectorObjectStyleAdvanced::AddTextRestyleStyle(const CVectorMapLayer* entry)
{
    if (entry) AddTextRestyleStyle(entry->GetTextRestyle());
}

void CVectorObjectStyleAdvanced::AddPrimitivesStyle(const CVectorPrimitive* primitives, int count,
                                                    const CVectorObjectStyle& style, CStyleCatalog* layerCatalog)
{
    int mask = 0;
    for (int i = 0; i < count; ++i) {
        const CVectorPrimitive& p = primitives[i];
        // The type codes are combined as bits and then used as part flags, so a polygon frame has
        // to be counted as a polygon. Texts are merged here one by one, and the mask passed on
        // keeps only the three non-text parts.
        mask |= p.m_type == CVectorPrimitive::TYPE_POLYGON_FRAME ? CVectorPrimitive::TYPE_POLYGON : p.m_type;
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) AddTextStyle(p.m_textPart.get());
    }
    AddStyle(style, mask & 7, layerCatalog);
}

void CVectorObjectStyleAdvanced::AddStyle(const CVectorObjectStyle& style, int parts, CStyleCatalog* layerCatalog)
{
    parts &= 7;
    // Parts already collected are compared, the others copied. Both sets come from m_parts as it
    // was on entry, which is why m_parts is updated only at the end.
    const uint32_t present = m_parts & uint32_t(parts);
    const uint32_t fresh = uint32_t(parts) & ~m_parts;
    // AccumulateStyle compares raw words, and a stored user-catalog type of 255 differs from the
    // layer code of an incoming style even when both mean the same element. The loop below
    // therefore works out the flags of catalog references again from this earlier state.
    const CVectorObjectStyleMixed before = m_mixed;
    if (fresh) CopyStyle(style, int(fresh));
    if (present) m_mixed.AccumulateStyle(*this, style, int(present));

    if (layerCatalog) {
        for (int k = 0; k < REF_COUNT; ++k) {
            const SRefInfo& info = c_refs[k];
            if (!(uint32_t(parts) & info.m_part) || style.GetWord(info.m_typeWord) != info.m_layerCode) continue;
            SCatalogRef& ref = m_refs[k];
            const uint32_t index = style.GetWord(info.m_valueWord);
            CStyleCatalogElement* element = CatalogElement(layerCatalog, info.m_kind, index);
            // The layer index becomes a GUID reference. If the first object has type 2 and value
            // 5, the symbol words become 255 and 5, with the GUIDs and a copy taken from element
            // 5. If the catalog has no such element, the copy stays null and ApplyStyle skips the
            // reference.
            if (fresh & info.m_part) {
                SetWord(info.m_typeWord, TYPE_USER_CATALOG);
                SetWord(info.m_valueWord, index);
                ref.m_copy.reset();
                if (element) {
                    ref.m_catalogGuid = element->m_catalogGuid;
                    ref.m_elementGuid = element->m_guid;
                    ref.m_copy.reset(element->CreateCopy());
                }
                continue;
            }
            uint8_t& typeMixed = m_mixed.m_flags[info.m_typeWord];
            uint8_t& valueMixed = m_mixed.m_flags[info.m_valueWord];
            // Once the types have differed they stay mixed, whatever this style holds, and the
            // value is then mixed as well.
            if (before.m_flags[info.m_typeWord]) {
                typeMixed = valueMixed = 1;
                continue;
            }
            // Equality is decided by GUID and not by index: the same element at index 5 in one
            // layer and 9 in another is not mixed. An element that can't be found counts as
            // different.
            typeMixed = GetWord(info.m_typeWord) != TYPE_USER_CATALOG;
            valueMixed = before.m_flags[info.m_valueWord] || typeMixed || !element ||
                         !(element->m_catalogGuid == ref.m_catalogGuid) || !(element->m_guid == ref.m_elementGuid);
        }
    }
    m_parts |= uint32_t(parts);
}

// ---- Assignments -------------------------------------------------------------------------

bool CVectorObjectStyleAdvanced::InitAttrs(const std::function<int(const QString&)>& columnByName, int columnCount)
{
    m_attrColumns.clear();
    m_attrValues.clear();
    QString text = m_assignText;
    while (!text.isEmpty()) {
        qsizetype lead = 0;
        while (lead < text.size() && text[lead].unicode() <= 32) ++lead;
        text.remove(0, lead);
        const qsizetype eq = text.indexOf(u'=');
        if (eq < 0) break;
        // A line without "=" ends the assignments.
        qsizetype lineEnd = 0;
        while (lineEnd < eq && text[lineEnd] != u'\r' && text[lineEnd] != u'\n') ++lineEnd;
        if (lineEnd < eq) break;
        const QString name = text.left(eq).trimmed();
        text.remove(0, eq + 1);
        qsizetype valueEnd = 0;
        while (valueEnd < text.size() && text[valueEnd] != u'\r' && text[valueEnd] != u'\n') ++valueEnd;
        const QString value = text.left(valueEnd);
        // Removes the value and one line-end character. For "\r\n" the "\n" that remains is
        // skipped as leading white space in the next round.
        text.remove(0, std::min(text.size(), valueEnd + 1));
        const int column = columnByName ? columnByName(name) : -1;
        if (column >= 0 && column < columnCount) {
            m_attrColumns.push_back(column);
            m_attrValues.append(value);
        }
    }
    return !m_attrColumns.empty();
}

// ---- Applying ----------------------------------------------------------------------------

bool CVectorObjectStyleAdvanced::ApplyTextStyle(CTextPrimitive* text, bool* layoutChanged) const
{
    if (layoutChanged) *layoutChanged = false;
    if (!text || !(m_parts & PART_TEXT)) return false;
    const CTextPrimitive& s = m_textStyle;
    bool layout = false;
    for (int g = 0; g < 7; ++g) {
        // This needs the seven flag constants starting at TEXT_BOLD to be consecutive and in the
        // same order as c_textFlagGroups.
        if (m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_BOLD + g)) continue;
        const uint32_t bits = CVectorObjectStyleMixed::c_textFlagGroups[g];
        // Only this group's bits are replaced: text flags 0101, style flags 0010 and group bits
        // 0011 give 0110.
        const uint32_t flags = (text->m_textFlags & ~bits) | (s.m_textFlags & bits);
        if (flags != text->m_textFlags) {
            text->m_textFlags = flags;
            layout = true;
        }
    }
    auto copyFloat = [this](int flag, float from, float& to) {
        if (m_mixed.IsMixed(flag) || to == from) return false;
        to = from;
        return true;
    };
    auto copyWord = [this](int flag, uint32_t from, uint32_t& to) {
        if (m_mixed.IsMixed(flag) || to == from) return false;
        to = from;
        return true;
    };
    // The |= operator always evaluates its right side, so the copy runs even when layout is
    // already true. A short-circuiting || would skip it.
    layout |= copyFloat(CVectorObjectStyleMixed::TEXT_LINE_SPACING, s.m_lineSpacing, text->m_lineSpacing);
    if (!m_mixed.IsMixed(CVectorObjectStyleMixed::TEXT_FONT_FACE) && text->m_fontFace != s.m_fontFace) {
        text->m_fontFace = s.m_fontFace;
        layout = true;
    }
    layout |= copyFloat(CVectorObjectStyleMixed::TEXT_CHAR_SPACING, s.m_charSpacing, text->m_charSpacing);
    bool changed = layout;
    changed |= copyWord(CVectorObjectStyleMixed::TEXT_FILL_COLOR, s.m_fillColor, text->m_fillColor);
    changed |= copyWord(CVectorObjectStyleMixed::TEXT_BACKGROUND_COLOR, s.m_backgroundColor, text->m_backgroundColor);
    changed |= copyWord(CVectorObjectStyleMixed::TEXT_OUTLINE_COLOR, s.m_outlineColor, text->m_outlineColor);
    changed |= copyFloat(CVectorObjectStyleMixed::TEXT_OUTLINE_WIDTH, s.m_outlineWidth, text->m_outlineWidth);
    changed |= copyWord(CVectorObjectStyleMixed::TEXT_SHADOW_COLOR, s.m_shadowColor, text->m_shadowColor);
    changed |= copyFloat(CVectorObjectStyleMixed::TEXT_SHADOW_ANGLE, s.m_shadowAngle, text->m_shadowAngle);
    changed |= copyFloat(CVectorObjectStyleMixed::TEXT_SHADOW_DISTANCE, s.m_shadowDistance, text->m_shadowDistance);
    if (layoutChanged) *layoutChanged = layout;
    return changed;
}

bool CVectorObjectStyleAdvanced::ApplyStyle(CVectorObjectStyle* style, int parts, CStyleCatalog* layerCatalog)
{
    if (!style) return false;
    // A part is applied only if the caller asks for it and this style has collected it; text goes
    // through ApplyTextStyle.
    const uint32_t eff = uint32_t(parts) & m_parts & 7;
    if (!eff) return false;
    bool changed = false;
    auto copy = [&](int word) {
        // Words that already match are not written, so the result is true only for a real
        // difference.
        if (m_mixed.IsMixed(word) || style->IsWordEqual(*this, word)) return;
        style->SetWord(word, GetWord(word));
        changed = true;
    };
    auto copyRange = [&](int from, int to) {
        for (int w = from; w <= to; ++w) copy(w);
    };
    auto copyTypeValue = [&](int typeWord) {
        // The type 255 is never copied into the target. Such a reference is resolved in the
        // catalog loop below; without a layer catalog the target keeps its own type and value.
        if (GetWord(typeWord) == TYPE_USER_CATALOG) return;
        copy(typeWord);
        copy(typeWord + 1);
    };
    if (eff & 1) {
        copyTypeValue(0);
        copyRange(2, 3);
    }
    if (eff & 2) {
        copyTypeValue(4);
        copyRange(6, 8);
    }
    if (eff & 4) {
        // The polygon part covers words 9 to 21: the outline pair 9 and 10, the fill pair 16 and
        // 17, and the plain words around them.
        copyTypeValue(9);
        copyRange(11, 13);
        copyTypeValue(16);
        copyRange(14, 15);
        copyRange(18, 21);
    }
    if (layerCatalog) {
        for (int k = 0; k < REF_COUNT; ++k) {
            const SRefInfo& info = c_refs[k];
            const SCatalogRef& ref = m_refs[k];
            if (!(eff & info.m_part) || GetWord(info.m_typeWord) != TYPE_USER_CATALOG || !ref.m_copy ||
                m_mixed.IsMixed(info.m_typeWord) || m_mixed.IsMixed(info.m_valueWord))
                continue;
            int index = sm_rememberedIndex[k];
            CStyleCatalogElement* at = index >= 0 && index < layerCatalog->GetStyleCount(info.m_kind)
                                           ? layerCatalog->GetStyle(info.m_kind, index)
                                           : nullptr;
            // The hint may come from another layer or from before a change to the catalog, so the
            // element is compared by GUID and searched for if it differs.
            if (!at || !(at->m_guid == ref.m_elementGuid)) {
                index = layerCatalog->GetStyleNumber(info.m_kind, ref.m_elementGuid);
                if (index < 0) {
                    // The catalog gets a copy of its own, as ref.m_copy stays with this style. An
                    // index below zero means it was not accepted, so the copy is freed here and
                    // the target's words for this reference stay as they are.
                    CStyleCatalogElement* added = ref.m_copy->CreateCopy();
                    index = layerCatalog->UpdateStyle(info.m_kind, -1, added, false);
                    if (index < 0) {
                        delete added;
                        continue;
                    }
                }
            }
            sm_rememberedIndex[k] = index;
            if (style->GetWord(info.m_typeWord) != info.m_layerCode) {
                style->SetWord(info.m_typeWord, info.m_layerCode);
                changed = true;
            }
            if (style->GetWord(info.m_valueWord) != uint32_t(index)) {
                style->SetWord(info.m_valueWord, uint32_t(index));
                changed = true;
            }
        }
    }
    return changed;
}

void CVectorObjectStyleAdvanced::UpdateCache(const CUserStyleCatalogArray* userCatalogs)
{
    for (int k = 0; k < REF_COUNT; ++k) {
        const SRefInfo& info = c_refs[k];
        SCatalogRef& ref = m_refs[k];
        if (GetWord(info.m_typeWord) != TYPE_USER_CATALOG) {
            ref.m_copy.reset();
            continue;
        }
        // A copy with the right GUID is kept without comparing its content. To pick up edits made
        // to the catalog element, call ClearCache first.
        if (ref.m_copy && ref.m_copy->m_guid == ref.m_elementGuid) continue;
        // Dropped before the lookup, so a reference whose catalog or element is not found ends up
        // without a copy.
        ref.m_copy.reset();
        const CStyleCatalog* catalog = userCatalogs ? userCatalogs->GetUserCatalogByGuid(ref.m_catalogGuid) : nullptr;
        if (const CStyleCatalogElement* e = catalog ? catalog->GetStyleByGuid(info.m_kind, ref.m_elementGuid) : nullptr)
            ref.m_copy.reset(e->CreateCopy());
    }
}

void CVectorObjectStyleAdvanced::ConvertUserStyleToLayerStyleIfPossible(const CStyleCatalog* layerCatalog)
{
    if (!layerCatalog) return;
    for (int k = 0; k < REF_COUNT; ++k) {
        const SRefInfo& info = c_refs[k];
        if (GetWord(info.m_typeWord) != TYPE_USER_CATALOG || m_mixed.IsMixed(info.m_typeWord) ||
            m_mixed.IsMixed(info.m_valueWord))
            continue;
        const int index = layerCatalog->GetStyleNumber(info.m_kind, m_refs[k].m_elementGuid);
        if (index < 0) continue;
        // The new index is valid only for this catalog, so the style should afterwards be used
        // with that layer. The GUIDs stay in m_refs.
        SetWord(info.m_typeWord, info.m_layerCode);
        SetWord(info.m_valueWord, uint32_t(index));
    }
}

// ---- Record ------------------------------------------------------------------------------

int64_t CVectorObjectStyleAdvanced::GetFileSize() const
{
    return RECORD_HEAD_SIZE + Pad4(StringBytes(m_name)) + Pad4(StringBytes(m_assignText)) + m_textStyle.GetStyleFileSize();
}

// The buffer needs room for GetFileSize() bytes from the cursor, as nothing is checked here. The
// order of the fields is the file format and must match LoadFromBuffer.
void CVectorObjectStyleAdvanced::SaveToBuffer(char*& cursor) const
{
    CWriter w{cursor};
    w.U32(uint32_t(GetFileSize()));
    w.U32(m_parts);
    for (int i = 0; i < WORD_COUNT; ++i) w.U32(GetWord(i));
    std::memcpy(w.m_cur, m_mixed.m_flags, CVectorObjectStyleMixed::FLAG_COUNT);
    w.m_cur += CVectorObjectStyleMixed::FLAG_COUNT;
    for (const SCatalogRef& r : m_refs) {
        w.Guid(r.m_catalogGuid);
        w.Guid(r.m_elementGuid);
    }
    w.U32(uint32_t(StringBytes(m_name)));
    w.U32(uint32_t(StringBytes(m_assignText)));
    w.U32(m_shown ? 1 : 0);
    w.String(m_name);
    w.String(m_assignText);
    m_textStyle.WriteStyleToBuffer(w.m_cur);
    cursor = w.m_cur;
}

// When the size checks fail, neither the cursor nor this style has changed. After them the cursor
// moves to the record's end even if the content proves damaged, so a caller can go on to the next
// record.
CGisError* CVectorObjectStyleAdvanced::LoadFromBuffer(const char*& cursor, const char* end)
{
    const char* start = cursor;
    const int64_t left = end - start;
    if (left < OLD_RECORD_HEAD_SIZE)
        return CGisError::Error(100, u"CVectorObjectStyleAdvanced::LoadFromBuffer, record of %I64i bytes is too short", left);
    const uint32_t size = qFromLittleEndian<uint32_t>(start);
    if (size < OLD_RECORD_HEAD_SIZE || size > uint64_t(left))
        return CGisError::Error(100, u"CVectorObjectStyleAdvanced::LoadFromBuffer, invalid record size: %u, %I64i bytes",
                                size, left);
    const char* recordEnd = start + size;
    Reset();
    // The record's own texts: an earlier-layout record has no assignment text.
    m_name.clear();
    m_assignText.clear();
    m_attrColumns.clear();
    m_attrValues.clear();
    CReader r{start + 4, recordEnd};
    r.U32(m_parts);
    for (int i = 0; i < WORD_COUNT; ++i) {
        uint32_t word = 0;
        r.U32(word);
        SetWord(i, word);
    }
    // Needs no bounds check of its own: a size of at least OLD_RECORD_HEAD_SIZE covers everything
    // up to and including the name's length word.
    std::memcpy(m_mixed.m_flags, r.m_cur, CVectorObjectStyleMixed::FLAG_COUNT);
    r.m_cur += CVectorObjectStyleMixed::FLAG_COUNT;
    for (SCatalogRef& ref : m_refs) {
        r.Guid(ref.m_catalogGuid);
        r.Guid(ref.m_elementGuid);
    }
    uint32_t nameBytes = 0;
    r.U32(nameBytes);
    cursor = recordEnd;
    // The earlier layout ends with the name right after its length word; its size word says so.
    const uint64_t tail = size - uint64_t(OLD_RECORD_HEAD_SIZE);
    // With 6 name bytes an earlier record has a tail of 6 to 8 bytes. The current layout has two
    // more words before the strings, so its tail is at least 8 + 8 = 16 and can't be taken for the
    // earlier one. The text style and m_shown keep their defaults from Reset here.
    if (tail >= nameBytes && tail <= uint64_t(Pad4(nameBytes))) {
        const qsizetype chars = qsizetype(nameBytes / 2);
        m_name.resize(chars);
        qFromLittleEndian<char16_t>(r.m_cur, chars, reinterpret_cast<char16_t*>(m_name.data()));
        return nullptr;
    }
    uint32_t assignBytes = 0, shown = 1;
    // Both remaining head words come before the two strings, as SaveToBuffer writes them; the
    // chain stops at the first read that fails.
    bool ok = r.U32(assignBytes) && r.U32(shown) && r.String(nameBytes, m_name) && r.String(assignBytes, m_assignText);
    CGisError* e = nullptr;
    if (!ok) {
        e = CGisError::Error(100, u"CVectorObjectStyleAdvanced::LoadFromBuffer, damaged record of %u bytes", size);
    } else {
        m_shown = shown != 0;
        // A record that ends after the strings is valid and leaves the default text style.
        if (r.Left() > 0) e = m_textStyle.ReadStyleFromBuffer(r.m_cur, recordEnd);
    }
    // No half-read style is left behind. Reset keeps the two texts, so they are cleared
    // separately.
    if (e) {
        Reset();
        m_name.clear();
        m_assignText.clear();
    }
    return e;
}
