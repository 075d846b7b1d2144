// The attribute table's row cursor: movement over live rows in either mode, cell reading as
// text or bytes, and cell writing with an undo step and the plug-ins told.
#include "panels/AttrBrowser.h"

#include "core/GisMain.h"
#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "layers/LayerExpression.h"
#include "layers/LayerExpressionParseData.h"
#include "layers/Value.h"
#include "layers/VectorQueryLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/ResourceModule.h"

#include <new>
#include <stdexcept>
#include <typeinfo>

using namespace Qt::StringLiterals;

// Starts on the first live row. If the layer is missing or has no live row, the cursor is at its
// end from the start, so callers test for the end before reading.
CAttrBrowser::CBrowserIterator::CBrowserIterator(CAttrBrowser* browser)
{
    Init(browser);
    First();
}

// Restores a cursor from a saved position. Because the move asks for the nearest row, a row
// deleted meanwhile gives a live neighbour when there is one.
CAttrBrowser::CBrowserIterator::CBrowserIterator(CAttrBrowser* browser, int64_t position)
{
    Init(browser);
    MoveTo(position, true);
}

CAttrBrowser::CBrowserIterator::~CBrowserIterator() { delete m_iterator; }

// Settles where rows come from. With no sorted list in the browser the cursor walks an iterator of
// its own, which the destructor deletes; otherwise it indexes the browser's list and makes no
// iterator. The meaning of m_position follows from this: an entry's UID with an iterator, an index
// with a list.
void CAttrBrowser::CBrowserIterator::Init(CAttrBrowser* browser)
{
    m_browser = browser;
    m_layer = browser ? browser->m_layer : nullptr;
    m_query = dynamic_cast<CVectorQueryLayer*>(m_layer);
    if (m_layer && !browser->m_sortedRows) m_iterator = m_layer->CreateIterator();
    // Both exact types are compared, not merely tested for inheritance. Next and GetValueString
    // then call the base iterator's methods directly, and a derived class with overrides must fail
    // this test or its overrides would be bypassed.
    m_plainIterator = m_iterator && typeid(*m_iterator) == typeid(CVectorGeoLayer::CIterator) &&
                      typeid(*m_layer) == typeid(CVectorGeoLayer);
}

// The column is an index into the browser's fields, not the layer's column number, which is in the
// field's columnNumber. A bad index throws, unlike the other failures here, which come back as
// CGisError.
inline const CAttrBrowserSettings::BrowserField& CAttrBrowser::CBrowserIterator::Field(int column) const
{
    CAttrBrowserSettings* s = m_browser ? m_browser->GetSettings() : nullptr;
    if (!s || column < 0 || size_t(column) >= s->m_fields.size())
        throw std::invalid_argument("CAttrBrowser::CBrowserIterator: column index out of range");
    return *s->m_fields[size_t(column)];
}

// Takes an index into the sorted list. An index outside the list counts as dead, and so does a
// null entry or one left with neither geometry nor attributes.
bool CAttrBrowser::CBrowserIterator::EntryLive(int64_t i) const
{
    const auto& rows = *m_browser->m_sortedRows;
    if (i < 0 || size_t(i) >= rows.size()) return false;
    // Query rows are compacted by every refresh.
    if (m_query) return true;
    return rows[size_t(i)] && rows[size_t(i)]->HasGeometryOrAttributes();
}

// Call this after the iterator has moved and dead records were skipped, or the cursor would report
// a deleted row as its position.
void CAttrBrowser::CBrowserIterator::SyncFromIterator()
{
    m_atEnd = !m_iterator->IsValid();
    m_position = m_atEnd ? -1 : m_iterator->GetId();
}

void CAttrBrowser::CBrowserIterator::SkipDeadForward()
{
    while (m_iterator->IsValid() && !m_iterator->VerifyRecord()) m_iterator->Next();
}

void CAttrBrowser::CBrowserIterator::SkipDeadBackward()
{
    while (m_iterator->IsValid() && !m_iterator->VerifyRecord()) m_iterator->Prev();
}

