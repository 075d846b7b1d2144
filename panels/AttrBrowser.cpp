// The attribute table window: binding to a layer, columns, reactions to layer changes,
// closing, cloning and the window's "GisFrame" element.
#include "panels/AttrBrowser.h"

#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/ModifyAttrStructure.h"
#include "layers/Value.h"
#include "layers/VectorQueryLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/VectorLayerStorage.h"
#include "panels/editors/AttrBrowserCellEditors.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"

#include <QScrollBar>
#include <new>

using namespace Qt::StringLiterals;

// Sorting is reached through this pointer and may be switched off by setting it to null:
// ImportFromXML then logs the stored sort instead of applying it.
void (*CAttrBrowser::sm_sortGeneral)(CAttrBrowser*, int, int) = [](CAttrBrowser* b, int column, int direction) {
    b->SortGeneral(column, direction);
};
void (*CAttrBrowser::sm_clearSort)(CAttrBrowser*) = [](CAttrBrowser* b) { b->ClearSort(); };

namespace {
constexpr UINT kWmEngineUiCommand = 0x0400 + 105;
// Workspaces create tables by their class name.
const bool kRegistered = (CAttrBrowser::RegisterFrameClass(), true);
}

CAttrBrowser::CAttrBrowser(CGisMain* gis)
    : CGisFrame(gis, gis ? gis->CreateBrowserSettings() : new CAttrBrowserSettings, QString())
{
    m_type = TYPE_ATTR_BROWSER;
    if (m_settings) {
        m_settings->TargetScale = 0.001;
        // This scale makes Zoom() return 1: at 96 DPI it is about 3779.5, and 3779.5 * 25.4 /
        // 96000 = 1.
        m_viewScale = Dpi() / 0.0254;
    }
    m_internalBitmap = QImage(1, 1, QImage::Format_ARGB32_Premultiplied);
}

CAttrBrowser::~CAttrBrowser()
{
    // The editors and the popup live in the widget, which belongs to the child frame and may
    // outlive this window for a moment: they stop calling back first.
    DestroyEditors();
    if (m_widget) m_widget->m_browser = nullptr;
    // OnLayersClosing clears m_layer, so a layer that closed before its table is not touched here.
    if (m_layer) m_layer->EndReadMode();
    FreeParseData();
}

void CAttrBrowser::RegisterFrameClass()
{
    CGisFrame::RegisterFrameClass(u"CAttrBrowser"_s, [](CGisMain* gis) -> CGisFrame* { return new CAttrBrowser(gis); });
}

CGisFrame* CGisMain::CreateAttrBrowser(CVectorGeoLayer* layer, const QString& name)
{
    if (!layer) return nullptr;
    auto* b = new CAttrBrowser(this);
    b->SetName(name);
    // The layer is bound before the table joins the frame list, so walks over the frames find it
    // with its layer and columns in place.
    b->SetLayer(layer);
    AddGisFrame(b);
    return b;
}

float CAttrBrowser::Dpi() const { return m_settings && m_settings->TargetDPI > 0 ? m_settings->TargetDPI : 96.0f; }

double CAttrBrowser::Zoom() const { return m_viewScale * 25.4 / (Dpi() * 1000.0); }

// ---- Binding ---------------------------------------------------------------------------------

int64_t CAttrBrowser::GetLastRowKey()
{
    // The walk goes backwards past rows that fail VerifyRecord, so the key is that of the last
    // live row, or -1 when there is none. RefreshAfterChange uses it as the border between known
    // and new rows.
    if (!m_layer) return -1;
    std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
    if (!it) return -1;
    it->Last();
    while (it->IsValid() && !it->VerifyRecord()) it->Prev();
    return it->IsValid() ? it->GetId() : -1;
}

