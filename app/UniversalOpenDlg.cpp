/*
 * Shows a file dialog extended by a presentation list and passes every chosen path to the main
 * frame in one run. The constructor restores folder, filter and presentation from the caller's
 * memory block, which may be null, and the handlers and DoModal write them back. The presentation
 * is numbered from 0 with the active map first; without a usable active map that entry is missing
 * from the list, and the index is shifted on the way in and out.
 */
#include "app/UniversalOpenDlg.h"

#include "app/AppResources.h"
#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "foundation/error/GisError.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/Idle.h"

#include <QComboBox>
#include <QFileDialog>
#include <QGridLayout>
#include <QLabel>
#include <new>

using namespace Qt::StringLiterals;

QStringList CUniversalOpenDlg::PresentationTexts() { return velta::String(112).split(u'|'); }

CUniversalOpenDlg::CUniversalOpenDlg(CMainFrame* owner, SOpenDialogMemory* memory) : m_owner(owner), m_memory(memory)
{
    CGisMain* gis = owner ? owner->GetGisMain() : nullptr;
    if (CGisFrame* active = gis ? gis->GetActiveFrame(CGisFrame::TYPE_MAP) : nullptr) {
        const auto* settings = dynamic_cast<const CMapSettings*>(active->GetBaseSettings());
        // A map whose settings mark it as a layout is not offered as a target.
        if (!settings || !settings->Layout) m_activeMap = active;
    }
    const QString filter = plat::CFileDialog::ToQtFilter(velta::String(113));
    m_filters = filter.split(u";;"_s);
    m_dialog = new QFileDialog(owner, QString(), memory ? memory->folder : QString(), filter);
    // Qt's own dialog is needed because the label and the list are added to its layout, which a
    // native dialog does not offer.
    m_dialog->setOption(QFileDialog::DontUseNativeDialog);
    m_dialog->setOption(QFileDialog::ReadOnly, false);
    m_dialog->setAcceptMode(QFileDialog::AcceptOpen);
    m_dialog->setFileMode(QFileDialog::ExistingFiles);
    const int index = memory ? memory->filterIndex : 1;
    // The filter index counts from 1; a value outside the list leaves the dialog's own choice.
    if (index >= 1 && index <= m_filters.size()) m_dialog->selectNameFilter(m_filters[index - 1]);

    m_combo = new QComboBox(m_dialog);
    m_combo->setObjectName(QString::number(IDC_PRESENTATION));
    m_combo->addItems(PresentationTexts());
    int presentation = memory ? memory->presentation : 0;
    if (!m_activeMap) {
        // With entry 0 gone, a remembered presentation 2 is found at index 1, and a remembered 0
        // falls to the first remaining entry.
        m_combo->removeItem(0);
        if (presentation == 0) presentation = 1;
        --presentation;
    }
    m_combo->setCurrentIndex(std::clamp(presentation, 0, m_combo->count() - 1));
    auto* label = new QLabel(velta::String(IDC_PRESENTATION), m_dialog);
    label->setObjectName(QString::number(IDC_PRESENTATION_GROUP));
    label->setBuddy(m_combo);
    if (auto* grid = qobject_cast<QGridLayout*>(m_dialog->layout())) {
        const int row = grid->rowCount();
        grid->addWidget(label, row, 0);
        grid->addWidget(m_combo, row, 1);
    }
    QObject::connect(m_dialog, &QFileDialog::filterSelected, m_dialog, [this](const QString& f) { onTypeChange(f); });
    QObject::connect(m_dialog, &QFileDialog::directoryEntered, m_dialog, [this](const QString& dir) {
        // Stored on entering a folder, so the place is remembered even if the dialog is cancelled.
        if (m_memory) m_memory->folder = dir;
    });
    // The filter was selected before the signal was connected, so the list's enabled state is set
    // here once by hand.
    onTypeChange(m_dialog->selectedNameFilter());
}

CUniversalOpenDlg::~CUniversalOpenDlg() { delete m_dialog; }

void CUniversalOpenDlg::onTypeChange(const QString& filter)
{
    // An unknown filter gives 0: the list stays enabled and the memory is not changed.
    const int index = int(m_filters.indexOf(filter)) + 1;
    m_combo->setEnabled(index != FILTER_PROJECTS);
    if (m_memory && index > 0) m_memory->filterIndex = index;
}

int CUniversalOpenDlg::DoModal()
{
    int result = 0;
    {
        // The scope covers only the dialog, so it has ended before any file is opened.
        plat::ModalLoopScope modal;
        result = m_dialog->exec();
    }
    if (result != QDialog::Accepted) return result;
    const int chosen = m_combo->currentIndex() + (m_activeMap ? 0 : 1);
    // Without an active map a remembered "active map" stays remembered.
    if (m_memory && (m_activeMap || m_memory->presentation != 0)) m_memory->presentation = chosen;
    if (m_memory) m_memory->folder = m_dialog->directory().absolutePath();
    const QStringList paths = m_dialog->selectedFiles();

    // One run serves all paths and is finished below even when a path stops the loop or an error
    // is caught. The owner must not be null here.
    CMainFrame::SOpenRun run;
    run.presentation = chosen;
    run.target = m_activeMap;
    try {
        for (const QString& path : paths)
            if (!m_owner->OpenForPresentation(path, run)) break;
    } catch (const std::bad_alloc&) {
        CGisError::OutOfMemory();
    } catch (CGisError*) {
        // Reported where it was raised; the remaining paths are skipped.
    }
    m_owner->FinishOpenRun(run);
    return 1;
}
