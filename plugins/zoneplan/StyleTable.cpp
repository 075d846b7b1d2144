// The style table: its reader and writer, the scoring of items and the style given to an object.
#include "plugins/zoneplan/StyleTable.h"

#include "foundation/resource/ResourceModule.h"
#include "layers/VectorGeoLayer.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/MessageBox.h"
#include "plugins/zoneplan/TPLayer.h"
#include "plugins/zoneplan/ZoneplanApp.h"

#include <QFile>
#include <QtEndian>
#include <climits>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Reads a binary table of style rules, picks the best rule for a map object and puts its style on
// the object. LoadStyleTable gets the bytes from a file or the plug-in's resources, and ReadTable
// turns them into m_catalog and m_items. ApplyStyle then loads an object, lets ChooseStyle score
// the rules and passes the winner, or the default style, to SetObjectStyle, which translates
// catalogue numbers into those of the target layer. WriteTable and the Write methods produce the
// layout the readers expect, so both sides have to change together.
constexpr char16_t kReadError[] = u"Ошибка чтения таблицы стилей";

// Bytes are split by hand, lowest first, so the result does not depend on the machine: 0x01020304
// is written as 04 03 02 01.
void PutU32(QByteArray& out, uint32_t v)
{
    const char b[4] = {char(v & 0xFF), char((v >> 8) & 0xFF), char((v >> 16) & 0xFF), char(v >> 24)};
    out.append(b, 4);
}

void PutString(QByteArray& out, const QString& s)
{
    // The length counts UTF-16 units, not bytes: "AB" takes 4 + 2 * 2 = 8 bytes, and a character
    // outside the basic plane counts as two.
    PutU32(out, uint32_t(s.size()));
    for (QChar c : s) {
        const char16_t u = c.unicode();
        const char b[2] = {char(u & 0xFF), char(u >> 8)};
        out.append(b, 2);
    }
}

void PutList(QByteArray& out, const QStringList& list)
{
    PutU32(out, uint32_t(list.size()));
    for (const QString& s : list) PutString(out, s);
}

}  // namespace

// ---- Reader ------------------------------------------------------------------------------

bool CTPStyleTable::CReader::U32(uint32_t& value)
{
    // A failed read moves neither the cursor nor the value.
    if (Left() < 4) return false;
    const auto* b = reinterpret_cast<const unsigned char*>(m_cursor);
    value = uint32_t(b[0]) | uint32_t(b[1]) << 8 | uint32_t(b[2]) << 16 | uint32_t(b[3]) << 24;
    m_cursor += 4;
    return true;
}

bool CTPStyleTable::CReader::Bytes(qsizetype count, const char*& at)
{
    if (count < 0 || count > Left()) return false;
    // The result points into the input buffer without a copy, so it is valid only as long as that
    // buffer.
    at = m_cursor;
    m_cursor += count;
    return true;
}

bool CTPStyleTable::CReader::String(QString& value)
{
    uint32_t n = 0;
    // The length is checked before the string is resized, so a damaged length cannot ask for a
    // huge allocation. With 10 bytes left after the length word, at most 5 units are accepted.
    if (!U32(n) || qsizetype(n) > Left() / 2) return false;
    value.resize(qsizetype(n));
    const auto* b = reinterpret_cast<const unsigned char*>(m_cursor);
    for (uint32_t i = 0; i < n; ++i) value[qsizetype(i)] = QChar(char16_t(b[2 * i] | b[2 * i + 1] << 8));
    m_cursor += qsizetype(n) * 2;
    return true;
}

bool CTPStyleTable::CReader::StringList(QStringList& values)
{
    uint32_t n = 0;
    // Every string takes at least its length word.
    if (!U32(n) || qsizetype(n) > Left() / 4) return false;
    values.clear();
    // The check above bounds this reservation: 40 remaining bytes allow at most 10 strings.
    values.reserve(qsizetype(n));
    for (uint32_t i = 0; i < n; ++i) {
        QString s;
        if (!String(s)) return false;
        values << s;
    }
    return true;
}