// Finds the first live row. In list mode with nothing live the scan stops at the list's length, so
// m_atEnd, not m_position, tells whether there is a row. For example, with three rows of which
// only index 2 is live, it passes 0 and 1 and stays on 2.
void CAttrBrowser::CBrowserIterator::First()
{
    m_atEnd = true;
    m_position = -1;
    if (!m_layer) return;
    if (!ListMode()) {
        m_iterator->First();
        SkipDeadForward();
        SyncFromIterator();
        return;
    }
    const int64_t length = int64_t(m_browser->m_sortedRows->size());
    m_position = 0;
    while (m_position < length && !EntryLive(m_position)) ++m_position;
    m_atEnd = !(length > 0 && m_position < length);
}

// Mirror of First: the scan runs down from the last row. An empty list gives a starting position
// of -1, so the loop does not run and the cursor is at its end.
void CAttrBrowser::CBrowserIterator::Last()
{
    m_atEnd = true;
    m_position = -1;
    if (!m_layer) return;
    if (!ListMode()) {
        m_iterator->Last();
        SkipDeadBackward();
        SyncFromIterator();
        return;
    }
    const int64_t length = int64_t(m_browser->m_sortedRows->size());
    m_position = length - 1;
    while (m_position >= 0 && !EntryLive(m_position)) --m_position;
    m_atEnd = !(length > 0 && m_position >= 0);
}

// Steps to the next live row. Once m_atEnd is set it stays set here and in Prev, so after running
// off either side the cursor has to be placed again with First, Last or MoveTo.
void CAttrBrowser::CBrowserIterator::Next()
{
    if (!m_layer || m_atEnd) {
        m_atEnd = true;
        return;
    }
    if (m_plainIterator) {
        // The same steps as below without their repeated checks: Next gives the entry it lands
        // on, null at the end.
        using It = CVectorGeoLayer::CIterator;
        // The qualified name makes this a direct call with no virtual dispatch, which is valid
        // because Init compared the exact types.
        CVectorObjIndex* e = m_iterator->It::Next();
        while (e && !e->HasGeometryOrAttributes()) e = m_iterator->It::Next();
        m_atEnd = !e;
        m_position = e ? e->m_uid : -1;
        if (e) PrefetchAhead(e);
        return;
    }
    if (!ListMode()) {
        if (!m_iterator->IsValid()) {
            m_atEnd = true;
            return;
        }
        m_iterator->Next();
        SkipDeadForward();
        SyncFromIterator();
        return;
    }
    const int64_t length = int64_t(m_browser->m_sortedRows->size());
    ++m_position;
    while (m_position < length && !EntryLive(m_position)) ++m_position;
    m_atEnd = !(m_position < length);
}

// Steps back to the previous live row. Passing the first row sets m_atEnd too: the flag means that
// there is no current row, whichever side was left.
void CAttrBrowser::CBrowserIterator::Prev()
{
    if (!m_layer || m_atEnd) {
        m_atEnd = true;
        return;
    }
    if (!ListMode()) {
        if (!m_iterator->IsValid()) {
            m_atEnd = true;
            return;
        }
        m_iterator->Prev();
        SkipDeadBackward();
        SyncFromIterator();
        return;
    }
    --m_position;
    while (m_position >= 0 && !EntryLive(m_position)) --m_position;
    m_atEnd = !(m_position >= 0);
}