void CAttrBrowser::AddDefaultColumn(int attr)
{
    CAttrBrowserSettings* s = GetSettings();
    auto f = std::make_unique<CAttrBrowserSettings::BrowserField>();
    // Equal header and expression mark a header nobody has customised; ModifyStructure renames
    // such a header along with its attribute.
    f->header = f->expression = m_layer->GetAttrColumnName(attr);
    f->columnNumber = attr;
    f->columnType = m_layer->GetAttrColumnType(attr);
    f->width = -1;
    f->align = s->m_defaultAlign;
    // Type 9, which ModifyStructure ties to "_obj", is read-only whatever the layer reports.
    f->readOnly = m_layer->IsAttrColumnReadOnly(attr) || f->columnType == 9;
    f->sortDirection = 0;
    f->format = s->m_defaultFormat;
    f->leftField = f->rightField = s->m_defaultFieldMargin;
    s->m_fields.push_back(std::move(f));
}

void CAttrBrowser::SetLayer(CVectorGeoLayer* layer)
{
    m_layer = layer;
    m_rowCount = layer ? layer->GetNonDeletedObjectCount() : 0;
    m_lastRowKey = GetLastRowKey();
    CAttrBrowserSettings* s = GetSettings();
    // Defaults are added only to an empty column list, so columns loaded from a workspace survive
    // the binding.
    if (layer && s && s->m_fields.empty())
        for (int i = 0; i < layer->GetAttrColumnsCount(); ++i) AddDefaultColumn(i);
    // This snapshot is what ModifyStructure compares with when it gets no change record, so it
    // must describe the structure the current column numbers refer to.
    if (layer) m_structure = layer->m_attrDescription;
    m_horScroll = 0;
    RecalcFontMetrics();
}

int CAttrBrowser::CreateParseDataForColumn(CAttrBrowserSettings::BrowserField& f)
{
    f.parsedExpression.reset();
    if (!m_layer) return 8;
    // A name match wins over parsing, so an expression that is just a column name stays bound to
    // the column and gets no parse data.
    const int n = m_layer->GetAttrColumnNumberByNameEx(f.expression);
    if (n >= 0) {
        f.columnNumber = n;
        f.columnType = m_layer->GetAttrColumnType(n);
        return 0;
    }
    f.columnNumber = -1;
    CLayerExpression* expr = m_layer->GetLayerExpressionBase();
    if (!expr) return 8;
    CLayerExpressionParseData* data = nullptr;
    const int rc = expr->GetParseData(f.expression, &data, nullptr);
    if (rc) return rc;
    f.parsedExpression.reset(data);
    // 5 is the provisional type of an expression. If the first row can be prepared and yields a
    // value that is not null, that value's type replaces it; an empty table, an error or a null
    // keeps 5.
    f.columnType = 5;
    if (m_rowCount != 0) {
        std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
        if (!it) return 8;
        it->First();
        if (it->IsValid() && !it->PrepareRowForWork()) {
            CValue v;
            if (expr->EvaluateParseData(data, &v) == 0 && !v.IsNull()) f.columnType = v.GetAttrType();
        }
    }
    return 0;
}

void CAttrBrowser::FreeParseData()
{
    // Only the parsed form is released. Expression columns keep number -1 and their type, and must
    // go through CreateParseDataForColumn before they are evaluated again.
    if (CAttrBrowserSettings* s = GetSettings())
        for (auto& f : s->m_fields) f->parsedExpression.reset();
}

int CAttrBrowser::PrepareColumn(CAttrBrowserSettings::BrowserField& field) { return CreateParseDataForColumn(field); }

QString CAttrBrowser::GetAttrColumnName(int column) const
{
    return m_layer ? m_layer->GetAttrColumnName(column) : QString();
}

bool CAttrBrowser::IsAttrColumnReadOnly(int column) const { return m_layer && m_layer->IsAttrColumnReadOnly(column); }

QString CAttrBrowser::TranslateErrorCode(int status) const { return CValue::TranslateErrorCode(status); }

