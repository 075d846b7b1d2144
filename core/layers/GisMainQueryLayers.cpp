// Query layers made from the selection of a vector or query layer.
#include "core/GisMain.h"

#include "foundation/controls/InputBox.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/VectorQueryLayer.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/MessageBox.h"

#include <memory>
#include <new>

using namespace Qt::StringLiterals;

namespace {

// Turns the selected rows of a vector or query layer into a new query layer. The interactive
// method collects the layers that have a selection, lets the user pick one and a free name, and
// passes both to the overload that builds the rows. That overload appends the layer to the
// engine's list, so the caller finds it at the back and opens an attribute table for it. Nothing
// is listed until the new layer is complete.
constexpr UINT kOpenAttrTable = 2;  // WM_USER+105: an attribute table for the layer

// Selections of the sources and base layers are tested first, as they are cheap and without any of
// them no row can count. They do not settle the answer: a selected base object may be missing from
// the query's rows, so the iterator then looks for a row that is really selected.
bool hasSelectedRow(CVectorQueryLayer* query)
{
    bool sourceSelection = false;
    for (const CVectorQueryLayer::CSourceLayer& s : query->m_sources)
        if (s.m_layer && !s.m_layer->m_selection.empty()) sourceSelection = true;
    if (!sourceSelection) {
        // A query source's own list is only filled on request: look at its base layers too.
        for (int b = 0; b < query->GetBaseDataCount() && !sourceSelection; ++b)
            sourceSelection = !query->GetBaseLayer(b)->m_selection.empty();
    }
    if (!sourceSelection) return false;
    std::unique_ptr<CVectorGeoLayer::CIterator> it(query->CreateIterator());
    for (it->First(); it->IsValid(); it->Next())
        if (it->IsSelected()) return true;
    return false;
}

}  // namespace

void CGisMain::CreateQueryLayerOnSelection()
{
    SChooseLayerParams params;
    for (CGeoLayer* l : m_layers) {
        if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(l)) {
            if (hasSelectedRow(q)) params.m_candidates.append(l);
        } else if (l->GetType() == CGeoLayer::TYPE_VECTOR && !static_cast<CVectorGeoLayer*>(l)->m_selection.empty()) {
            params.m_candidates.append(l);
        }
    }
    if (params.m_candidates.isEmpty()) return;
    CGeoLayersArray chosen;
    if (RunLayerChooser(m_mainWindow, params, chosen) != plat::IDOK || chosen.isEmpty()) return;
    // Only the first chosen layer is used, even if the chooser returned several. The cast holds
    // because each candidate was a vector or a query layer.
    auto* layer = static_cast<CVectorGeoLayer*>(chosen.front());

    QString name = layer->m_name + u"_sel"_s;
    const QString caption = u"Введите имя нового слоя"_s;
    // Repeats until the name is free or the user cancels. "Roads" is proposed as "Roads_sel"; a
    // rejected name stays in the field for editing. Names that differ only in case count as taken.
    for (;;) {
        int answer = plat::IDCANCEL;
        if (m_textPrompt) {
            answer = m_textPrompt(m_mainWindow, caption, name);
        } else {
            CInputBox box(m_mainWindow, caption, name);
            answer = int(box.DoModal());
            if (answer == plat::IDOK) name = box.GetText();
        }
        if (answer != plat::IDOK) return;
        bool taken = false;
        for (CGeoLayer* l : m_layers)
            if (plat::EqualsNoCase(l->m_name, name)) taken = true;
        if (!taken) break;
        plat::MessageBox(m_mainWindow, CGRString(10199), QString(), plat::MB_OK);
    }

    if (CGisError* e = CreateQueryLayerOnSelection(layer, name)) {
        plat::MessageBox(m_mainWindow, plat::Format(u"%s\n%s", CGisError::DescribeErrorCode(e->m_code), e->m_text),
                         QString(), plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    // The new layer is the last one because AddLayer appends it.
    if (!m_layers.empty()) PerformUIMainFrameCommand(kOpenAttrTable, LPARAM(m_layers.back()));
}

// Null means no error, not that a layer was made: a null source or one of another kind also
// returns null and adds nothing. On an error the unfinished layer is destroyed by its unique_ptr.
CGisError* CGisMain::CreateQueryLayerOnSelection(CVectorGeoLayer* source, const QString& name)
{
    if (!source) return nullptr;
    CVectorQueryLayer* from = CVectorQueryLayer::AsQuery(source);
    if (!from && source->GetType() != CGeoLayer::TYPE_VECTOR) return nullptr;
    try {
        auto layer = std::make_unique<CVectorQueryLayer>(this);
        layer->m_name = name;
        if (!from) {
            // Both layers now point to the same storage, which still belongs to the source.
            layer->m_layerStorage = source->m_layerStorage;  // borrowed
            layer->InitFromSingleSource(source, source->m_name);
            // A plain layer gives rows of one entry each; entries with neither geometry nor
            // attributes are left out.
            for (CVectorObjIndex* e : source->m_selection)
                if (e && e->HasGeometryOrAttributes()) layer->AppendRow({e});
            if (CGisError* e = layer->CreateLayerExpression()) return e;
        } else {
            layer->m_sources = from->m_sources;
            layer->CopyBaseDataAndColumns(*from);
            // One buffer, refilled for each row, with one slot per base layer: a join of two
            // layers gives rows of two entries, in base layer order.
            std::vector<CVectorObjIndex*> row(size_t(from->GetBaseDataCount()), nullptr);
            for (int r = 0; r < from->GetRowCount(); ++r) {
                // A row must still be valid and be selected as a whole in the source query to be
                // taken over.
                if (!from->VerifyRecord(r) || !from->IsSelected(r)) continue;
                for (int b = 0; b < from->GetBaseDataCount(); ++b) row[size_t(b)] = from->GetRowEntry(b, r);
                layer->AppendRow(row);
            }
            if (CGisError* e = layer->CreateLayerExpression()) return e;
            if (CGisError* e = layer->CreateColumnParseData()) return e;
            // No SQL text: the rows are the selection, not what the statement would give again.
        }
        layer->SetPrimaryLayer();
        // Ownership passes to the engine's list here, after the last step that can return an
        // error.
        AddLayer(layer.release());
        return nullptr;
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
}
