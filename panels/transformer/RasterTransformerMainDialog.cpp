/*
 * Runs the modal project window, whose list mirrors the transformer's rasters row by row. The
 * handlers take the selected rows as indexes into m_project.Rasters, change the project and bring
 * the list back in step, so the two must keep the same order. Adding and editing go through the
 * referencing window with the chosen map, and transforming hands each raster to the writer under a
 * busy operation.
 */
#include "panels/transformer/RasterTransformerMainDialog.h"

#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "foundation/busy/BusyScope.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceLists.h"
#include "core/settings/MapSettings.h"
#include "mapview/PlainMap.h"
#include "panels/transformer/RasterTransformWriter.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QComboBox>
#include <QFileInfo>
#include <QTreeWidget>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

// When set, this is called in place of the real referencing window, so add and edit can run
// without opening it.
CRasterTransformer::CMainDialog::RefWindowFn CRasterTransformer::CMainDialog::sm_refWindow;

namespace {

const QString kProjectFilter = u"Проект Velta.Transformer|*.veltaTransform||"_s;
const QString kProjectExt = u".veltaTransform"_s;

}  // namespace

CRasterTransformer::CMainDialog::CMainDialog(QWidget* parent, CRasterTransformer* transformer)
    : plat::CDialog(IDD, parent), m_transformer(transformer)
{
}

CRasterTransformer::CMainDialog::~CMainDialog()
{
    // Saves however the window was closed, since edits go straight into the project.
    if (m_transformer) m_transformer->SaveAutoProject();
}

QTreeWidget* CRasterTransformer::CMainDialog::List() const
{
    // Gives null when the control is absent or of another class, which is why callers test the
    // result.
    return qobject_cast<QTreeWidget*>(GetDlgItem(IDC_LIST));
}

QComboBox* CRasterTransformer::CMainDialog::MapCombo() const
{
    return qobject_cast<QComboBox*>(GetDlgItem(IDC_MAP));
}

bool CRasterTransformer::CMainDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    if (QTreeWidget* list = List()) {
        list->setSelectionMode(QAbstractItemView::ExtendedSelection);
        list->setAllColumnsShowFocus(true);
        InitListColumns(list, 11469);
    }
    if (QComboBox* combo = MapCombo()) {
        // Each entry carries a frame index as its data, with -1 for no map. Positions cannot serve
        // as indexes because frames are skipped below: if only frames 0 and 3 qualify, entries 1
        // and 2 carry 0 and 3.
        combo->addItem(u"<< Нет >>"_s, -1);
        CGisMain* gis = m_transformer ? m_transformer->m_gis : nullptr;
        for (int i = 0; gis && i < gis->GetFramesCount(); ++i) {
            auto* map = dynamic_cast<CPlainMap*>(gis->GetFrame(i));
            // A map without settings is still offered; only one whose settings have Layout set is
            // left out.
            if (!map || map->GetType() != 1 || (map->GetMapSettings() && map->GetMapSettings()->Layout)) continue;
            combo->addItem(map->GetName(), i);
        }
        // Preselects the first map found, or the "none" entry when there is no map.
        combo->setCurrentIndex(combo->count() > 1 ? 1 : 0);
    }
    OnControl(IDC_ADD, plat::BN_CLICKED, [this] { OnAdd(); });
    OnControl(IDC_EDIT, plat::BN_CLICKED, [this] { OnEdit(); });
    OnControl(IDC_LIST, plat::NM_DBLCLK, [this] { OnEdit(); });
    OnControl(IDC_DELETE, plat::BN_CLICKED, [this] { OnDelete(); });
    OnControl(IDC_TRANSFORM, plat::BN_CLICKED, [this] { OnTransform(); });
    OnControl(IDC_OPEN, plat::BN_CLICKED, [this] { OnOpen(); });
    OnControl(IDC_SAVE, plat::BN_CLICKED, [this] { OnSave(); });
    // Comes after the column setup because RebuildList writes one cell for each existing column.
    RebuildList();
    return true;
}

// The row must be a valid index into Rasters; it is not checked here.
QString CRasterTransformer::CMainDialog::CellText(int row, int column) const
{
    const SRaster& r = m_transformer->m_project.Rasters[size_t(row)];
    switch (column) {
    case 0: return r.Name;
    case 1: return r.SourceFilename;
    case 2: return plat::Format(u"%i", int(r.Points.size()));
    // A negative maxError means that there is no fit, so a dash is shown instead of a number.
    case 3: return r.maxError < 0 ? u"-"_s : plat::Format(u"%.8lf", r.maxError);
    default: return QString();
    }
}

void CRasterTransformer::CMainDialog::RebuildList()
{
    QTreeWidget* list = List();
    if (!list || !m_transformer) return;
    // Destroys the items and with them the selection, so item pointers taken earlier must not be
    // used afterwards.
    list->clear();
    const int rows = int(m_transformer->m_project.Rasters.size());
    for (int row = 0; row < rows; ++row) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto* item = new QTreeWidgetItem(list);
        for (int c = 0; c < list->columnCount(); ++c) item->setText(c, CellText(row, c));
    }
}

CPlainMap* CRasterTransformer::CMainDialog::ReferenceMap() const
{
    QComboBox* combo = MapCombo();
    CGisMain* gis = m_transformer ? m_transformer->m_gis : nullptr;
    if (!combo || !gis || combo->currentIndex() < 0) return nullptr;
    const int index = combo->currentData().toInt();
    // The index was stored when the window opened, so it is checked against the present number of
    // frames. The "none" entry also ends here, and null is a valid answer for the referencing
    // window.
    if (index < 0 || index >= gis->GetFramesCount()) return nullptr;
    return dynamic_cast<CPlainMap*>(gis->GetFrame(index));
}

