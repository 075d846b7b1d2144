/*
 * Edits the columns of the attribute browser: their order, texts, sizes and formats, for one
 * column or several at once. Row i of the list stands for m_fields[i], and m_selected names the
 * columns whose values the controls show. UpdateFieldData carries values both ways, so an
 * operation on the list first saves the controls to the old selection, then makes its change, and
 * at last loads the controls again. m_updatingList silences the selection handler while code
 * changes the list. The expression dialog reaches its column by index.
 */
#include "core/ui/pages/SettingsDialogPageBrowserFileds.h"

#include "core/GisMain.h"
#include "core/settings/UISettings.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "layers/LayerExpressionParseData.h"
#include "panels/sql/ExpressionEdit.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QListWidget>
#include <algorithm>

using namespace Qt::StringLiterals;
using BrowserField = CAttrBrowserSettings::BrowserField;

namespace {

enum : int {
    IDC_LIST = 11344, IDC_HEADER = 11345, IDC_EXPRESSION = 11346, IDC_WIDTH = 11349, IDC_LEFT = 11347,
    IDC_RIGHT = 11348, IDC_SPLIT = 11368, IDC_ROUND = 11372, IDC_DIGITS = 11371, IDC_SPIN = 11373,
    IDC_DATE = 11374, IDC_UP = 11364, IDC_DOWN = 11365, IDC_ADD = 11351, IDC_DELETE = 11350,
};

QString differentMarker() { return CGRString(11335u); }
QString autoMarker() { return CGRString(11340u); }

// Types 1 to 3 can split digits, type 3 alone can be rounded, and type 4 takes a date format;
// UpdateFieldData enables the controls by these numbers.
bool isNumberType(int t) { return t >= 1 && t <= 3; }

QString numberText(float v) { return plat::Format(u"%g", double(v)); }

// Unreadable text reads 0.
double readNumber(const QString& text)
{
    double v = 0;
    if (!plat::ScanDouble(text, v))
        v = 0;
    return v;
}

Qt::CheckState stateOf(plat::CDialog* d, int id)
{
    auto* c = qobject_cast<QCheckBox*>(d->GetDlgItem(id));
    return c ? c->checkState() : Qt::Unchecked;
}

void setState(plat::CDialog* d, int id, Qt::CheckState s)
{
    if (auto* c = qobject_cast<QCheckBox*>(d->GetDlgItem(id)))
        c->setCheckState(s);
}

// The check box cycles by itself before the click arrives; the state before the click.
Qt::CheckState stateBeforeClick(Qt::CheckState now)
{
    // Qt steps a three-state box from unchecked to partial to checked and round again, so a box
    // now partial was unchecked. The callers only test for Checked, which also holds for a
    // two-state box: unchecked now means checked before.
    switch (now) {
    case Qt::PartiallyChecked: return Qt::Unchecked;
    case Qt::Checked: return Qt::PartiallyChecked;
    default: return Qt::Checked;
    }
}

}  // namespace

// ---- Page -----------------------------------------------------------------------------------

CSettingsDialogPageBrowser_Fileds::CSettingsDialogPageBrowser_Fileds(CSettingsDialog* owner)
    : CSettingsDialogPageBase(owner)
{
    m_context = static_cast<SAttrBrowserSettingsContext*>(owner->GetSettingsData()->m_pBrowserContext);
    // The flag starts cleared for this page; deleting or editing a sorted column sets it.
    if (m_context)
        m_context->m_bSortChanged = false;
    if (CGisMain* gis = CGisMain::GetGisMain(); gis && gis->GetUISettings()) {
        // The stored string is the list OnOK joins with '|'. Empty parts go, and the oldest
        // entries fall off the end, as new ones are put at the front.
        BreakString(m_recentFormats, gis->GetUISettings()->RecentDateFormats);
        m_recentFormats.removeAll(QString());
        while (m_recentFormats.size() > kMaxRecentDateFormats)
            m_recentFormats.removeLast();
    }
    BreakString(m_standardFormats, 11343u);
    m_standardFormats.removeAll(QString());
}