// ---- Items -------------------------------------------------------------------------------

bool CTPStyleTable::SStyleItem::SOtherColumn::Read(CReader& reader)
{
    return reader.String(column) && reader.StringList(values);
}

void CTPStyleTable::SStyleItem::SOtherColumn::Write(QByteArray& out) const
{
    PutString(out, column);
    PutList(out, values);
}

bool CTPStyleTable::SStyleItem::Read(CReader& reader, bool& skipped)
{
    skipped = false;
    uint32_t rest = 0, styleSize = 0;
    // This size counts the bytes after its own word, so it has to be read first to know where the
    // item ends.
    if (!reader.U32(rest) || qsizetype(rest) > reader.Left()) return false;
    const char* itemEnd = reader.Cursor() + rest;
    if (!reader.U32(styleSize)) return false;
    // A style record of another size cannot be decoded, but the item's end is known. The cursor
    // jumps there and the item counts as read, so the rest of the table still loads.
    if (styleSize != uint32_t(CVectorObjectStyle::FILE_SIZE)) {
        skipped = true;
        reader.Cursor() = itemEnd;
        return true;
    }
    const char* bytes = nullptr;
    if (!reader.Bytes(CVectorObjectStyle::FILE_SIZE, bytes)) return false;
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i) {
        uint32_t w;
        // The bytes may sit at an unaligned address, so each word is copied out before its byte
        // order is converted.
        std::memcpy(&w, bytes + 4 * i, 4);
        style.SetWord(i, qFromLittleEndian(w));
    }
    uint32_t mask = 0, others = 0;
    // The order of these calls is the file layout; the || chain runs from left to right and stops
    // at the first failure.
    if (!reader.U32(mask) || !reader.String(layerName) || !reader.StringList(classId) || !reader.StringList(status) ||
        !reader.StringList(regStatus) || !reader.U32(others))
        return false;
    typeMask = int32_t(mask);
    // Every other column takes at least two length words.
    if (qsizetype(others) > reader.Left() / 8) return false;
    for (uint32_t i = 0; i < others; ++i) {
        auto column = std::make_unique<SOtherColumn>();
        if (!column->Read(reader)) return false;
        // The local count hides the member of the same name, hence the explicit this.
        this->others.push_back(std::move(column));
    }
    return true;
}

void CTPStyleTable::SStyleItem::Write(QByteArray& out) const
{
    // The item is built in its own buffer because its size has to be written in front of it.
    QByteArray body;
    PutU32(body, uint32_t(CVectorObjectStyle::FILE_SIZE));
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i) PutU32(body, style.GetWord(i));
    PutU32(body, uint32_t(typeMask));
    PutString(body, layerName);
    PutList(body, classId);
    PutList(body, status);
    PutList(body, regStatus);
    PutU32(body, uint32_t(others.size()));
    for (const auto& c : others) c->Write(body);
    PutU32(out, uint32_t(body.size()));
    out += body;
}

QByteArray CTPStyleTable::WriteTable(const CStyleCatalog& catalog, const std::vector<const SStyleItem*>& items)
{
    QByteArray out;
    const QByteArray record = catalog.WriteToByteArray();
    // The catalogue's byte length goes first, so the reader can fence it off from the items that
    // follow.
    PutU32(out, uint32_t(record.size()));
    out += record;
    PutU32(out, uint32_t(items.size()));
    for (const SStyleItem* item : items) item->Write(out);
    return out;
}

// ---- Loading -----------------------------------------------------------------------------

CTPStyleTable::CTPStyleTable(const CResourceModule* resources) : m_resources(resources) {}

