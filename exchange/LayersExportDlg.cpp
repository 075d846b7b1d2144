/*
 * Fills in an export request through a dialog whose option page follows the chosen format number.
 * OnInitDialog moves the pages into a stacked widget, runs the slow-changing checks once and sets
 * the controls from the request; after that the click handlers keep request and controls in step.
 * Most handlers write straight into the request that m_params points to, so it changes while the
 * dialog is still open, not only at OK. The plain fields travel through DoDataExchange, while
 * check boxes and the CAD version are read in OnOK. Whether the target is a file or a folder hangs
 * on m_oneFile, which OnSingleFile refreshes.
 */
#include "exchange/LayersExportDlg.h"

#include "core/GisMain.h"
#include "exchange/DialogPages.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "platform/file/File.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QComboBox>
#include <QPalette>
#include <QStackedWidget>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// The limit itself still passes: a record of 3999 bytes gives no warning, one of 4000 does.
constexpr int kWideRecordBytes = 3999;
// Used with both signs on both axes, so the standard area is a square of 20,000,000 units a side,
// centred on the origin.
constexpr double kStandardBound = 10000000.0;

CGisMain* Engine() { return CGisMain::GetGisMain(); }

// The vector or query layer of a UID.
CVectorGeoLayer* DataLayer(int64_t uid)
{
    // An absent engine and an unknown UID both end as null here, so callers need only the one null
    // test before they skip the layer.
    CGeoLayer* layer = Engine() ? Engine()->GetLayerByUID(uid) : nullptr;
    if (!layer || (layer->GetType() != CGeoLayer::TYPE_VECTOR && layer->GetType() != CGeoLayer::TYPE_QUERY))
        return nullptr;
    return dynamic_cast<CVectorGeoLayer*>(layer);
}

void RedText(QWidget* w)
{
    if (!w) return;
    // The palette is copied, changed in one role and set back, so the widget's other colours stay
    // as they were.
    QPalette palette = w->palette();
    palette.setColor(QPalette::WindowText, QColor(0xFF, 0, 0));
    w->setPalette(palette);
}

}  // namespace

CLayersExportDlg::CLayersExportDlg(QWidget* parent, SExportParams* params) : plat::CDialog(IDD, parent), m_params(params)
{
    OnControl(IDC_FORMAT, plat::CBN_SELCHANGE, [this] { OnFormatChange(); });
    OnControl(IDC_SELECTED_ONLY, plat::BN_CLICKED, [this] { OnSelectedOnly(); });
    OnControl(IDC_SINGLE_FILE, plat::BN_CLICKED, [this] { OnSingleFile(); });
    OnControl(IDC_BROWSE, plat::BN_CLICKED, [this] { OnBrowse(); });
    OnControl(IDC_LAYER_BOUNDS, plat::BN_CLICKED, [this] { OnBoundsMethod(); });
    OnControl(IDC_DEFINED_BOUNDS, plat::BN_CLICKED, [this] { OnBoundsMethod(); });
    OnControl(IDC_STANDARD_BOUNDS, plat::BN_CLICKED, [this] { OnStandardBounds(); });
    OnControl(IDC_BOUNDS_FROM_LAYERS, plat::BN_CLICKED, [this] { OnBoundsFromLayers(); });
}

int CLayersExportDlg::PageOfFormat(int format)
{
    // The numbers are those stored as item data in the format list, which start at 1. Formats that
    // share a page share its controls too, and 0 means that no page belongs to the number.
    switch (format) {
    case 1:
    case 2: return PAGE_MIF;
    case 3: return PAGE_SHP;
    case 4:
    case 5: return PAGE_CAD;
    case 6: return PAGE_POLYGON;
    default: return 0;
    }
}

QStackedWidget* CLayersExportDlg::GetPages() const { return qobject_cast<QStackedWidget*>(GetDlgItem(IDC_PAGE_AREA)); }

QWidget* CLayersExportDlg::GetPage(int frame) const
{
    // A lookup with find, because operator[] would add a null page for an unknown frame.
    auto it = m_pageWidgets.find(frame);
    return it == m_pageWidgets.end() ? nullptr : it->second;
}

QString CLayersExportDlg::ExtensionOf(int format) const
{
    QString extension;
    CGisDataExchange::GetFileFiltrsByFormat(format, &extension, nullptr);
    return extension;
}

