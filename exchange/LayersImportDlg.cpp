/*
 * Completes an import request for files already chosen, with one tab for each kind of file among
 * them. OnInitDialog sorts the files by extension, builds the tabs and derives a default target;
 * DoDataExchange then carries the plain fields, and OnOK reads the radio buttons and the workspace
 * folder. A workspace file changes the rules: the common target and the policy are locked, and the
 * folder on the workspace page is used instead. The target and that folder are held in members
 * until OK, whereas most other fields go into the request at each UpdateData(true).
 */
#include "exchange/LayersImportDlg.h"

#include "exchange/DialogPages.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "model/proj/GeoProjection.h"
#include "panels/projection/ChooseProjectionDialog.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"

#include <QTabWidget>
#include <cmath>
#include <map>

using namespace Qt::StringLiterals;

namespace {

// The file's extension from its last point on, when that point lies in the file name.
QString Extension(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    // The result includes the point: "/in/roads.shp" gives ".shp". For "/in.v2/roads" the last
    // point lies before the last slash, so the result is empty.
    return dot > path.lastIndexOf(u'/') ? path.mid(dot) : QString();
}

bool IsKind(const QString& extension, QStringView kind)
{
    // Only the first four characters count, so a kind must be a point and three letters, and a
    // longer extension with the same start matches too.
    return QStringView(extension).left(4).compare(kind, Qt::CaseInsensitive) == 0;
}

// The folder part of a path with its final "/".
QString FolderOf(const QString& path) { return path.left(path.lastIndexOf(u'/') + 1); }

QString WithoutExtension(const QString& path)
{
    const QString extension = Extension(path);
    // Only the last extension goes: "roads.old.shp" becomes "roads.old".
    return path.left(path.size() - extension.size());
}

// Blanks and double quotes off both ends.
QString TrimBlanksAndQuotes(const QString& text)
{
    // Both ends move inwards and stop when they meet, so text of nothing but blanks and quotes
    // gives an empty string. Those inside the text stay.
    qsizetype begin = 0, end = text.size();
    auto trimmed = [](QChar c) { return c == u' ' || c == u'\t' || c == u'"'; };
    while (begin < end && trimmed(text[begin])) ++begin;
    while (end > begin && trimmed(text[end - 1])) --end;
    return text.mid(begin, end - begin);
}

}  // namespace

CLayersImportDlg::CLayersImportDlg(QWidget* parent, SImportParams* params) : plat::CDialog(IDD, parent), m_params(params)
{
    OnControl(IDC_SHP_PROJECTION, plat::BN_CLICKED, [this] { OnShpSetProjection(); });
    OnControl(IDC_WS_NO_FOLDER, plat::BN_CLICKED, [this] { OnWorkspaceFolderChoice(); });
    OnControl(IDC_WS_FOLDER, plat::BN_CLICKED, [this] { OnWorkspaceFolderChoice(); });
    OnControl(IDC_BROWSE_TARGET, plat::BN_CLICKED, [this] { OnBrowseTarget(); });
    OnControl(IDC_WS_BROWSE, plat::BN_CLICKED, [this] { OnBrowseWorkspaceFolder(); });
}

QTabWidget* CLayersImportDlg::GetTabs() const { return qobject_cast<QTabWidget*>(GetDlgItem(IDC_TABS)); }

