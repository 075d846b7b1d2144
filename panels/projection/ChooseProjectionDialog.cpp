/*
 * Lets a user pick a coordinate system from a tree or define one in an editor, with m_projection
 * holding the system being edited. InitTree fills m_entries in a fixed order, standard catalog,
 * layers, personal catalog, and each tree item carries its entry's number, so a selection becomes
 * a copy of that entry in m_projection. UpdateControls carries m_projection to the controls and
 * StoreParams carries the controls back, so code that changes m_projection must store first and
 * update afterwards. Saving and deleting change m_entries in memory and set m_modified; the
 * personal file is written when the dialog closes.
 */
#include "panels/projection/ChooseProjectionDialog.h"

#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/format/DataConverter.h"
#include "foundation/resource/GRString.h"
#include "foundation/xml/XmlNode.h"
#include "model/proj/ProjectionCatalog.h"
#include "platform/file/TempFiles.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QMouseEvent>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPi = 3.141592653589793;
constexpr char16_t kDegree = u'\u00B0';

// The number at the start of a text, as the C library reads one (blanks skipped); 0 when none.
double leadingNumber(const QString& text)
{
    const QString t = text.trimmed();
    qsizetype i = 0;
    if (i < t.size() && (t[i] == u'+' || t[i] == u'-')) ++i;
    bool digits = false;
    while (i < t.size() && t[i].isDigit()) ++i, digits = true;
    if (i < t.size() && t[i] == u'.') {
        ++i;
        while (i < t.size() && t[i].isDigit()) ++i, digits = true;
    }
    // A sign or a point without a digit is no number, so "-" and "." give 0.
    if (!digits) return 0;
    // The exponent counts only when a digit follows it. For "12e+" end stays behind the 2 and the
    // result is 12; for "12e1x" it moves behind the 1 and the result is 120.
    qsizetype end = i;
    if (i < t.size() && (t[i] == u'e' || t[i] == u'E')) {
        qsizetype j = i + 1;
        if (j < t.size() && (t[j] == u'+' || t[j] == u'-')) ++j;
        if (j < t.size() && t[j].isDigit()) {
            while (j < t.size() && t[j].isDigit()) ++j;
            end = j;
        }
    }
    bool ok = false;
    const double v = t.left(end).toDouble(&ok);
    return ok ? v : 0;
}

QStringList pieces(UINT id)
{
    // Empty pieces are dropped, so a leading, trailing or doubled bar in the string adds no blank
    // line to the list. Positions in the result therefore count the texts that remain.
    QStringList list = CGRString(id).split(u'|');
    list.removeAll(QString());
    return list;
}

}  // namespace

// ---- The tree ----------------------------------------------------------------------------

CChooseProjectionDialog::CTreeOfProjections::CTreeOfProjections(CChooseProjectionDialog* owner, QWidget* parent)
    : QTreeWidget(parent), m_owner(owner)
{
    setHeaderHidden(true);
    setColumnCount(1);
}

void CChooseProjectionDialog::CTreeOfProjections::mousePressEvent(QMouseEvent* event)
{
    // A press on the current item emits no currentItemChanged, so the reload is called here. A
    // press on another item is left to the base class, whose change of current item reaches
    // OnTreeSELCHANGED.
    if (event->button() == Qt::LeftButton) {
        QTreeWidgetItem* hit = itemAt(event->position().toPoint());
        if (hit && hit == currentItem() && m_owner) m_owner->ReloadProjectionFromCatalog();
    }
    QTreeWidget::mousePressEvent(event);
}

// ---- The dialog --------------------------------------------------------------------------

