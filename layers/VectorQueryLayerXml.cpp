// Query layer references in frame and workspace XML, the compact object list, rebuilding from
// the SQL text and the dependency on source layers.
#include "layers/VectorQueryLayer.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "layers/LayerExpression.h"

#include <algorithm>
#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// The variable exists for the side effect of its initializer: during static initialization the
// lambda hooks OpenFromXML into the openers table of CGeoLayer.
[[maybe_unused]] const bool g_queryOpenerInstalled = [] {
    CGeoLayer::sm_openers.openQueryFromXML = &CVectorQueryLayer::OpenFromXML;
    return true;
}();

// Limit on query references being opened inside one another on one thread; with 64 already open,
// the next is refused before recursion can exhaust the stack.
constexpr size_t kMaxReferenceDepth = 64;

// Falls back to the global engine when the layer holds none. The result may still be null, so
// callers test it.
CGisMain* engineOf(CGisMain* gis)
{
    return gis ? gis : CGisMain::GetGisMain();
}

}  // namespace

// ---- The object list --------------------------------------------------------------------------

QByteArray CVectorQueryLayer::EncodeObjectList() const
{
    // Uids go row by row, one per base table in m_baseData order, with -1 for an empty slot. Rows
    // that fail VerifyRecord are left out. Neither a row count nor a table count is stored, so the
    // reader must supply the number of base tables.
    std::vector<int64_t> uids;
    for (int row = 0; row < GetRowCount(); ++row) {
        if (!VerifyRecord(row)) continue;
        for (const auto& b : m_baseData) {
            const CVectorObjIndex* e = b->m_rows[size_t(row)];
            uids.push_back(e ? e->m_uid : -1);
        }
    }
    return EncodeUidList(uids);
}

QByteArray CVectorQueryLayer::EncodeUidList(const std::vector<int64_t>& uids)
{
    // Each uid becomes a length byte followed by that many bytes, lowest first. Uid 300 (0x12C)
    // gives 02 2C 01, and a negative uid gives a single 00.
    QByteArray out;
    for (const int64_t uid : uids) {
        if (uid < 0) {
            out.append(char(0));
            continue;
        }
        const uint64_t u = uint64_t(uid);
        // Starting at one byte keeps uid 0 distinct from an empty slot: it is written as 01 00,
        // while a lone 00 means no object.
        int n = 1;
        while (n < 8 && (u >> (8 * n)) != 0) ++n;
        out.append(char(n));
        for (int i = 0; i < n; ++i) out.append(char((u >> (8 * i)) & 0xFF));
    }
    return out;
}

// Reverses EncodeUidList, and also checks that the bytes end exactly on a row boundary. On failure
// the caller's vector is left empty, because values are gathered in a local vector and moved out
// only at the end. Empty input is a valid list of no rows, whatever baseCount is.
bool CVectorQueryLayer::DecodeObjectList(const QByteArray& bytes, int baseCount, std::vector<int64_t>* uids)
{
    if (uids) uids->clear();
    if (bytes.isEmpty()) return true;
    if (baseCount <= 0) return false;
    const auto* p = reinterpret_cast<const uint8_t*>(bytes.constData());
    const qsizetype size = bytes.size();
    qsizetype at = 0;
    std::vector<int64_t> out;
    while (at < size) {
        // One whole row, every base table.
        for (int b = 0; b < baseCount; ++b) {
            if (at >= size) return false;
            const int n = p[at++];
            // More than 8 bytes would not fit the 64-bit value, and a length beyond the remaining
            // bytes means the data was cut short.
            if (n > 8 || size - at < n) return false;
            uint64_t u = 0;
            for (int i = 0; i < n; ++i) u |= uint64_t(p[at + i]) << (8 * i);
            at += n;
            out.push_back(n == 0 ? -1 : int64_t(u));
        }
    }
    if (uids) *uids = std::move(out);
    return true;
}