QString CLayersImportDlg::DescribeProjection(const CGeoProjectionNamed& p)
{
    // Builds the text in steps: name and type for all, the datum when there is a coordinate
    // system, and the meridian with its offsets only for the two projections tested below.
    QString text = plat::Format(u"Название - %s\r\n", p.GetName()) + u"Тип координатной системы - "_s;
    switch (p.m_type) {
    case CGeoProjection::eNone: text += u"Отсутствует"_s; break;
    case CGeoProjection::eGeographic: text += u"Географиечская"_s; break;
    case CGeoProjection::eGaussKruger: text += u"Плоская, проекция Гауса-Крюгера"_s; break;
    case CGeoProjection::eTransverseMercator: text += u"Плоская, проекция поперечная Меркатора"_s; break;
    case CGeoProjection::eSphericalMercator: text += u"Плоская, сферическая Меркатора"_s; break;
    default: break;
    }
    if (p.m_type != CGeoProjection::eNone) {
        text += u"\r\nДатум -"_s;
        if (p.m_ellipsoid == CGeoProjection::kKrasovsky)
            text += u"Красовского"_s;
        else if (p.m_ellipsoid == CGeoProjection::kWGS84)
            text += u"WGS-84"_s;
    }
    if (p.m_type == CGeoProjection::eGaussKruger || p.m_type == CGeoProjection::eTransverseMercator) {
        // Whole hundredths of a second, so that a meridian a hair below a whole degree reads as
        // that degree, never as 59' 60.00''.
        const long long hundredths = std::llround(std::fabs(p.m_centralMeridian) * 180.0 / M_PI * 360000.0);
        // A degree holds 360000 hundredths of a second and a minute 6000. For 37.5 degrees the
        // total is 13500000: 37 whole degrees, then 2250 minutes, which modulo 60 leaves 30, and 0
        // seconds.
        const int degrees = int(hundredths / 360000);
        const int minutes = int(hundredths / 6000 % 60);
        const double seconds = double(hundredths % 6000) / 100.0;
        text += plat::Format(u"\r\nОсевой мередиан - %d°  %d'  %.2f''\r\n", degrees, minutes, seconds);
        text += plat::Format(u"Северное смещение  %.3f, восточное смещение  %.3f", p.m_falseNorthing, p.m_falseEasting);
    }
    return text;
}