int64_t CAttrBrowser::KeyOfPosition(int64_t position) const
{
    // Without a sorted list a position is already the row's key; with one it is an index into the
    // list. Query entries are row numbers stored as pointers, so they must be decoded and never
    // dereferenced.
    if (!m_sortedRows) return position;
    if (position < 0 || size_t(position) >= m_sortedRows->size()) return -1;
    CVectorObjIndex* e = (*m_sortedRows)[size_t(position)];
    if (IsQueryLayer()) return QueryRowOf(e);
    return e ? e->m_uid : -1;
}

// ---- Layer changes ---------------------------------------------------------------------------

void CAttrBrowser::InternalUpdateData()
{
    // Changes this table made itself are skipped. A query layer also counts as changed when one of
    // its source layers carries any of the same mark bits.
    if (!m_layer || m_layer->m_changeSource == this) return;
    bool changed = (m_layer->m_changeMark & (1u | 2u | 0x400u)) != 0;
    if (auto* q = dynamic_cast<CVectorQueryLayer*>(m_layer))
        for (const auto& src : q->m_sources)
            if (src.m_layer && (src.m_layer->m_changeMark & (1u | 2u | 0x400u))) changed = true;
    if (changed) RefreshAfterChange();
}

void CAttrBrowser::RefreshAfterChange()
{
    if (!m_layer) return;
    // The old border is saved before m_lastRowKey moves, because the sorted list below is split by
    // it too.
    const int64_t oldLast = m_lastRowKey;
    // New rows: the live rows after the last counted key, walked from the end.
    std::unique_ptr<CVectorGeoLayer::CIterator> it(m_layer->CreateIterator());
    if (!it) return;
    it->Last();
    while (it->IsValid() && !it->VerifyRecord()) it->Prev();
    if (!it->IsValid()) {
        m_lastRowKey = -1;
        m_rowCount = 0;
        m_topOrdinal = 0;
    } else {
        const int64_t newLast = it->GetId();
        int added = 0;
        // With an old last key of 100 and live rows 101 and 103, two rows are added to the count.
        // Rows deleted below the border are not subtracted here; only the sorted branch sets an
        // exact count.
        for (; it->IsValid() && it->GetId() > oldLast; it->Prev())
            if (it->VerifyRecord()) ++added;
        m_rowCount += added;
        m_lastRowKey = newLast;
    }
    if (m_sortedRows) {
        // The new list is built aside and moved in at the end, so running out of memory leaves the
        // old one in place.
        try {
            std::vector<CVectorObjIndex*> kept;
            kept.reserve(m_sortedRows->size());
            auto* query = dynamic_cast<CVectorQueryLayer*>(m_layer);
            for (CVectorObjIndex* e : *m_sortedRows) {
                if (query) {
                    const int64_t row = QueryRowOf(e);
                    // Entries beyond the old border are dropped here because the walk below
                    // collects them again; keeping both would show those rows twice.
                    if (row <= oldLast && query->VerifyRecord(int(row))) kept.push_back(e);
                    continue;
                }
                if (!e || (e->m_flags & VOI_FREE)) continue;
                if (e->HasGeometryOrAttributes() && e->m_uid > oldLast) continue;
                kept.push_back(e);
            }
            std::vector<CVectorObjIndex*> fresh;
            if (m_lastRowKey > oldLast) {
                std::unique_ptr<CVectorGeoLayer::CIterator> w(m_layer->CreateIterator());
                // New rows are appended in layer order after the sorted ones, without sorting
                // again. The move may land on a neighbouring row, hence the second test against
                // oldLast.
                for (w->MoveTo(oldLast + 1, true); w->IsValid(); w->Next())
                    if (w->GetId() > oldLast && w->VerifyRecord())
                        fresh.push_back(query ? QueryRowEntry(w->GetId()) : w->GetIndex());
            }
            const size_t needed = kept.size() + fresh.size();
            size_t capacity = m_sortedCapacity;
            // Capacity moves in steps of 16384 and shrinks only when under 80% is used and more
            // than a step is spare. For 20000 rows in 16384 it grows to 32768; for 30000 in 65536
            // it drops to 32768.
            if (capacity < needed || (needed < 0.8 * double(capacity) && capacity - needed > size_t(kGrowthStep)))
                capacity = size_t(kGrowthStep) * (needed / kGrowthStep + 1);
            kept.insert(kept.end(), fresh.begin(), fresh.end());
            kept.reserve(capacity);
            *m_sortedRows = std::move(kept);
            m_sortedCapacity = capacity;
            m_rowCount = int(m_sortedRows->size());
        } catch (const std::bad_alloc&) {
            CGisError::OutOfMemory();
            return;
        }
    }
    {
        // Passing the stored position through a cursor replaces it with the one the cursor settles
        // on, or -1 at the end.
        CBrowserIterator c(this, m_topRow);
        m_topRow = c.GetPosition();
    }
    if (m_editedRow != -1) {
        // The edited row went away: the editors close, nothing is written. A visible one keeps
        // its editor over the cell.
        CBrowserIterator c(this, m_editedRow);
        const bool live = c.GetPosition() == m_editedRow && KeyOfPosition(m_editedRow) <= m_lastRowKey;
        if (!live) {
            CloseEditors();
            if (m_stringEditor) {
                CAttrBrowserEditString* running = m_stringEditor;
                // The pointer is cleared before the message box, which runs its own message loop:
                // a refresh arriving meanwhile does not report the same editor again.
                m_stringEditor = nullptr;
                plat::MessageBox(running->GetDialog(), plat::LoadResString(11327), QString(), plat::MB_OK);
            }
        } else if (!PlaceEditors()) {
            CloseEditors();
        }
    }
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnLayerModifyStructure(CGeoLayer* layer)
{
    // No change record is available here, so the columns are matched by name.
    if (layer && layer == m_layer) ModifyStructure(m_layer, nullptr);
}

void CAttrBrowser::ModifyStructure(CVectorGeoLayer* changed, const CModifyAttrStructure* change)
{
    CAttrBrowserSettings* s = GetSettings();
    if (!s || !m_layer) return;
    auto& fields = s->m_fields;
    auto removeAt = [&](int i) { fields.erase(fields.begin() + i); };
    // An open editor remembers its column by index, which the removals and additions below would
    // make stale.
    CloseEditors();
    const bool hasGeometryFile = m_layer->HasObjectColumn();
    auto* query = dynamic_cast<CVectorQueryLayer*>(m_layer);
    if (change && changed && query && changed != m_layer && query->IsDependentS(changed->m_name)) {
        // The loops that remove columns run from the end, so erasing one does not shift those
        // still to be visited.
        for (int i = int(fields.size()) - 1; i >= 0; --i)
            if (CreateParseDataForColumn(*fields[size_t(i)]) != 0) removeAt(i);
    }
    if (change && changed == m_layer) {
        for (int i = int(fields.size()) - 1; i >= 0; --i) {
            auto& f = *fields[size_t(i)];
            if (f.columnNumber == kUidColumn) continue;
            if (f.columnType == 9 && hasGeometryFile) {
                // "_obj" follows the attribute columns.
                f.columnNumber = m_layer->GetAttrColumnNumberByName(u"_obj"_s);
                continue;
            }
            if (f.columnNumber == -1) {
                if (CreateParseDataForColumn(f) != 0) removeAt(i);
                continue;
            }
            int found = -1;
            // The index in the change's list is the new column number and m_sourceColumn the old
            // one. If column 0 is dropped from three, the entry with source 2 stands at index 1,
            // and that field is renumbered from 2 to 1.
            for (size_t k = 0; k < change->m_fields.size(); ++k)
                if (change->m_fields[k].m_sourceColumn == f.columnNumber) found = int(k);
            if (found < 0) {
                removeAt(i);
                continue;
            }
            const CAttrField& nf = change->m_fields[size_t(found)].m_field;
            // The header is compared before the expression is overwritten; afterwards a plain
            // header could not be told from a customised one.
            if (f.header == f.expression) f.header = nf.m_name;
            f.expression = nf.m_name;
            f.columnNumber = found;
            f.columnType = int(nf.m_type);
        }
        for (size_t k = 0; k < change->m_fields.size(); ++k)
            if (change->m_fields[k].m_sourceColumn == -1) {
                // Source -1 marks an added attribute. It is looked up in the layer by name, so the
                // layer must already have its new structure.
                const int n = m_layer->GetAttrColumnNumberByName(change->m_fields[k].m_field.m_name);
                if (n >= 0) AddDefaultColumn(n);
            }
    } else if (!change) {
        for (int i = int(fields.size()) - 1; i >= 0; --i) {
            auto& f = *fields[size_t(i)];
            if (f.columnNumber == kUidColumn) continue;
            if (f.columnType == 9) {
                if (!hasGeometryFile) removeAt(i);
                else f.columnNumber = m_layer->GetAttrColumnNumberByName(u"_obj"_s);
                continue;
            }
            if (f.columnNumber == -1) {
                if (CreateParseDataForColumn(f) != 0) removeAt(i);
                continue;
            }
            // The old number is turned into a name through the snapshot and that name is looked up
            // in the layer. A renamed attribute is therefore not found: its column is removed and
            // comes back at the end with default settings.
            const QString old = f.columnNumber < m_structure.GetFieldsCount() ? m_structure.GetField(f.columnNumber).m_name
                                                                              : f.expression;
            const int n = m_layer->GetAttrColumnNumberByName(old);
            if (n < 0) {
                removeAt(i);
                continue;
            }
            f.columnNumber = n;
            f.columnType = m_layer->GetAttrColumnType(n);
            f.readOnly = m_layer->IsAttrColumnReadOnly(n) || f.columnType == 9;
            f.header = f.expression = m_layer->GetAttrColumnName(n);
        }
        const CAttrsDescription& now = m_layer->m_attrDescription;
        for (int a = 0; a < now.GetFieldsCount(); ++a) {
            const QString name = now.GetField(a).m_name;
            // An attribute counts as new only if its name, ignoring case, is absent from the
            // snapshot and no column shows it. One that the user took out of the table earlier
            // thus stays out.
            bool known = false;
            for (int k = 0; k < m_structure.GetFieldsCount() && !known; ++k)
                known = m_structure.GetField(k).m_name.compare(name, Qt::CaseInsensitive) == 0;
            for (auto& f : fields)
                if (f->columnNumber == a) known = true;
            if (!known) AddDefaultColumn(a);
        }
    }
    FreeParseData();
    // The snapshot is renewed only after the comparison, which needs the old names.
    m_structure = m_layer->m_attrDescription;
    RecalcFontMetrics();
    RecalcColumnPositions();
    DrawTable();
    UpdateWindowFromTarget();
}

void CAttrBrowser::OnLayersClosing(CGeoLayersArray* layers)
{
    if (!layers || !m_gisMain) return;
    const int64_t op = m_gisMain->GetInternalUID();
    // The closing layers are stamped with this operation's id, and the table then recognises its
    // own layer by that stamp.
    layers->SetLastOpId(op);
    if (m_layer && m_layer->m_lastOpId == op) {
        m_layer = nullptr;
        // The sorted entries refer to the layer's rows and are of no use once it closes.
        m_sortedRows.reset();
        // CanCloseNow sets m_closing, so a table that is already on its way out sends no message
        // about itself.
        if (!m_closing && m_gisMain->GetMainWindow() && GetSafeHwnd())
            plat::SendMessage(m_gisMain->GetMainWindow(), kWmEngineUiCommand, 6, LPARAM(GetSafeHwnd()));
    }
}

void CAttrBrowser::OnLayersReverting(CGeoLayersArray* layers)
{
    if (!layers || !m_layer || !m_sortedRows || !layers->contains(m_layer)) return;
    // Reverting can change the rows behind the sorted entries, so the table goes back to layer
    // order instead of keeping them.
    if (sm_clearSort) sm_clearSort(this);
    else m_sortedRows.reset();
}

void CAttrBrowser::GetGeoLayers(CGeoLayersArray* layers)
{
    if (layers && m_layer) layers->Add(m_layer);
}

bool CAttrBrowser::CanCloseNow()
{
    // The flag is set before the layer is closed from here, since that can call OnLayersClosing on
    // this very table. Only Cancel takes it back.
    m_closing = true;
    if (!m_layer || !m_gisMain) return true;
    for (int i = 0; i < m_gisMain->GetFramesCount(); ++i) {
        CGisFrame* f = m_gisMain->GetFrame(i);
        if (f == this) continue;
        CGeoLayersArray shown;
        f->GetGeoLayers(&shown);
        // While another frame shows the layer, this table closes without a question, as the layer
        // stays in use.
        if (shown.contains(m_layer)) return true;
    }
    const int answer = m_gisMain->DisplayMessageBox(plat::MB_YESNOCANCEL, 10281, m_layer->m_name);
    if (answer == plat::IDCANCEL) {
        m_closing = false;
        return false;
    }
    // No closes just the table and leaves the layer open; Yes closes the layer as well.
    if (answer == plat::IDNO) return true;
    CGeoLayersArray one;
    one.Add(m_layer);
    m_gisMain->DoCloseLayers(&one, true);
    return true;
}

CGisFrame* CAttrBrowser::CloneThisFrame()
{
    if (!m_gisMain || !m_layer) return nullptr;
    auto* b = static_cast<CAttrBrowser*>(m_gisMain->CreateAttrBrowser(m_layer, plat::LoadResString(10180)));
    if (!b) return nullptr;
    auto* s = m_gisMain->CreateBrowserSettings();
    *s = *GetSettings();
    b->ApplyBaseSettings(s);
    b->m_viewX = m_viewX;
    b->m_viewY = m_viewY;
    b->m_viewScale = m_viewScale;
    b->RecalcFontMetrics();
    if (b->m_widget) {
        b->UpdateClientMetrics();
        b->RecalcColumnPositions();
    }
    b->m_horScroll = m_horScroll;
    // The clone starts without a sorted list, so its positions are row keys: the index of the top
    // row in a sorted table is translated to the key behind it.
    b->m_topRow = KeyOfPosition(m_topRow);
    b->m_topOrdinal = m_topOrdinal;
    return b;
}

// ---- Frame XML -------------------------------------------------------------------------------

_tagXMLNode* CAttrBrowser::ExportToXML(SGisFrameXMLParams* params)
{
    if (!m_layer) return nullptr;
    // A temporary layer cannot be found again from a saved reference, so its table is left out of
    // the workspace.
    if (m_layer->m_layerStorage && m_layer->m_layerStorage->IsTemporary()) return nullptr;
    _tagXMLNode* node = CGisFrame::ExportToXML(params);
    _tagXMLNode* layer = node->AppendChild(u"Layer"_s);
    m_layer->ExportAsXMLForReference(layer, params);
    GetSettings()->ExportAsXML(node);  // its "BrowserSettings" element
    node->AppendChild(u"UpRowPosition"_s, QString::number(m_topRow));
    // Zoom is stored rather than m_viewScale, which makes the value independent of the screen's
    // DPI; ImportFromXML converts it back with its own.
    float h = float(m_horScroll), z = float(Zoom());
    node->LoadSaveChildValue(u"HorScrollPosition", h, true);
    node->LoadSaveChildValue(u"Scale", z, true);
    return node;
}

bool CAttrBrowser::ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params)
{
    if (!CGisFrame::ImportFromXML(element, params)) return false;
    _tagXMLNode* layerNode = element->GetChild(u"Layer");
    if (!layerNode) return false;
    CGeoLayer* opened = CGeoLayer::OpenFromXML(layerNode, params);
    if (!opened || (opened->GetType() != CGeoLayer::TYPE_VECTOR && opened->GetType() != CGeoLayer::TYPE_QUERY))
        return false;
    auto* layer = static_cast<CVectorGeoLayer*>(opened);
    CAttrBrowserSettings* s = GetSettings();
    if (s->ImportFromXML(element)) return false;
    int sortColumn = -1, sortDirection = 0;
    // The layer is set ahead of SetLayer because CreateParseDataForColumn fails without one.
    m_layer = layer;
    for (int i = int(s->m_fields.size()) - 1; i >= 0; --i) {
        auto& f = *s->m_fields[size_t(i)];
        const int n = layer->GetAttrColumnNumberByName(f.expression);
        if (n >= 0) {
            f.columnNumber = n;
            f.columnType = layer->GetAttrColumnType(n);
            if (layer->IsAttrColumnReadOnly(n)) f.readOnly = true;
            // The walk runs from the right, so the rightmost layer column with a sort direction is
            // the one restored. Sorted expression columns are not picked up here.
            if (sortColumn < 0 && f.sortDirection != 0) {
                sortColumn = i;
                sortDirection = f.sortDirection;
                f.sortDirection = 0;
            }
        } else if (CreateParseDataForColumn(f) != 0) {
            s->m_fields.erase(s->m_fields.begin() + i);
            // Erasing a column to the left moves the sort column down: with the sort at 4 and
            // column 2 erased, it is at 3.
            if (sortColumn > i) --sortColumn;
        }
    }
    FreeParseData();
    float scale = 0;
    // This inverts Zoom(): a scale of 1 at 96 DPI gives 96000 / 25.4, about 3779.5. A missing or
    // non-positive scale keeps the constructor's 100%.
    if (element->LoadChildValueFloat(u"Scale", scale) && scale > 0) m_viewScale = Dpi() * 1000.0 * double(scale) / 25.4;
    // SetLayer recalculates the font metrics, so the scale is in place before it. It also zeroes
    // the horizontal scroll, which is why that is restored last.
    SetLayer(layer);
    bool sortFailed = false;
    if (sortColumn >= 0) {
        // The table's sort is restored by the table commands; until they exist it is only logged.
        auto& f = *s->m_fields[size_t(sortColumn)];
        // The parse data was freed after the column loop, so an expression has to be parsed again
        // for the sort and is released afterwards.
        const int rc = CreateParseDataForColumn(f);
        if (rc) {
            CGisError::Error(3, u"CAttrBrowser::ImportFromXML, CreateParseDataForColumn return %s", CValue::TranslateErrorCode(rc));
            sortFailed = true;
        } else if (sm_sortGeneral) {
            sm_sortGeneral(this, sortColumn, sortDirection);
        } else {
            CGisError::Error(3, u"CAttrBrowser::ImportFromXML, the stored sort of column %d is not restored", sortColumn);
        }
        f.parsedExpression.reset();
    }
    const QString* up = element->GetChildValue(u"UpRowPosition");
    // In a sorted table the saved position is an index into the sorted list, so it is read after
    // the sort and ignored when the column could not be prepared.
    if (up && !up->isEmpty() && !sortFailed) {
        bool ok = false;
        const int64_t pos = up->toLongLong(&ok);
        if (ok) {
            CBrowserIterator c(this, pos);
            m_topRow = c.GetPosition();
            m_topOrdinal = 0;
            if (m_topRow != -1) {
                // The ordinal is found by stepping from the first row, so the fourth row gets 3.
                // The cost grows with the distance of the top row from the start.
                CBrowserIterator w(this);
                while (!w.IsEnd() && w.GetPosition() != m_topRow) {
                    w.Next();
                    ++m_topOrdinal;
                }
            }
        }
    }
    float h = 0;
    if (element->LoadChildValueFloat(u"HorScrollPosition", h)) m_horScroll = h;
    return true;
}