// Checks the form before decoding: blanks and line breaks are skipped, padding may stand only at
// the end, and the symbols, padding included, must come in groups of four. "AiwB" passes; "Aiw"
// and "Ai=B" do not. Empty text passes.
bool CVectorQueryLayer::IsBase64Text(QStringView text)
{
    qsizetype symbols = 0, padding = 0;
    for (QChar c : text) {
        const char16_t u = c.unicode();
        if (u == u' ' || u == u'\t' || u == u'\r' || u == u'\n') continue;
        if (u == u'=') {
            ++padding;
            ++symbols;
            continue;
        }
        const bool alphabet = (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') ||
                              u == u'+' || u == u'/';
        if (!alphabet || padding) return false;  // nothing after the padding
        ++symbols;
    }
    return symbols % 4 == 0 && padding <= 2;
}

// ---- Writing ----------------------------------------------------------------------------------

void CVectorQueryLayer::AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    node->AppendAttr(u"type"_s, u"Query"_s);
    node->AppendAttr(u"UID"_s, QString::number(m_uid));
    // A layer already written with these params gets just its type and UID, which the reader
    // resolves through m_idMap. The id is recorded before the sources are written, so a reference
    // back to this layer from below also stays short instead of recursing.
    if (params) {
        if (params->m_ids.contains(m_uid)) return;
        params->m_ids.append(m_uid);
    }
    CGisMain* gis = engineOf(m_gisMain);
    _tagXMLNode* sources = node->AppendChild(u"SourceLayers"_s);
    // The layer currently registered under the name wins over the stored pointer. A name from
    // m_otherSources has no pointer to fall back on, so it is skipped when the engine does not
    // know it.
    auto appendSource = [&](const QString& name, const QString* alias, CGeoLayer* fallback) {
        CGeoLayer* layer = gis ? gis->GetLayerByName(name) : nullptr;
        if (!layer) layer = fallback;
        if (!layer) return;
        _tagXMLNode* source = sources->AppendChild(u"SourceLayer"_s);
        if (alias && !alias->isEmpty()) source->AppendChild(u"Alias"_s, *alias);
        layer->ExportAsXMLForReference(source->AppendChild(u"LayerDescription"_s), params);
    };
    for (size_t i = 0; i < m_sources.size(); ++i) {
        // The grouping result's temporary layer is made again by the SQL text.
        if (m_queryType == 1 && i == 0) continue;
        const CSourceLayer& s = m_sources[i];
        if (s.m_layer) appendSource(s.m_layer->m_name, &s.m_alias, s.m_layer);
    }
    for (const QString& name : m_otherSources) appendSource(name, nullptr, nullptr);
    node->AppendChild(u"SourceString"_s, m_sqlText);
    // Without params the row list is written too; with params, m_flag decides. A reader that finds
    // no list keeps the rows it gets from running the SQL or from the single source.
    if (!params || params->m_flag) {
        const QByteArray list = EncodeObjectList();
        node->AppendChild(u"ObjectList"_s, Base64Encode(list.constData(), int(list.size())));
    }
}

// ---- Reading ----------------------------------------------------------------------------------

CGeoLayer* CVectorQueryLayer::OpenFromXML(_tagXMLNode* node, SGisFrameXMLParams* params)
{
    const QString* type = node ? node->GetAttrValue(u"type") : nullptr;
    if (!type || *type != u"Query"_s) return nullptr;
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis) return nullptr;
    const QString* uidText = node->GetAttrValue(u"UID");
    // A reference without a UID gets a fresh internal one, so the map and the recursion check
    // below still have a key to work with.
    const int64_t stored = uidText && !uidText->isEmpty() ? uidText->toLongLong() : gis->GetInternalUID();
    // A repeated reference yields the layer opened earlier under the same stored UID. The map is
    // needed because the new layer has its own m_uid, different from the one in the XML.
    if (params && params->m_idMap.contains(stored)) return gis->GetLayerByUID(params->m_idMap.value(stored));
    // A reference that names itself among its sources, or nests without end, opens nothing.
    static thread_local std::vector<int64_t> opening;
    if (opening.size() >= kMaxReferenceDepth || std::find(opening.begin(), opening.end(), stored) != opening.end()) {
        CGisError::Error(3, u"CVectorQueryLayer::OpenFromXML, the reference %I64d refers to itself", stored);
        return nullptr;
    }
    opening.push_back(stored);
    // Pops the entry on every way out, exceptions included; a leftover UID would make a later,
    // valid opening look like a cycle.
    struct SPop {
        ~SPop() { opening.pop_back(); }
    } pop;
    try {
        return OpenFromXMLThrow(node, params, stored);
    } catch (CGisError*) {
        return nullptr;  // logged when it was made
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
        return nullptr;
    }
}

