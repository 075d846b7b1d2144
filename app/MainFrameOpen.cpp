// The open commands and the opening of one chosen path with the open dialog's presentation.
#include "app/MainFrame.h"

#include "app/ChildFrame.h"
#include "app/UniversalOpenDlg.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "foundation/error/GisError.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QApplication>
#include <QMouseEvent>

using namespace Qt::StringLiterals;

// Opens files through the universal open dialog and places the resulting layers in maps or tables.
// The open commands differ in the memory they hand to the dialog, which is either the lasting
// m_openMemory or a fresh one with a preset filter. OpenForPresentation handles one path, and
// SOpenRun carries the target map and what was done from one path to the next. FinishOpenRun comes
// last, because it refreshes the map according to those flags.
int CMainFrame::runOpenDialog(SOpenDialogMemory& memory)
{
    CUniversalOpenDlg dialog(this, &memory);
    return dialog.DoModal();
}

void CMainFrame::OnFileOpen() { runOpenDialog(m_openMemory); }

// A fresh memory is used for each call, so nothing carries over from earlier dialogs, unlike
// OnFileOpen.
void CMainFrame::OnOpenLayer()
{
    SOpenDialogMemory memory;
    runOpenDialog(memory);
}

void CMainFrame::OnOpenRaster()
{
    SOpenDialogMemory memory;
    memory.filterIndex = 3;
    runOpenDialog(memory);
}

void CMainFrame::OnOpenProject()
{
    SOpenDialogMemory memory;
    memory.filterIndex = 4;
    runOpenDialog(memory);
}

// Returns false only when a needed map could not be created. A path that fails to open, or has
// nothing to show, still returns true.
bool CMainFrame::OpenForPresentation(const QString& path, SOpenRun& run)
{
    const QString ext = workspace::ExtensionOf(path);
    const auto is = [&ext](const char16_t* e) { return ext.compare(QStringView(e), Qt::CaseInsensitive) == 0; };

    CGeoLayer* layer = nullptr;
    CVectorGeoLayer* vector = nullptr;
    if (is(u".geoind") || is(u".metadata")) {
        if (!m_pGisMain) return true;
        CVectorLayerStorageFile storage(workspace::WithoutExtension(path));
        // A non-null result is an error, so the pointer is cleared and the path ends at the null
        // check below.
        if (m_pGisMain->OpenVectorLayer(storage, &vector) != nullptr) vector = nullptr;
        layer = vector;
    } else if (is(u".geoProject")) {
        OpenWorkspace(path, false);
        return true;
    } else if (is(u".geoFrame")) {
        OpenFrameFile(path);
        return true;
    } else if (Hooks().openRasterLayer) {
        if (Hooks().openRasterLayer(m_pGisMain, path, &layer) != nullptr) layer = nullptr;
    } else {
        CGisError::Error(1004, u"CGisMain::CreateRasterBaseForFileExtension, %ls", path);
    }
    if (!layer) return true;
    const int p = run.presentation;
    if (p == 2 && vector) {
        CreateAttributeTableWindow(vector);
        return true;
    }
    const bool raster = layer->GetType() == CGeoLayer::TYPE_RASTER;
    const bool toMap = raster || (vector && vector->m_layerStorage && vector->m_layerStorage->HasMap());
    if (!toMap) return true;
    bool makeMap = false;
    // Presentation 1 makes a map for the first layer and reuses it for later ones. Presentation 0
    // makes one only if there is no target. Other values never make a map.
    if (run.newMapMade || p != 1) {
        if (!run.target) {
            if (p != 0) return true;
            makeMap = true;
        }
    } else {
        makeMap = true;
    }
    if (makeMap) {
        auto* map = reinterpret_cast<CGisFrame*>(m_pGisMain ? m_pGisMain->PerformUIMainFrameCommand(1, 1) : 0);
        if (!map) {
            CGisError::Error(2, u"CUniversalOpen::DoModal, ошибка создания карты");
            return false;
        }
        run.target = map;
        run.newMapMade = true;
    }
    if ((p == 0 || p == 1) && run.target && Hooks().addLayerToMap && Hooks().addLayerToMap(run.target, layer))
        run.layersAdded = true;
    return true;
}

void CMainFrame::FinishOpenRun(SOpenRun& run)
{
    if (!run.target) return;
    // A new map is shown in full; an existing one is only redrawn, and only if a layer was added.
    if (run.newMapMade) {
        // A middle-button double click shows all of the map's layers.
        if (QWidget* w = run.target->GetSafeHwnd()) {
            QMouseEvent click(QEvent::MouseButtonDblClick, QPointF(0, 0), w->mapToGlobal(QPointF(0, 0)), Qt::MiddleButton,
                              Qt::MiddleButton, Qt::NoModifier);
            QApplication::sendEvent(w, &click);
        }
    } else if (run.layersAdded) {
        run.target->FullRedraw();
    }
    if (Hooks().mapLayersContentChanged) Hooks().mapLayersContentChanged(run.target);
}
