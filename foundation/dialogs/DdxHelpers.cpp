/*
 * Moves values between dialog controls and variables, in the direction set by m_bSaveAndValidate.
 * The numeric entry points share exchangeNumber, which takes parsing and formatting from
 * SNumberKind and turns unreadable text away through refuse. The two- and three-unit forms wrap
 * those, keeping the sign or scale in the combo box and the magnitude in the edit. When a control
 * reads back as mixed, the variable keeps its old value. Since a refusal does not return, steps
 * after a number exchange run only on success.
 */
#include "foundation/dialogs/DdxHelpers.h"

#include "foundation/resource/GRString.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/ui/MessageBox.h"

#include <QCheckBox>
#include <QComboBox>
#include <QTreeWidget>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

constexpr double kTwo64 = 18446744073709551616.0;
// Splits stored values of the three-unit form: from 2^40 up they count as multiples of 2^64.
constexpr double kTwo40 = 1099511627776.0;

QString readText(CDataExchange* pDX, int id, int maxChars)
{
    return plat::GetWindowText(pDX->PrepareCtrl(id)).left(maxChars);
}

// Sets the text only when it differs, so an unchanged value leaves caret and notifications alone.
void writeTextIfChanged(QWidget* w, const QString& text)
{
    if (plat::GetWindowText(w) != text)
        plat::SetWindowText(w, text);
}

// Callers rely on this not returning, so Fail has to leave by some other way than a return.
[[noreturn]] void refuse(CDataExchange* pDX, bool integer)
{
    plat::MessageBox(pDX->m_pDlgWnd ? pDX->m_pDlgWnd->GetDialog() : nullptr,
                     integer ? u"Введите целое число."_s : u"Введите число."_s, QString(),
                     plat::MB_OK | plat::MB_ICONWARNING);
    pDX->Fail();
}

// How each number type is read from and written to an edit control.
template <class T>
struct SNumberKind;

template <>
struct SNumberKind<uint32_t> {
    static constexpr int kMaxChars = 64;
    static constexpr bool kInteger = true;
    static bool Scan(const QString& s, uint32_t& v)
    {
        qsizetype end = 0;
        v = plat::StrToUL(s, &end, 10);
        // One character read is enough, so trailing text is ignored: "12 m" gives 12.
        return end > 0;
    }
    static QString Text(uint32_t v) { return plat::Format(u"%u", v); }
};

template <>
struct SNumberKind<int> {
    static constexpr int kMaxChars = 64;
    static constexpr bool kInteger = true;
    static bool Scan(const QString& s, int& v)
    {
        qsizetype end = 0;
        // Base 0 lets the prefix choose, as strtol does: "0x10" reads as 16 and "010" as 8. The
        // unsigned form is fixed at base 10.
        v = plat::StrToL(s, &end, 0);
        return end > 0;
    }
    static QString Text(int v) { return plat::Format(u"%i", v); }
};

template <>
struct SNumberKind<int64_t> {
    static constexpr int kMaxChars = 64;
    static constexpr bool kInteger = true;
    static bool Scan(const QString& s, int64_t& v)
    {
        qsizetype end = 0;
        v = plat::StrToI64(s, &end, 0);
        return end > 0;
    }
    static QString Text(int64_t v) { return plat::Format(u"%I64i", v); }
};

template <>
struct SNumberKind<float> {
    static constexpr int kMaxChars = 64;
    static constexpr bool kInteger = false;
    static bool Scan(const QString& s, float& v)
    {
        double d = 0;
        const bool ok = plat::ScanDouble(s, d);
        v = ok ? float(d) : 0.0f;
        return ok;
    }
    // Six significant digits hide the noise of widening: 0.1f shows as 0.1, not 0.10000000149.
    static QString Text(float v) { return plat::Format(u"%g", double(v)); }
};

