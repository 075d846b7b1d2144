/*
 * Runs two settings pages: one edits the engine settings object in place, the other a raster
 * record held as XML. The first binds its controls straight to the settings and tries out a chosen
 * temporary folder before keeping it. The second works on a value struct: Load fills it from the
 * record, DoDataExchange moves it to and from the controls, and Save writes it back from the
 * change handlers and on OK. Either page can find its data null and then leaves it alone.
 */
#include "core/ui/pages/SettingsDialogPageGisMiscs.h"

#include "core/settings/GisSettings.h"
#include "core/ui/pages/PageHelpers.h"
#include "foundation/resource/ResourceLists.h"
#include "foundation/xml/XmlText.h"

#include <QFile>
#include <QFileDialog>

using namespace Qt::StringLiterals;
using namespace settingspages;

// ---- Miscellaneous --------------------------------------------------------------------------

CGisSettings* CSettingsDialogPageGisMiscs::settings() const { return m_pOwner->GetSettingsData()->m_pGisSettings; }

bool CSettingsDialogPageGisMiscs::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageGisMiscs::OnInitDialog()
{
    OnControl(11111, plat::BN_CLICKED, [this] { OnSelectTemp(); });
    OnControl(11311, plat::BN_CLICKED, [this] { OnWindowsTemp(); });
    plat::CDialog::OnInitDialog();
    return true;
}

// Serves both directions: UpdateData(false) shows the settings, UpdateData(true) reads the
// controls back into the same fields. Without a settings object nothing is exchanged.
void CSettingsDialogPageGisMiscs::DoDataExchange(plat::CDataExchange* pDX)
{
    CGisSettings* s = settings();
    if (!s)
        return;
    plat::DDX_Text(pDX, 11310, s->TemporaryPath);
    DDX_TextUInt(pDX, 11312, s->LayerUpdateCheckInterval);
    DDX_TextUInt(pDX, 11313, s->InternalUpdateCheckInterval);
    DDX_CheckBool(pDX, 11314, s->LayerControlHighlightLayersWithSelectedObjects);
    DDX_CheckBool(pDX, 11315, s->RespectReadOnlyFileAttribute);
    DDX_CheckBool(pDX, 11316, s->UnloadOracleDllWhenFinished);
}

void CSettingsDialogPageGisMiscs::OnSelectTemp()
{
    const QString path = QFileDialog::getExistingDirectory(GetDialog(), QString(), QString(), QFileDialog::ShowDirsOnly);
    OnFolderChosen(path);
}

void CSettingsDialogPageGisMiscs::OnFolderChosen(QString path)
{
    // A cancelled folder dialog returns an empty string, so cancelling ends here and the old
    // folder stays.
    if (path.isEmpty())
        return;
    // "C:/Temp" becomes "C:/Temp/", while a root such as "C:/" already ends in the separator and
    // gets no second one.
    if (!path.endsWith(u'/'))
        path += u'/';
    CheckAndSetTempDir(path);
}

bool CSettingsDialogPageGisMiscs::CheckAndSetTempDir(const QString& folder)
{
    CGisSettings* s = settings();
    if (!s)
        return false;
    // GetTempFileNameW is given no folder, so the candidate has to stand in TemporaryPath during
    // the trial. The old value is kept to put back when no file name is returned.
    const QString old = s->TemporaryPath;
    s->TemporaryPath = folder;
    const QString name = s->GetTempFileNameW(u"Test"_s);
    if (name.isEmpty()) {
        s->TemporaryPath = old;
        return false;
    }
    QFile::remove(name);
    UpdateData(false);
    return true;
}

// Takes the system folder directly, without the trial file that CheckAndSetTempDir makes for a
// chosen one.
void CSettingsDialogPageGisMiscs::OnWindowsTemp()
{
    if (CGisSettings* s = settings()) {
        s->TemporaryPath = CGisSettings::SystemTemporaryPath();
        UpdateData(false);
    }
}

// ---- Raster-transformer values in the record's XML form -------------------------------------

