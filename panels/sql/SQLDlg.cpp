/*
 * Lets the user compose an SQL statement from templates, layer names, column names and functions,
 * and runs it on OK. Double clicks in the lists go through one routine that replaces the selection
 * of the statement edit and leaves the new text selected. Layers are remembered by uid, with the
 * position in that table stored in the list rows, and are looked up again at each use. The
 * statement and the dialog size go to the UI settings and come back at the next opening. A failed
 * statement keeps the dialog open.
 */
#include "panels/sql/SQLDlg.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "core/undo/Undo.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "layers/VectorGeoLayer.h"
#include "layers/sql/SQLEngine.h"
#include "panels/sql/ExpressionEdit.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <QTreeWidget>
#include <algorithm>
#include <stdexcept>

using namespace Qt::StringLiterals;

namespace {

constexpr int kStatement = 11427;
constexpr int kTemplateCombo = 11428;
constexpr int kLayersList = 11432;
constexpr int kColumnsList = 11433;
constexpr int kFunctionsList = 11434;
constexpr int kOpenResult = 11441;

// Null when there is no engine object, so callers test the result and go on without stored values.
CUISettings* UiSettings()
{
    CGisMain* gis = CGisMain::GetGisMain();
    return gis ? gis->GetUISettings() : nullptr;
}

}  // namespace

// The combo shows these in this order, and OnSampleSelect takes the text from the combo, so no
// code here depends on a template's index.
const char16_t* const CSQLDlg::kTemplates[6] = {
    u"SELECT * FROM <table> WHERE <condition> INTO selection",
    u"SELECT * FROM <table> WHERE <condition> GROUP BY [column] ORDER BY [column] INTO selection",
    u"UPDATE <table> SET <column> = <expression>",
    u"UPDATE <table> SET <column> = <expression> WHERE <condition>",
    u"INSERT INTO <table> (<column>) Values (<value>)",
    u"INSERT INTO <table> (<column>) SELECT <col1> FROM <source_table> WHERE <condition>",
};

// Bases are constructed before members, so the base constructor receives m_layoutTable while its
// rows are not yet filled in and must not read them there.
CSQLDlg::CSQLDlg(QWidget* parent)
    : CResizeableDialog(IDD, parent, m_layoutTable),
      m_layoutTable{{kLayersList, 0, 0, 64, 256, {}},
                    {11438, 32, 0, 32, 0, {}},
                    {kColumnsList, 64, 0, 128, 256, {}},
                    {11439, 96, 0, 96, 0, {}},
                    {kFunctionsList, 128, 0, 256, 256, {}},
                    {11440, 172, 0, 172, 0, {}},
                    {11435, 0, 0, 256, 256, {}},
                    {11436, 0, 256, 256, 256, {}},
                    {kTemplateCombo, 0, 256, 256, 256, {}},
                    {11437, 0, 256, 256, 256, {}},
                    {kStatement, 0, 256, 256, 256, {}},
                    {kOpenResult, 0, 256, 0, 256, {}},
                    {1, 256, 256, 256, 256, {}},
                    {2, 256, 256, 256, 256, {}},
                    {0, 0, 0, 0, 0, {}}}
{
}