template <>
struct SNumberKind<double> {
    static constexpr int kMaxChars = 128;
    static constexpr bool kInteger = false;
    static bool Scan(const QString& s, double& v)
    {
        v = 0;
        return plat::ScanDouble(s, v);
    }
    static QString Text(double v) { return plat::Format(u"%.12lg", v); }
};

bool isMixedText(const QString& s) { return s.startsWith(u'*'); }

int unitIndex(QComboBox* units) { return units ? units->currentIndex() : -1; }
void setUnit(QComboBox* units, int i)
{
    if (units)
        units->setCurrentIndex(i);
}

double withSign(double v, bool negative)
{
    return std::copysign(v, negative ? -1.0 : 1.0);
}

}  // namespace

void DDX_FailNumber(CDataExchange* pDX, bool integer) { refuse(pDX, integer); }

QString GetMixedText()
{
    // The text has to begin with "*", or isMixedText would not recognise it when the control is
    // read back.
    QString s = CGRString(10112u);
    return s.isEmpty() ? u"*"_s : s;
}

namespace {

// One exchange of a number; with mixed, a text beginning with "*" reads back as mixed and a mixed
// value shows the mixed text. A text that does not scan is refused; the plain forms then hold 0.
// Integers are written only when the text differs, so an unchanged value keeps the caret.
template <class T>
void exchangeNumber(CDataExchange* pDX, int id, T& value, bool* mixed)
{
    using K = SNumberKind<T>;
    if (pDX->m_bSaveAndValidate) {
        const QString s = readText(pDX, id, K::kMaxChars);
        if (mixed) {
            *mixed = isMixedText(s);
            if (*mixed) return;
        }
        T v{};
        const bool ok = K::Scan(s, v);
        // Stands before the refusal because refuse does not return. A mixed form keeps its old
        // value here, though its flag is already false.
        if (ok || !mixed) value = v;
        if (!ok) refuse(pDX, K::kInteger);
    } else if (mixed && *mixed) {
        plat::SetWindowText(pDX->PrepareCtrl(id), GetMixedText());
    } else if (K::kInteger && !mixed) {
        writeTextIfChanged(pDX->PrepareCtrl(id), K::Text(value));
    } else {
        plat::SetWindowText(pDX->PrepareCtrl(id), K::Text(value));
    }
}

}  // namespace

void DDX_DWORD(CDataExchange* pDX, int id, uint32_t& value) { exchangeNumber(pDX, id, value, nullptr); }
void DDX_Int(CDataExchange* pDX, int id, int& value) { exchangeNumber(pDX, id, value, nullptr); }
void DDX_INT64(CDataExchange* pDX, int id, int64_t& value) { exchangeNumber(pDX, id, value, nullptr); }
void DDX_Float(CDataExchange* pDX, int id, float& value) { exchangeNumber(pDX, id, value, nullptr); }
void DDX_Double(CDataExchange* pDX, int id, double& value) { exchangeNumber(pDX, id, value, nullptr); }
void DDX_DWORDMixed(CDataExchange* pDX, int id, uint32_t& value, bool& mixed) { exchangeNumber(pDX, id, value, &mixed); }
void DDX_FloatMixed(CDataExchange* pDX, int id, float& value, bool& mixed) { exchangeNumber(pDX, id, value, &mixed); }
void DDX_DoubleMixed(CDataExchange* pDX, int id, double& value, bool& mixed) { exchangeNumber(pDX, id, value, &mixed); }

// The first unit means negative; any other choice, or no combo box, means positive, and a typed
// sign is dropped. With the first unit both "5" and "-5" save -5, and loading -5 shows 5 with that
// unit.
void DDX_BiFloat(CDataExchange* pDX, int id, float& value, QComboBox* units)
{
    if (pDX->m_bSaveAndValidate) {
        float v = 0;
        DDX_Float(pDX, id, v);
        value = unitIndex(units) != 0 ? std::fabs(v) : -std::fabs(v);
    } else {
        // A zero of either sign loads with the second unit, since -0.0 < 0 is false.
        setUnit(units, value < 0 ? 0 : 1);
        float a = std::fabs(value);
        DDX_Float(pDX, id, a);
    }
}