CAttrBrowserSettings* CSettingsDialogPageBrowser_Fileds::settings() const
{
    return m_pOwner->GetSettingsData()->m_pBrowserSettings;
}

QListWidget* CSettingsDialogPageBrowser_Fileds::list() const { return qobject_cast<QListWidget*>(GetDlgItem(IDC_LIST)); }

BrowserField* CSettingsDialogPageBrowser_Fileds::field(int index) const
{
    CAttrBrowserSettings* s = settings();
    if (!s || index < 0 || size_t(index) >= s->m_fields.size())
        return nullptr;
    // The pointer stays good while columns change places, as the vector holds owners and not the
    // columns themselves; erasing the column ends it.
    return s->m_fields[size_t(index)].get();
}

QString CSettingsDialogPageBrowser_Fileds::columnText(const BrowserField& f) const
{
    // Number -1 marks a computed column, known by its expression alone; others show the browser's
    // column name, or nothing without a browser.
    if (f.columnNumber == -1)
        return f.expression;
    return m_context && m_context->m_pBrowser ? m_context->m_pBrowser->GetAttrColumnName(f.columnNumber) : QString();
}

bool CSettingsDialogPageBrowser_Fileds::Create(QWidget* parent) { return plat::CDialog::Create(IDD, parent); }

bool CSettingsDialogPageBrowser_Fileds::OnInitDialog()
{
    OnControl(IDC_LIST, plat::LBN_SELCHANGE, [this] { OnLbnSelchangeFieldsList(); });
    OnControl(IDC_LIST, plat::LBN_DBLCLK, [this] { OnLbnDBLCLKFieldsList(); });
    OnControl(IDC_UP, plat::BN_CLICKED, [this] { OnFieldUp(); });
    OnControl(IDC_DOWN, plat::BN_CLICKED, [this] { OnFieldDown(); });
    OnControl(IDC_ADD, plat::BN_CLICKED, [this] { OnAddNewField(); });
    OnControl(IDC_DELETE, plat::BN_CLICKED, [this] { OnDeleteField(); });
    OnControl(IDC_SPLIT, plat::BN_CLICKED, [this] { OnCheckBoxSplitDigits(); });
    OnControl(IDC_ROUND, plat::BN_CLICKED, [this] { OnCheckBoxEnableRound(); });
    plat::CDialog::OnInitDialog();
    QListWidget* l = list();
    CAttrBrowserSettings* s = settings();
    if (l && s) {
        m_updatingList = true;
        for (const auto& f : s->m_fields)
            l->addItem(f->header);
        if (l->count() > 0)
            l->item(0)->setSelected(true);
        m_updatingList = false;
    }
    // m_selected is still empty here, so the save inside this call does nothing and the blank
    // controls overwrite no column; the load then shows the row selected above.
    OnLbnSelchangeFieldsList();
    return true;
}

BOOL CSettingsDialogPageBrowser_Fileds::OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result)
{
    const auto* hdr = reinterpret_cast<const plat::NMHDR*>(lParam);
    if (hdr && hdr->idFrom == uintptr_t(IDC_SPIN) && hdr->code == plat::UDN_DELTAPOS) {
        OnNumberDigitsSpin_DELTAPOS(reinterpret_cast<const plat::NMUPDOWN*>(lParam)->iDelta);
        if (result)
            *result = 0;
        return plat::TRUE;
    }
    return plat::CDialog::OnNotify(wParam, lParam, result);
}

std::vector<int> CSettingsDialogPageBrowser_Fileds::listSelection() const
{
    std::vector<int> sel;
    if (QListWidget* l = list())
        for (int i = 0; i < l->count(); ++i)
            if (l->item(i)->isSelected())
                sel.push_back(i);
    return sel;
}

void CSettingsDialogPageBrowser_Fileds::selectInList(const std::vector<int>& indices)
{
    QListWidget* l = list();
    if (!l)
        return;
    // Qt reports selection changes while they are made; without the flag OnLbnSelchangeFieldsList
    // would save and load halfway through.
    m_updatingList = true;
    l->clearSelection();
    for (int i : indices)
        if (QListWidgetItem* it = l->item(i))
            it->setSelected(true);
    m_updatingList = false;
}