int CRasterTransformer::CMainDialog::RunRefWindow(const SRaster* raster, SRaster& result)
{
    if (sm_refWindow) return sm_refWindow(GetDialog(), raster, ReferenceMap(), result);
    return RunRasterRefWindow(GetDialog(), raster, ReferenceMap(), result);
}

void CRasterTransformer::CMainDialog::OnAdd()
{
    SRaster result;
    // A null raster asks for a new one. Nothing is added unless the window ends with OK.
    if (RunRefWindow(nullptr, result) != plat::IDOK) return;
    m_transformer->m_project.Rasters.push_back(result);
    RebuildList();
}

void CRasterTransformer::CMainDialog::OnEdit()
{
    QTreeWidget* list = List();
    if (!list) return;
    const QList<QTreeWidgetItem*> selected = list->selectedItems();
    // Editing needs exactly one selected row; with none or several, nothing happens.
    if (selected.size() != 1) return;
    const int row = list->indexOfTopLevelItem(selected.front());
    if (row < 0 || row >= int(m_transformer->m_project.Rasters.size())) return;
    SRaster result;
    // The window fills a separate result, so cancelling leaves the stored raster untouched.
    if (RunRefWindow(&m_transformer->m_project.Rasters[size_t(row)], result) != plat::IDOK) return;
    m_transformer->m_project.Rasters[size_t(row)] = result;
    RebuildList();
    // Rebuilding dropped the selection. The row number still fits because editing replaces the
    // raster in place.
    list->topLevelItem(row)->setSelected(true);
}

void CRasterTransformer::CMainDialog::OnDelete()
{
    QTreeWidget* list = List();
    if (!list) return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems()) rows.push_back(list->indexOfTopLevelItem(item));
    std::sort(rows.begin(), rows.end());
    auto& rasters = m_transformer->m_project.Rasters;
    // Goes from the highest row down so that the remaining indexes stay right. With rows 1 and 3
    // selected, 3 goes first; removing 1 first would shift the old row 3 to 2, and the old row 4
    // would be deleted.
    for (auto it = rows.rbegin(); it != rows.rend(); ++it) {
        if (*it < 0 || *it >= int(rasters.size())) continue;
        rasters.erase(rasters.begin() + *it);
        // Taking the item out passes ownership to this code, so it is deleted here. Removing it
        // along with the raster keeps both sides in step without a rebuild.
        delete list->takeTopLevelItem(*it);
    }
}

void CRasterTransformer::CMainDialog::OnTransform()
{
    QTreeWidget* list = List();
    if (!list) return;
    std::vector<int> rows;
    for (QTreeWidgetItem* item : list->selectedItems()) rows.push_back(list->indexOfTopLevelItem(item));
    // The selection need not come in list order; sorting makes the rasters run from top to bottom.
    std::sort(rows.begin(), rows.end());
    const bool selection = !rows.empty();
    // Without a selection the whole project is transformed, and the question below is worded to
    // match.
    if (!selection)
        for (int i = 0; i < int(m_transformer->m_project.Rasters.size()); ++i) rows.push_back(i);
    if (rows.empty()) return;
    const QString question = selection ? u"Трансформировать выбранные растры?"_s : u"Трансформировать все растры?"_s;
    if (plat::MessageBox(GetDialog(), question, QString(), plat::MB_OKCANCEL | plat::MB_ICONQUESTION) != plat::IDOK)
        return;
    CGisMain* gis = m_transformer->m_gis;
    for (int row : rows) {
        const SRaster& raster = m_transformer->m_project.Rasters[size_t(row)];
        std::unique_ptr<SRaster> object(CreateRasterForTransform(raster));
        // A type with no transform object, such as 2, is skipped before a busy operation is begun.
        if (!object) continue;
        CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
        // A named local, because utf16() points into it; it lives until after EndOperation.
        const QString caption = u"Трансформация растра "_s + raster.Name;
        if (busy) busy->BeginOperation(reinterpret_cast<const char16_t*>(caption.utf16()), nullptr, true, 0, GetDialog());
        // The writer reports its own failure in the errors panel; the next raster goes on.
        CRasterTransformWriter::Write(gis, raster, CRasterTransformWriter::BusyStep(busy), nullptr);
        // Reached after success, failure and cancel alike, so each BeginOperation has its end
        // before the next raster starts.
        if (busy) busy->EndOperation();
    }
}

void CRasterTransformer::CMainDialog::OnOpen()
{
    plat::CFileDialog dlg(true, kProjectExt, m_transformer->m_project.Name,
                          plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST, kProjectFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    // A failed load leaves the project and its name as they were. After a successful one, the
    // file's own name replaces the name stored inside it.
    if (m_transformer->m_project.LoadFromFile(dlg.GetPathName()))
        m_transformer->m_project.Name = QFileInfo(dlg.GetPathName()).fileName();
    RebuildList();
}

void CRasterTransformer::CMainDialog::OnSave()
{
    plat::CFileDialog dlg(false, kProjectExt, m_transformer->m_project.Name,
                          plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT, kProjectFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    // Set before saving because the name is written into the file; it stays changed even if the
    // write fails.
    m_transformer->m_project.Name = QFileInfo(dlg.GetPathName()).fileName();
    if (!m_transformer->m_project.SaveToFile(dlg.GetPathName()))
        CGisError::Error(104, u"CRasterTransformer::CMainDialog::OnSave, cannot write %s", dlg.GetPathName());
}