bool CLayersImportDlg::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Kinds of the files.
    for (const QString& file : m_params->m_files) {
        // The flags add up over all files, so a mixed choice sets several. A ".wor" file sets two
        // of them, and so brings up the workspace page and the MIF page together.
        const QString extension = Extension(file);
        m_hasMif = m_hasMif || IsKind(extension, u".mif");
        m_hasTabOrWorkspace = m_hasTabOrWorkspace || IsKind(extension, u".tab") || IsKind(extension, u".wor");
        m_hasDxf = m_hasDxf || IsKind(extension, u".dxf");
        m_hasDwg = m_hasDwg || IsKind(extension, u".dwg");
        m_hasShp = m_hasShp || IsKind(extension, u".shp");
        m_hasWorkspace = m_hasWorkspace || IsKind(extension, u".wor");
    }
    const bool several = m_params->m_files.size() > 1;
    const QStringList labels = GetDlgItemText(IDC_TARGET_LABEL).split(u'|');
    // A split yields at least one part, so the first label is there even when the text has no "|".
    SetDlgItemText(IDC_TARGET_LABEL, several && labels.size() > 1 ? labels[1] : labels[0]);

    // The pages in tab order; every frame gives up its controls, listed or not.
    m_pages.clear();
    // The workspace page comes first, so it is the one in front when the dialog opens.
    if (m_hasWorkspace) m_pages.push_back(PAGE_WORKSPACE);
    if (m_hasMif || m_hasTabOrWorkspace) m_pages.push_back(PAGE_MIF);
    if (m_hasShp) m_pages.push_back(PAGE_SHP);
    if (m_hasDxf || m_hasDwg) m_pages.push_back(PAGE_CAD);
    auto* tabs = new QTabWidget;
    tabs = qobject_cast<QTabWidget*>(ReplaceDlgItem(IDC_TABS, tabs));
    struct SPage {
        QWidget* widget;
        QString title;
    };
    std::map<int, SPage> made;
    // All four frames are taken, because DoDataExchange and OnOK use controls from each page
    // whatever the files are.
    for (int frame : {PAGE_MIF, PAGE_SHP, PAGE_CAD, PAGE_WORKSPACE}) {
        SPage page{nullptr, QString()};
        page.widget = exchange_pages::TakePage(this, frame, &page.title);
        made[frame] = page;
    }
    m_cadPresent = CGisDataExchange::TeighaExists();
    if (m_cadPresent) {
        if (QWidget* note = GetDlgItem(IDC_CAD_MISSING)) note->hide();
    } else {
        // The page shows only the note.
        for (QWidget* w : made[PAGE_CAD].widget->findChildren<QWidget*>(Qt::FindDirectChildrenOnly))
            if (w != GetDlgItem(IDC_CAD_MISSING)) w->hide();
    }
    if (!m_hasTabOrWorkspace)
        if (QWidget* w = GetDlgItem(IDC_TAB_NOTE)) w->hide();
    // addTab gives the page a parent, and the loop below finds the pages left over by their having
    // none.
    for (int frame : m_pages) tabs->addTab(made[frame].widget, made[frame].title);
    // Pages of kinds not chosen keep their controls, out of sight.
    for (auto& [frame, page] : made)
        if (!page.widget->parent()) {
            // As a child of the dialog the page is destroyed with it, and stays hidden since it
            // has no tab.
            page.widget->setParent(GetDialog());
            page.widget->hide();
        }
    exchange_pages::FitHeightBelow(this, plat::IDOK);

    m_workspaceFolder = m_params->m_workspaceDestFolder;
    m_policy = m_params->m_overwritePolicy & ~CGisDataExchange::POLICY_LAYER_OPEN;
    if (m_hasWorkspace) {
        for (int id : {int(IDC_TARGET), int(IDC_BROWSE_TARGET)})
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
        CheckRadioButton(IDC_WS_NO_FOLDER, IDC_WS_FOLDER, m_workspaceFolder.isEmpty() ? IDC_WS_NO_FOLDER : IDC_WS_FOLDER);
        // With a workspace the policy is fixed at skip and its buttons are disabled, whatever the
        // request held.
        m_policy = CGisDataExchange::POLICY_SKIP;
        for (int id = IDC_POLICY; id <= int(IDC_POLICY_LAST); ++id)
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(false);
        // Called after the radio button is set, since it reads the button to fill or clear the
        // path and to enable its controls.
        OnWorkspaceFolderChoice();
    } else if (!m_params->m_files.isEmpty()) {
        const QString& first = m_params->m_files.front();
        // One file "/in/roads.shp" gives the target "/in/roads"; several files give just the
        // folder "/in/" of the first.
        m_target = FolderOf(first);
        if (!several) m_target += WithoutExtension(first.mid(first.lastIndexOf(u'/') + 1));
    }

    CheckRadioButton(IDC_MIF_VARCHAR, IDC_MIF_FIXEDCHAR, m_params->m_mifVarWChar ? IDC_MIF_VARCHAR : IDC_MIF_FIXEDCHAR);
    CheckRadioButton(IDC_MAPINFOCONV, IDC_TAB2TAB, m_params->m_tabEngine == 0 ? IDC_MAPINFOCONV : IDC_TAB2TAB);
    CheckRadioButton(IDC_SHP_SOURCE, IDC_SHP_SOURCE + 1, IDC_SHP_SOURCE + 1);
    // The box is the inverse of the field: checked means not native. OnOK turns it round again.
    CheckDlgButton(IDC_ODBC, m_params->m_dbfNative ? plat::BST_UNCHECKED : plat::BST_CHECKED);
    SetDlgItemText(IDC_SHP_DESCRIPTION, DescribeProjection(m_params->m_shapeProjection));
    CheckRadioButton(IDC_CAD_ONE_LAYER, IDC_CAD_LAYER_EACH, m_params->m_cadOneLayer ? IDC_CAD_ONE_LAYER : IDC_CAD_LAYER_EACH);

    if (!m_pages.empty()) tabs->setCurrentIndex(0);
    // OK is blocked only when the CAD page is the sole page. With other kinds among the files the
    // import can still go on.
    if (m_pages.size() == 1 && m_pages.front() == PAGE_CAD && !m_cadPresent)
        if (QWidget* ok = GetDlgItem(plat::IDOK)) ok->setEnabled(false);
    UpdateData(false);
    return true;
}

void CLayersImportDlg::DoDataExchange(plat::CDataExchange* pDX)
{
    // m_target is a member and reaches the request only in OnOK, unlike the fields below, which
    // are written into it directly.
    plat::DDX_Text(pDX, IDC_TARGET, m_target);
    plat::DDX_Radio(pDX, IDC_POLICY, m_policy);
    DDX_Int(pDX, IDC_MIF_SEGMENTS, m_params->m_mifSegmentsPerEllipse);
    DDX_Double(pDX, IDC_MIF_POINT_SIZE, m_params->m_mifPointSize);
    DDX_CheckBool(pDX, IDC_MIF_POINT_AS_TEXT, m_params->m_mifPointAsText);
    plat::DDX_Text(pDX, IDC_ODBC_CONNECTION, m_params->m_dbfConnectionString);
    DDX_Int(pDX, IDC_CAD_SEGMENTS, m_params->m_cadSegmentsPerEllipse);
    DDX_CheckBool(pDX, IDC_CAD_FLAG1, m_params->m_cadFlag1);
    DDX_CheckBool(pDX, IDC_CAD_FLAG2, m_params->m_cadFlag2);
    DDX_CheckBool(pDX, IDC_WS_OPTION, m_params->m_workspaceOption);
    // With no button chosen the index is negative, and the request's policy is left alone.
    if (pDX->m_bSaveAndValidate && m_policy >= 0) m_params->m_overwritePolicy = m_policy;
}