namespace {

// Finds the named child or appends it, so saving again into the same record updates one node
// instead of adding a second. setAttr follows the same rule for attributes.
_tagXMLNode* child(_tagXMLNode* parent, const QString& name)
{
    if (_tagXMLNode* c = parent->GetChild(name))
        return c;
    return parent->AppendChild(name);
}

void setChild(_tagXMLNode* parent, const QString& name, const QString& value) { child(parent, name)->m_value = value; }

void setAttr(_tagXMLNode* node, const QString& name, const QString& value)
{
    if (_tagXMLAttr* a = node->GetAttr(name))
        a->m_value = value;
    else
        node->AppendAttr(name, value);
}

}  // namespace

void SRasterTransformerPageValues::Load(const _tagXMLNode* record)
{
    if (!record)
        return;
    if (const _tagXMLNode* tp = record->GetChild(u"TransformParameters")) {
        tp->LoadAttrValueInt(u"superSampling", superSampling);
        tp->LoadAttrValueInt(u"transformInterpolation", transformInterpolation);
        tp->LoadAttrValueInt(u"pixelSize", pixelSize);
        tp->LoadAttrValueInt64(u"MemoryLimit1", memoryLimit1);
        tp->LoadAttrValueInt64(u"MemoryLimit2", memoryLimit2);
        tp->LoadChildValueDouble(u"PixelSizeUser", PixelSizeUser);
        tp->LoadChildValueUInt(u"BackgroundColor", BackgroundColor);
    }
    record->LoadChildValueBool(u"SwapCoordinates", SwapCoordinates);
    if (const _tagXMLNode* c = record->GetChild(u"Cropping")) {
        c->LoadAttrValueInt(u"type", croppingType);
        // The buffer starts with the present point, so a record without a MinPoint child gives the
        // same coordinates back. MaxPoint is handled in the same way.
        double p[2] = {MinPoint.x, MinPoint.y};
        if (const QString* v = c->GetChildValue(u"MinPoint"))
            XmlScanDoubles(*v, p, 2);
        MinPoint = C2DPoint{p[0], p[1]};
        double q[2] = {MaxPoint.x, MaxPoint.y};
        if (const QString* v = c->GetChildValue(u"MaxPoint"))
            XmlScanDoubles(*v, q, 2);
        MaxPoint = C2DPoint{q[0], q[1]};
    }
}

void SRasterTransformerPageValues::Save(_tagXMLNode* record) const
{
    if (!record)
        return;
    _tagXMLNode* tp = child(record, u"TransformParameters"_s);
    setAttr(tp, u"superSampling"_s, XmlIntToString(superSampling));
    setAttr(tp, u"transformInterpolation"_s, XmlIntToString(transformInterpolation));
    setAttr(tp, u"pixelSize"_s, XmlIntToString(pixelSize));
    setAttr(tp, u"MemoryLimit1"_s, XmlInt64ToString(memoryLimit1));
    setAttr(tp, u"MemoryLimit2"_s, XmlInt64ToString(memoryLimit2));
    setChild(tp, u"PixelSizeUser"_s, XmlDoubleToString(PixelSizeUser));
    setChild(tp, u"BackgroundColor"_s, XmlHexToString(BackgroundColor));
    setChild(record, u"SwapCoordinates"_s, SwapCoordinates ? u"True"_s : u"False"_s);
    _tagXMLNode* c = child(record, u"Cropping"_s);
    setAttr(c, u"type"_s, XmlIntToString(croppingType));
    setChild(c, u"MinPoint"_s, MinPoint.ToXmlString());
    setChild(c, u"MaxPoint"_s, MaxPoint.ToXmlString());
}

// ---- Raster-transformer page ----------------------------------------------------------------

