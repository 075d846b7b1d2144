// Idle work, the pool of 16 MB blocks, the engine's message boxes, the entry points of tool
// windows owned by other subsystems, and the queued releases of the database module.
#include "core/GisMain.h"

#include "core/OracleBase.h"
#include "core/frames/GisFrame.h"
#include "core/settings/GisSettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/resource/GRString.h"
#include "foundation/task/AsyncTask.h"
#include "layers/VectorGeoLayer.h"
#include "platform/ui/MessageBox.h"

#include <dlfcn.h>
#include <sys/mman.h>

// ---- Idle work --------------------------------------------------------------------------------

BOOL CGisMain::OnIdle(long count)
{
    if (count != 0) return plat::FALSE;
    // A control may leave the list from its own OnIdle, so the loop uses a copy.
    for (CAbstractLayersControl* c : std::vector<CAbstractLayersControl*>(m_layerControls)) c->OnIdle();
    // An operation nobody ended is closed once the program is idle.
    if (m_busyIndicator && m_busyIndicator->IsBusy()) m_busyIndicator->SendMessage(WM_BUSY_INDICATOR, 5, 0);
    if (m_idleTaskManager) m_idleTaskManager->OnIdle();
    return plat::FALSE;
}

// ---- Memory blocks ----------------------------------------------------------------------------

void* CGisMain::MemoryAllocBlock()
{
    // The block released last is reused first. It still holds its old contents, while a fresh one
    // from mmap is zeroed, so callers must not count on zeros.
    if (!m_releasedBlocks.empty()) {
        void* block = m_releasedBlocks.back();
        m_releasedBlocks.pop_back();
        return block;
    }
    void* p = mmap(nullptr, kMemoryBlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    // MAP_FAILED is not null, so it is translated for callers that test for null.
    return p == MAP_FAILED ? nullptr : p;
}

// Keeps the block mapped for reuse. It must come from MemoryAllocBlock, because it is later
// unmapped with the fixed size, and be released once, or two callers would get the same memory.
void CGisMain::MemoryReleaseBlock(void* block)
{
    if (block) m_releasedBlocks.push_back(block);
}

// Returns the waiting blocks to the system; those still handed out are unaffected.
void CGisMain::MemoryFreeReleasedBlocks()
{
    while (!m_releasedBlocks.empty()) {
        munmap(m_releasedBlocks.back(), kMemoryBlockSize);
        m_releasedBlocks.pop_back();
    }
}

// ---- Message boxes ----------------------------------------------------------------------------

QString CGisMain::LoadResourceText(UINT stringId) const
{
    // CGRString reads lookpack when it is loaded, else the window layer's current module.
    return CGRString(stringId);
}

int CGisMain::ShowMessageText(UINT style, const QString& text)
{
    return plat::MessageBox(m_mainWindow, text, QString(), style);
}

// ---- Tool windows -----------------------------------------------------------------------------

void CGisMain::SetToolWindows(SEngineToolWindows tools)
{
    // Replaces an earlier set. Entries may be empty, and the methods below test an entry before
    // calling it.
    m_toolWindows = std::make_unique<SEngineToolWindows>(std::move(tools));
}

// Without a layer the user picks one; cancelling, an empty choice or a layer that is not a
// CVectorGeoLayer ends the call quietly.
void CGisMain::ShowPrevVersionsDialog(QWidget* owner, CVectorGeoLayer* layer)
{
    if (!layer) {
        SChooseLayerParams params;
        params.m_multipleChoice = false;
        params.m_showRaster = false;
        params.m_showQuery = false;
        CGeoLayersArray chosen;
        if (RunLayerChooser(owner, params, chosen) != plat::IDOK || chosen.isEmpty()) return;
        layer = dynamic_cast<CVectorGeoLayer*>(chosen.first());
        if (!layer) return;
    }
    if (m_toolWindows && m_toolWindows->prevVersions) m_toolWindows->prevVersions(owner, layer);
}

// The tool is created on first use and kept. If the factory yields null, the next call tries
// again. A task already running is left alone.
void CGisMain::RasterReferencing(QWidget* parent)
{
    if (!m_rasterReferencing) {
        if (!m_toolWindows || !m_toolWindows->createRasterReferencing) return;
        m_rasterReferencing.reset(m_toolWindows->createRasterReferencing(parent));
        if (!m_rasterReferencing) return;
    }
    if (!IsActiveRasterReferencing()) m_rasterReferencing->StartTask();
}

bool CGisMain::IsActiveRasterReferencing() const
{
    // A control layer UID of -1 marks a tool with no task running.
    return m_rasterReferencing && m_rasterReferencing->GetControlLayerUID() != -1;
}

void CGisMain::RasterTransformerStart()
{
    if (!m_rasterTransformer) {
        if (!m_toolWindows || !m_toolWindows->createRasterTransformer) return;
        m_rasterTransformer.reset(m_toolWindows->createRasterTransformer());
        if (!m_rasterTransformer) return;
    }
    m_rasterTransformer->RunMainDialog(m_mainWindow);
}

void CGisMain::WebLayerCreateDialog()
{
    if (m_toolWindows && m_toolWindows->webLayerParams) m_toolWindows->webLayerParams(m_mainWindow);
}

// ---- Database module --------------------------------------------------------------------------

void CGisMain::OracleProcessReleaseQueue()
{
    // The count is taken once, so a request arriving during the loop waits for the next call. With
    // 3 requests OracleRelease runs three times.
    for (int n = TakeOracleReleaseRequests(); n > 0; --n) OracleRelease();
}
