/*
 * Lets the user choose where a combine or erase result goes, which coordinate system it is worked
 * out in and two options, then runs the command. The choices start from the stored UI settings.
 * OnInitDialog turns them into button states and disables those the input cannot serve. OnOK reads
 * the buttons back into m_choices, closes the dialog, runs the command through CombineObjects or
 * EraseObjects and stores the choices again. A smaller dialog at the end picks the mode for
 * breaking objects into parts.
 */
#include "geoops/ObjOperationsCombineDialog.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/store/VectorStoreHooks.h"

#include <QWidget>
#include <algorithm>
#include <new>

namespace {

enum : int {
    kDestTarget = 11100,
    kDestSource = 11102,
    kCsTarget = 11103,
    kCsSource = 11101,
    kCsMap = 11104,
    kKeep = 11441,
    kMerge = 11560,
    kMergeNote = 11496,
};

}  // namespace

CObjOperationsCombineDialog::CObjOperationsCombineDialog(CPlainMap* map, const SObjOperationsInput& input, int code,
                                                         QWidget* parent)
    : plat::CDialog(kTemplate, parent), m_map(map), m_input(input), m_code(code)
{
    if (CUISettings* ui = input.m_gis ? input.m_gis->GetUISettings() : nullptr) {
        m_choices.m_targetLayer = ui->CombineTargetLayer;
        m_choices.m_projection = ui->CombineProjection;
        m_choices.m_keepSourceObjects = ui->CombineKeepSourceObjects;
        m_choices.m_mergeObjects = ui->CombineMergeObjects;
    }
}

bool CObjOperationsCombineDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // The template's caption holds the titles separated by '|': part 0 for combine, part 1 for
    // erase overlay, part 2 for any other code. If the part is missing, the caption stays as it
    // is.
    const QStringList titles = GetWindowText().split(u'|');
    const int title = m_code == CObjectsOperations::eCombine ? 0 : m_code == CObjectsOperations::eEraseOverlay ? 1 : 2;
    if (title < titles.size()) SetWindowText(titles[title]);
    auto item = [this](int id) { return GetDlgItem(id); };
    auto enable = [&](int id, bool on) {
        if (QWidget* w = item(id)) w->setEnabled(on);
    };
    auto enabled = [&](int id) { return item(id) && item(id)->isEnabled(); };
    if (m_code != CObjectsOperations::eCombine)
        for (int id : {kMerge, kMergeNote})
            if (QWidget* w = item(id)) w->hide();

    // A stored value other than 1 or 2 checks neither destination button; the fallback further
    // down then picks one.
    CheckDlgButton(kDestTarget, m_choices.m_targetLayer == 1);
    CheckDlgButton(kDestSource, m_choices.m_targetLayer == 2);
    CheckDlgButton(kKeep, m_choices.m_keepSourceObjects);
    CheckDlgButton(kMerge, m_choices.m_mergeObjects);
    CheckDlgButton(kCsTarget, m_choices.m_projection == 1);
    CheckDlgButton(kCsSource, m_choices.m_projection == 2);
    CheckDlgButton(kCsMap, m_choices.m_projection == 3);

    if (!m_input.m_target)
        for (int id : {kCsTarget, kDestTarget}) {
            CheckDlgButton(id, 0);
            enable(id, false);
        }
    // When combining, the source can be the destination only if there is exactly one source and it
    // is also in m_destinations. With two sources both source buttons are cleared and disabled.
    if (m_code == CObjectsOperations::eCombine) {
        const auto& d = m_input.m_destinations;
        const bool one = m_input.m_sources.size() == 1 &&
                         std::find(d.begin(), d.end(), m_input.m_sources[0]) != d.end();
        if (!one)
            for (int id : {kDestSource, kCsSource}) {
                CheckDlgButton(id, 0);
                enable(id, false);
            }
    }
    // Must follow the disabling above, which may have cleared the stored choice: with 1 stored but
    // no target layer, the source button is checked instead.
    if (!IsDlgButtonChecked(kDestTarget) && !IsDlgButtonChecked(kDestSource))
        CheckDlgButton(enabled(kDestTarget) ? kDestTarget : kDestSource, 1);
    if (!IsDlgButtonChecked(kCsTarget) && !IsDlgButtonChecked(kCsSource) && !IsDlgButtonChecked(kCsMap))
        CheckDlgButton(enabled(kCsTarget) ? kCsTarget : enabled(kCsSource) ? kCsSource : kCsMap, 1);
    // The fallback may have checked a disabled button, so OK is blocked when neither destination
    // can be used, as when combining two sources without a target.
    if (!enabled(kDestTarget) && !enabled(kDestSource)) enable(plat::IDOK, false);
    return true;
}