bool CSQLDlg::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    if (auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kTemplateCombo))) {
        // Qt makes the first item added to an empty combo current. Without the reset to -1 below,
        // picking the first template would not count as a change.
        for (const char16_t* t : kTemplates) combo->addItem(QString::fromUtf16(t));
        combo->setCurrentIndex(-1);  // none chosen yet
    }

    m_layers.clear();
    if (auto* list = qobject_cast<QListWidget*>(GetDlgItem(kLayersList))) {
        if (CGisMain* gis = CGisMain::GetGisMain()) {
            for (int i = 0; i < gis->GetLayersCount(); ++i) {
                CGeoLayer* layer = gis->GetLayer(i);
                if (!layer || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
                    continue;
                auto* item = new QListWidgetItem(layer->m_name, list);
                // Counts accepted layers only: with a raster, a vector and a query layer open, the
                // vector row gets 0 and the query row 1, matching m_layers.
                item->setData(Qt::UserRole, int(m_layers.size()));
                m_layers.push_back(layer->m_uid);
            }
        }
    }

    if (auto* functions = qobject_cast<QTreeWidget*>(GetDlgItem(kFunctionsList))) {
        const QString error = CExpressionEdit::FillFunctionList(functions);
        if (!error.isEmpty()) plat::MessageBox(GetDialog(), error, QString(), plat::MB_OK);
    }

    CUISettings* settings = UiSettings();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(kStatement))) {
        // Shown as text only; nothing of it runs before the user confirms.
        if (settings) edit->setPlainText(settings->LastSQLQuery);
        edit->setFocus();
    }
    // The larger value wins in each direction, so a stored size can enlarge the dialog but not
    // shrink it: 600 wide with 800 stored opens at 800, with 0 stored at 600.
    if (QDialog* d = GetDialog(); d && settings)
        d->resize(std::max(d->width(), int(settings->SQLDlgSize.x)), std::max(d->height(), int(settings->SQLDlgSize.y)));
    // OnSize stores nothing until this is set, so sizes passed through while the dialog is built
    // cannot overwrite the saved one before it is read.
    m_recordSize = true;

    // Connected last, so that filling the lists and resetting the combo above do not run the
    // handlers.
    OnControl(kTemplateCombo, plat::CBN_SELCHANGE, [this] { OnSampleSelect(); });
    OnControl(kLayersList, plat::LBN_SELCHANGE, [this] { OnLayerSelect(); });
    OnControl(kLayersList, plat::LBN_DBLCLK, [this] { OnLayerDBLClick(); });
    OnControl(kColumnsList, plat::LBN_DBLCLK, [this] { OnColumnDBLClick(); });
    OnControl(kFunctionsList, plat::NM_DBLCLK, [this] { OnFuncListNotify_NM_DBLCLK(); });
    return false;  // the focus is set
}

void CSQLDlg::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialog::OnSize(type, cx, cy);
    if (!m_recordSize) return;
    if (CUISettings* settings = UiSettings()) settings->SQLDlgSize = POINT{cx, cy};
}

void CSQLDlg::OnSampleSelect()
{
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(kTemplateCombo));
    auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(kStatement));
    if (!combo || !edit || combo->currentIndex() < 0) return;
    edit->setFocus();
    QTextCursor cursor = edit->textCursor();
    // Replacing the text through a cursor keeps the edit's undo history, which setPlainText would
    // clear; the user can get back the statement that the template overwrote.
    cursor.select(QTextCursor::Document);
    cursor.beginEditBlock();
    cursor.insertText(combo->currentText());
    cursor.endEditBlock();
    edit->setTextCursor(cursor);
}

void CSQLDlg::OnLayerSelect()
{
    auto* layers = qobject_cast<QListWidget*>(GetDlgItem(kLayersList));
    auto* columns = qobject_cast<QListWidget*>(GetDlgItem(kColumnsList));
    if (!layers || !columns) return;
    // Cleared before the checks, so that without a selected or existing layer the list stays empty
    // instead of showing the previous layer's columns.
    columns->clear();
    QListWidgetItem* chosen = layers->currentItem();
    if (!chosen || !chosen->isSelected()) return;
    const int position = chosen->data(Qt::UserRole).toInt();
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis || position < 0 || position >= int(m_layers.size())) return;
    auto* layer = dynamic_cast<CVectorGeoLayer*>(gis->GetLayerByUID(m_layers[size_t(position)]));
    if (!layer) return;
    auto add = [columns](const QString& name, int type) {
        QString typeName;
        try {
            typeName = CDataConverter::GetDataTypeName(type);
        } catch (const std::invalid_argument&) {
            // an unknown type code: listed without a type name
        }
        // The row remembers the length of its suffix, so the name can be cut out again even if it
        // contains brackets itself. " (Text)" stores 7, and an unknown type gives " ()" and stores
        // 3.
        const QString suffix = u" ("_s + typeName + u')';
        auto* item = new QListWidgetItem(name + suffix, columns);
        item->setData(Qt::UserRole, int(suffix.size()));
    };
    // The row identifier lies outside the range 0 to count - 1 of the loop below, so it is added
    // separately and comes first.
    add(layer->GetAttrColumnName(CVectorGeoLayer::kUidColumn), layer->GetAttrColumnType(CVectorGeoLayer::kUidColumn));
    const int count = layer->GetAttrColumnsCount();
    for (int c = 0; c < count; ++c) add(layer->GetAttrColumnName(c), layer->GetAttrColumnType(c));
}