// Takes a UID with an iterator and an index in list mode; -1 means no row in both. The nearest
// flag goes to the iterator alone, as list mode looks for a live neighbour regardless of it. A
// dead target is replaced by the next live row, or by the previous one when none follows.
void CAttrBrowser::CBrowserIterator::MoveTo(int64_t p, bool nearest)
{
    m_atEnd = true;
    m_position = p;
    if (p == -1 || !m_layer) {
        m_position = -1;
        return;
    }
    if (!ListMode()) {
        m_iterator->MoveTo(p, nearest);
        if (!m_iterator->IsValid()) {
            m_position = -1;
            return;
        }
        // Remembers the last key seen before the walk runs out, since an invalid iterator has no
        // place to go back from. With 5 live and 7 and 9 dead, moving to 7 passes 7 and 9, returns
        // to 9 and steps back to 5.
        int64_t lastKey = m_iterator->GetId();
        while (m_iterator->IsValid() && !m_iterator->VerifyRecord()) {
            lastKey = m_iterator->GetId();
            m_iterator->Next();
        }
        if (m_iterator->IsValid()) {
            SyncFromIterator();
            return;
        }
        // Ran off the end: back to the last key reached, then back over dead rows.
        m_iterator->MoveTo(lastKey, true);
        SkipDeadBackward();
        SyncFromIterator();
        return;
    }
    const int64_t length = int64_t(m_browser->m_sortedRows->size());
    // An index past the list falls back to the last live row, which suits a position saved before
    // the list became shorter. A negative index gives no row.
    if (p >= length) {
        Last();
        return;
    }
    if (p < 0) {
        m_position = -1;
        return;
    }
    // Later rows are tried before earlier ones. With five rows of which only index 1 is live, a
    // move to 3 looks at 4, then at 3 and 2, and settles on 1.
    if (!EntryLive(p)) {
        for (int64_t i = p + 1; i < length; ++i)
            if (EntryLive(i)) {
                m_position = i;
                m_atEnd = false;
                return;
            }
        for (int64_t i = p; i >= 0; --i)
            if (EntryLive(i)) {
                m_position = i;
                m_atEnd = false;
                return;
            }
        m_position = -1;
        return;
    }
    m_position = p;
    m_atEnd = false;
}

// Returns the signed number of rows really stepped, negative when going back. Running off an end
// leaves the cursor without a row rather than on the last one: Move(5) with two live rows ahead
// returns 2 and leaves m_atEnd set.
int CAttrBrowser::CBrowserIterator::Move(int n)
{
    if (m_atEnd || n == 0) return 0;
    int moved = 0;
    if (n > 0) {
        for (int i = 0; i < n; ++i) {
            Next();
            if (m_atEnd) break;
            ++moved;
        }
    } else {
        for (int i = 0; i < -n; ++i) {
            Prev();
            if (m_atEnd) break;
            --moved;
        }
    }
    return moved;
}

// Returns null at the end, and also for a query in list mode, whose list slots stand for query row
// numbers and must not be used as entries.
CVectorObjIndex* CAttrBrowser::CBrowserIterator::GetEntry()
{
    if (m_atEnd) return nullptr;
    if (!ListMode()) return m_iterator->GetIndex();
    if (m_query) return nullptr;
    return (*m_browser->m_sortedRows)[size_t(m_position)];
}

// Translates the position in the sorted list into the query's own row number; after a sort the two
// differ. There is no range check, so callers test m_atEnd first.
int CAttrBrowser::CBrowserIterator::QueryRow() const
{
    return int(QueryRowOf((*m_browser->m_sortedRows)[size_t(m_position)]));
}

bool CAttrBrowser::CBrowserIterator::IsSelected()
{
    if (m_atEnd) return false;
    if (!ListMode()) return m_iterator->IsSelected();
    if (m_query) return m_query->IsSelected(QueryRow());
    CVectorObjIndex* e = GetEntry();
    return e && e->IsSelected();
}

void CAttrBrowser::CBrowserIterator::Select(bool state)
{
    if (m_atEnd) return;
    if (!ListMode()) m_iterator->Select(state, m_browser);
    else if (m_query) m_query->SelectRowByPosition(QueryRow(), state, m_browser);
    else if (CVectorObjIndex* e = GetEntry()) m_layer->SelectObject(e, state, m_browser);
}

bool CAttrBrowser::CBrowserIterator::HasGeometry()
{
    if (m_atEnd) return false;
    if (!ListMode()) return m_iterator->HasGeometry();
    if (m_query) {
        // A temporary iterator looks at the query row, with the nearest match switched off so that
        // a neighbour cannot answer for it. The cursor itself does not move.
        std::unique_ptr<CVectorGeoLayer::CIterator> it(m_query->CreateIterator());
        if (!it) return false;
        it->MoveTo(QueryRow(), false);
        return it->IsValid() && it->HasGeometry();
    }
    CVectorObjIndex* e = GetEntry();
    return e && e->HasGeometry();
}

