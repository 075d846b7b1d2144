// Dialogs built from the templates of a resource module: one widget per template control,
// objectName = the control's numeric id, GetDlgItem by id, OnInitDialog, DoModal/Create,
// OnOK/OnCancel, data exchange, and control notifications as (control id, notification code)
// delivered to the dialog's handler table.
#pragma once
#include "platform/ui/ResourceModule.h"
#include "platform/ui/Window.h"

#include <QDialog>
#include <QPointer>
#include <functional>
#include <map>
#include <stdexcept>
#include <vector>

namespace plat {

class CDialog;

// Thrown by CDataExchange::Fail; UpdateData catches it.
class CUserException : public std::exception {
public:
    const char* what() const noexcept override { return "data exchange failed"; }
};

class CDataExchange {
public:
    CDataExchange(CDialog* dlg, bool save) : m_pDlgWnd(dlg), m_bSaveAndValidate(save) {}
    // The control with the id (Fail when there is none); remembered for the focus on failure.
    QWidget* PrepareCtrl(int id);
    [[noreturn]] void Fail();

    CDialog* m_pDlgWnd;
    bool m_bSaveAndValidate;
    QPointer<QWidget> m_lastControl;
};

// Factories of custom control classes named in templates (CK_CUSTOM).
using ControlFactory = std::function<QWidget*(QWidget* parent)>;
void RegisterControlClass(const char* className, ControlFactory factory);

// Text of any control (edit, static, button, combo box, group box), and setting it.
QString GetWindowText(const QWidget* w);
void SetWindowText(QWidget* w, const QString& text);

class CDialog : public CWnd {
public:
    explicit CDialog(UINT templateId = 0, QWidget* parent = nullptr);
    ~CDialog() override;

    // Runs the dialog modally; IDOK, IDCANCEL or what EndDialog gave; -1 without a template.
    virtual intptr_t DoModal();
    // Creates the dialog modeless (shown when the template has WS_VISIBLE, else hidden).
    virtual bool Create(UINT templateId, QWidget* parent = nullptr);
    void DestroyWindow();

    virtual bool OnInitDialog();
    virtual void DoDataExchange(CDataExchange* pDX) {}
    bool UpdateData(bool saveAndValidate = true);
    virtual void OnOK();
    virtual void OnCancel();
    void EndDialog(int result);

    QDialog* GetDialog() const { return m_dialog.data(); }
    QWidget* GetDlgItem(int id) const;
    QString GetDlgItemText(int id) const;
    void SetDlgItemText(int id, const QString& text);
    void CheckDlgButton(int id, int state);
    int IsDlgButtonChecked(int id) const;
    void CheckRadioButton(int firstId, int lastId, int checkId);
    void SetWindowText(const QString& text);
    QString GetWindowText() const;
    // Puts a widget of ours in the place of a template control (same geometry, id, order);
    // the old one is deleted. Returns the new widget.
    QWidget* ReplaceDlgItem(int id, QWidget* replacement);
    bool IsModal() const { return m_modal; }
    UINT GetTemplateId() const { return m_nIDTemplate; }

    // The template used when the resource module has none under the dialog's id.
    void SetFallbackTemplate(const res::DialogTemplate* tmpl) { m_fallback = tmpl; }

    // Handler table: (control id, notification code) -> handler. Codes of WM_COMMAND (BN_,
    // EN_, CBN_, LBN_) and of WM_NOTIFY (NM_, TVN_, LVN_, TCN_, UDN_) share the table.
    using Handler = std::function<void()>;
    void OnControl(UINT id, UINT code, Handler handler);
    void OnControlRange(UINT first, UINT last, UINT code, std::function<void(UINT id)> handler);

    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    BOOL OnCommand(WPARAM wParam, LPARAM lParam) override;
    BOOL OnNotify(WPARAM wParam, LPARAM lParam, LRESULT* result) override;
    virtual void OnSize(UINT type, int cx, int cy) {}
    // A slider moved by the user (code SB_THUMBTRACK / SB_ENDSCROLL).
    virtual void OnHScroll(UINT code, UINT pos, QWidget* control) {}
    virtual void OnDestroy() {}

    UINT m_nIDTemplate;
    QWidget* m_pParentWnd;

private:
    friend class DialogWidget;
    bool build(QWidget* parent);
    void wireControl(QWidget* w, const res::DialogItem& item);
    void notify(QWidget* control, UINT code);
    void destroyWidgets();

    QPointer<QDialog> m_dialog;
    std::map<int, QPointer<QWidget>> m_controls;
    const res::DialogTemplate* m_fallback = nullptr;
    bool m_modal = false;
    bool m_ended = false;  // EndDialog ran before the modal loop started
    int m_result = 0;
    struct Entry {
        UINT first, last, code;
        std::function<void(UINT)> handler;
    };
    std::vector<Entry> m_handlers;
};

// Exchange helpers of the framework's kind.
void DDX_Text(CDataExchange* pDX, int id, QString& value);
void DDX_Check(CDataExchange* pDX, int id, int& state);
// Index of the checked radio button in the group that starts at the id; -1 when none.
void DDX_Radio(CDataExchange* pDX, int firstId, int& index);
void DDX_CBIndex(CDataExchange* pDX, int id, int& index);
// Puts the control in the place of the template's one on the first load.
void DDX_Control(CDataExchange* pDX, int id, QWidget& control);

}  // namespace plat
