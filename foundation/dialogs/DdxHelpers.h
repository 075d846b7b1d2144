// Data exchange between dialog controls and variables, with the "mixed" variants for dialogs
// that edit several objects at once: a mixed value shows resource string 10112 (it begins with
// "*") or an indeterminate check box, and a text beginning with "*" reads back as mixed.
// A number field whose text does not scan is refused with a message (the exchange fails).
#pragma once
#include "platform/ui/Dialog.h"

#include <QString>
#include <cstdint>

class QComboBox;
class QTreeWidget;
class QTreeWidgetItem;
class QWidget;

template <class T>
struct TDdxMixed {
    T m_value{};
    bool m_mixed = false;
};

using plat::CDataExchange;

// The text of a mixed value (resource string 10112).
QString GetMixedText();
// Refuses the number field last prepared, with the message a text that does not scan gets.
[[noreturn]] void DDX_FailNumber(CDataExchange* pDX, bool integer);

void DDX_DWORD(CDataExchange* pDX, int id, uint32_t& value);
void DDX_Int(CDataExchange* pDX, int id, int& value);
void DDX_INT64(CDataExchange* pDX, int id, int64_t& value);
void DDX_Float(CDataExchange* pDX, int id, float& value);
void DDX_Double(CDataExchange* pDX, int id, double& value);
void DDX_DWORDMixed(CDataExchange* pDX, int id, uint32_t& value, bool& mixed);
void DDX_FloatMixed(CDataExchange* pDX, int id, float& value, bool& mixed);
void DDX_DoubleMixed(CDataExchange* pDX, int id, double& value, bool& mixed);

// A unit combo box beside the edit keeps the unit in the sign of the number: item 0 negative,
// item 1 positive, item 2 (Tri) multiplied by 2^64.
void DDX_BiFloat(CDataExchange* pDX, int id, float& value, QComboBox* units);
void DDX_BiFloatMixed(CDataExchange* pDX, int id, float& value, QComboBox* units, bool& mixed);
void DDX_BiDoubleMixed(CDataExchange* pDX, int id, double& value, QComboBox* units, bool& mixed);
void DDX_TriFloatMixed(CDataExchange* pDX, int id, float& value, QComboBox* units, bool& mixed);

void DDX_CheckBool(CDataExchange* pDX, int id, bool& value);
void DDX_CheckBit(CDataExchange* pDX, int id, uint32_t& mask, uint32_t bit);
void DDX_CheckBitMixed(CDataExchange* pDX, int id, uint32_t& mask, uint32_t bit, bool& mixed);
void DDX_CheckBoolMixed(CDataExchange* pDX, int id, TDdxMixed<bool>& value);

void EnableDlgItem(plat::CDialog* dialog, int id, bool enable);
void SetCheckboxState(plat::CDialog* dialog, int id, bool checked);
// True only when checked (indeterminate is false).
bool GetCheckboxState(plat::CDialog* dialog, int id);

// One spin step on a unit-sign value; the steps already carry the spin direction.
void BiFloatSpinChange(float& value, QComboBox* units, float step0, float step1);
void BiDoubleSpinChange(double& value, QComboBox* units, double step0, double step1);

// The first child of parent (null: the top level) whose text equals text ignoring case.
QTreeWidgetItem* FindTreeItemByText(QTreeWidget* tree, QTreeWidgetItem* parent, const QString& text);
