/*
 * Writes one column of a vector or query layer, row by row, from a constant, an expression or a
 * value found in another layer by equal keys. The dialog keeps its layers as uids and gathers its
 * controls into an SUpdateFieldWork; UpdateLayerField checks it and hands it to the value walk or
 * the join walk. Each walk collects its changes in one undo instance. The outcome carries a
 * message to show and the walked flag, which closes the dialog, while a refusal leaves it open for
 * correction.
 */
#include "panels/update/UpdateFieldDlg.h"

#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/LayerExpression.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "layers/VectorQueryLayer.h"
#include "model/attrs/AttrField.h"
#include "panels/sql/ExpressionEdit.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QComboBox>
#include <QLineEdit>
#include <QSignalBlocker>
#include <algorithm>
#include <memory>
#include <utility>
#include <vector>

using namespace Qt::StringLiterals;

namespace {

bool IsVectorOrQuery(const CGeoLayer* layer)
{
    return layer && (layer->GetType() == CGeoLayer::TYPE_VECTOR || layer->GetType() == CGeoLayer::TYPE_QUERY);
}

// Resolves a uid at each use, so the dialog holds no layer pointer between events. The uid -1
// stands for no layer, and a layer of another type gives null too.
CVectorGeoLayer* VectorLayer(int64_t uid)
{
    CGisMain* gis = CGisMain::GetGisMain();
    CGeoLayer* layer = gis && uid != -1 ? gis->GetLayerByUID(uid) : nullptr;
    return IsVectorOrQuery(layer) ? dynamic_cast<CVectorGeoLayer*>(layer) : nullptr;
}

// The expression evaluated over the layer's own rows.
CLayerExpression* RowExpression(CVectorGeoLayer* layer)
{
    // A query layer has its own expression. For other layers it is set up on first need, and a
    // non-zero result of InitExpression means failure.
    if (CVectorQueryLayer* q = CVectorQueryLayer::AsQuery(layer)) return q->GetLayerExpression();
    if (!layer->GetLayerExpressionBase() && layer->InitExpression()) return nullptr;
    return layer->GetLayerExpressionBase();
}

// The geometry-object and object-text columns live in the geometry part, the rest in the row.
bool RowHasPart(CVectorGeoLayer* layer, CVectorGeoLayer::CIterator* it, int column)
{
    if (column == CVectorGeoLayer::kTextColumn || layer->GetAttrColumnType(column) == ATTRTYPE_GEOOBJ)
        return it->HasGeometry();
    return it->HasAttributes();
}

SUpdateFieldOutcome Refusal(const QString& message, bool errorIcon = false)
{
    SUpdateFieldOutcome out;
    out.message = message;
    out.errorIcon = errorIcon;
    return out;
}

// Takes over the instance: it goes to the application's undo, or is deleted when there is none.
// The caller must not use it afterwards.
void CommitUndo(CUndoInstance* undo)
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (gis && gis->GetUndo()) gis->GetUndo()->AddUndo(undo);
    else CUndoInstance::sDeleteUndoInstance(undo);
}

SUpdateFieldOutcome UpdateByValue(const SUpdateFieldWork& w)
{
    CVectorGeoLayer* layer = w.target;
    // The checks come before the undo instance is created, so a refusal has nothing to commit or
    // delete.
    if (layer->IsAttrColumnReadOnly(w.column)) return Refusal(CGRString(CUpdateFieldDlg::IDS_READ_ONLY_FIELD));
    CLayerExpression* x = nullptr;
    std::unique_ptr<CLayerExpressionParseData> parsed;
    CValue constant;
    if (w.mode == 0) {
        constant.Init(w.text);
    } else {
        if (w.text.trimmed().isEmpty()) return Refusal(CGRString(CUpdateFieldDlg::IDS_NO_EXPRESSION));
        x = RowExpression(layer);
        if (!x) return Refusal(u"CUpdateFieldDlg::OnOK, parse error \"%1\""_s.arg(CValue::TranslateErrorCode(1)));
        CLayerExpressionParseData* raw = nullptr;
        // Parsed once here and evaluated anew for each row. Zero means success; parsed then owns
        // the data and frees it on every way out.
        if (const int status = x->GetParseData(w.text, &raw, nullptr))
            return Refusal(u"CUpdateFieldDlg::OnOK, parse error \"%1\""_s.arg(CValue::TranslateErrorCode(status)));
        parsed.reset(raw);
    }

    SUpdateFieldOutcome out;
    out.walked = true;
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(CGRString(CUpdateFieldDlg::IDS_UNDO_TITLE), false);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(layer->CreateIterator());
    for (it->First(); it->IsValid(); it->Next()) {
        if (w.selectedOnly && !it->IsSelected()) continue;
        // A row without the part that holds this column is passed over and not counted as written.
        if (!RowHasPart(layer, it.get(), w.column)) continue;
        // The engine has reported a failure of preparing or writing.
        if (it->PrepareRowForWork()) break;
        CValue computed;
        CValue* value = &constant;
        if (parsed) {
            // An evaluation error ends the walk at this row. Rows before it keep their new values,
            // and walked is already set, so the dialog shows the message and closes.
            if (const int status = x->EvaluateParseData(parsed.get(), &computed)) {
                out.message = u"CUpdateFieldDlg::OnOK, evaluate error \"%1\""_s.arg(CValue::TranslateErrorCode(status));
                break;
            }
            value = &computed;
        }
        bool skipped = false;
        // A non-zero result ends the walk, while skipped marks a row passed over without an error,
        // which is left out of the count.
        if (layer->Update(it.get(), w.column, value, nullptr, undo, &skipped)) break;
        if (!skipped) ++out.written;
    }
    // Reached after a break as well, so the rows written before a failure can still be undone
    // together.
    CommitUndo(undo);
    return out;
}