void CSettingsDialogPageBrowser_Fileds::OnLbnSelchangeFieldsList()
{
    if (m_updatingList)
        return;
    // The order matters: the controls still hold the values of the old m_selected. Reading the new
    // selection first would write the old column's values into the new one.
    UpdateFieldData(true);
    m_selected = listSelection();
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::OnLbnDBLCLKFieldsList()
{
    if (!listSelection().empty())
        EditField();
}

void CSettingsDialogPageBrowser_Fileds::fillDateCombo()
{
    auto* combo = qobject_cast<QComboBox*>(GetDlgItem(IDC_DATE));
    if (!combo)
        return;
    combo->clear();
    combo->addItems(m_recentFormats);
    if (!m_recentFormats.isEmpty())
        combo->addItem(QString::fromUtf16(kSeparator));
    combo->addItems(m_standardFormats);
    // Adding to an empty combo makes its first entry current, so the choice and the text are
    // cleared to keep a format nobody picked from showing.
    combo->setCurrentIndex(-1);
    combo->setEditText(QString());
}

void CSettingsDialogPageBrowser_Fileds::UpdateFieldData(bool save)
{
    const QString marker = differentMarker();
    const QString autoText = autoMarker();
    // Indices without a column are dropped, so the code below sees existing columns only.
    std::vector<BrowserField*> sel;
    for (int i : m_selected)
        if (BrowserField* f = field(i))
            sel.push_back(f);

    if (save) {
        if (sel.empty())
            return;
        // Header and expression belong to one column, so with several selected they are neither
        // saved nor loaded.
        if (sel.size() == 1) {
            sel[0]->header = GetDlgItemText(IDC_HEADER);
            sel[0]->expression = GetDlgItemText(IDC_EXPRESSION);
            if (QListWidgetItem* it = list() ? list()->item(m_selected[0]) : nullptr)
                it->setText(sel[0]->header);
        }
        const QString width = GetDlgItemText(IDC_WIDTH);
        const QString left = GetDlgItemText(IDC_LEFT);
        const QString right = GetDlgItemText(IDC_RIGHT);
        auto positive = [](double v) { return v > 0 ? float(v) : 0.0f; };
        // The automatic width is stored as -1; other widths and the margins become 0 when negative
        // or unreadable.
        const float widthValue = width == autoText ? -1.0f : positive(readNumber(width));
        const float leftValue = positive(readNumber(left));
        const float rightValue = positive(readNumber(right));
        // A disabled box means the selected columns are not all of a fitting type, so its state
        // must not reach their formats.
        const bool splitEnabled = GetDlgItem(IDC_SPLIT) && GetDlgItem(IDC_SPLIT)->isEnabled();
        const Qt::CheckState split = stateOf(this, IDC_SPLIT);
        const bool roundEnabled = GetDlgItem(IDC_ROUND) && GetDlgItem(IDC_ROUND)->isEnabled();
        const Qt::CheckState round = stateOf(this, IDC_ROUND);
        const QString digits = GetDlgItemText(IDC_DIGITS);
        int digitsValue = 0;
        // The marker is no number and is passed over again below. Numbers are held to 0 to 15, so
        // 20 becomes 15.
        if (digits != marker) {
            qsizetype end = 0;
            digitsValue = std::clamp(int(plat::StrToL(digits, &end, 10)), 0, 15);
        }
        QWidget* date = GetDlgItem(IDC_DATE);
        const bool dateEnabled = date && date->isEnabled();
        const QString dateText = GetDlgItemText(IDC_DATE);
        if (dateEnabled)
            TakeRecentDateFormat(dateText);
        // A size that still shows the marker is not saved, which keeps differing values apart.
        // Widths 10 and 20 show the marker and survive; typing 15 gives both columns 15.
        for (BrowserField* f : sel) {
            if (width != marker)
                f->width = widthValue;
            if (left != marker)
                f->leftField = leftValue;
            if (right != marker)
                f->rightField = rightValue;
            if (splitEnabled && split != Qt::PartiallyChecked)
                f->format.SplitDigits = split == Qt::Checked;
            // Round is -1 for no rounding. Columns with 2 and 4 digits show a checked box and the
            // marker, and neither branch runs, so both keep their digits; a partial box changes
            // nothing either.
            if (roundEnabled && round == Qt::Unchecked)
                f->format.Round = -1;
            else if (roundEnabled && round == Qt::Checked && digits != marker)
                f->format.Round = digitsValue;
            if (dateEnabled && dateText != marker)
                f->format.DateFormat = dateText;
        }
        return;
    }

    fillDateCombo();
    const int edits[] = {IDC_HEADER, IDC_EXPRESSION, IDC_WIDTH, IDC_LEFT, IDC_RIGHT, IDC_DIGITS};
    // The controls are emptied and disabled first, then opened up by what the selection allows, so
    // nothing remains from the previous selection and an empty one leaves them disabled.
    for (int id : edits) {
        SetDlgItemText(id, QString());
        EnableDlgItem(this, id, false);
    }
    EnableDlgItem(this, IDC_DATE, false);
    for (int id : {IDC_SPLIT, IDC_ROUND}) {
        setState(this, id, Qt::Unchecked);
        EnableDlgItem(this, id, false);
    }
    EnableDlgItem(this, IDC_SPIN, false);
    if (sel.empty())
        return;

    // Gives the text of the shared value, or the marker as soon as one column differs from the
    // first. It needs a non-empty sel, which the return above ensures.
    auto common = [&](auto get, auto text) {
        const auto v = get(sel[0]);
        for (BrowserField* f : sel)
            if (!(get(f) == v))
                return marker;
        return text(v);
    };
    auto widthText = [&](float w) { return w == -1.0f ? autoText : numberText(w); };
    for (int id : {IDC_WIDTH, IDC_LEFT, IDC_RIGHT})
        EnableDlgItem(this, id, true);
    SetDlgItemText(IDC_WIDTH, common([](BrowserField* f) { return f->width; }, widthText));
    SetDlgItemText(IDC_LEFT, common([](BrowserField* f) { return f->leftField; }, numberText));
    SetDlgItemText(IDC_RIGHT, common([](BrowserField* f) { return f->rightField; }, numberText));

    if (sel.size() == 1) {
        EnableDlgItem(this, IDC_HEADER, true);
        EnableDlgItem(this, IDC_EXPRESSION, true);
        SetDlgItemText(IDC_HEADER, sel[0]->header);
        SetDlgItemText(IDC_EXPRESSION, columnText(*sel[0]));
    }
    const bool allNumbers = std::all_of(sel.begin(), sel.end(), [](BrowserField* f) { return isNumberType(f->columnType); });
    const bool allDoubles = std::all_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->columnType == 3; });
    const bool allDates = std::all_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->columnType == 4; });
    if (allNumbers) {
        EnableDlgItem(this, IDC_SPLIT, true);
        const bool all = std::all_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->format.SplitDigits; });
        const bool none = std::none_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->format.SplitDigits; });
        setState(this, IDC_SPLIT, all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked);
    }
    if (allDoubles) {
        EnableDlgItem(this, IDC_ROUND, true);
        const bool all = std::all_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->format.Round != -1; });
        const bool none = std::none_of(sel.begin(), sel.end(), [](BrowserField* f) { return f->format.Round != -1; });
        setState(this, IDC_ROUND, all ? Qt::Checked : none ? Qt::Unchecked : Qt::PartiallyChecked);
        // The digits make sense only when all selected columns round; for a mixed selection the
        // field stays empty and disabled.
        if (all) {
            EnableDlgItem(this, IDC_DIGITS, true);
            EnableDlgItem(this, IDC_SPIN, true);
            SetDlgItemText(IDC_DIGITS, common([](BrowserField* f) { return f->format.Round; },
                                              [](int r) { return plat::Format(u"%d", r); }));
        }
    }
    if (allDates) {
        EnableDlgItem(this, IDC_DATE, true);
        SetDlgItemText(IDC_DATE, common([](BrowserField* f) { return f->format.DateFormat; },
                                        [](const QString& s) { return s; }));
    }
}

