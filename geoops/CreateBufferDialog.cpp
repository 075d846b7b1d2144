/*
 * Makes buffer objects around the selected objects of the source layers, with a dialog for
 * distance, segments and mode. CObjectsOperations::CreateBuffer shows the dialog and, after OK,
 * calls CreateBuffer_Level0, which works from the stored values and not from the controls. That
 * work either gathers everything in one geometry engine for a single object in the target, or runs
 * one engine or value buffer per object. New objects are noted in one undo step and in a list that
 * becomes the new selection. Errors travel inside the work as thrown CGisError pointers and leave
 * it as its return value.
 */
#include "geoops/CreateBufferDialog.h"

#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "core/undo/Undo.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/GRString.h"
#include "geoops/GeoOperations.h"
#include "geoops/ObjectsOperations.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/Attributes.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorStoreHooks.h"
#include "panels/sql/ExpressionEdit.h"
#include "platform/ui/MessageBox.h"

#include <QWidget>
#include <algorithm>
#include <cstdlib>
#include <memory>
#include <new>

namespace {

// This mask and the next share the bits 0x20000800 and differ in one: 0x40 for geometry, 0x80 for
// attributes. An entry can therefore be dead for one part and still live for the other, and one
// set bit of a mask is enough to rule the part out.
constexpr uint32_t kGeometryDead = 0x20000840u;
constexpr uint32_t kAttributesDead = 0x20000880u;

bool LiveGeometry(const CVectorObjIndex* e)
{
    // Either a non-zero map position or the loaded flag will do, so an object that is in memory
    // but has no position yet still counts.
    return e && (e->m_mapPosition != 0 || (e->m_flags & VOI_MAP_LOADED)) && !(e->m_flags & kGeometryDead);
}
bool LiveAttributes(const CVectorObjIndex* e)
{
    return e && (e->m_tabPosition != 0 || (e->m_flags & VOI_TAB_LOADED)) && !(e->m_flags & kAttributesDead);
}

// A transformer between two systems that differ, else null; an unsupported system is an error.
CGisError* Transformer(const CGeoProjection* from, const CGeoProjection* to, std::unique_ptr<CVectorTransformerAdvanced>& out)
{
    // Cleared first and filled only after both systems were accepted, so the caller finds null
    // both when no reprojection is needed and when an error is returned. A missing projection on
    // either side counts as nothing to reproject.
    out.reset();
    if (!from || !to || !from->NeedToReproject(*to)) return nullptr;
    auto t = std::make_unique<CVectorTransformerAdvanced>();
    if (CGisError* e = t->SetSourceCS(from)) return e;
    if (CGisError* e = t->SetDestanationCS(to)) return e;
    out = std::move(t);
    return nullptr;
}

std::vector<CVectorObjIndex*> SelectedWithGeometry(CVectorGeoLayer* layer)
{
    // The layer's selection list is brought up to date before it is read. The result is a separate
    // vector, but the entries in it still belong to the layer.
    layer->UpdateSelectedObjectsList();
    std::vector<CVectorObjIndex*> out;
    for (CVectorObjIndex* e : layer->m_selection)
        if (LiveGeometry(e)) out.push_back(e);
    return out;
}

void Widen(C2DPoint& min, C2DPoint& max, double d)
{
    // Grows the box on all four sides: 0 to 100 with a distance of 10 becomes -10 to 110.
    min.x -= d, min.y -= d;
    max.x += d, max.y += d;
}

void Message(QWidget* owner, const QString& text) { plat::MessageBox(owner, text, QString(), plat::MB_OK); }

}  // namespace

// Handed out by reference: OnInitDialog, OnOK and SetValues write through it, and
// CreateBuffer_Level0 reads the same string. It starts empty, which is how OnInitDialog knows to
// put in the first default.
QString& CCreateBufferDialog::DistanceText()
{
    static QString text;
    return text;
}

// Both lists are kept as references, so the vectors passed in must live until CreateBuffer_Level0
// has returned; a temporary would be left dangling.
CCreateBufferDialog::CCreateBufferDialog(CPlainMap* map, CVectorGeoLayer* target,
                                         const std::vector<CVectorGeoLayer*>& destinations,
                                         const std::vector<CVectorGeoLayer*>& sources, QWidget* parent)
    : plat::CDialog(kTemplate, parent), m_map(map), m_target(target), m_destinations(destinations), m_sources(sources)
{
}

// Sets up the work without showing the dialog. None of the checks of OnOK run here, so the caller
// must give more than 2 segments and one of the three radio button ids as the mode.
void CCreateBufferDialog::SetValues(const QString& distance, uint32_t segments, int mode)
{
    DistanceText() = distance;
    m_segments = segments;
    m_mode = mode;
}