// Works in two passes: the source keys are collected with their object ids, then each target row
// looks its key up and takes the value from the matching source row.
SUpdateFieldOutcome UpdateByJoin(const SUpdateFieldWork& w)
{
    if (w.targetKey < 0 || w.sourceKey < 0) return Refusal(u"не выбрано поле для соединения"_s, true);
    if (w.sourceValue < 0) return Refusal(u"Не выбрано поле в источнике"_s, true);
    if (w.target->IsAttrColumnReadOnly(w.column)) return Refusal(CGRString(CUpdateFieldDlg::IDS_READ_ONLY_FIELD), true);
    CVectorGeoLayer* target = w.target;
    CVectorGeoLayer* source = w.source;

    SUpdateFieldOutcome out;
    out.walked = true;
    // The key table: (key, object id) of the source rows in order, null keys left out.
    std::vector<std::pair<CValue, int64_t>> keys;
    std::unique_ptr<CVectorGeoLayer::CIterator> from(source->CreateIterator());
    for (from->First(); from->IsValid(); from->Next()) {
        if (!from->HasAttributes()) continue;
        bool isNull = true;
        CValue key;
        // A failure here returns before the undo instance exists and before any target row is
        // touched.
        if (source->GetAttrValue(from.get(), w.sourceKey, isNull, &key)) return out;
        if (isNull || key.IsNull()) continue;
        keys.emplace_back(key, from->GetId());
    }

    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(CGRString(CUpdateFieldDlg::IDS_UNDO_TITLE), false);
    std::unique_ptr<CVectorGeoLayer::CIterator> it(target->CreateIterator());
    for (it->First(); it->IsValid(); it->Next()) {
        if (!it->HasAttributes()) continue;
        if (w.selectedOnly && !it->IsSelected()) continue;
        bool isNull = true;
        CValue key;
        if (target->GetAttrValue(it.get(), w.targetKey, isNull, &key)) break;
        if (isNull || key.IsNull()) continue;
        // The first match in source order wins: with source rows 1-A, 2-B, 1-C, key 1 takes A. The
        // search is linear, so the cost grows with target rows times keys.
        const auto match = std::find_if(keys.begin(), keys.end(),
                                        [&](const auto& entry) { return key.DoCompOperator(entry.first, VALUE_OP_EQ); });
        if (match == keys.end()) continue;
        // The iterator of the first pass is reused as a cursor, jumping to the matched object by
        // id. If the object cannot be reached the walk ends, and the undo is still committed.
        if (!from->MoveTo(match->second, false) || !from->IsValid()) break;
        CValue value;
        if (source->GetAttrValue(from.get(), w.sourceValue, isNull, &value)) break;
        // An empty source value leaves the target field as it was instead of clearing it, just as
        // a key without a match does.
        if (isNull || value.IsNull()) continue;
        bool skipped = false;
        if (target->Update(it.get(), w.column, &value, nullptr, undo, &skipped)) break;
        if (!skipped) ++out.written;
    }
    CommitUndo(undo);
    return out;
}

}  // namespace