void CSettingsDialogPageBrowser_Fileds::TakeRecentDateFormat(const QString& format)
{
    if (format.isEmpty() || format == QString::fromUtf16(kSeparator) || m_standardFormats.contains(format))
        return;
    // Removing before prepending moves a known format to the front instead of listing it twice.
    m_recentFormats.removeAll(format);
    m_recentFormats.prepend(format);
    while (m_recentFormats.size() > kMaxRecentDateFormats)
        m_recentFormats.removeLast();
}

void CSettingsDialogPageBrowser_Fileds::OnFieldUp()
{
    CAttrBrowserSettings* s = settings();
    QListWidget* l = list();
    if (!s || !l)
        return;
    UpdateFieldData(true);
    std::vector<int> sel = m_selected;
    std::sort(sel.begin(), sel.end());
    // Going from the top, a row moves into a place already free of selected rows. With rows 0, 2
    // and 3 selected, row 0 stays because sel[0] is 0, row 2 moves to 1 and row 3 to 2. Column and
    // list text are swapped together, so row i still stands for m_fields[i].
    for (size_t i = 0; i < sel.size(); ++i) {
        if (sel[i] == int(i))
            continue;  // part of the block already at the top
        const int a = sel[i] - 1, b = sel[i];
        std::swap(s->m_fields[size_t(a)], s->m_fields[size_t(b)]);
        const QString t = l->item(a)->text();
        l->item(a)->setText(l->item(b)->text());
        l->item(b)->setText(t);
        sel[i] = a;
    }
    m_selected = sel;
    selectInList(m_selected);
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::OnFieldDown()
{
    CAttrBrowserSettings* s = settings();
    QListWidget* l = list();
    if (!s || !l)
        return;
    UpdateFieldData(true);
    std::vector<int> sel = m_selected;
    std::sort(sel.begin(), sel.end());
    const int n = int(s->m_fields.size());
    // The mirror of OnFieldUp, from the bottom. With five columns and rows 1, 3 and 4 selected, 4
    // equals 5 - 1 and 3 equals 5 - 2, so both stay; 1 is not 5 - 3 = 2, so that row moves to 2.
    for (size_t k = sel.size(); k-- > 0;) {
        if (sel[k] == n - int(sel.size() - k))
            continue;  // part of the block already at the bottom
        const int a = sel[k], b = sel[k] + 1;
        std::swap(s->m_fields[size_t(a)], s->m_fields[size_t(b)]);
        const QString t = l->item(a)->text();
        l->item(a)->setText(l->item(b)->text());
        l->item(b)->setText(t);
        sel[k] = b;
    }
    m_selected = sel;
    selectInList(m_selected);
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::OnAddNewField()
{
    CAttrBrowserSettings* s = settings();
    QListWidget* l = list();
    if (!s || !l)
        return;
    // Typed values of the current selection are kept before the list changes.
    UpdateFieldData(true);
    // The new column goes in front of the last selected one, or to the end with none selected.
    const int place = m_selected.empty() ? int(s->m_fields.size()) : m_selected.back();
    auto f = std::make_unique<BrowserField>();
    f->columnNumber = -1;
    f->width = -1.0f;
    f->format = SFormatValue{};
    // Inserted before the dialog opens, because the dialog finds its column by index; its OnCancel
    // erases the column again. Until the row is added below, the list is one short of m_fields.
    s->m_fields.insert(s->m_fields.begin() + place, std::move(f));
    CAttrBrowserBSEditEpression dlg(this, place, true);
    if (!dlg.Run()) {
        UpdateFieldData(false);
        return;
    }
    m_updatingList = true;
    l->insertItem(place, s->m_fields[size_t(place)]->header);
    m_updatingList = false;
    m_selected = {place};
    selectInList(m_selected);
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::OnDeleteField()
{
    CAttrBrowserSettings* s = settings();
    QListWidget* l = list();
    if (!s || !l)
        return;
    UpdateFieldData(true);
    std::vector<int> sel = m_selected;
    std::sort(sel.begin(), sel.end());
    // From the last row to the first, so the lower indices still to be handled stay right. One
    // column has to remain: with all of three selected, rows 2 and 1 go and row 0 stays, still
    // selected.
    for (size_t k = sel.size(); k-- > 0;) {
        if (s->m_fields.size() < 2)
            break;
        const int index = sel[k];
        m_updatingList = true;
        // takeItem hands over the item, so it is deleted here; the flag around it stops the
        // selection handler from saving the controls in the middle of the removal.
        delete l->takeItem(index);
        m_updatingList = false;
        if (s->m_fields[size_t(index)]->sortDirection != 0 && m_context)
            m_context->m_bSortChanged = true;
        s->m_fields.erase(s->m_fields.begin() + index);  // releases its parsed expression
        sel.erase(sel.begin() + qsizetype(k));
        for (int& i : sel)
            if (i > index)
                --i;
    }
    m_selected = sel;
    selectInList(m_selected);
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::EditField()
{
    UpdateFieldData(true);
    const std::vector<int> sel = listSelection();
    if (sel.empty())
        return;
    BrowserField* f = field(sel[0]);
    if (!f)
        return;
    // Read before the dialog runs, as accepting a new expression resets sortDirection to 0.
    const bool sorted = f->sortDirection != 0;
    CAttrBrowserBSEditEpression dlg(this, sel[0], false);
    if (!dlg.Run())
        return;
    if (sorted && m_context)
        m_context->m_bSortChanged = true;
    m_selected = {sel[0]};
    selectInList(m_selected);
    UpdateFieldData(false);
}

void CSettingsDialogPageBrowser_Fileds::OnCheckBoxSplitDigits()
{
    const Qt::CheckState before = stateBeforeClick(stateOf(this, IDC_SPLIT));
    // Overrides Qt's step to partial, so a click switches between checked and unchecked; partial
    // appears only when the loaded columns differ.
    setState(this, IDC_SPLIT, before == Qt::Checked ? Qt::Unchecked : Qt::Checked);
}

void CSettingsDialogPageBrowser_Fileds::OnCheckBoxEnableRound()
{
    const Qt::CheckState before = stateBeforeClick(stateOf(this, IDC_ROUND));
    if (before == Qt::Checked) {
        setState(this, IDC_ROUND, Qt::Unchecked);
        EnableDlgItem(this, IDC_DIGITS, false);
        EnableDlgItem(this, IDC_SPIN, false);
        return;
    }
    setState(this, IDC_ROUND, Qt::Checked);
    // Digits typed before the box was unchecked are still in the field and kept; after a mixed
    // selection the field is empty and starts at 0.
    if (GetDlgItemText(IDC_DIGITS).isEmpty())
        SetDlgItemText(IDC_DIGITS, u"0"_s);
    EnableDlgItem(this, IDC_DIGITS, true);
    EnableDlgItem(this, IDC_SPIN, true);
}

void CSettingsDialogPageBrowser_Fileds::OnNumberDigitsSpin_DELTAPOS(int delta)
{
    qsizetype end = 0;
    int v = int(plat::StrToL(GetDlgItemText(IDC_DIGITS), &end, 10));
    if (v <= 0)
        v = 0;
    // At the limits a step changes nothing: 15 stays 15 on the way up, 0 stays 0 on the way down.
    v = std::clamp(v + (delta > 0 ? 1 : delta < 0 ? -1 : 0), 0, 15);
    SetDlgItemText(IDC_DIGITS, plat::Format(u"%d", v));
}

void CSettingsDialogPageBrowser_Fileds::OnOK()
{
    UpdateFieldData(true);
    if (CGisMain* gis = CGisMain::GetGisMain(); gis && gis->GetUISettings())
        gis->GetUISettings()->RecentDateFormats = m_recentFormats.join(u'|');
}

// ---- Expression dialog ----------------------------------------------------------------------

using CEditExpression = CSettingsDialogPageBrowser_Fileds::CAttrBrowserBSEditEpression;

CEditExpression::CAttrBrowserBSEditEpression(CSettingsDialogPageBrowser_Fileds* page, int index, bool adding)
    : CResizeableDialog(IDD, page->GetDialog(), m_layoutTable), m_page(page), m_index(index), m_adding(adding),
      m_layoutTable{{1, 256, 256, 256, 256, {}}, {2, 256, 256, 256, 256, {}}, {11386, 0, 0, 256, 256, {}}, {0, 0, 0, 0, 0, {}}}
{
    // m_initial lets OnOK tell whether the text was changed; for a new column it stays empty.
    if (!adding)
        if (BrowserField* f = page->field(index))
            m_initial = page->columnText(*f);
}

bool CEditExpression::Run() { return DoModal() == plat::IDOK && !m_cancelled; }

bool CEditExpression::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    // The expression edit with its builder, over the table's layer.
    auto* edit = new CExpressionEdit;
    // On failure nothing has taken the edit over, so it is freed and the text goes to the
    // template's own control.
    if (edit->SubclassDlgItem(this, 11386)) {
        if (SAttrBrowserSettingsContext* ctx = m_page->context()) edit->SetLayers(ctx->m_pLayer);
    } else {
        delete edit;
    }
    SetDlgItemText(11386, m_initial);
    return true;
}

void CEditExpression::OnOK()
{
    // An empty or blank text is ignored and the dialog stays open.
    const QString text = GetDlgItemText(11386).trimmed();
    if (text.isEmpty())
        return;
    BrowserField* f = m_page->field(m_index);
    CAttrBrowserSettings* s = m_page->settings();
    SAttrBrowserSettingsContext* ctx = m_page->context();
    if (!f || !s) {
        EndDialog(plat::IDCANCEL);
        return;
    }
    // Unchanged text is accepted as it is, so the column keeps its width, format and sorting,
    // which the code below would reset.
    if (!m_adding && text == m_initial) {
        EndDialog(plat::IDOK);
        return;
    }
    CAttrBrowserColumnsHost* host = ctx ? ctx->m_pBrowser : nullptr;
    // Resolved on a scratch column, so a refused text leaves the column as it was.
    BrowserField probe;
    probe.CopyPlainFields(*f);
    probe.expression = text;
    const int status = host ? host->PrepareColumn(probe) : -1;
    // Without a host the status is -1, so past this block host is not null and the calls on it
    // below need no test.
    if (status != 0) {
        const QString why = host ? host->TranslateErrorCode(status) : QString();
        plat::MessageBox(GetDialog(),
                         plat::Format(u"CAttrBrowserBSEditEpression::OnBnClickedOk ConfirmExpression return %s", why),
                         QString(), plat::MB_OK);
        return;
    }
    f->columnNumber = probe.columnNumber;
    f->columnType = probe.columnType;
    f->parsedExpression = std::move(probe.parsedExpression);
    f->leftField = CAttrBrowserSettings::kDefaultCalcFieldLeftMargin;
    f->rightField = s->m_defaultFieldMargin;
    const int type = f->columnType;
    // Types outside 0 to 9 count as 10 characters. The width is the characters plus both margins,
    // cut to hundredths: 13.347 becomes 13.34.
    const int chars = type >= 0 && type < 10 ? CAttrBrowserSettings::kDefaultFieldWidths[type] : 10;
    f->width = float(int(100.0f * (float(chars) * host->GetCharWidth() + f->leftField + f->rightField))) / 100.0f;
    f->sortDirection = 0;
    if (m_adding)
        f->header = text;
    f->expression = text;
    // A computed column has no table column behind it to write to, so it is read-only.
    if (f->columnNumber == -1)
        f->readOnly = true;
    else
        f->readOnly = host->IsAttrColumnReadOnly(f->columnNumber) || type == 9 || host->IsLayerReadOnly();
    f->align = s->m_defaultAlign;
    f->format.Round = s->m_defaultFormat.Round;
    f->format.SplitDigits = s->m_defaultFormat.SplitDigits;
    f->format.DateFormat = s->m_defaultFormat.DateFormat;
    EndDialog(plat::IDOK);
}

void CEditExpression::OnCancel()
{
    // Takes back the column OnAddNewField put in for this dialog; an edited column stays.
    if (m_adding)
        if (CAttrBrowserSettings* s = m_page->settings(); s && m_index >= 0 && size_t(m_index) < s->m_fields.size())
            s->m_fields.erase(s->m_fields.begin() + m_index);
    m_cancelled = true;
    EndDialog(plat::IDCANCEL);
}