void DDX_BiFloatMixed(CDataExchange* pDX, int id, float& value, QComboBox* units, bool& mixed)
{
    if (pDX->m_bSaveAndValidate) {
        float v = value;
        DDX_FloatMixed(pDX, id, v, mixed);
        if (mixed)
            return;
        value = unitIndex(units) != 0 ? std::fabs(v) : -std::fabs(v);
    } else {
        float a = std::fabs(value);
        DDX_FloatMixed(pDX, id, a, mixed);
        setUnit(units, value < 0 ? 0 : 1);
    }
}

// Unlike the float forms this keeps the sign of zero: 0 with the first unit saves -0.0, and
// signbit brings that unit back on load.
void DDX_BiDoubleMixed(CDataExchange* pDX, int id, double& value, QComboBox* units, bool& mixed)
{
    if (pDX->m_bSaveAndValidate) {
        double v = value;
        DDX_DoubleMixed(pDX, id, v, mixed);
        if (mixed)
            return;
        value = withSign(v, unitIndex(units) == 0);
    } else {
        double a = std::fabs(value);  // the sign bit cleared
        DDX_DoubleMixed(pDX, id, a, mixed);
        setUnit(units, std::signbit(value) ? 0 : 1);
    }
}

// The third unit stores the number times 2^64: 3 is saved as about 5.53e19, which is above 2^40,
// so loading divides it back to 3 and picks that unit. A number below 2^-24 in that unit falls
// under the threshold and loads with the second one.
void DDX_TriFloatMixed(CDataExchange* pDX, int id, float& value, QComboBox* units, bool& mixed)
{
    if (pDX->m_bSaveAndValidate) {
        float v = value;
        DDX_FloatMixed(pDX, id, v, mixed);
        if (mixed)
            return;
        switch (unitIndex(units)) {
        case 0: value = -std::fabs(v); break;
        case 1: value = std::fabs(v); break;
        case 2: value = float(double(std::fabs(v)) * kTwo64); break;
        // With no combo box or no selection the scanned number is dropped and value stays.
        default: break;
        }
    } else {
        float shown = value;
        int unit = 1;
        if (value < 0) {
            shown = -value;
            unit = 0;
        } else if (double(value) >= kTwo40) {
            shown = float(double(value) / kTwo64);
            unit = 2;
        }
        DDX_FloatMixed(pDX, id, shown, mixed);
        setUnit(units, unit);
    }
}

namespace {
QCheckBox* checkBox(CDataExchange* pDX, int id)
{
    auto* c = qobject_cast<QCheckBox*>(pDX->PrepareCtrl(id));
    // Callers use the result without a test, so a missing control or another widget type has to
    // end the exchange here.
    if (!c)
        pDX->Fail();
    return c;
}
}  // namespace

void DDX_CheckBool(CDataExchange* pDX, int id, bool& value)
{
    QCheckBox* c = checkBox(pDX, id);
    if (pDX->m_bSaveAndValidate)
        value = c->checkState() == Qt::Checked;
    else
        c->setCheckState(value ? Qt::Checked : Qt::Unchecked);
}

void DDX_CheckBit(CDataExchange* pDX, int id, uint32_t& mask, uint32_t bit)
{
    QCheckBox* c = checkBox(pDX, id);
    if (pDX->m_bSaveAndValidate) {
        if (c->checkState() == Qt::Checked)
            mask |= bit;
        else
            mask &= ~bit;
    } else {
        // If bit holds several bits, one of them set is enough to show the box checked, while
        // saving sets or clears them all.
        c->setCheckState((mask & bit) ? Qt::Checked : Qt::Unchecked);
    }
}