// Mode 0 is a constant, 1 an expression, 2 a join. The source layer matters for the join alone,
// whose refusals also ask for the error icon.
SUpdateFieldOutcome UpdateLayerField(const SUpdateFieldWork& w)
{
    if (!IsVectorOrQuery(w.target) || (w.mode == 2 && !IsVectorOrQuery(w.source)))
        return Refusal(CGRString(CUpdateFieldDlg::IDS_NO_LAYER), w.mode == 2);
    if (w.column == -1) return Refusal(CGRString(CUpdateFieldDlg::IDS_NO_FIELD), w.mode == 2);
    return w.mode == 2 ? UpdateByJoin(w) : UpdateByValue(w);
}

// ---- The dialog ------------------------------------------------------------------------------

CUpdateFieldDlg::SRemembered& CUpdateFieldDlg::Remembered()
{
    // One instance for the whole run of the program, shared by all dialogs of this class.
    static SRemembered remembered;
    return remembered;
}

CUpdateFieldDlg::CUpdateFieldDlg(QWidget* parent, int64_t layer, int column)
    : plat::CDialog(IDD, parent), m_layer(layer), m_column(column), m_layerGiven(layer != -1)
{
    // The remembered choice is used when the caller names neither layer nor column, and only if
    // that layer can still be found. m_layerGiven keeps telling what the caller passed, not what
    // was restored.
    if (layer == -1 && column == -1) {
        const SRemembered& r = Remembered();
        if (VectorLayer(r.layer)) {
            m_layer = r.layer;
            m_column = r.column;
        }
    }
}

CVectorGeoLayer* CUpdateFieldDlg::TargetLayer() const { return VectorLayer(m_layer); }
CVectorGeoLayer* CUpdateFieldDlg::SourceLayer() const { return VectorLayer(m_source); }

// Gives the number stored with the current item, which is a column and not a position in the list.
// A missing combo, no selection or data that is no number all give -1, as does the empty entry.
int CUpdateFieldDlg::ChosenData(int id) const
{
    auto* list = qobject_cast<QComboBox*>(GetDlgItem(id));
    if (!list || list->currentIndex() < 0) return -1;
    bool ok = false;
    const int data = list->currentData().toInt(&ok);
    return ok ? data : -1;
}

bool CUpdateFieldDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    m_expression = new CExpressionEdit;
    // If the control cannot be taken over, the pointer goes back to null, and UpdateControls tests
    // it before each use.
    if (!m_expression->SubclassDlgItem(this, IDC_EXPRESSION)) {
        delete m_expression;
        m_expression = nullptr;
    }
    CheckRadioButton(IDC_CONSTANT_MODE, IDC_JOIN_MODE, IDC_CONSTANT_MODE);

    QWidget* focus = nullptr;
    // With nothing given or remembered, a sole writable vector or query layer is chosen at once
    // and the focus goes to its fields. With two or more the user has to pick.
    if (m_layer == -1 && m_column == -1) {
        CGisMain* gis = CGisMain::GetGisMain();
        int64_t only = -1;
        int count = 0;
        for (int i = 0; gis && i < gis->GetLayersCount(); ++i) {
            const CGeoLayer* l = gis->GetLayer(i);
            if (!IsVectorOrQuery(l) || l->m_readOnly) continue;
            only = l->m_uid;
            ++count;
        }
        if (count == 1) {
            m_layer = only;
            focus = GetDlgItem(IDC_FIELD);
        }
    }
    // Taken while the label is still bare, so that OnSetSourceLayer can cut off an earlier layer
    // name before adding the new one.
    m_labelLength = int(GetDlgItemText(IDC_TARGET_LABEL).size());
    UpdateControls(true);
    const SRemembered& r = Remembered();
    // The old text returns only when both layer and column are the remembered ones.
    if (m_layer != -1 && m_layer == r.layer && m_column == r.column) SetDlgItemText(IDC_EXPRESSION, r.text);
    if (m_layer != -1 && m_column != -1) focus = GetDlgItem(IDC_EXPRESSION);

    // Connected after the controls are filled, so the initial filling does not reach these
    // handlers.
    OnControlRange(IDC_CONSTANT_MODE, IDC_JOIN_MODE, plat::BN_CLICKED, [this](UINT id) { OnType(id); });
    OnControl(IDC_SET_LAYER, plat::BN_CLICKED, [this] { OnSetLayer(); });
    OnControl(IDC_SET_SOURCE, plat::BN_CLICKED, [this] { OnSetSourceLayer(); });
    OnControl(IDC_FIELD, plat::CBN_SELCHANGE, [this] { OnFieldSelChange(); });
    // False tells the dialog that the focus is already set and the default control should not take
    // it.
    if (focus) {
        focus->setFocus();
        return false;
    }
    return true;
}

