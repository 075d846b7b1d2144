// The attribute table's cell editors as widgets: the one-line text editor, the masked date
// editor over the date logic, the date popup with its field buttons and calendar, and the
// modal long-text dialog.
#pragma once
#include "foundation/dialogs/ResizeableDialog.h"
#include "panels/editors/AttrBrowserEditDateControl.h"

#include <QAbstractButton>
#include <QFrame>
#include <QLineEdit>
#include <functional>

class CAttrBrowser;
class CAttrBrowserSettings;
class QCalendarWidget;
class QToolButton;

// Background colour of the editors: 0x00RRGGBB (the settings keep ARGB; the alpha is dropped).
void ApplyEditorBackground(QWidget* w, uint32_t rgb);

class CAttrBrowserEditTextControl : public QLineEdit {
public:
    // style: the alignment (0 left, 1 centre, 2 right) and read-only; control id 1.
    CAttrBrowserEditTextControl(CAttrBrowser* owner, QWidget* parent, const QRect& rect, int columnType,
                                CAttrBrowserSettings* settings, int align, bool readOnly);
    int GetColumnType() const { return m_columnType; }
    CAttrBrowser* GetOwner() const { return m_owner; }
    // Clears the owner and deletes the widget later; false when called again.
    bool DestroyWindow();

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    int m_columnType;
    CAttrBrowser* m_owner;
    CAttrBrowserSettings* m_settings;
};

// The masked date edit: the caret, the selection and every key go through the date logic.
class CAttrBrowserDateEdit : public QLineEdit {
public:
    // deliver(cancel, value): Tab and Enter give the value, Escape the cancel.
    using Deliver = std::function<void(bool cancel, const FILETIME& value)>;
    explicit CAttrBrowserDateEdit(QWidget* parent);
    void SetFormat(const QString& pattern, const FILETIME* initial, uint32_t colour);
    void GetValue(SYSTEMTIME* out);
    FILETIME GetFileTime();
    void Spin(bool up, int field);
    void Copy() { copy(); }
    void Paste();
    CAttrBrowserEditDateControl& Logic() { return m_logic; }
    Deliver m_deliver;

protected:
    bool event(QEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    class CLogic : public CAttrBrowserEditDateControl {
    public:
        explicit CLogic(CAttrBrowserDateEdit* edit) : CAttrBrowserEditDateControl(true), m_edit(edit) {}
        void SetText(const QString& text) override { m_text = text; }
        CAttrBrowserDateEdit* m_edit;
    };
    // Caret and selection from the widget into the logic, and the logic's text back.
    void Pull();
    void Push();
    CLogic m_logic;
};

// A button that only draws an icon and reports clicks (double clicks too).
class CIconButton : public QAbstractButton {
public:
    CIconButton(QWidget* parent, int id, bool up);

protected:
    void paintEvent(QPaintEvent*) override;
    void mouseDoubleClickEvent(QMouseEvent* e) override;

private:
    bool m_up;
};

// The date popup: the date edit (11382) with up buttons 11408-11414 above and down buttons
// 11415-11421 below its fields, the calendar drop button 11389 and the month calendar under
// them. A click outside closes it and delivers its value first.
class CAttrBrowserEditDate : public QFrame {
public:
    static constexpr const char16_t* kPattern = u"DD.MM.YYYY - hh:mm:ss.ttt";
    // value(cancel, FILETIME): the value to the table.
    CAttrBrowserEditDate(QWidget* owner, DWORD low, DWORD high, CAttrBrowserDateEdit::Deliver deliver);
    ~CAttrBrowserEditDate() override;
    CAttrBrowserDateEdit* GetDateControl() const { return m_edit; }
    QCalendarWidget* GetCalendar() const { return m_calendar; }
    bool IsCalendarOpen() const;
    void OnFieldButton(int id);
    void OnCalendarButton();
    void CloseCalendar();
    // Closes without delivering (the table applied or cancelled the value itself).
    void Dismiss();

protected:
    void hideEvent(QHideEvent* e) override;

private:
    void PlaceButtons();
    CAttrBrowserDateEdit* m_edit = nullptr;
    QToolButton* m_calendarButton = nullptr;
    QCalendarWidget* m_calendar = nullptr;
    CAttrBrowserDateEdit::Deliver m_deliver;
    QMetaObject::Connection m_focusConnection;
    bool m_done = false;
};

// The long-text dialog (template 11378): word wrap (11379) or not (11381), the information box
// (11380) with the length and "!!!" past the limit, the word-wrap check (11429). "Size" and
// "WordWrap" are remembered in the UI settings.
class CAttrBrowserEditString : public CResizeableDialog {
public:
    enum { IDD = 11378 };
    CAttrBrowserEditString(QWidget* parent, QString* text, int maxLength);
    bool OnInitDialog() override;
    void OnOK() override;
    void DisableSaving();
    void OnWordWrap();
    QString InfoText() const;
    QWidget* VisibleEdit() const;

protected:
    void OnSize(UINT type, int cx, int cy) override;

private:
    void Refresh();
    QString* m_result;
    int m_maxLength;
    QString m_header, m_lengthLabel, m_info;
    bool m_initialised = false;
    static CControlLayout sm_controlsLayout[7];
};