void CTPStyleTable::ReadTable(const char* begin, const char* end)
{
    CReader reader(begin, end);
    uint32_t catalogSize = 0;
    const char* catalog = nullptr;
    if (!reader.U32(catalogSize) || !reader.Bytes(qsizetype(catalogSize), catalog)) {
        m_loadMessage = QString::fromUtf16(kReadError);
        return;
    }
    const char* cursor = catalog;
    // Errors confined to single catalogue elements are tolerated; the other elements remain
    // usable. Any other catalogue error stops the load before the items.
    if (CGisError* e = m_catalog.ReadFromBuffer(cursor, catalog + catalogSize); e && !m_catalog.HasOnlyElementErrors()) {
        m_loadMessage = QString::fromUtf16(kReadError);
        return;
    }
    uint32_t count = 0;
    if (!reader.U32(count)) {
        m_loadMessage = QString::fromUtf16(kReadError);
        return;
    }
    for (uint32_t i = 0; i < count; ++i) {
        auto item = std::make_unique<SStyleItem>();
        bool skipped = false;
        if (!item->Read(reader, skipped)) {
            // Items read before the damaged one stay in m_items and go on taking part in the
            // choice.
            m_loadMessage = QString::fromUtf16(kReadError);
            return;
        }
        if (!skipped) m_items.push_back(std::move(item));
    }
}

void CTPStyleTable::LoadStyleTable(const QString& path)
{
    m_loadMessage.clear();
    if (path.isEmpty()) {
        const res::ImageEntry* entry =
            m_resources ? m_resources->FindImage(res::RK_RCDATA, zoneplan::kStyleTableResource) : nullptr;
        if (!entry || !entry->png) m_loadMessage = u"Ошибка доступа к ресурсам"_s;
        else ReadTable(reinterpret_cast<const char*>(entry->png), reinterpret_cast<const char*>(entry->png) + entry->size);
    } else {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly)) {
            m_loadMessage = u"Ошибка открытия файла "_s + path;
        } else {
            // ReadTable works on raw pointers into this array, so it has to live until the call
            // returns.
            const QByteArray bytes = file.readAll();
            ReadTable(bytes.constData(), bytes.constData() + bytes.size());
        }
    }
    if (!m_loadMessage.isEmpty()) plat::MessageBox(nullptr, m_loadMessage, u"Ошибка"_s, plat::MB_OK | plat::MB_ICONWARNING);
}

// ---- Choosing ----------------------------------------------------------------------------

void CTPStyleTable::MatchValueList(int& score, const QStringList& list, const QString& value)
{
    // A score of -1 is final: a later match cannot revive the item. An empty list in the rule or
    // an empty value in the object neither adds a point nor rejects.
    if (score == -1 || list.isEmpty() || value.isEmpty()) return;
    score = list.contains(value) ? score + 1 : -1;
}

const CTPStyleTable::SStyleItem* CTPStyleTable::ChooseStyle(const QString& layerName, CVectorGeoLayer* layer,
                                                           CVectorObjIndex* object) const
{
    if (!layer || !object || !object->m_object) return nullptr;
    const int type = object->m_object->GetObjectType();
    // Only the incoming name is converted to upper case, so the table has to hold its layer names
    // in upper case.
    const QString key = layerName.toUpper();
    const QString classId = tp::ColumnText(layer, object, u"CLASSID"_s);
    const QString status = tp::ColumnText(layer, object, u"STATUS"_s);
    const QString regStatus = tp::ColumnText(layer, object, u"REG_STATUS"_s);
    const SStyleItem* best = nullptr;
    int bestScore = 0;
    for (const auto& item : m_items) {
        if (item->layerName != key || !(item->typeMask & type)) continue;
        // Starting at 1 lets a rule that asks for nothing more than layer and object type still
        // beat the initial best score of 0.
        int score = 1;
        MatchValueList(score, item->classId, classId);
        MatchValueList(score, item->status, status);
        MatchValueList(score, item->regStatus, regStatus);
        for (const auto& other : item->others) {
            if (score == -1) break;
            const int column = layer->GetAttrColumnNumberByName(other->column);
            // The extra columns are stricter than the three lists above: a missing column or an
            // empty value list rejects the rule, and a match adds no points.
            if (column < 0 || other->values.isEmpty()) {
                score = -1;
                break;
            }
            const QString value = layer->AttrGetAsString(object, column).toUpper();
            bool found = false;
            for (const QString& v : other->values)
                if (v.toUpper() == value) {
                    found = true;
                    break;
                }
            if (!found) score = -1;
        }
        // The most specific rule wins: one matching CLASSID scores 2, one matching CLASSID and
        // STATUS scores 3. On a tie the earlier item stays, because the comparison is strict.
        if (score > bestScore) {
            bestScore = score;
            best = item.get();
        }
    }
    return best;
}