// Errors are thrown as the CGisError* they made (and logged).
CVectorQueryLayer* CVectorQueryLayer::OpenFromXMLThrow(_tagXMLNode* node, SGisFrameXMLParams* params, int64_t stored)
{
    CGisMain* gis = CGisMain::GetGisMain();
    const QString* storedName = node->GetChildValue(u"Name");
    const QString name = gis->CreateUniqueLayerName(storedName ? *storedName : QString());
    const QString* sqlNode = node->GetChildValue(u"SourceString");
    const QString sql = sqlNode ? *sqlNode : QString();

    std::vector<CVectorGeoLayer*> opened;
    QStringList aliases;
    if (_tagXMLNode* sources = node->GetChild(u"SourceLayers")) {
        for (_tagXMLNode* source : sources->GetChildren(u"SourceLayer")) {
            _tagXMLNode* description = source->GetChild(u"LayerDescription");
            if (!description) continue;
            // A source that is itself a query comes back through OpenFromXML, which is how nesting
            // builds up. Sources are opened before the SQL is prepared and run.
            CGeoLayer* layer = CGeoLayer::OpenFromXML(description, params);
            if (!layer || (layer->GetType() != TYPE_VECTOR && layer->GetType() != TYPE_QUERY))
                throw CGisError::Error(3, u"CVectorQueryLayer::OpenFromXML, не создается родительский слой");
            opened.push_back(static_cast<CVectorGeoLayer*>(layer));
            if (const QString* alias = source->GetChildValue(u"Alias")) aliases.append(*alias);
        }
    }

    // With SQL text the engine rewrites the statement using params and the new unique name.
    // Without it, rewritten stays empty and the layer is built from a single source below.
    QString rewritten;
    if (!sql.isEmpty()) {
        if (!sm_sql.createSelectString || !sm_sql.executeSubQuery)
            throw CGisError::Error(3, u"CVectorQueryLayer::OpenFromXML, SQL engine is not available for \"%s\"", sql);
        rewritten = sm_sql.createSelectString(sql, params, name);
        if (rewritten.isEmpty()) throw CGisError::Error(3, u"CVectorQueryLayer::OpenFromXML, sourceString is empty");
    }

    auto layer = std::make_unique<CVectorQueryLayer>(gis);
    // Takes the UID mapping back if a later step throws. Otherwise m_idMap would point to a layer
    // that unique_ptr has already destroyed and that was never added to the engine.
    struct SForget {
        SGisFrameXMLParams* params;
        int64_t stored;
        bool done = false;
        ~SForget()
        {
            if (!done && params) params->m_idMap.remove(stored);
        }
    } forget{params, stored};
    if (params) params->m_idMap.insert(stored, layer->m_uid);

    if (!sql.isEmpty()) {
        // The engine fills the layer in place. The rewritten text is stored only if the engine
        // left m_sqlText empty, and the name is set after the run so that it has the final say.
        if (CGisError* e = sm_sql.executeSubQuery(rewritten, layer.get(), false)) throw e;
        if (layer->m_sqlText.isEmpty()) layer->m_sqlText = rewritten;
        layer->m_name = name;
    } else {
        layer->m_name = name;
        // The single-source form needs one opened layer and one alias; the first of each is used.
        if (opened.empty() || aliases.isEmpty())
            throw CGisError::Error(3, u"CVectorQueryLayer::OpenFromXML, не создается родительский слой");
        layer->InitFromSingleSource(opened.front(), aliases.front());
        if (CGisError* e = layer->CreateLayerExpression()) throw e;
        layer->SetPrimaryLayer();
    }

    // A stored list replaces the rows produced above, keeping the selection as it was saved. A
    // damaged list costs only a warning, and the rows produced above stay.
    if (_tagXMLNode* listNode = node->GetChild(u"ObjectList")) {
        const QString& text = listNode->m_value;
        std::vector<int64_t> uids;
        QByteArray bytes;
        bool whole = IsBase64Text(text);
        if (whole) {
            Base64Decode(text, bytes);
            whole = DecodeObjectList(bytes, layer->GetBaseDataCount(), &uids);
        }
        if (!whole) {
            CGisError::LogError(
                CGisError::ErrorNoLog(4, u"CVectorQueryLayer::OpenFromXML, the object list of \"%s\" is damaged and was ignored", name),
                CGisError::eWarning);
        } else {
            // The old rows and both counters must go first, because AppendRow adds to what is
            // there.
            for (auto& b : layer->m_baseData) b->m_rows.clear();
            layer->m_entriesInUse = 0;
            layer->m_deletedCount = 0;
            const size_t bases = layer->m_baseData.size();
            std::vector<CVectorObjIndex*> row(bases, nullptr);
            // Cuts the flat list into rows. With two base tables, 5, -1, 7, 9 becomes the rows (5,
            // none) and (7, 9).
            for (size_t at = 0; at + bases <= uids.size(); at += bases) {
                for (size_t b = 0; b < bases; ++b) {
                    CVectorGeoLayer* base = layer->m_baseData[b]->m_layer;
                    CVectorObjIndex* e = uids[at + b] == -1 || !base ? nullptr : base->GetObjectById(uids[at + b]);
                    // An object deleted in the meantime is no longer part of the row.
                    row[b] = e && e->HasGeometryOrAttributes() ? e : nullptr;
                }
                // A row is appended even if some of its objects were not found, so the remaining
                // rows keep their order.
                layer->AppendRow(row);
            }
        }
    }
    // For a layer without SQL the column parse data is built here, once the final rows are in
    // place.
    if (sql.isEmpty())
        if (CGisError* e = layer->CreateColumnParseData()) throw e;

    // From here the mapping stays. Ownership leaves the unique_ptr, and the raw pointer is handed
    // to the engine.
    forget.done = true;
    CVectorQueryLayer* result = layer.release();
    gis->AddLayer(result);
    return result;
}