CChooseProjectionDialog::CChooseProjectionDialog(QWidget* parent, CGeoProjectionNamed projection,
                                                 const CGeoLayersArray* layers)
    : plat::CDialog(IDD, parent), m_projection(projection)
{
    // The list is copied, but its elements are pointers: the layers must still exist when InitTree
    // reads them as the dialog opens.
    if (layers) m_layers = *layers;
    const QString data = CGisMain::GetApplicationDataPath();
    m_standardPath = CProjectionCatalog::GetStandardPath(data);
    m_userPath = CProjectionCatalog::GetUserPath(data);
    OnControl(IDC_KIND, plat::CBN_SELCHANGE, [this] { OnNotifyFromComboBoxes(); });
    OnControl(IDC_ELLIPSOID, plat::CBN_SELCHANGE, [this] { OnNotifyFromComboBoxes(); });
    OnControl(IDC_DEGREE, plat::BN_CLICKED, [this] { OnDegree(); });
    OnControl(IDC_MINUTE, plat::BN_CLICKED, [this] { OnMinute(); });
    OnControl(IDC_SECOND, plat::BN_CLICKED, [this] { Onsecond(); });
    OnControl(IDC_CONVERT, plat::BN_CLICKED, [this] { OnConvert(); });
    OnControl(IDC_SAVE, plat::BN_CLICKED, [this] { OnSaveProjection(); });
    OnControl(IDC_DELETE, plat::BN_CLICKED, [this] { OnDeleteProjection(); });
}

int CChooseProjectionDialog::GetProjection(CGeoProjectionNamed* result)
{
    const int answer = int(DoModal());
    if (answer == plat::IDOK && result) *result = m_projection;
    return answer;
}

int CChooseProjectionDialog::Choose(QWidget* parent, CGeoProjectionNamed& projection, const CGeoLayersArray* layers)
{
    CChooseProjectionDialog dialog(parent, projection, layers);
    return dialog.GetProjection(&projection);
}

void CChooseProjectionDialog::CreateStandardProjectionsFile()
{
    CProjectionCatalog::CreateStandardProjectionsFile(CProjectionCatalog::GetFolder(CGisMain::GetApplicationDataPath()));
}

CChooseProjectionDialog::CTreeOfProjections* CChooseProjectionDialog::GetTree() const
{
    // Gives null until OnInitDialog has put the tree in place of the control, which is why callers
    // test the result.
    return dynamic_cast<CTreeOfProjections*>(GetDlgItem(IDC_TREE));
}

QString CChooseProjectionDialog::defaultName() const { return CGRString(IDS_DEFAULT_NAME); }

int CChooseProjectionDialog::itemNumber(const QTreeWidgetItem* item) const
{
    // No item counts as a branch: both give 0, which is no valid entry number.
    return item ? item->data(0, kNumberRole).toInt() : 0;
}

bool CChooseProjectionDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    m_accepted = false;
    // The tree must be in place before InitTree, which finds it through GetTree. The combo boxes
    // must be filled before UpdateControls, since setCurrentIndex can select only a position that
    // exists.
    auto* tree = new CTreeOfProjections(this, GetDialog());
    ReplaceDlgItem(IDC_TREE, tree);
    QObject::connect(tree, &QTreeWidget::currentItemChanged, GetDialog(), [this] { OnTreeSELCHANGED(); });
    if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(IDC_NAME))) name->setMaxLength(CGeoProjectionNamed::kNameUnits - 1);
    InitTree();
    if (auto* kinds = qobject_cast<QComboBox*>(GetDlgItem(IDC_KIND))) {
        kinds->clear();
        kinds->addItems(pieces(IDS_KINDS));
    }
    if (auto* ellipsoids = qobject_cast<QComboBox*>(GetDlgItem(IDC_ELLIPSOID))) {
        ellipsoids->clear();
        // Unlike the kinds, empty pieces stay here, because UpdateControls selects by fixed
        // position: 0 for no ellipsoid, 1 for Krasovsky, 2 for WGS84.
        ellipsoids->addItems(CGRString(IDS_ELLIPSOIDS).split(u'|'));
    }
    UpdateControls();
    return true;
}

void CChooseProjectionDialog::InitTree_ReadProj(QTreeWidgetItem* parent, const std::vector<CGeoProjectionNamed>& entries)
{
    for (const CGeoProjectionNamed& p : entries) {
        // The entry goes in first, so the size after it is its number: the first entry gets 1, and
        // 0 stays free for branches. Readers subtract one to get the index.
        m_entries.push_back(p);
        auto* item = new QTreeWidgetItem(parent, QStringList{p.GetName()});
        item->setData(0, kNumberRole, int(m_entries.size()));
    }
}