void CObjOperationsCombineDialog::OnOK()
{
    CVectorGeoLayer* first = m_input.m_sources.empty() ? nullptr : m_input.m_sources[0];
    CVectorGeoLayer* destination = nullptr;
    if (IsDlgButtonChecked(kDestTarget)) {
        m_choices.m_targetLayer = 1;
        destination = m_input.m_target;
    } else if (IsDlgButtonChecked(kDestSource)) {
        m_choices.m_targetLayer = 2;
        destination = first;
    } else {
        return;
    }
    // Returning before EndDialog leaves the dialog open and the stored settings untouched.
    if (!destination) return;
    const CGeoProjection* working = nullptr;
    if (IsDlgButtonChecked(kCsMap)) {
        m_choices.m_projection = 3;
        working = m_input.m_mapSystem;
    } else if (IsDlgButtonChecked(kCsSource)) {
        m_choices.m_projection = 2;
        working = first ? &first->m_projection : nullptr;
    } else if (IsDlgButtonChecked(kCsTarget)) {
        m_choices.m_projection = 1;
        working = m_input.m_target ? &m_input.m_target->m_projection : nullptr;
    } else {
        return;
    }
    m_choices.m_keepSourceObjects = IsDlgButtonChecked(kKeep) != 0;
    // The merge button is hidden for the erase codes but still carries the stored choice, so the
    // code is tested here as well.
    m_choices.m_mergeObjects = m_code == CObjectsOperations::eCombine && IsDlgButtonChecked(kMerge) != 0;
    EndDialog(plat::IDOK);

    CGisMain* gis = m_input.m_gis;
    CBusyIndicator* busy = gis ? gis->GetBusyIndicator() : nullptr;
    try {
        if (busy) busy->BeginOperation(m_code == CObjectsOperations::eCombine ? 40085u : 10168u);
        // Erasing takes its destination and system from m_choices, so the two locals serve
        // combining alone. A failed allocation becomes m_error, which lets the busy state end and
        // the map redraw below.
        m_error = m_code == CObjectsOperations::eCombine ? CombineObjects(destination, working) : EraseObjects();
    } catch (const std::bad_alloc&) {
        m_error = CGisError::OutOfMemory();
    }
    if (busy) busy->EndOperation();
    if (CVectorLoaderBase* loader = gis ? gis->GetVectorLoader() : nullptr) loader->EndPendingReadMode();
    if (m_map) {
        m_map->FullRedraw();
        if (QWidget* w = m_map->GetSafeHwnd()) w->setFocus();
    }
    if (CUISettings* ui = gis ? gis->GetUISettings() : nullptr) {
        ui->CombineTargetLayer = m_choices.m_targetLayer;
        ui->CombineProjection = m_choices.m_projection;
        ui->CombineKeepSourceObjects = m_choices.m_keepSourceObjects;
        ui->CombineMergeObjects = m_choices.m_mergeObjects;
    }
}

CGisError* CObjOperationsCombineDialog::CombineObjects(CVectorGeoLayer* destination, const CGeoProjection* working)
{
    bool incomplete = false;
    CGisError* e = CObjectsOperations::CombineObjects(m_input, m_choices, destination, working, &incomplete);
    if (incomplete) CObjectsOperations::ShowIncompleteResult(m_input.m_gis);
    return e;
}

CGisError* CObjOperationsCombineDialog::EraseObjects()
{
    bool incomplete = false;
    CGisError* e = CObjectsOperations::EraseObjects(m_input, m_choices, m_code, &incomplete);
    if (incomplete) CObjectsOperations::ShowIncompleteResult(m_input.m_gis);
    return e;
}

bool CDisaggregateDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    CheckRadioButton(11138, 11564, 11138);
    m_checked = 11138;
    return true;
}

void CDisaggregateDialog::OnOK()
{
    // Copied into m_checked so that CheckedId and Mode answer without asking the buttons.
    for (int id : {11138, 11139, 11564})
        if (IsDlgButtonChecked(id)) m_checked = id;
    plat::CDialog::OnOK();
}