void CSQLDlg::OnLayerDBLClick()
{
    auto* layers = qobject_cast<QListWidget*>(GetDlgItem(kLayersList));
    QListWidgetItem* item = layers ? layers->currentItem() : nullptr;
    if (!item) return;
    const int position = item->data(Qt::UserRole).toInt();
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis || position < 0 || position >= int(m_layers.size())) return;
    // The name comes from the layer, not from the row, so a layer renamed since the list was
    // filled is inserted under its present name. A uid that no longer finds a layer inserts
    // nothing.
    if (CGeoLayer* layer = gis->GetLayerByUID(m_layers[size_t(position)])) ReplaceString(layer->m_name);
}

void CSQLDlg::OnColumnDBLClick()
{
    auto* columns = qobject_cast<QListWidget*>(GetDlgItem(kColumnsList));
    QListWidgetItem* item = columns ? columns->currentItem() : nullptr;
    if (!item) return;
    const QString text = item->text();
    // "Name (Text)" has 11 characters and a stored suffix of 7, which leaves the 4 of "Name". The
    // clamp keeps the cut within the text.
    const int suffix = std::clamp(item->data(Qt::UserRole).toInt(), 0, int(text.size()));
    ReplaceString(text.left(text.size() - suffix));
}

void CSQLDlg::OnFuncListNotify_NM_DBLCLK()
{
    auto* functions = qobject_cast<QTreeWidget*>(GetDlgItem(kFunctionsList));
    QTreeWidgetItem* item = functions ? functions->currentItem() : nullptr;
    // Group rows are headers, not functions.
    if (!item || !item->parent()) return;
    ReplaceString(item->text(0) + u" ()"_s);
}

// Replaces the selection, or inserts at the cursor when there is none. Blanks and tabs at the end
// of the selection are left in place, so the new text does not run into the next word. A selection
// of nothing but blanks is kept whole, and the text goes in before it.
void CSQLDlg::ReplaceString(const QString& text)
{
    auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(kStatement));
    if (!edit) return;
    QTextCursor cursor = edit->textCursor();
    const int start = cursor.selectionStart();
    QString selected = cursor.selectedText();
    qsizetype kept = selected.size();
    while (kept > 0 && (selected[kept - 1] == u' ' || selected[kept - 1] == u'\t')) --kept;
    // With "<table> " selected at 14 the length is 8 and kept is 7, so 14 to 21 is replaced and
    // the blank stays.
    cursor.setPosition(start);
    cursor.setPosition(start + int(kept), QTextCursor::KeepAnchor);
    // One step of the edit's own undo.
    cursor.beginEditBlock();
    cursor.insertText(text);
    cursor.endEditBlock();
    edit->setFocus();
    // The inserted text is selected again, so another double click replaces it instead of adding
    // to it. "Roads" put in at 14 leaves 14 to 19 selected.
    cursor.setPosition(start);
    cursor.setPosition(start + int(text.size()), QTextCursor::KeepAnchor);
    edit->setTextCursor(cursor);
    edit->ensureCursorVisible();
}

void CSQLDlg::OnOK()
{
    const QString text = GetDlgItemText(kStatement);
    CGisMain* gis = CGisMain::GetGisMain();
    CUndoInstance* undo = CUndoInstance::sCreateUndoInstance(u"sql операция"_s, false);
    CGisError* error = nullptr;
    {
        // The engine works with the undo instance, so this scope ends its life before the instance
        // is handed over or deleted below.
        CSQLEngine engine;
        engine.SetParams(undo, IsDlgButtonChecked(kOpenResult) == plat::BST_CHECKED);
        // The engine has recorded its error for the errors panel.
        error = engine.Execute(text);
    }
    // Done whether or not Execute failed. The instance goes either to the undo list or to
    // sDeleteUndoInstance, and is not used here afterwards.
    if (gis && gis->GetUndo()) gis->GetUndo()->AddUndo(undo);
    else CUndoInstance::sDeleteUndoInstance(undo);
    // Stored on failure too, so a statement that did not run is offered again at the next opening.
    if (CUISettings* settings = UiSettings()) settings->LastSQLQuery = text;
    // On an error the dialog stays open with the statement still in the edit, ready to be
    // corrected.
    if (!error) EndDialog(plat::IDOK);
}