void CAttrBrowser::CBrowserIterator::PrefetchAhead(const CVectorObjIndex* e)
{
    // Entries made in UID order stand in that order in their block, so the rows the walk reads
    // next are mostly a few entries on; each step moves every row a level deeper.
    if (!m_block || !m_block->Contains(e)) {
        m_block = nullptr;
        for (const auto& b : m_layer->m_blocks)
            if (b->Contains(e)) {
                m_block = b.get();
                break;
            }
        if (!m_block) return;
    }
    // Counts the entries from this one to the end of the used part, itself included. With 100 used
    // and the entry at index 95 it is 5, so the look 4 ahead is allowed and those 8 and 12 ahead
    // are skipped.
    const ptrdiff_t left = m_block->m_entries + m_block->m_used - e;
    // Gives an object only if its attributes are already loaded. Prefetching must not load
    // anything or follow a pointer that is not filled in.
    auto loaded = [e, left](ptrdiff_t k) -> const CVectorObject* {
        return k < left && (e[k].m_flags & VOI_TAB_LOADED) ? e[k].m_object : nullptr;
    };
    // Each stage reads a pointer that an earlier stage asked for. The entry at index 12 has its
    // object pointer fetched from index 0, its attributes pointer from 4, its row pointer from 8
    // and the row data from 10.
    if (12 < left) __builtin_prefetch(&e[12].m_object);
    if (const CVectorObject* o = loaded(8)) __builtin_prefetch(&o->m_attributes);
    if (const CVectorObject* o = loaded(4))
        if (const CAttributes* a = o->m_attributes) __builtin_prefetch(&a->m_row);
    if (const CVectorObject* o = loaded(2))
        if (const CAttributes* a = o->m_attributes) __builtin_prefetch(a->m_row);
}

// Returns null on success. A stored column is read through the layer by iterator, query row or
// entry; a columnNumber of -1 marks an expression, worked out on the spot. The maxChars limit
// applies to stored columns, while an expression's text comes back whole.
CGisError* CAttrBrowser::CBrowserIterator::GetValueString(int c, bool& isNull, QString& text,
                                                          const SFormatValue* format, int maxChars)
{
    if (m_atEnd) return CGisError::Error(3, u"CAttrBrowser::CBrowserIterator::GetValueString, iterator EOT");
    const auto& f = Field(c);
    if (f.columnNumber != -1) {
        if (m_plainIterator)
            if (CVectorObjIndex* e = m_iterator->CVectorGeoLayer::CIterator::GetIndex())
                return m_text.Write(text, [&](QString& out) {
                    return m_layer->GetAttrValueAsString(e, f.columnNumber, isNull, out, format, maxChars);
                });
        if (!ListMode()) return m_layer->GetAttrValueAsString(m_iterator, f.columnNumber, isNull, text, format, maxChars);
        if (m_query) return m_query->GetAttrValueAsStringByPosition(QueryRow(), f.columnNumber, isNull, text, format, maxChars);
        return m_layer->GetAttrValueAsString(GetEntry(), f.columnNumber, isNull, text, format, maxChars);
    }
    // The row is prepared before the expression is evaluated, because EvaluateParseData is given
    // no row and has to find the current values already in place.
    CGisError* e = nullptr;
    if (!ListMode()) {
        e = m_iterator->PrepareRowForWork();
    } else if (m_query) {
        std::unique_ptr<CVectorGeoLayer::CIterator> it(m_query->CreateIterator());
        if (it) {
            it->MoveTo(QueryRow(), false);
            if (it->IsValid()) e = it->PrepareRowForWork();
        }
    } else {
        e = m_layer->PrepareRowForWork(GetEntry());
    }
    if (e) return e;
    if (!f.parsedExpression)
        return CGisError::Error(3, u"CAttrBrowser::CBrowserIterator::GetValueString, for column %d m_pData is null", c);
    CLayerExpression* expr = m_layer->GetLayerExpressionBase();
    if (!expr) return CGisError::Error(3, u"CAttrBrowser::CBrowserIterator::GetValueString, for column %d m_pData is null", c);
    CValue value;
    const int rc = expr->EvaluateParseData(f.parsedExpression.get(), &value);
    if (rc) return CGisError::Error(7, u"CAttrBrowser::CBrowserIterator::GetValueString EvaluateParseData return %d", rc);
    isNull = value.IsNull();
    text = value.GetAsString(format);
    return nullptr;
}