void DDX_CheckBitMixed(CDataExchange* pDX, int id, uint32_t& mask, uint32_t bit, bool& mixed)
{
    QCheckBox* c = checkBox(pDX, id);
    if (pDX->m_bSaveAndValidate) {
        if (c->checkState() == Qt::PartiallyChecked) {
            mixed = true;
            return;
        }
        mixed = false;
        // After a definite answer the user can no longer click back to the partial state.
        c->setTristate(false);
        DDX_CheckBit(pDX, id, mask, bit);
    } else if (mixed) {
        c->setTristate(true);
        c->setCheckState(Qt::PartiallyChecked);
    } else {
        c->setCheckState((mask & bit) ? Qt::Checked : Qt::Unchecked);
    }
}

// The stored value is left alone while mixed, and unlike DDX_CheckBitMixed the box keeps its third
// state after a save.
void DDX_CheckBoolMixed(CDataExchange* pDX, int id, TDdxMixed<bool>& value)
{
    QCheckBox* c = checkBox(pDX, id);
    if (pDX->m_bSaveAndValidate) {
        if (c->checkState() == Qt::PartiallyChecked) {
            value.m_mixed = true;
            return;
        }
        value.m_mixed = false;
        value.m_value = c->checkState() == Qt::Checked;
    } else if (value.m_mixed) {
        c->setTristate(true);
        c->setCheckState(Qt::PartiallyChecked);
    } else {
        c->setCheckState(value.m_value ? Qt::Checked : Qt::Unchecked);
    }
}

void EnableDlgItem(plat::CDialog* dialog, int id, bool enable)
{
    if (QWidget* w = dialog ? dialog->GetDlgItem(id) : nullptr)
        w->setEnabled(enable);
}

void SetCheckboxState(plat::CDialog* dialog, int id, bool checked)
{
    if (dialog)
        dialog->CheckDlgButton(id, checked ? plat::BST_CHECKED : plat::BST_UNCHECKED);
}

bool GetCheckboxState(plat::CDialog* dialog, int id)
{
    return dialog && dialog->IsDlgButtonChecked(id) == plat::BST_CHECKED;
}

// Steps are signed. Under the first unit the step is subtracted, so a positive one enlarges the
// magnitude: -5 with step 1 becomes -6.
void BiFloatSpinChange(float& value, QComboBox* units, float step0, float step1)
{
    switch (unitIndex(units)) {
    case 0:
        value -= step0;
        // The value has to stay negative under this unit: -1 with step -1 reaches 0 and is set
        // back to -1.
        if (value >= 0)
            value = -std::fabs(step0);
        break;
    case 1:
        value += step1;
        // Stops at zero, as a negative value would load with the first unit: 0.5 with step -1
        // gives 0.
        if (value < 0)
            value = 0;
        break;
    case 2:
        // The step counts in shown units, so 3 with step 0.1 shows 3.1; the sum is done in double
        // before narrowing.
        value = float(double(value) + double(step1) * kTwo64);
        break;
    default:
        break;
    }
}

void BiDoubleSpinChange(double& value, QComboBox* units, double step0, double step1)
{
    switch (unitIndex(units)) {
    case 0:
        value -= step0;
        if (value >= 0)
            value = -std::fabs(step0);
        break;
    case 1:
        value += step1;
        if (value < 0)
            value = 0;
        break;
    default:
        break;
    }
}

// Searches one level only, the children of parent or the top level when it is null, and returns
// the first match in column 0; a null tree gives null even with a parent.
QTreeWidgetItem* FindTreeItemByText(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text)
{
    if (!tree)
        return nullptr;
    const int n = parent ? parent->childCount() : tree->topLevelItemCount();
    for (int i = 0; i < n; ++i) {
        QTreeWidgetItem* it = parent ? parent->child(i) : tree->topLevelItem(i);
        if (it->text(0).compare(text, Qt::CaseInsensitive) == 0)
            return it;
    }
    return nullptr;
}