bool CCreateBufferDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    m_segments = 16;
    if (DistanceText().isEmpty()) DistanceText() = QStringLiteral("10");
    m_edit = new CExpressionEdit;
    // When the control can't be taken over, the object is dropped and the dialog goes on with the
    // plain edit control, since the text is set and read by control id and not through m_edit.
    if (!m_edit->SubclassDlgItem(this, kDistance)) {
        delete m_edit;
        m_edit = nullptr;
    }
    if (m_edit && m_map) {
        CGeoLayersArray layers;
        m_map->GetGeoLayers(&layers);
        m_edit->SetLayers(layers);
    }
    SetDlgItemText(kDistance, DistanceText());
    SetDlgItemText(kSegments, QString::number(m_segments));
    if (m_target) {
        // The three ids are consecutive, 11096 to 11098, so the first and last name the whole
        // radio group. Without a target, the two modes that write into it are disabled and the
        // own-layer mode is chosen.
        CheckRadioButton(kAllIntoTarget, kEachIntoOwnLayer, kAllIntoTarget);
    } else {
        for (int id : {kAllIntoTarget, kEachIntoTarget})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
        CheckRadioButton(kAllIntoTarget, kEachIntoOwnLayer, kEachIntoOwnLayer);
    }
    return true;
}

void CCreateBufferDialog::OnOK()
{
    bool ok = false;
    const uint32_t segments = GetDlgItemText(kSegments).trimmed().toUInt(&ok);
    // Text that is no unsigned number, such as "abc" or "-3", becomes 0 and so fails the same test
    // as a count that is too small; 2 is refused and 3 is accepted.
    m_segments = ok ? segments : 0;
    // Stored before the checks, so even a refused entry is what the next dialog starts with. Each
    // early return below skips the base OnOK and so keeps the dialog open.
    DistanceText() = GetDlgItemText(kDistance);
    if (m_segments <= 2) {
        Message(GetSafeHwnd(), CGRString(40081u));
        return;
    }
    const QString distance = DistanceText().trimmed();
    if (distance.isEmpty()) return;
    // One common buffer has no row to evaluate an expression on, so here the distance must be a
    // number. In the other modes the text may name columns, and it is parsed per layer in
    // CreateBuffer_Level0.
    if (IsDlgButtonChecked(kAllIntoTarget)) {
        double number = 0;
        if (!CDataConverter::ConfirmNumericalString(distance, &number, 3)) {
            Message(GetSafeHwnd(), CGRString(40082u));
            return;
        }
    }
    m_mode = IsDlgButtonChecked(kAllIntoTarget)    ? int(kAllIntoTarget)
             : IsDlgButtonChecked(kEachIntoTarget) ? int(kEachIntoTarget)
                                                   : int(kEachIntoOwnLayer);
    plat::CDialog::OnOK();
}