void CChooseProjectionDialog::InitTree()
{
    CTreeOfProjections* tree = GetTree();
    if (!tree) return;
    tree->clear();
    m_entries.clear();
    // clear() has deleted the branch item, so the old pointer must not survive it.
    m_userBranch = nullptr;
    bool building = true;

    CProjectionCatalog standard;
    // The two failures differ. A standard catalog that can't be opened is reported and the other
    // branches are still built; one that can't be read stops the building, which leaves
    // m_userBranch null and so keeps OnSaveProjection from adding entries.
    switch (standard.Read(m_standardPath, true)) {
    case CProjectionCatalog::READ_CANNOT_OPEN:
        CGisError::Error(101, u"CChooseProjection::InitTree, can't open \"%s\"", m_standardPath);
        break;
    case CProjectionCatalog::READ_FAILED:
        CGisError::Error(103, u"CChooseProjection::InitTree");
        building = false;
        break;
    case CProjectionCatalog::READ_OK: {
        auto* root = new QTreeWidgetItem(tree, QStringList{CGRString(IDS_STANDARD)});
        root->setData(0, kNumberRole, 0);
        // An entry of type eNone under the default name comes first, so the user can choose to
        // have no projection.
        CGeoProjectionNamed none;
        none.m_type = CGeoProjection::eNone;
        none.SetName(defaultName());
        InitTree_ReadProj(root, {none});
        InitTree_ReadProj(root, standard.m_entries);
        for (const CProjectionCatalog::SCategory& c : standard.m_categories) {
            auto* category = new QTreeWidgetItem(root, QStringList{c.m_name});
            category->setData(0, kNumberRole, 0);
            InitTree_ReadProj(category, c.m_entries);
        }
        root->setExpanded(true);
        // This already emits currentItemChanged. The root has number 0, so the reload just
        // disables the delete button and m_projection keeps the system the dialog was started
        // with.
        tree->setCurrentItem(root);
        break;
    }
    }
    if (building && !m_layers.isEmpty()) {
        auto* root = new QTreeWidgetItem(tree, QStringList{CGRString(IDS_LAYERS)});
        root->setData(0, kNumberRole, 0);
        for (CGeoLayer* layer : m_layers) {
            if (!layer) continue;
            // The item shows the layer's name while the entry keeps the projection's own name,
            // which is what the name field shows after a selection.
            CGeoProjectionNamed p = layer->m_projection;
            m_entries.push_back(p);
            auto* item = new QTreeWidgetItem(root, QStringList{layer->m_name});
            item->setData(0, kNumberRole, int(m_entries.size()));
        }
        root->setExpanded(false);
    }
    // Numbers up to the boundary belong to the standard and layer entries, higher ones to the
    // user. With 40 standard entries and 3 layers it is 43: the first personal entry has index 43
    // and number 44. Saving, deleting and writing the file all rely on this split, so nothing may
    // be inserted below it later.
    m_userBoundary = int(m_entries.size());
    if (!building) return;
    m_userBranch = new QTreeWidgetItem(tree, QStringList{CGRString(IDS_USER)});
    m_userBranch->setData(0, kNumberRole, 0);
    CProjectionCatalog user;
    // A missing personal catalog is the normal state before the first system is saved.
    const CProjectionCatalog::EReadResult read = user.Read(m_userPath, false);
    if (read == CProjectionCatalog::READ_FAILED) CGisError::Error(103, u"CChooseProjection::InitTree");
    else if (read == CProjectionCatalog::READ_OK) InitTree_ReadProj(m_userBranch, user.m_entries);
    m_userBranch->setExpanded(true);
}

void CChooseProjectionDialog::ReloadProjectionFromCatalog()
{
    // Disabled first, so that each early return below leaves it disabled; it comes back only for a
    // personal entry.
    if (QWidget* del = GetDlgItem(IDC_DELETE)) del->setEnabled(false);
    CTreeOfProjections* tree = GetTree();
    if (!tree) return;
    const int number = itemNumber(tree->currentItem());
    if (number <= 0 || number > int(m_entries.size())) return;
    if (QWidget* del = GetDlgItem(IDC_DELETE)) del->setEnabled(number > m_userBoundary);
    // A copy is edited, so changes in the editor don't reach the catalog until OnSaveProjection
    // stores them.
    m_projection = m_entries[size_t(number - 1)];
    UpdateControls();
}

void CChooseProjectionDialog::OnTreeSELCHANGED() { ReloadProjectionFromCatalog(); }