bool CSettingsDialogPageRTransformer::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageRTransformer::OnInitDialog()
{
    OnControl(11639, plat::CBN_SELCHANGE, [this] { OnUpdateUI(); });
    OnControl(11643, plat::CBN_SELCHANGE, [this] { OnUpdateUI(); });
    OnControl(11651, plat::BN_CLICKED, [this] { OnSwapCoordinates(); });
    // The values must be loaded and the combo boxes filled before UpdateData(false), because
    // DDX_CBIndex selects entries by index. The swap check box is set by hand, as DoDataExchange
    // does not cover it.
    m_values.Load(m_pOwner->GetSettingsData()->m_pRasterSettings);
    FillComboBox(GetDialog(), 11639, 10299);
    FillComboBox(GetDialog(), 11641, 10300);
    FillComboBox(GetDialog(), 11642, 10301);
    FillComboBox(GetDialog(), 11643, 10302);
    m_background = PutColorControl(this, 11648, m_values.BackgroundColor, false);
    CheckDlgButton(11651, m_values.SwapCoordinates ? plat::BST_CHECKED : plat::BST_UNCHECKED);
    UpdateData(false);
    // Sets the enabled states for the first display. It also reads the controls back and, when
    // that succeeds, saves, so opening the page can already write values into the record.
    OnUpdateUI();
    return false;
}

void CSettingsDialogPageRTransformer::DoDataExchange(plat::CDataExchange* pDX)
{
    SRasterTransformerPageValues& v = m_values;
    plat::DDX_CBIndex(pDX, 11639, v.pixelSize);
    DDX_Double(pDX, 11640, v.PixelSizeUser);
    // The setting counts from 1 and the combo box from 0: the default 2 selects entry 1, and entry
    // 1 is read back as 2.
    int superIndex = v.superSampling - 1;
    plat::DDX_CBIndex(pDX, 11641, superIndex);
    if (pDX->m_bSaveAndValidate)
        v.superSampling = superIndex + 1;
    plat::DDX_CBIndex(pDX, 11642, v.transformInterpolation);
    plat::DDX_CBIndex(pDX, 11643, v.croppingType);
    // The four fields from 11644 on are bound through pointers, so swapping pointers changes which
    // coordinate a field shows and receives, never the stored point. With MinPoint (10, 20) and
    // the swap on, 11644 holds 20 and 11645 holds 10.
    double* order[4] = {&v.MinPoint.x, &v.MinPoint.y, &v.MaxPoint.x, &v.MaxPoint.y};
    if (v.SwapCoordinates) {
        std::swap(order[0], order[1]);
        std::swap(order[2], order[3]);
    }
    for (int i = 0; i < 4; ++i)
        DDX_Double(pDX, 11644 + i, *order[i]);
    // Shown in whole MiB; 64-bit so that large limits neither wrap nor overflow.
    int mb1 = int(v.memoryLimit1 >> 20);
    // The default of 268435456 bytes shifted right by 20 shows as 256, and multiplying by 2^20 on
    // the way back restores it.
    int mb2 = int(v.memoryLimit2 >> 20);
    DDX_Int(pDX, 11649, mb1);
    DDX_Int(pDX, 11650, mb2);
    if (pDX->m_bSaveAndValidate) {
        v.memoryLimit1 = int64_t(mb1) * (int64_t(1) << 20);
        v.memoryLimit2 = int64_t(mb2) * (int64_t(1) << 20);
    }
}

void CSettingsDialogPageRTransformer::store() { m_values.Save(m_pOwner->GetSettingsData()->m_pRasterSettings); }

// Saves only after a successful exchange, then enables the fields that depend on a choice: the
// user pixel size for pixelSize 0, the four cropping coordinates for croppingType 2.
void CSettingsDialogPageRTransformer::OnUpdateUI()
{
    if (UpdateData(true))
        store();
    EnableDlgItem(this, 11640, m_values.pixelSize == 0);
    for (int id = 11644; id <= 11647; ++id)
        EnableDlgItem(this, id, m_values.croppingType == 2);
}

void CSettingsDialogPageRTransformer::OnSwapCoordinates()
{
    // The fields must be read while the old flag still holds, since they were filled in that
    // order. Were the flag changed first, a 20 shown for y would be read into x; the final
    // UpdateData(false) then redraws them in the new order.
    if (UpdateData(true))
        store();
    m_values.SwapCoordinates = IsDlgButtonChecked(11651) == plat::BST_CHECKED;
    store();
    UpdateData(false);
}

void CSettingsDialogPageRTransformer::OnOK()
{
    m_exchangeOk = UpdateData(true);
    // The colour control takes no part in DoDataExchange, so its value has to be fetched before
    // store() writes the record.
    if (m_background)
        m_values.BackgroundColor = m_background->GetColor();
    store();
    EndDialog(plat::IDOK);
}