void CTPStyleTable::SetObjectStyle(const CVectorObjectStyle& style, CVectorGeoLayer* layer, CVectorObject* object)
{
    // After this copy the index words still hold numbers of the table's catalogue; the loop below
    // translates them for the layer.
    for (int i = 0; i < CVectorObjectStyle::WORD_COUNT; ++i) object->m_style.SetWord(i, style.GetWord(i));
    CStyleCatalog* own = layer->GetStyleCatalog();
    // (kind word, value, kind value, catalog kind)
    struct SRef {
        int kindWord, valueWord;
        uint32_t kind;
        int catalogKind;
    };
    // The row {4, 5, 3, KIND_LINE} reads: when word 4 equals 3, word 5 is the number of a line
    // style in the catalogue. Other kinds leave the word alone.
    static constexpr SRef kRefs[] = {
        {4, 5, 3, CStyleCatalog::KIND_LINE},
        {9, 10, 3, CStyleCatalog::KIND_LINE},
        {0, 1, 2, CStyleCatalog::KIND_SYMBOL},
        {16, 17, 5, CStyleCatalog::KIND_FILL},
    };
    for (const SRef& ref : kRefs) {
        if (object->m_style.GetWord(ref.kindWord) != ref.kind) continue;
        const uint32_t index = object->m_style.GetWord(ref.valueWord);
        // The stored word is unsigned and GetStyle gets an int; a value above INT_MAX would not
        // fit.
        if (index > uint32_t(INT_MAX)) continue;
        const CStyleCatalogElement* element = m_catalog.GetStyle(ref.catalogKind, int(index));
        if (!element) continue;
        // Styles are matched by GUID, so many objects with one style share a single entry in the
        // layer's catalogue.
        int number = own->GetStyleNumber(ref.catalogKind, element->m_guid);
        if (number < 0) {
            CStyleCatalogElement* copy = element->CreateCopy();
            number = own->UpdateStyle(ref.catalogKind, -1, copy, true);
            // A negative number means the catalogue did not take the copy, so it is deleted here;
            // otherwise it must not be.
            if (number < 0) {
                delete copy;
                continue;
            }
            own->m_modified = true;
        }
        // If the table's style 7 sits at number 2 in the layer's catalogue, the word changes from
        // 7 to 2.
        object->m_style.SetWord(ref.valueWord, uint32_t(number));
    }
}

void CTPStyleTable::ApplyStyle(TP_Layer* type, CVectorObjIndex* object)
{
    CVectorGeoLayer* layer = type ? type->GetLayer() : nullptr;
    if (!layer || !object) return;
    // A non-zero result from LoadObject means failure, and the object is then left unstyled. Both
    // parts are requested because the choice reads attribute columns and the style goes onto the
    // loaded object.
    if (layer->LoadObject(object, CVectorObject::PART_MAP | CVectorObject::PART_TAB) || !object->m_object) return;
    const SStyleItem* winner = ChooseStyle(type->GetName(), layer, object);
    SetObjectStyle(winner ? winner->style : m_defaultStyle, layer, object->m_object);
    // The style was written straight into the object, so the change has to be flagged separately.
    object->m_object->MarkMapAsModified(nullptr);
}