void CUpdateFieldDlg::OnType(UINT id)
{
    // Relies on the three radio button ids being consecutive: constant, expression and join give
    // 0, 1 and 2.
    m_mode = int(id) - IDC_CONSTANT_MODE;
    UpdateControls(false);
}

// Brings the controls in line with the mode and the layers. refill rebuilds the field list and is
// for a change of target; a mode or source change passes false and so keeps the chosen field.
void CUpdateFieldDlg::UpdateControls(bool refill)
{
    auto enable = [this](int id, bool on) {
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    };
    enable(IDC_CONSTANT, m_mode == 0);
    enable(IDC_EXPRESSION, m_mode == 1);
    if (m_expression && m_expression->GetToolWindow()) m_expression->GetToolWindow()->setEnabled(m_mode == 1);
    for (int id : {int(IDC_TARGET_KEY), int(IDC_SOURCE_KEY), int(IDC_SOURCE_VALUE), int(IDC_SOURCE_NAME), int(IDC_SET_SOURCE)})
        enable(id, m_mode == 2);
    // Cleared before the early return below, so without a target no old layer name stays on
    // screen.
    SetDlgItemText(IDC_LAYER_NAME, QString());
    SetDlgItemText(IDC_SOURCE_NAME, QString());
    auto* fields = qobject_cast<QComboBox*>(GetDlgItem(IDC_FIELD));
    if (refill && fields) {
        fields->clear();
        m_emptyEntry = false;
    }

    CVectorGeoLayer* target = TargetLayer();
    if (!target) return;
    // A source that can no longer be found is forgotten, which makes OnOK ignore a join until
    // another is picked.
    if (CVectorGeoLayer* source = SourceLayer()) SetDlgItemText(IDC_SOURCE_NAME, source->m_name);
    else m_source = -1;
    SetDlgItemText(IDC_LAYER_NAME, target->m_name);

    if (refill && fields) {
        const QSignalBlocker quiet(fields);
        const int count = target->GetAttrColumnsCount();
        for (int c = 0; c < count; ++c) {
            if (target->IsAttrColumnReadOnly(c)) continue;
            QString text = target->GetAttrColumnName(c);
            const QString description = target->GetAttrColumnDescription(c);
            if (!description.isEmpty()) text += u" {%1}"_s.arg(description);
            // The column number travels as item data because read-only columns are left out: with
            // columns 0, 1, 2 and 1 read-only, the second item stands for column 2.
            fields->addItem(text, c);
        }
        fields->addItem(target->GetAttrColumnName(CVectorGeoLayer::kTextColumn), int(CVectorGeoLayer::kTextColumn));
        // The empty entry makes the user choose a field knowingly. It has to stay last, since
        // OnFieldSelChange removes the last item.
        if (!m_layerGiven || m_column == -1) {
            fields->addItem(QString(), -1);
            m_emptyEntry = true;
        }
        // For -1 this finds the empty entry added above. A column missing from the list, for
        // instance a read-only one, falls back to the first item.
        const int match = fields->findData(m_column);
        fields->setCurrentIndex(match >= 0 ? match : 0);
    }
    if (m_expression) m_expression->SetLayers(target);
    if (target->GetSelectedObjectsCount() > 0) CheckDlgButton(IDC_SELECTED_ONLY, plat::BST_CHECKED);
}

// Once a real field is chosen the empty entry goes away, so the choice cannot return to none.
// Signals are blocked so that the removal does not call back here.
void CUpdateFieldDlg::OnFieldSelChange()
{
    auto* fields = qobject_cast<QComboBox*>(GetDlgItem(IDC_FIELD));
    if (!fields || !m_emptyEntry || ChosenData(IDC_FIELD) == -1) return;
    const QSignalBlocker quiet(fields);
    fields->removeItem(fields->count() - 1);
    m_emptyEntry = false;
}

void CUpdateFieldDlg::OnSetLayer()
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis) return;
    SChooseLayerParams params;
    params.m_preselectAll = false;
    params.m_showRaster = false;
    params.m_showReadOnly = false;
    params.m_autoPick = true;
    CGeoLayersArray chosen;
    if (gis->RunLayerChooser(GetDialog(), params, chosen) != plat::IDOK || chosen.isEmpty() || !chosen.first()) return;
    // Picking the same layer again keeps the field and source. A new target drops the source,
    // because the join was set up against the old one.
    if (chosen.first()->m_uid == m_layer) return;
    m_layer = chosen.first()->m_uid;
    m_source = -1;
    UpdateControls(true);
}