void CChooseProjectionDialog::UpdateControls()
{
    // A hidden system shows neither its parameters nor their labels, and its name can't be edited.
    // StoreParams tests the same flag and reads nothing from the controls then.
    const bool hidden = m_projection.IsHide();
    for (int id : {int(IDC_KIND), int(IDC_ELLIPSOID), int(IDC_MERIDIAN), int(IDC_NORTHING), int(IDC_EASTING),
                   int(IDC_DEGREE), int(IDC_MINUTE), int(IDC_SECOND), int(IDC_CONVERT)})
        if (QWidget* w = GetDlgItem(id)) w->setVisible(!hidden);
    for (int id = IDC_LABEL_FIRST; id <= IDC_LABEL_LAST; ++id)
        if (QWidget* w = GetDlgItem(id)) w->setVisible(!hidden);
    if (auto* name = qobject_cast<QLineEdit*>(GetDlgItem(IDC_NAME))) name->setReadOnly(hidden);

    const int kind = m_projection.m_type;
    auto* kinds = qobject_cast<QComboBox*>(GetDlgItem(IDC_KIND));
    auto* ellipsoids = qobject_cast<QComboBox*>(GetDlgItem(IDC_ELLIPSOID));
    // Types above 1 sit one position lower in the list: type 4 is at position 3.
    // OnNotifyFromComboBoxes reverses this by adding one.
    if (kinds) kinds->setCurrentIndex(kind > 1 ? kind - 1 : kind);
    // The test relies on the order of the enum: the types that use an ellipsoid must stay together
    // between these two.
    if (kind >= CGeoProjection::eGeocentric && kind <= CGeoProjection::eTransverseMercator) {
        // The list offers two ellipsoids, so another value is replaced in m_projection itself,
        // which keeps the data equal to what is shown.
        if (m_projection.m_ellipsoid != CGeoProjection::kKrasovsky && m_projection.m_ellipsoid != CGeoProjection::kWGS84)
            m_projection.m_ellipsoid = CGeoProjection::kKrasovsky;
        if (ellipsoids) ellipsoids->setCurrentIndex(m_projection.m_ellipsoid == CGeoProjection::kKrasovsky ? 1 : 2);
        if (kind == CGeoProjection::eGeographic) {
            m_meridianText.clear();
            m_northingText.clear();
            m_eastingText.clear();
        } else if (kind != CGeoProjection::eGeocentric) {
            // The angle is kept in radians and shown in degrees. The three texts are put into the
            // controls below, before ConvertDegree reads them back.
            m_meridianText = plat::Format(u"%.8f", m_projection.m_centralMeridian * 180 / kPi);
            m_northingText = plat::Format(u"%.8f", m_projection.m_falseNorthing);
            m_eastingText = plat::Format(u"%0.8f", m_projection.m_falseEasting);
        }
    } else {
        m_meridianText.clear();
        m_northingText.clear();
        m_eastingText.clear();
        if (ellipsoids) ellipsoids->setCurrentIndex(0);
    }
    SetDlgItemText(IDC_MERIDIAN, m_meridianText);
    SetDlgItemText(IDC_NORTHING, m_northingText);
    SetDlgItemText(IDC_EASTING, m_eastingText);
    // ConvertDegree works on the text just set and turns the decimal form into degrees, minutes
    // and seconds. It also stores the angle again from that text, so m_centralMeridian then has
    // the precision of the 8 decimals.
    if (kind == CGeoProjection::eGaussKruger || kind == CGeoProjection::eTransverseMercator) ConvertDegree(true);
    SetDlgItemText(IDC_NAME, m_projection.IsHide() ? m_projection.GetName() : m_projection.GetRawName());

    const bool withEllipsoid = kind >= CGeoProjection::eGeocentric && kind <= CGeoProjection::eTransverseMercator;
    const bool withParameters = kind == CGeoProjection::eGaussKruger || kind == CGeoProjection::eTransverseMercator;
    if (ellipsoids) ellipsoids->setEnabled(withEllipsoid);
    for (int id : {int(IDC_MERIDIAN), int(IDC_NORTHING), int(IDC_EASTING), int(IDC_DEGREE), int(IDC_MINUTE),
                   int(IDC_SECOND), int(IDC_CONVERT)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(withParameters);
}

void CChooseProjectionDialog::OnNotifyFromComboBoxes()
{
    // What was typed is taken over under the old type first, because UpdateControls at the end
    // rewrites the fields. The result is not tested: the new choice applies even when a number was
    // refused.
    StoreParams();
    auto* kinds = qobject_cast<QComboBox*>(GetDlgItem(IDC_KIND));
    auto* ellipsoids = qobject_cast<QComboBox*>(GetDlgItem(IDC_ELLIPSOID));
    // Position 0, or -1 when nothing is selected, means no projection; position 3 gives type 4,
    // the inverse of the step in UpdateControls.
    const int position = kinds ? kinds->currentIndex() : 0;
    m_projection.m_type = position <= 0 ? CGeoProjection::eNone : position + 1;
    if (m_projection.m_type == CGeoProjection::eNone) m_projection.SetName(defaultName());
    // Position 0 names no ellipsoid: a known one already in m_projection is kept, and another
    // value becomes WGS84.
    const int e = ellipsoids ? ellipsoids->currentIndex() : 0;
    if (e == 1) m_projection.m_ellipsoid = CGeoProjection::kKrasovsky;
    else if (e == 2) m_projection.m_ellipsoid = CGeoProjection::kWGS84;
    else if (m_projection.m_ellipsoid != CGeoProjection::kKrasovsky && m_projection.m_ellipsoid != CGeoProjection::kWGS84) {
        m_projection.m_ellipsoid = CGeoProjection::kWGS84;
        if (ellipsoids) ellipsoids->setCurrentIndex(2);
    }
    UpdateControls();
}

bool CChooseProjectionDialog::StoreParams()
{
    if (!m_projection.IsHide()) {
        if (m_projection.m_type == CGeoProjection::eSphericalMercator) m_projection.m_ellipsoid = CGeoProjection::kWGS84;
        if (m_projection.m_type == CGeoProjection::eGaussKruger || m_projection.m_type == CGeoProjection::eTransverseMercator) {
            const int ids[2] = {IDC_NORTHING, IDC_EASTING};
            // Both numbers are converted into this array before either is stored, so a bad easting
            // doesn't leave a new northing behind in m_projection.
            double values[2] = {m_projection.m_falseNorthing, m_projection.m_falseEasting};
            for (int i = 0; i < 2; ++i) {
                if (!CDataConverter::ConfirmNumericalString(GetDlgItemText(ids[i]), &values[i], 3)) {
                    // The refused field gets the focus with its text selected, ready to be typed
                    // over, and the false result stops OnOK and OnSaveProjection.
                    QApplication::beep();
                    if (auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(ids[i]))) {
                        edit->setFocus();
                        edit->selectAll();
                    }
                    return false;
                }
            }
            m_projection.m_falseNorthing = values[0];
            m_projection.m_falseEasting = values[1];
        }
        // Runs for each type that is not hidden; an empty meridian text reads as 0.
        ConvertDegree(false);
        m_projection.SetName(GetDlgItemText(IDC_NAME));
    }
    // This check also covers hidden systems, which skipped the block above. The two types exempted
    // here pass with whatever ellipsoid they hold.
    const int kind = m_projection.m_type;
    if (kind != CGeoProjection::eNone && kind != CGeoProjection::eSphericalMercator &&
        m_projection.m_ellipsoid != CGeoProjection::kKrasovsky && m_projection.m_ellipsoid != CGeoProjection::kWGS84)
        return false;
    return true;
}

void CChooseProjectionDialog::ConvertDegree(bool setText)
{
    m_meridianText = GetDlgItemText(IDC_MERIDIAN);
    m_northingText = GetDlgItemText(IDC_NORTHING);
    m_eastingText = GetDlgItemText(IDC_EASTING);
    const QString s = m_meridianText;
    const qsizetype degreeAt = s.indexOf(kDegree);
    const qsizetype minuteAt = s.indexOf(u'\'');
    const qsizetype secondAt = s.indexOf(u'"');
    QString text;
    // With none of the three marks the text is a decimal number and the new text gets the marks; a
    // single mark is enough to take the other road. Pressing the convert button twice therefore
    // returns to the first form.
    if (degreeAt < 0 && minuteAt < 0 && secondAt < 0) {
        const double value = leadingNumber(s);
        m_projection.m_centralMeridian = value * kPi / 180;
        // The magnitude is written; the sign goes in front.
        const double magnitude = std::fabs(value);
        // For 37.5 the whole part is 37, the rest 0.5 makes 30 minutes and 0 seconds, and the text
        // is 37° 30' 0.000".
        double d = std::floor(magnitude);
        const double f = magnitude - d;
        double m = std::floor(f * 60);
        double seconds;
        // Binary fractions can put a whole minute slightly below itself; without this step the
        // minute would be one short and the seconds nearly 60.
        if (f * 60 - m > 0.99999999999) {
            m += 1;
            seconds = 0;
        } else {
            seconds = (f - m / 60) * 3600;
        }
        // Seconds this close to 60 are carried over, or they would print as 60.000. For
        // 37.99999999 the minutes are 59 and the seconds 59.999964; the carry makes 60 minutes,
        // the next step makes 38 degrees, and the text is 38° 0' 0.000".
        if (60 - seconds < 0.0001) {
            m += 1;
            seconds = 0;
        }
        if (m >= 60) {
            m -= 60;
            d += 1;
        }
        text = plat::Format(u"%.0f\u00B0 %.0f' %.3f", d, m, seconds) + u'"';
        if (value < 0) text.prepend(u'-');
    } else {
        // Degrees up to "°", minutes up to "'", seconds up to the double quote.
        qsizetype at = 0;
        auto piece = [&](char16_t mark) {
            const qsizetype end = s.indexOf(mark, at);
            // A missing mark gives an empty piece, read as 0, and leaves the position alone: "30'"
            // gives 0.5 degrees. Digits after the last mark are not read, so "37° 30" gives 37.
            if (end < 0) return QString();
            const QString p = s.mid(at, end - at);
            at = end + 1;
            return p;
        };
        const QString degrees = piece(kDegree);
        const QString minutes = piece(u'\'');
        const QString secs = piece(u'"');
        const double dv = leadingNumber(degrees);
        // The sign is taken from the text, not the number, because "-0" has lost it as a value:
        // -0° 30' must give -0.5. Minutes and seconds are added to the magnitude and the sign is
        // applied last.
        const bool negative = degrees.trimmed().startsWith(u'-');
        const double magnitude = std::fabs(dv) + leadingNumber(minutes) / 60 + leadingNumber(secs) / 3600;
        const double value = negative ? -magnitude : magnitude;
        m_projection.m_centralMeridian = value * kPi / 180;
        text = plat::Format(u"%.8f", value);
    }
    // The angle is stored in either case; without setText the field keeps what the user typed.
    if (setText) {
        m_meridianText = text;
        SetDlgItemText(IDC_MERIDIAN, text);
    }
}

void CChooseProjectionDialog::OnConvert() { ConvertDegree(true); }

void CChooseProjectionDialog::InsertSymbolInCentralMeriadianControl(const QString& symbol)
{
    auto* edit = qobject_cast<QLineEdit*>(GetDlgItem(IDC_MERIDIAN));
    if (!edit) return;
    // The selection is read before setText, which clears it and moves the cursor. The symbol goes
    // in front of the selected text and doesn't replace it; the steps by one below need a symbol
    // of one character.
    const int start = edit->hasSelectedText() ? edit->selectionStart() : edit->cursorPosition();
    const int length = edit->hasSelectedText() ? int(edit->selectedText().size()) : 0;
    QString text = edit->text();
    text.insert(start, symbol);
    edit->setText(text);
    // The selection moves one place right with the text it covered.
    if (length > 0) edit->setSelection(start + 1, length);
    else edit->setCursorPosition(start + 1);
    edit->setFocus();
}

void CChooseProjectionDialog::OnDegree() { InsertSymbolInCentralMeriadianControl(QString(QChar(kDegree))); }
void CChooseProjectionDialog::OnMinute() { InsertSymbolInCentralMeriadianControl(u"'"_s); }
void CChooseProjectionDialog::Onsecond() { InsertSymbolInCentralMeriadianControl(u"\""_s); }

void CChooseProjectionDialog::OnSaveProjection()
{
    if (!StoreParams()) return;
    const QString name = m_projection.GetRawName();
    const QString trimmed = name.trimmed();
    // The default name stands for no projection, so it can't name a personal entry.
    if (trimmed.isEmpty() || trimmed == defaultName()) {
        plat::MessageBox(GetDialog(), CGRString(IDS_NEED_NAME), QString(), plat::MB_OK | plat::MB_ICONWARNING);
        return;
    }
    // The search starts at the boundary, so a personal system may share its name with a standard
    // one. The first live entry with the name settles the matter, whichever way the user answers.
    for (size_t i = size_t(m_userBoundary); i < m_entries.size(); ++i) {
        CGeoProjectionNamed& entry = m_entries[i];
        if (entry.m_type == -1 || entry.GetRawName() != name) continue;
        // The names already match; compared as the base class, equal systems leave nothing to save
        // or ask.
        if (static_cast<const CGeoProjection&>(entry) == m_projection) return;
        if (plat::MessageBox(GetDialog(), CGRString(IDS_REPLACE), QString(), plat::MB_YESNO | plat::MB_ICONQUESTION) ==
            plat::IDYES) {
            // Replaced in place, so the entry's number, which its tree item holds, stays valid.
            entry = m_projection;
            m_modified = true;
        }
        return;
    }
    if (!m_userBranch) return;
    m_entries.push_back(m_projection);
    m_modified = true;
    auto* item = new QTreeWidgetItem(m_userBranch, QStringList{m_projection.GetName()});
    item->setData(0, kNumberRole, int(m_entries.size()));
}

void CChooseProjectionDialog::OnDeleteProjection()
{
    CTreeOfProjections* tree = GetTree();
    QTreeWidgetItem* item = tree ? tree->currentItem() : nullptr;
    const int number = itemNumber(item);
    if (number <= m_userBoundary || number > int(m_entries.size())) return;
    if (plat::MessageBox(GetDialog(), CGRString(IDS_DELETE), QString(), plat::MB_YESNO | plat::MB_ICONQUESTION) != plat::IDYES)
        return;
    // The entry is marked, not erased: erasing number 45 would leave the item with number 46
    // pointing at the wrong system. Saving and writing the file skip type -1.
    m_entries[size_t(number - 1)].m_type = -1;
    m_modified = true;
    // Deleting the item takes it out of the tree. When Qt then makes another item current,
    // OnTreeSELCHANGED loads that one into the editor.
    delete item;
}

void CChooseProjectionDialog::StoreUserProjectionInXMLFile()
{
    if (!m_modified) return;
    _tagXMLNode root;
    root.m_name = u"UserProjections"_s;
    // The file is written whole from the live personal entries. When the last one was deleted, a
    // root without children is written, so the deletion lasts.
    for (size_t i = size_t(m_userBoundary); i < m_entries.size(); ++i) {
        if (m_entries[i].m_type == -1) continue;
        m_entries[i].ExportAsXML(root.AppendChild(u"Projection"_s));
    }
    const QByteArray bytes = CProjectionCatalog::ToFileBytes(root.GetXML(&optDefault));
    // Begin, Write and Commit must succeed in this order before m_modified is cleared; after a
    // failure it stays set, and a later call tries again.
    plat::AtomicFileWriter writer;
    CGisError* error = nullptr;
    if (writer.Begin(m_userPath) != plat::FileError::None)
        error = CGisError::Error(101, u"CChooseProjection::StoreUserProjectionInXMLFile, can't open \"%s\"", m_userPath);
    else if (writer.Write(bytes) != plat::FileError::None || writer.Commit() != plat::FileError::None)
        error = CGisError::Error(102, u"CChooseProjection::StoreUserProjectionInXMLFile");
    else
        m_modified = false;
    if (error)
        if (CGisMain* gis = CGisMain::GetGisMain()) gis->DisplayError(error);
}

void CChooseProjectionDialog::OnOK()
{
    // An invalid field keeps the dialog open with nothing written.
    if (!StoreParams()) return;
    StoreUserProjectionInXMLFile();
    m_accepted = true;
    EndDialog(plat::IDOK);
}

void CChooseProjectionDialog::OnCancel()
{
    // Cancelling gives up the choice, not the catalog: entries saved or deleted during the session
    // are still written.
    StoreUserProjectionInXMLFile();
    EndDialog(plat::IDCANCEL);
}