void CLayersImportDlg::OnShpSetProjection()
{
    // The chooser works on a copy, so cancelling it leaves the request's projection untouched.
    CGeoProjectionNamed projection = m_params->m_shapeProjection;
    if (CChooseProjectionDialog::Choose(GetDialog(), projection, nullptr) != plat::IDOK) return;
    m_params->m_shapeProjection = projection;
    SetDlgItemText(IDC_SHP_DESCRIPTION, DescribeProjection(projection));
}

void CLayersImportDlg::OnWorkspaceFolderChoice()
{
    const bool separate = IsDlgButtonChecked(IDC_WS_FOLDER) == plat::BST_CHECKED;
    if (separate) {
        SetDlgItemText(IDC_WS_PATH, m_workspaceFolder);
    } else {
        // The path is saved before the edit is cleared, so that going back to the separate folder
        // restores it. The edit must be empty for this choice, because OnOK takes the folder from
        // the edit and not from the button.
        m_workspaceFolder = GetDlgItemText(IDC_WS_PATH);
        SetDlgItemText(IDC_WS_PATH, QString());
    }
    for (int id : {int(IDC_WS_PATH), int(IDC_WS_BROWSE), int(IDC_WS_OPTION)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(separate);
}

bool CLayersImportDlg::GetTargetPath(QString& path)
{
    // Several files, or a workspace, need a folder as target; a single file of another kind needs
    // a path that names the layer. On cancel the result is false and path is unchanged.
    if (m_params->m_files.size() > 1 || m_hasWorkspace) {
        plat::CFolderDialog dialog(path, u"Выберите папку"_s, GetDialog());
        if (dialog.DoModal() != plat::IDOK) return false;
        path = dialog.GetPathName();
        return true;
    }
    plat::CFileDialog dialog(false, QString(), path, plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                             CGRString(10172u), GetDialog());
    if (dialog.DoModal() != plat::IDOK) return false;
    // The target names the layer without the extension of its files.
    path = dialog.GetPathName();
    // The ending has seven characters with its point, so "roads.geoind" becomes "roads".
    if (path.endsWith(u".geoind"_s, Qt::CaseInsensitive)) path.chop(7);
    return true;
}

void CLayersImportDlg::OnBrowseTarget()
{
    // Takes over the typed values first; otherwise the UpdateData(false) after the choice would
    // put older ones back into the controls.
    if (!UpdateData(true)) return;
    if (GetTargetPath(m_target)) UpdateData(false);
}

void CLayersImportDlg::OnBrowseWorkspaceFolder()
{
    if (!UpdateData(true)) return;
    // This edit is not part of DoDataExchange, so its text is read and written by hand, and the
    // UpdateData(false) at the end does not touch it.
    QString folder = GetDlgItemText(IDC_WS_PATH);
    if (!GetTargetPath(folder)) return;
    SetDlgItemText(IDC_WS_PATH, folder);
    UpdateData(false);
}

void CLayersImportDlg::OnOK()
{
    if (!UpdateData(true)) return;
    QString folder = TrimBlanksAndQuotes(GetDlgItemText(IDC_WS_PATH));
    // A quoted "/out/maps" is stored as /out/maps/ without the quotes. An empty folder stays empty
    // and gets no slash, which would turn it into the root folder.
    if (!folder.isEmpty() && !folder.endsWith(u'/')) folder += u'/';
    m_params->m_workspaceDestFolder = folder;
    m_params->m_mifVarWChar = IsDlgButtonChecked(IDC_MIF_VARCHAR) == plat::BST_CHECKED;
    // tab2tab is not shipped: the converter is always mapinfoconv.
    m_params->m_tabEngine = 0;
    m_params->m_dbfNative = IsDlgButtonChecked(IDC_ODBC) != plat::BST_CHECKED;
    m_params->m_cadOneLayer = IsDlgButtonChecked(IDC_CAD_ONE_LAYER) == plat::BST_CHECKED;
    m_params->m_target = m_target;
    EndDialog(plat::IDOK);
}