// ---- Rebuilding and dependency ----------------------------------------------------------------

CGisError* CVectorQueryLayer::RemakeQueryLayer()
{
    // Both checks come before EmptyQueryLayer, so a refused call leaves the present contents
    // untouched.
    if (m_sqlText.isEmpty())
        return CGisError::Error(3, u"CVectorQueryLayer::RemakeQueryLayer, слой не является производным SQL-запроса");
    if (!sm_sql.executeSubQuery)
        return CGisError::Error(3, u"CVectorQueryLayer::RemakeQueryLayer, SQL engine is not available");
    // Saved because emptying and rerunning work on this same object; the layer must come out of a
    // successful rebuild under its old name.
    const QString name = m_name;
    EmptyQueryLayer();
    const QString text = m_sqlText;
    CGisError* error = sm_sql.executeSubQuery(text, this, false);
    if (!error) m_name = name;
    return error;
}

// Compares the name with the direct sources, the additional names and the base tables. It does not
// ask the sources about their own sources.
bool CVectorQueryLayer::IsDependentS(const QString& name) const
{
    for (const CSourceLayer& s : m_sources)
        if (s.m_layer && s.m_layer->m_name == name) return true;
    if (m_otherSources.contains(name)) return true;
    for (const auto& b : m_baseData)
        if (b->m_layer && b->m_layer->m_name == name) return true;
    return false;
}

// True if at least one other layer in the array is a source of this one. Null entries and the
// layer itself are passed over, and a null array gives false.
bool CVectorQueryLayer::IsDependent(CGeoLayersArray* layers)
{
    if (!layers) return false;
    for (CGeoLayer* l : *layers)
        if (l && l != this && IsDependentS(l->m_name)) return true;
    return false;
}