QString CLayersExportDlg::MessageText(int outcome) const
{
    // The empty string is the sign for "a polygon was found": OnSelectedOnly enables OK by testing
    // for it. Every other outcome must therefore give some text, which is why the fallback is a
    // blank and not an empty string.
    if (outcome == CGisDataExchange::POLYGON_FOUND) return QString();
    QStringList messages;
    BreakString(messages, IDS_POLYGON_MESSAGES);
    // A failed read gives the blank message.
    return outcome >= 0 && outcome < messages.size() ? messages[outcome] : u" "_s;
}

bool CLayersExportDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    auto* formats = qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT));
    QStringList names;
    BreakString(names, IDS_FORMATS);
    // The item data is the position plus one, so the first name is format 1. OnFormatChange reads
    // this number back, and PageOfFormat relies on it, so the order of the names in the resource
    // matters.
    for (int i = 0; formats && i < names.size(); ++i) formats->addItem(names[i], i + 1);

    // The label holds two texts parted by "|": first the one for a single file, then the one for
    // several. With no second part the first serves for both.
    const QStringList labels = GetDlgItemText(IDC_TARGET_LABEL).split(u'|');
    m_oneFileText = labels.value(0);
    m_severalFilesText = labels.value(1, m_oneFileText);

    // The pages in the place of their area.
    auto* stack = qobject_cast<QStackedWidget*>(ReplaceDlgItem(IDC_PAGE_AREA, new QStackedWidget));
    // The pages must be in m_pageWidgets before the CAD step below, which fetches its page through
    // GetPage and uses it without a null test.
    for (int frame : {PAGE_MIF, PAGE_SHP, PAGE_CAD, PAGE_POLYGON}) {
        QWidget* page = exchange_pages::TakePage(this, frame);
        m_pageWidgets[frame] = page;
        stack->addWidget(page);
    }
    m_cadPresent = CGisDataExchange::TeighaExists();
    if (m_cadPresent) {
        if (QWidget* note = GetDlgItem(IDC_CAD_MISSING)) note->hide();
    } else {
        // Without the CAD library the page keeps only its note. Only direct children are visited;
        // hiding one hides what lies inside it as well.
        for (QWidget* w : GetPage(PAGE_CAD)->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != GetDlgItem(IDC_CAD_MISSING)) w->hide();
    }
    exchange_pages::FitHeightBelow(this, plat::IDOK);
    RedText(GetDlgItem(IDC_WIDE_COLUMNS));
    RedText(GetDlgItem(IDC_POLYGON_MESSAGE));

    // The default target: the first layer's folder, and its file when one file is made.
    if (m_params->m_target.isEmpty() && !m_params->m_layers.empty()) {
        CGeoLayer* first = Engine() ? Engine()->GetLayerByUID(m_params->m_layers.front()) : nullptr;
        const QString storage = first ? first->GetStoragePath() : QString();
        const qsizetype slash = storage.lastIndexOf(u'/');
        if (slash >= 0) {
            // For a storage path "/data/roads" the target becomes "/data/", and for a single file
            // "/data/roads" plus the format's extension. A path without a slash leaves the target
            // empty.
            m_params->m_target = storage.left(slash + 1);
            if (m_params->IsSingleFile()) m_params->m_target += storage.mid(slash + 1) + ExtensionOf(m_params->m_format);
        }
    }
    CheckDlgButton(IDC_SELECTED_ONLY, m_params->m_selectedOnly ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    // Both checks, whole layers and selection only, run once here. OnSelectedOnly then merely
    // switches between the stored messages.
    m_layerMessage = MessageText(
        CGisDataExchange::FindSinglePolygon(Engine(), m_params->m_layers, false, &m_layerPolygon));
    m_selectionMessage = MessageText(
        CGisDataExchange::FindSinglePolygon(Engine(), m_params->m_layers, true, &m_selectionPolygon));

    if (auto* versions = qobject_cast<QComboBox*>(GetDlgItem(IDC_CAD_VERSION))) {
        QStringList items;
        BreakString(items, IDS_CAD_VERSIONS);
        for (const QString& v : items) {
            versions->addItem(v);
            // Items are compared as numbers, so blanks around a version do not matter. When none
            // matches, the list's current item is left alone.
            if (v.trimmed().toInt() == m_params->m_cadVersion) versions->setCurrentIndex(versions->count() - 1);
        }
    }
    CheckDlgButton(IDC_SINGLE_FILE, m_params->m_singleFile ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    CheckDlgButton(IDC_OBJECT_AS_BLOCK, m_params->m_objectAsBlock ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    CheckDlgButton(IDC_INSERT_ATTRIBUTES, m_params->m_insertAttributes ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    CheckDlgButton(IDC_3D_POLYLINES, m_params->m_3dPolylines ? plat::BST_CHECKED : plat::BST_UNCHECKED);

    // Layers whose MIF records would be too wide.
    QStringList wide;
    for (int64_t uid : m_params->m_layers) {
        CVectorGeoLayer* layer = DataLayer(uid);
        if (!layer) continue;
        std::vector<CGisDataExchange::SExportLayerToMif_Column> columns;
        int bytes = 0;
        // A layer is listed only when the call returns false and the size it reports is over the
        // limit; either sign alone is not enough.
        if (!CGisDataExchange::ExportLayerToMif_CreateColumnArray(layer, columns, m_params->m_recalcTextWidths, &bytes) &&
            bytes > kWideRecordBytes)
            wide << layer->m_name;
    }
    CheckRadioButton(IDC_MAPINFOCONV, IDC_TAB2TAB, m_params->m_tabEngine == 0 ? IDC_MAPINFOCONV : IDC_TAB2TAB);
    if (!wide.isEmpty()) {
        // At most two names are shown: "A", then "A, B", and "A, B, ..." from three layers on.
        QString list = wide[0];
        if (wide.size() >= 2) list += plat::Format(u", %s", wide[1]);
        if (wide.size() > 2) list += u", ..."_s;
        // The label's own text serves as the format pattern, so it needs a place for the list of
        // names.
        SetDlgItemText(IDC_WIDE_COLUMNS, plat::Format(QStringView(GetDlgItemText(IDC_WIDE_COLUMNS)), list));
    } else if (QWidget* w = GetDlgItem(IDC_WIDE_COLUMNS)) {
        w->hide();
    }
    // The radio button has to be set first, since ApplyBoundsMethod takes the method from the
    // button and writes it back to the request.
    CheckRadioButton(IDC_LAYER_BOUNDS, IDC_DEFINED_BOUNDS, m_params->m_useDefinedBounds ? IDC_DEFINED_BOUNDS : IDC_LAYER_BOUNDS);
    ApplyBoundsMethod();

    if (formats) formats->setCurrentIndex(formats->findData(m_params->m_format));
    ShowPage(m_params->m_format);
    // EnableOK comes before OnSelectedOnly: the latter has the last word on the OK button for
    // format 6 and leaves it alone for the others.
    EnableOK();
    OnSingleFile();
    // The flag bit is masked off because m_policy is the index of a radio button, and an index
    // with the extra bit would match none.
    m_policy = m_params->m_overwritePolicy & ~CGisDataExchange::POLICY_LAYER_OPEN;
    OnSelectedOnly();
    // This comes last, when target, policy and bounds all have their starting values.
    UpdateData(false);
    return true;
}

void CLayersExportDlg::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Text(pDX, IDC_TARGET, m_params->m_target);
    plat::DDX_Radio(pDX, IDC_POLICY, m_policy);
    DDX_CheckBool(pDX, IDC_Z_AND_TAG, m_params->m_zAndTag);
    // While layer bounds are used the four edits are empty, and reading them would replace the
    // stored bounds with whatever blank text gives.
    if (m_params->m_useDefinedBounds) {
        DDX_Double(pDX, IDC_MIN_X, m_params->m_bounds[0]);
        DDX_Double(pDX, IDC_MIN_Y, m_params->m_bounds[1]);
        DDX_Double(pDX, IDC_MAX_X, m_params->m_bounds[2]);
        DDX_Double(pDX, IDC_MAX_Y, m_params->m_bounds[3]);
    }
    // A negative index means that no button is chosen; the request then keeps its earlier policy.
    if (pDX->m_bSaveAndValidate && m_policy >= 0) m_params->m_overwritePolicy = m_policy;
}

void CLayersExportDlg::ShowPage(int format)
{
    const int frame = PageOfFormat(format);
    // A number without a page leaves the page now shown in place.
    if (!frame) return;
    if (QStackedWidget* stack = GetPages()) stack->setCurrentWidget(GetPage(frame));
    if (QWidget* tabOnly = GetDlgItem(IDC_TAB_ONLY)) tabOnly->setVisible(format != 1);
}

void CLayersExportDlg::EnableOK()
{
    // Only formats 4 and 5 depend on the CAD library; the rest always enable the button here.
    if (QWidget* ok = GetDlgItem(plat::IDOK))
        ok->setEnabled(m_params->m_format != 4 && m_params->m_format != 5 ? true : m_cadPresent);
}

void CLayersExportDlg::UpdateTargetLabel() { SetDlgItemText(IDC_TARGET_LABEL, m_oneFile ? m_oneFileText : m_severalFilesText); }

void CLayersExportDlg::OnSingleFile()
{
    // The check box is stored first because IsSingleFile answers from the request, not from the
    // control.
    m_params->m_singleFile = IsDlgButtonChecked(IDC_SINGLE_FILE) == plat::BST_CHECKED;
    m_oneFile = m_params->IsSingleFile();
    UpdateTargetLabel();
}

void CLayersExportDlg::OnSelectedOnly()
{
    const bool selection = IsDlgButtonChecked(IDC_SELECTED_ONLY) == plat::BST_CHECKED;
    const QString& shown = selection ? m_selectionMessage : m_layerMessage;
    SetDlgItemText(IDC_POLYGON_MESSAGE, shown);
    // For format 6 there is something to export only when the shown message is empty, so the state
    // of OK follows the selection box.
    if (m_params->m_format == 6)
        if (QWidget* ok = GetDlgItem(plat::IDOK)) ok->setEnabled(shown.isEmpty());
}

void CLayersExportDlg::OnFormatChange()
{
    auto* formats = qobject_cast<QComboBox*>(GetDlgItem(IDC_FORMAT));
    if (!formats) return;
    // The old extension must be taken before m_format changes, as the swap below needs both.
    const QString oldExtension = ExtensionOf(m_params->m_format);
    m_params->m_format = formats->currentData().toInt();
    ShowPage(m_params->m_format);
    EnableOK();
    OnSingleFile();
    OnSelectedOnly();
    // Fetches the target as typed, so that the extension is swapped in the current text and the
    // final UpdateData does not overwrite it with an older one.
    if (!UpdateData(true)) return;
    // Going from ".mif" to ".shp", "/data/roads.MIF" becomes "/data/roads.shp". A target with
    // another ending, such as a folder, is kept.
    if (!oldExtension.isEmpty() && m_params->m_target.endsWith(oldExtension, Qt::CaseInsensitive)) {
        m_params->m_target.chop(oldExtension.size());
        m_params->m_target += ExtensionOf(m_params->m_format);
    }
    UpdateData(false);
}

void CLayersExportDlg::OnBrowse()
{
    if (!UpdateData(true)) return;
    if (m_oneFile) {
        QString extension, filter;
        CGisDataExchange::GetFileFiltrsByFormat(m_params->m_format, &extension, &filter);
        // The file dialog takes the extension without its first character, the dot.
        plat::CFileDialog dialog(false, extension.mid(1), m_params->m_target,
                                 plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT, filter, GetDialog());
        if (dialog.DoModal() != plat::IDOK) return;
        m_params->m_target = dialog.GetPathName();
        // The file dialog has already asked about replacing an existing file, so the policy moves
        // to overwrite and the user is not asked again.
        if (plat::FileExists(m_params->m_target)) m_policy = CGisDataExchange::POLICY_OVERWRITE;
    } else {
        plat::CFolderDialog dialog(m_params->m_target, u"Выберите папку"_s, GetDialog());
        if (dialog.DoModal() != plat::IDOK) return;
        m_params->m_target = dialog.GetPathName();
    }
    UpdateData(false);
}

void CLayersExportDlg::ApplyBoundsMethod()
{
    // The button is the source of the method here, so callers that switch the method in code must
    // check the button before this call.
    m_params->m_useDefinedBounds = IsDlgButtonChecked(IDC_DEFINED_BOUNDS) == plat::BST_CHECKED;
    const int edits[] = {IDC_MIN_X, IDC_MIN_Y, IDC_MAX_X, IDC_MAX_Y};
    for (int i = 0; i < 4; ++i) {
        // Twelve significant digits: 10000000 appears in full and not in exponent form.
        SetDlgItemText(edits[i], m_params->m_useDefinedBounds ? plat::Format(u"%.12lg", m_params->m_bounds[i]) : QString());
        if (QWidget* w = GetDlgItem(edits[i])) w->setEnabled(m_params->m_useDefinedBounds);
    }
}

void CLayersExportDlg::OnBoundsMethod()
{
    // Edits made while defined bounds were on are kept before the method changes.
    if (m_params->m_useDefinedBounds && IsDlgButtonChecked(IDC_DEFINED_BOUNDS) != plat::BST_CHECKED) {
        const int edits[] = {IDC_MIN_X, IDC_MIN_Y, IDC_MAX_X, IDC_MAX_Y};
        for (int i = 0; i < 4; ++i) {
            double v = 0;
            // Text that is no number leaves that one bound at its former value.
            if (plat::ScanDouble(GetDlgItemText(edits[i]), v)) m_params->m_bounds[i] = v;
        }
    }
    ApplyBoundsMethod();
}

void CLayersExportDlg::OnStandardBounds()
{
    m_params->m_bounds[0] = m_params->m_bounds[1] = -kStandardBound;
    m_params->m_bounds[2] = m_params->m_bounds[3] = kStandardBound;
    // Goes to ApplyBoundsMethod directly and not through OnBoundsMethod, so old text in the edits
    // cannot replace the bounds just set.
    CheckRadioButton(IDC_LAYER_BOUNDS, IDC_DEFINED_BOUNDS, IDC_DEFINED_BOUNDS);
    ApplyBoundsMethod();
}

void CLayersExportDlg::OnBoundsFromLayers()
{
    bool any = false;
    double b[4] = {0, 0, 0, 0};
    for (int64_t uid : m_params->m_layers) {
        CVectorGeoLayer* layer = DataLayer(uid);
        // Geographic layers are left out: their coordinates are angles and cannot be joined with
        // plane ones in one rectangle.
        if (!layer || layer->m_projection.m_type == CGeoProjection::eGeographic) continue;
        CVectorPoint min, max;
        // A true result means that there are no bounds to use, and the layer is passed over.
        if (layer->CalcBounds(min, max)) continue;
        // The first usable layer sets the rectangle instead of widening it, or the zeros in b
        // would pull the origin in. Layers with x from 100 to 200 and from 150 to 400 give 100 to
        // 400.
        if (!any) {
            b[0] = min.x, b[1] = min.y, b[2] = max.x, b[3] = max.y;
        } else {
            b[0] = std::min(b[0], min.x), b[1] = std::min(b[1], min.y);
            b[2] = std::max(b[2], max.x), b[3] = std::max(b[3], max.y);
        }
        any = true;
    }
    // With no usable layer, both the bounds and the method stay as they are.
    if (!any) return;
    std::copy(std::begin(b), std::end(b), m_params->m_bounds);
    CheckRadioButton(IDC_LAYER_BOUNDS, IDC_DEFINED_BOUNDS, IDC_DEFINED_BOUNDS);
    ApplyBoundsMethod();
}

void CLayersExportDlg::OnOK()
{
    if (!UpdateData(true)) return;
    m_params->m_selectedOnly = IsDlgButtonChecked(IDC_SELECTED_ONLY) == plat::BST_CHECKED;
    m_params->m_singleFile = IsDlgButtonChecked(IDC_SINGLE_FILE) == plat::BST_CHECKED;
    m_params->m_objectAsBlock = IsDlgButtonChecked(IDC_OBJECT_AS_BLOCK) == plat::BST_CHECKED;
    m_params->m_insertAttributes = IsDlgButtonChecked(IDC_INSERT_ATTRIBUTES) == plat::BST_CHECKED;
    m_params->m_3dPolylines = IsDlgButtonChecked(IDC_3D_POLYLINES) == plat::BST_CHECKED;
    const int version = GetDlgItemText(IDC_CAD_VERSION).trimmed().toInt();
    // Text that does not parse gives 0, and the earlier version is kept.
    if (version > 0) m_params->m_cadVersion = version;
    m_oneFile = m_params->IsSingleFile();
    const QString& target = m_params->m_target;
    const qsizetype slash = target.lastIndexOf(u'/');
    // "/data/roads.shp" splits into "/data/" and "roads.shp". Without a slash the index is -1, so
    // the folder is empty and the whole text is the name.
    const QString folder = target.left(slash + 1), name = target.mid(slash + 1);
    // One file needs a name after the last slash, while several files need a folder part.
    // Otherwise the dialog stays open after the message.
    if (m_oneFile ? name.isEmpty() : folder.isEmpty()) {
        plat::MessageBox(GetDialog(), u"Не задан целевой путь"_s, QString(), plat::MB_OK);
        return;
    }
    // tab2tab is not shipped: TAB files are always written by mapinfoconv.
    m_params->m_tabEngine = 0;
    EndDialog(plat::IDOK);
}