CGisError* CCreateBufferDialog::CreateBuffer_Level0()
{
    CGisMain* gis = m_map ? m_map->GetGisMain() : CGisMain::GetGisMain();
    if (!gis) return nullptr;
    CVectorLoaderBase* loader = gis->GetVectorLoader();
    CVectorRenderer* renderer = m_map ? m_map->GetVectorRenderer() : nullptr;
    // With a layout set in the map settings, distances are scaled by 0.001: an entered 10 is used
    // as 0.01. The factor applies to expression results as well as to plain numbers.
    const double factor = m_map && m_map->GetMapSettings() && m_map->GetMapSettings()->Layout ? 0.001 : 1;
    const QString text = DistanceText().trimmed();
    std::unique_ptr<CUndoInstance> step(CUndoInstance::sCreateUndoInstance(CGRString(10218u), false));
    std::vector<std::pair<CVectorGeoLayer*, CVectorObjIndex*>> made;
    // Declared outside the try block so that the delete after it can free a parse result when an
    // exception leaves the loop. Inside the loop the pointer is set to null whenever a layer is
    // done with, so nothing is deleted twice.
    CLayerExpressionParseData* parsed = nullptr;
    CLayerExpression* parsedBy = nullptr;
    CGisError* error = nullptr;

    // A new object of the layer with the buffer of one engine; null when the buffer is empty.
    auto produce = [&](CVectorGeoLayer* layer, CGeoOperations& engine, int64_t uid, int parts, const CAttributes* attributes,
                    const std::vector<int>* columns) -> CGisError* {
        // The parts value is 1 for geometry alone and 3 when attributes are included; the same
        // value goes into the undo step. Null columns mean that source and destination are the
        // same layer and no mapping by name is needed.
        CVectorObject* object = layer->CreateNewObject(uid, gis, parts);
        if (!object)
            return CGisError::Error(3, u"CCreateBufferDialog::OnBnClickedOk, can't create object with ID = %I64i", uid);
        if (attributes && object->m_attributes) {
            object->m_attributes->AssignWithConversion(attributes, columns);
            if (CGisError* e = object->MarkTabAsModified(gis)) return e;
        }
        // An empty buffer is no error. The fresh entry is removed before the undo step or the made
        // list has seen it, and the caller goes on with the next object.
        if (!engine.FillResultObject(object) || object->m_primitives.empty()) {
            layer->DeleteObjectIndex(object->m_entry);
            return nullptr;
        }
        if (CGisError* e = object->MarkMapAsModified(gis)) return e;
        // The bounds are computed only now, after the engine has filled in the geometry.
        object->m_entry->CalcMinMax();
        if (CVectorCacheBase* cache = gis->GetVectorCache()) cache->AddObject(object, true);
        step->AddEntireObjectAfterCreate(object, parts, layer, nullptr);
        made.emplace_back(layer, object->m_entry);
        return nullptr;
    };

    // Inside this block an error is thrown to reach the common ending, which must run in every
    // case: it frees the parse result, selects the new objects, hands over the undo step and
    // redraws.
    try {
        if (!loader) throw CGisError::Error(2, u"CCreateBufferDialog, no vector loader");
        if (m_mode == kAllIntoTarget) {
            double distance = 0;
            // The number is converted again because SetValues can bring in text that OnOK never
            // saw. The null pointer is cast so that the CGisError* handler catches it; the method
            // then ends without an error but still passes through the common ending.
            if (!m_target || !CDataConverter::ConfirmNumericalString(text, &distance, 3)) throw static_cast<CGisError*>(nullptr);
            distance *= factor;
            C2DPoint min, max;
            if (!CObjectsOperations::GetLayersExtent(m_sources, min, max, true, &m_target->m_projection))
                throw static_cast<CGisError*>(nullptr);
            // The tolerance is derived from the extent that the result will cover, not just from
            // that of the sources, hence the widening before the engine is built.
            Widen(min, max, distance);
            CGeoOperations engine(CGeoOperations::CalculateTolerance(min, max));
            std::vector<std::unique_ptr<CValue>> kept;  // the query rows' objects while the engine works
            for (CVectorGeoLayer* layer : m_sources) {
                if (!layer->HasObjectColumn()) continue;
                std::unique_ptr<CVectorTransformerAdvanced> t;
                // Objects of the target itself are already in its system, so the transformer stays
                // null for them.
                if (layer != m_target)
                    if ((error = Transformer(&layer->m_projection, &m_target->m_projection, t))) throw error;
                if (layer->GetType() == CGeoLayer::TYPE_QUERY) {
                    // Rows of a query: their "_obj" values carried into the target's system.
                    const int objColumn = layer->GetAttrColumnNumberByName(QStringLiteral("_obj"));
                    std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
                    for (it->First(); it->IsValid(); it->Next()) {
                        if (!it->IsSelected() || !it->HasGeometry()) continue;
                        auto value = std::make_unique<CValue>();
                        bool isNull = true;
                        if ((error = layer->GetAttrValue(it.get(), objColumn, isNull, value.get()))) throw error;
                        if (isNull || !value->GetObject()) continue;
                        // The value is reprojected in place, which is why the engine gets a null
                        // transformer for it in the next step.
                        if ((error = value->objReproject(&m_target->m_projection, renderer))) throw error;
                        engine.AddObject(value->GetObject(), 1, nullptr, 15, renderer);
                        kept.push_back(std::move(value));
                    }
                    continue;
                }
                for (CVectorObjIndex* e : SelectedWithGeometry(layer)) {
                    if ((error = layer->LoadObject(e, 1))) throw error;
                    if (e->m_object) engine.AddObject(e->m_object, 1, t.get(), 15, renderer);
                }
            }
            // Called once, after all the layers have added their objects, so the result is a
            // single object with a single new id.
            if ((error = engine.CreateBuffer(distance, int(m_segments), renderer))) throw error;
            int64_t uid = 0;
            if ((error = loader->GetNewObjectUID(m_target, &uid, 1))) throw error;
            if ((error = produce(m_target, engine, uid, 3, nullptr, nullptr))) throw error;
        } else {
            for (CVectorGeoLayer* layer : m_sources) {
                CVectorGeoLayer* destination = m_mode == kEachIntoTarget ? m_target : layer;
                if (!destination) continue;
                // In own-layer mode a source is written to only if it is also in the destination
                // list; other sources are passed over silently. With a common target that list
                // isn't consulted.
                if (m_mode == kEachIntoOwnLayer &&
                    std::find(m_destinations.begin(), m_destinations.end(), layer) == m_destinations.end())
                    continue;
                if (!layer->HasObjectColumn()) {
                    Message(GetSafeHwnd(), QStringLiteral("Слой \"%1\", колонка \"obj\" не найдена").arg(layer->m_name));
                    continue;
                }
                const std::vector<CVectorObjIndex*> selected = SelectedWithGeometry(layer);
                if (selected.empty()) continue;
                int64_t next = 0;
                // Ids are requested in one go for the selected objects with geometry, and next
                // then goes up by one per object: with three objects and a first id of 101, they
                // get 101, 102 and 103.
                if ((error = loader->GetNewObjectUID(destination, &next, int64_t(selected.size())))) throw error;
                // The layer's expression is made on first use, as drawing and SQL make it.
                if (!layer->GetLayerExpressionBase())
                    if ((error = layer->InitExpression())) throw error;
                if (CLayerExpression* expression = layer->GetLayerExpressionBase()) {
                    const int status = expression->GetParseData(text, &parsed, nullptr);
                    // Statuses 1 to 5 concern this layer only: a message is shown and the next
                    // layer follows. From 6 on the whole run stops, though objects already made
                    // for earlier layers stay and are in the undo step.
                    if (status >= 1 && status <= 5) {
                        Message(GetSafeHwnd(),
                                QStringLiteral("слой \"%1\", \"%2\"").arg(layer->m_name, CValue::TranslateErrorCode(status)));
                        parsed = nullptr;
                        continue;
                    }
                    if (status >= 6)
                        throw CGisError::Error(3, u"CCreateBufferDialog::OnBnClickedOk, слой \"%s\", GetParceData return \"%s\"",
                                               layer->m_name, CValue::TranslateErrorCode(status));
                    parsedBy = expression;
                }
                C2DPoint min, max;
                if (!CObjectsOperations::GetLayersExtent({layer}, min, max, true, &destination->m_projection)) {
                    delete parsed;
                    parsed = nullptr;
                    continue;
                }
                std::unique_ptr<CVectorTransformerAdvanced> t;
                if (destination != layer)
                    if ((error = Transformer(&layer->m_projection, &destination->m_projection, t))) throw error;
                // The destination's columns in the source by name.
                std::vector<int> columns;
                // One entry per destination field, in the destination's order, so that attributes
                // find their place even when the source holds its columns in another order.
                for (const CAttrField& f : destination->m_attrDescription.m_fields)
                    columns.push_back(layer->m_attrDescription.GetColumnNumberByName(f.m_name));
                const bool query = layer->GetType() == CGeoLayer::TYPE_QUERY;
                const int objColumn = layer->GetAttrColumnNumberByName(QStringLiteral("_obj"));
                std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
                for (CVectorObjIndex* e = it->First(); it->IsValid(); e = it->Next()) {
                    if (!it->IsSelected() || !it->HasGeometry()) continue;
                    if ((error = it->PrepareRowForWork())) throw error;
                    double distance = 0;
                    if (parsed) {
                        CValue value;
                        const int status = parsedBy->EvaluateParseData(parsed, &value);
                        // Status 2 leaves out just this row; any other non-zero status ends the
                        // run.
                        if (status == 2) continue;
                        if (status != 0)
                            throw CGisError::Error(3, u"CCreateBufferDialog::OnBnClickedOk, слой \"%s\", EvaluateParseData return \"%s\"",
                                                   layer->m_name, CValue::TranslateErrorCode(status));
                        distance = value.GetAsDouble();
                    } else {
                        const QByteArray latin = text.toLatin1();
                        // Used when there is no parsed expression. strtod takes the leading number
                        // and ignores the rest, so "12.5 m" gives 12.5, and text without a leading
                        // number gives 0.
                        distance = std::strtod(latin.constData(), nullptr);
                    }
                    distance *= factor;
                    if (query) {
                        // The row's "_obj" value buffered as a value, written into a new object.
                        CValue value;
                        bool isNull = true;
                        if ((error = layer->GetAttrValue(it.get(), objColumn, isNull, &value))) throw error;
                        if (isNull || !value.GetObject()) continue;
                        // Reprojected before buffering, so the distance is measured in the
                        // destination's system.
                        if (destination != layer)
                            if ((error = value.objReproject(&destination->m_projection, renderer))) throw error;
                        CValue buffered;
                        if ((error = value.objCreateBuffer(distance, int(m_segments), &buffered, renderer))) throw error;
                        const int fields = destination->m_attrDescription.GetFieldsCount();
                        const int parts = fields > 0 ? 3 : 1;
                        CVectorObject* object = destination->CreateNewObject(next, gis, parts);
                        if (!object)
                            throw CGisError::Error(3, u"CCreateBufferDialog::OnBnClickedOk, can't create object with ID = %I64i", next);
                        ++next;
                        // The field count serves as the column number of the geometry, which
                        // follows the attribute columns: with 4 fields it is column 4. If the
                        // update fails, the new entry is removed before the error is thrown, so
                        // neither the undo step nor the selection refers to it.
                        if ((error = destination->Update(object->m_entry, fields, &buffered, gis, nullptr))) {
                            destination->DeleteObjectIndex(object->m_entry);
                            throw error;
                        }
                        step->AddEntireObjectAfterCreate(object, parts, destination, nullptr);
                        made.emplace_back(destination, object->m_entry);
                        continue;
                    }
                    if (!e) continue;
                    // Widened on copies, because the distance can differ per object and the
                    // layer's own extent must stay as it is for the next one.
                    C2DPoint bmin = min, bmax = max;
                    Widen(bmin, bmax, distance);
                    // A new engine for each object keeps the buffers separate; a shared one would
                    // carry over the objects added before.
                    CGeoOperations engine(CGeoOperations::CalculateTolerance(bmin, bmax));
                    // Attributes are loaded and copied only if the source has live ones and the
                    // destination has fields to take them.
                    const bool withAttributes = LiveAttributes(e) && destination->m_attrDescription.GetFieldsCount() > 0;
                    if ((error = layer->LoadObject(e, withAttributes ? 3 : 1))) throw error;
                    if (!e->m_object) continue;
                    engine.AddObject(e->m_object, 1, t.get(), 15, renderer);
                    if ((error = engine.CreateBuffer(distance, int(m_segments), renderer))) throw error;
                    const CAttributes* attributes = withAttributes ? e->m_object->m_attributes : nullptr;
                    // The id is used up even if the buffer turns out empty, so the ids of the new
                    // objects can have gaps.
                    if ((error = produce(destination, engine, next++, withAttributes ? 3 : 1, attributes,
                                         destination == layer ? nullptr : &columns)))
                        throw error;
                }
                delete parsed;
                parsed = nullptr;
            }
        }
    } catch (CGisError* e) {
        // May be null, which stands for a quiet stop.
        error = e;
    } catch (const std::bad_alloc&) {
        error = CGisError::OutOfMemory();
    } catch (const std::exception& x) {
        error = CGisError::Error(2, u"CCreateBufferDialog, %hs", x.what());
    }
    delete parsed;
    // The selection moves from the sources to the new objects, but only if there are any; a run
    // that made nothing leaves the user's selection alone.
    if (!made.empty()) {
        gis->ClearSelection(m_map ? static_cast<void*>(m_map) : static_cast<void*>(gis));
        for (auto& [layer, entry] : made) layer->SelectObject(entry, true, gis);
    }
    // Handed over after an error too, so that objects made before it can be undone. Without an
    // undo manager the step is freed when the method returns.
    if (CUndo* undo = gis->GetUndo()) undo->AddUndo(step.release());
    if (m_map) m_map->FullRedraw();
    return error;
}

CGisError* CObjectsOperations::CreateBuffer(CPlainMap* map, CVectorGeoLayer* target,
                                            const std::vector<CVectorGeoLayer*>& destinations,
                                            const std::vector<CVectorGeoLayer*>& sources)
{
    // Nothing to read, or nowhere to write: no dialog is shown and no error is returned.
    if (sources.empty() || (destinations.empty() && !target)) return nullptr;
    CCreateBufferDialog dialog(map, target, destinations, sources, map ? map->GetSafeHwnd() : nullptr);
    CGisError* error = nullptr;
    CGisMain* gis = map ? map->GetGisMain() : CGisMain::GetGisMain();
    if (dialog.DoModal() == plat::IDOK) {
        CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
        // The indicator covers the work only, not the time the dialog is open. CreateBuffer_Level0
        // returns its errors instead of throwing them, so the matching EndOperation is reached
        // after a failed run as well.
        if (busy) busy->BeginOperation(40083, 0, false);
        error = dialog.CreateBuffer_Level0();
        if (busy) busy->EndOperation();
    }
    // Done after a cancelled dialog as well as after the work.
    if (gis)
        if (CVectorLoaderBase* loader = gis->GetVectorLoader()) loader->EndPendingReadMode();
    return error;
}