void CUpdateFieldDlg::OnSetSourceLayer()
{
    CGisMain* gis = CGisMain::GetGisMain();
    CVectorGeoLayer* target = TargetLayer();
    if (!gis || !target) return;
    SChooseLayerParams params;
    params.m_preselectAll = false;
    params.m_showRaster = false;
    params.m_autoPick = true;
    CGeoLayersArray chosen;
    if (gis->RunLayerChooser(GetDialog(), params, chosen) != plat::IDOK || chosen.isEmpty() || !chosen.first()) return;
    const int64_t uid = chosen.first()->m_uid;
    if (uid == m_source) return;
    // A layer cannot be joined to itself: picking the target as source clears the source.
    if (uid == m_layer) {
        m_source = -1;
        UpdateControls(false);
        return;
    }
    CVectorGeoLayer* source = VectorLayer(uid);
    if (!source) return;
    m_source = uid;
    // Fills a join list with column numbers as item data. Geometry columns are left out, while
    // read-only ones stay, since the join merely reads these columns.
    auto fill = [this](int id, CVectorGeoLayer* layer) {
        auto* list = qobject_cast<QComboBox*>(GetDlgItem(id));
        if (!list) return;
        list->clear();
        const int count = layer->GetAttrColumnsCount();
        for (int c = 0; c < count; ++c)
            if (layer->GetAttrColumnType(c) != ATTRTYPE_GEOOBJ) list->addItem(layer->GetAttrColumnName(c), c);
    };
    fill(IDC_SOURCE_KEY, source);
    fill(IDC_SOURCE_VALUE, source);
    fill(IDC_TARGET_KEY, target);
    // Cut back to the bare label first, or each new choice would append another name.
    SetDlgItemText(IDC_TARGET_LABEL, GetDlgItemText(IDC_TARGET_LABEL).left(m_labelLength) + target->m_name);
    SetDlgItemText(IDC_SOURCE_LABEL, GetDlgItemText(IDC_SOURCE_LABEL).left(m_labelLength) + source->m_name);
    UpdateControls(false);
}

// Takes a snapshot of the controls. The column comes from the combo and not from m_column, which
// holds the initial choice.
SUpdateFieldWork CUpdateFieldDlg::Work() const
{
    SUpdateFieldWork w;
    w.target = TargetLayer();
    w.column = ChosenData(IDC_FIELD);
    w.selectedOnly = IsDlgButtonChecked(IDC_SELECTED_ONLY) == plat::BST_CHECKED;
    w.mode = m_mode;
    w.text = GetDlgItemText(m_mode == 0 ? IDC_CONSTANT : IDC_EXPRESSION);
    w.source = SourceLayer();
    w.targetKey = ChosenData(IDC_TARGET_KEY);
    w.sourceKey = ChosenData(IDC_SOURCE_KEY);
    w.sourceValue = ChosenData(IDC_SOURCE_VALUE);
    return w;
}

void CUpdateFieldDlg::OnOK()
{
    if (m_mode == 2) {
        // Without a usable source the button does nothing: no message appears and the dialog stays
        // open.
        if (m_source != -1 && m_source != m_layer) UpdateForJoin();
        return;
    }
    const SUpdateFieldWork w = Work();
    // Stored before the update runs, so the choice survives a refusal or an error. A dialog opened
    // for a given layer leaves the memory alone.
    if (w.target && w.column != -1 && !m_layerGiven) Remembered() = {m_layer, w.column, w.text};
    const SUpdateFieldOutcome out = UpdateLayerField(w);
    if (!out.message.isEmpty()) plat::MessageBox(GetDialog(), out.message, QString(), plat::MB_OK);
    // walked is set even if the walk stopped early, so the dialog also closes after a partial
    // update.
    if (out.walked) EndDialog(plat::IDOK);
}

// Called by OnOK once the source is known to differ from the target. Unlike the other modes it
// honours errorIcon and does not touch the remembered choice.
void CUpdateFieldDlg::UpdateForJoin()
{
    const SUpdateFieldOutcome out = UpdateLayerField(Work());
    if (!out.message.isEmpty())
        plat::MessageBox(GetDialog(), out.message, QString(), plat::MB_OK | (out.errorIcon ? plat::MB_ICONERROR : 0));
    if (out.walked) EndDialog(plat::IDOK);
}