// Returns no error to the caller. At the end of the rows, or for an expression column, it leaves
// before touching isNull, data or size, so the caller should set them beforehand.
void CAttrBrowser::CBrowserIterator::GetValueBin(int c, bool& isNull, char** data, int* size)
{
    if (m_atEnd) {
        CGisError::Error(3, u"CAttrBrowser::CBrowserIterator::GetValueBin, iterator EOT");
        return;
    }
    const auto& f = Field(c);
    if (f.columnNumber == -1) {
        CGisError::Error(7, u"CAttrBrowser::CBrowserIterator::GetValueBin expression column not suported");
        return;
    }
    CGisError* e = nullptr;
    if (!ListMode()) {
        e = m_layer->GetBinaryAttrValue(m_iterator, f.columnNumber, isNull, data, size);
    } else if (m_query) {
        e = m_query->GetBinaryAttrValueByPosition(QueryRow(), f.columnNumber, isNull, data, size);
    } else {
        // The overload that takes an entry has no null flag, so isNull is set here by hand.
        isNull = false;
        e = m_layer->GetBinaryAttrValue(GetEntry(), f.columnNumber, data, size);
    }
    (void)e;  // already logged by the layer
}

// Shared body of both update methods. A non-null text selects the string write, otherwise data
// must point to at least 8 bytes; op merely names the method in error messages. The undo step
// belongs to this method until the history takes it, which is why the failure paths below delete
// it.
CGisError* CAttrBrowser::CBrowserIterator::Write(int c, bool& layerFlag, const QString* text, const char* data,
                                                 bool* valid, const char* op)
{
    const QString name = QString::fromLatin1(op);
    if (m_atEnd) return CGisError::Error(3, u"CAttrBrowser::CBrowserIterator::%s, iterator EOT", name);
    const auto& f = Field(c);
    if (f.columnNumber == -1)
        return CGisError::Error(7, u"CAttrBrowser::CBrowserIterator::%s expression column not suported", name);
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(plat::LoadResString(11395), false);
    if (!undo) return CGisError::OutOfMemory();
    CGisError* e = nullptr;
    layerFlag = false;
    try {
        if (m_query && ListMode()) {
            if (text)
                e = m_query->UpdateAttrValueAsStringByPosition(QueryRow(), f.columnNumber, layerFlag, *text, m_browser,
                                                               valid, undo);
            else e = m_query->UpdateByPosition(QueryRow(), f.columnNumber, layerFlag, data, 8, m_browser, undo);
        } else if (text) {
            if (ListMode()) e = m_layer->UpdateAttrValueAsString(GetEntry(), f.columnNumber, *text, m_browser, valid, undo);
            else e = m_layer->UpdateAttrValueAsString(m_iterator, f.columnNumber, *text, m_browser, valid, undo, nullptr);
        } else {
            if (ListMode()) e = m_layer->Update(GetEntry(), f.columnNumber, data, 8, m_browser, undo);
            else e = m_layer->Update(m_iterator, f.columnNumber, data, 8, m_browser, undo, nullptr);
        }
    } catch (const std::bad_alloc&) {
        delete undo;
        return CGisError::OutOfMemory();
    }
    if (e) {
        delete undo;
        return e;
    }
    // Plug-ins see the step before it is handed over, as the history may drop it and the pointer
    // must not be used afterwards. Without a main object or a history the new value stays, but
    // there is no step to undo it.
    CGisMain* gis = m_browser->GetGisMain();
    if (gis) {
        for (int i = 0; i < gis->PluginCount(); ++i)
            if (CPluginInfo2* p = gis->PluginGet(i)) p->OnObjectChanged(TYPE_ATTR_BROWSER, m_browser, 8, undo);
        // The history drops a step that recorded nothing (a check).
        if (gis->GetUndo()) gis->GetUndo()->AddUndo(undo);
        else delete undo;
    } else {
        delete undo;
    }
    return nullptr;
}

CGisError* CAttrBrowser::CBrowserIterator::UpdateValueString(int c, bool& layerFlag, const QString& text, bool* valid)
{
    return Write(c, layerFlag, &text, nullptr, valid, "UpdateValueString");
}

// The data must hold 8 bytes whatever the column's type, because Write passes that fixed size to
// the layer.
CGisError* CAttrBrowser::CBrowserIterator::UpdateValueBin(int c, bool& layerFlag, const char* data)
{
    return Write(c, layerFlag, nullptr, data, nullptr, "UpdateValueBin");
}
