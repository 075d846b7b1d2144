// The attribute table's cell editors as widgets.
#include "panels/editors/AttrBrowserCellEditors.h"

#include "core/GisMain.h"
#include "core/settings/AttrBrowserSettings.h"
#include "core/settings/UISettings.h"
#include "panels/AttrBrowser.h"
#include "platform/time/Time.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/ResourceModule.h"

#include <QApplication>
#include <QCalendarWidget>
#include <QCheckBox>
#include <QClipboard>
#include <QKeyEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QStyle>
#include <QStyleOption>
#include <QToolButton>

using namespace Qt::StringLiterals;

void ApplyEditorBackground(QWidget* w, uint32_t rgb)
{
    QPalette pal = w->palette();
    // Only the Base role changes, the one a line edit paints behind its text. For 0xFFCC00 the
    // shifts give red 255, green 204 and blue 0.
    pal.setColor(QPalette::Base, QColor(int((rgb >> 16) & 0xFF), int((rgb >> 8) & 0xFF), int(rgb & 0xFF)));
    w->setPalette(pal);
}

// ---- Text editor -----------------------------------------------------------------------------

CAttrBrowserEditTextControl::CAttrBrowserEditTextControl(CAttrBrowser* owner, QWidget* parent, const QRect& rect,
                                                         int columnType, CAttrBrowserSettings* settings, int align,
                                                         bool readOnly)
    : QLineEdit(parent), m_columnType(columnType), m_owner(owner), m_settings(settings)
{
    setObjectName(u"1"_s);
    setGeometry(rect);
    setFrame(true);
    setReadOnly(readOnly);
    setAlignment(align == 1 ? Qt::AlignHCenter | Qt::AlignVCenter
                            : align == 2 ? Qt::AlignRight | Qt::AlignVCenter : Qt::AlignLeft | Qt::AlignVCenter);
    if (settings) ApplyEditorBackground(this, settings->m_backgroundColor & 0xFFFFFF);
    show();
}

bool CAttrBrowserEditTextControl::DestroyWindow()
{
    // A null owner marks the editor as already closed, so a second call stops here and later key
    // presses reach no table.
    if (!m_owner) return false;
    m_owner = nullptr;
    hide();
    // Deferred deletion keeps the object alive until control is back in the event loop, so a call
    // made from inside this widget's own key handler still returns into a live object.
    deleteLater();
    return true;
}

bool CAttrBrowserEditTextControl::event(QEvent* e)
{
    // Tab never moves the focus away: it commits.
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CAttrBrowserEditTextControl::keyPressEvent(QKeyEvent* e)
{
    switch (e->key()) {
    case Qt::Key_Tab:
    case Qt::Key_Backtab:
    case Qt::Key_Return:
    case Qt::Key_Enter:
        // The owner is null once DestroyWindow has run; a key that still arrives in the time
        // before deletion is then swallowed.
        if (m_owner) m_owner->CommitTextEditor();
        return;
    case Qt::Key_Escape:
        if (m_owner) m_owner->CloseEditors();
        return;
    default: QLineEdit::keyPressEvent(e);
    }
}

// ---- Date edit -------------------------------------------------------------------------------

CAttrBrowserDateEdit::CAttrBrowserDateEdit(QWidget* parent) : QLineEdit(parent), m_logic(this)
{
    setObjectName(u"2"_s);
}

void CAttrBrowserDateEdit::SetFormat(const QString& pattern, const FILETIME* initial, uint32_t colour)
{
    m_logic.SetFormat(pattern, initial, colour);
    // The logic stores the colour with red in the low byte, so the bytes are swapped back here:
    // 0x112233 comes out of the logic as 0x332211 and is painted as 0x112233 again.
    const uint32_t c = m_logic.GetBackground();  // COLORREF
    ApplyEditorBackground(this, ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF));
    Push();
}

void CAttrBrowserDateEdit::GetValue(SYSTEMTIME* out)
{
    // The user may have moved the caret or changed the text in the widget since the last Push, so
    // the logic is brought up to date before it parses.
    Pull();
    m_logic.GetValue(out);
}

FILETIME CAttrBrowserDateEdit::GetFileTime()
{
    SYSTEMTIME st{};
    GetValue(&st);
    FILETIME ft{};
    plat::SystemTimeToFileTime(st, ft);
    return ft;
}

// A field of -1 means the one at the caret, which is why Pull must come first. Push then shows the
// new digits and the selection that the logic leaves on the field.
void CAttrBrowserDateEdit::Spin(bool up, int field)
{
    Pull();
    m_logic.Spin(up, field);
    Push();
    setFocus();
}

void CAttrBrowserDateEdit::Paste()
{
    Pull();
    const int s = m_logic.GetSelStart(), e = m_logic.GetSelEnd();
    QString text = m_logic.GetText();
    const QString pasted = QApplication::clipboard()->text();
    // The clipboard text replaces the selected characters and may shift everything behind them.
    // RemaskText then forces the result back into the pattern, so a paste of any length or content
    // still ends up as a masked date.
    text.replace(s, e - s, pasted);
    m_logic.RemaskText(text);
    Push();
}

void CAttrBrowserDateEdit::Pull()
{
    // The text goes first because the logic clamps a selection to the length of its own text.
    // CLogic::SetText only stores the string, so nothing is validated or sent back to the widget
    // here.
    m_logic.SetText(text());
    if (hasSelectedText()) m_logic.SetSel(selectionStart(), selectionStart() + int(selectedText().size()));
    else m_logic.SetCaret(cursorPosition());
}

void CAttrBrowserDateEdit::Push()
{
    // QLineEdit::setText drops the selection and moves the cursor to the end, so it is skipped
    // when nothing changed, and the selection or caret is set only after it.
    if (text() != m_logic.GetText()) setText(m_logic.GetText());
    if (m_logic.HasSelection()) setSelection(m_logic.GetSelStart(), m_logic.GetSelEnd() - m_logic.GetSelStart());
    else setCursorPosition(m_logic.GetCaret());
}

bool CAttrBrowserDateEdit::event(QEvent* e)
{
    if (e->type() == QEvent::KeyPress) {
        auto* k = static_cast<QKeyEvent*>(e);
        // QWidget::event uses Tab and Backtab for focus changes, so they are passed to
        // keyPressEvent by hand before the base class sees them.
        if (k->key() == Qt::Key_Tab || k->key() == Qt::Key_Backtab) {
            keyPressEvent(k);
            return true;
        }
    }
    return QLineEdit::event(e);
}

void CAttrBrowserDateEdit::keyPressEvent(QKeyEvent* e)
{
    const int key = e->key();
    if (key == Qt::Key_Tab || key == Qt::Key_Backtab || key == Qt::Key_Return || key == Qt::Key_Enter) {
        // The value is read into a local before the callback runs, so the callback gets a finished
        // copy and not a reference into this widget.
        const FILETIME ft = GetFileTime();
        if (m_deliver) m_deliver(false, ft);
        return;
    }
    if (key == Qt::Key_Escape) {
        // With cancel set the time is only a zero filler; the receiver must look at the flag
        // first.
        if (m_deliver) m_deliver(true, FILETIME{});
        return;
    }
    if (e->matches(QKeySequence::Copy)) {
        copy();
        return;
    }
    if (e->matches(QKeySequence::Paste)) {
        Paste();
        return;
    }
    if (key == Qt::Key_Up || key == Qt::Key_Down) {
        Spin(key == Qt::Key_Up, -1);
        return;
    }
    // Caret movement stays with QLineEdit, Shift selection included. The logic learns the new
    // position from the next Pull.
    if (key == Qt::Key_Left || key == Qt::Key_Right || key == Qt::Key_Home || key == Qt::Key_End) {
        QLineEdit::keyPressEvent(e);
        return;
    }
    // From here on QLineEdit does not see the key. The logic edits its own copy between Pull and
    // Push, which keeps separators in place and fields in range; shortcuts such as cut, whose text
    // is a control character, have no effect.
    Pull();
    bool handled = false;
    if (key == Qt::Key_Backspace) handled = m_logic.OnBackspace();
    else if (key == Qt::Key_Delete) handled = m_logic.OnDelete();
    else if (!e->text().isEmpty()) handled = m_logic.OnChar(e->text().at(0));
    (void)handled;  // every other character is swallowed
    Push();
}

void CAttrBrowserDateEdit::wheelEvent(QWheelEvent* e)
{
    const int d = e->angleDelta().y();
    // One wheel event is one step, whatever the size of its delta. A purely horizontal movement
    // has a y of 0 and changes nothing.
    if (d != 0) Spin(d > 0, -1);
    e->accept();
}

void CAttrBrowserDateEdit::mouseDoubleClickEvent(QMouseEvent* e)
{
    // The press handler is called in place of the double-click handler: it puts the caret under
    // the mouse without selecting a word, and the logic then selects the whole date field there.
    QLineEdit::mousePressEvent(e);
    Pull();
    m_logic.SelectFieldAtCaret();
    Push();
}

// ---- Icon buttons ----------------------------------------------------------------------------

CIconButton::CIconButton(QWidget* parent, int id, bool up) : QAbstractButton(parent), m_up(up)
{
    // The id is kept as the object name, which is how PlaceButtons finds the button again.
    setObjectName(QString::number(id));
    // Without this a click would take the focus from the date edit.
    setFocusPolicy(Qt::NoFocus);
}

void CIconButton::paintEvent(QPaintEvent*)
{
    QPainter p(this);
    QStyleOption o;
    o.initFrom(this);
    o.rect = rect();
    style()->drawPrimitive(m_up ? QStyle::PE_IndicatorArrowUp : QStyle::PE_IndicatorArrowDown, &o, &p, this);
}

void CIconButton::mouseDoubleClickEvent(QMouseEvent* e)
{
    // A double click is a second click.
    QAbstractButton::mousePressEvent(e);
}

// ---- Date popup ------------------------------------------------------------------------------

namespace {
// Up and down button ids by field (0 day, 1 month, 2 year, 3 hour ... 6 millisecond).
constexpr int kUpIds[7] = {11410, 11409, 11408, 11411, 11412, 11413, 11414};
// Both arrays are indexed by the field's position in kPattern, and OnFieldButton passes that index
// on to Spin. A change to the order of fields in the pattern needs the same change in both arrays.
constexpr int kDownIds[7] = {11417, 11416, 11415, 11418, 11419, 11420, 11421};
constexpr int kButtonHeight = 12;
}  // namespace

// As a Qt::Popup the frame is hidden by a click outside it, and hideEvent then delivers the value.
// Delete-on-close is off, so hiding does not destroy the object; that is left to its creator or
// its parent widget.
CAttrBrowserEditDate::CAttrBrowserEditDate(QWidget* owner, DWORD low, DWORD high,
                                           CAttrBrowserDateEdit::Deliver deliver)
    : QFrame(owner, Qt::Popup), m_deliver(std::move(deliver))
{
    setObjectName(u"11381"_s);
    setFrameShape(QFrame::Box);
    setAttribute(Qt::WA_DeleteOnClose, false);
    m_edit = new CAttrBrowserDateEdit(this);
    m_edit->setObjectName(u"11382"_s);
    const FILETIME initial{low, high};
    m_edit->SetFormat(QString::fromUtf16(kPattern), &initial, 0xFFFFFF);
    // m_done is set before the value is handed on, so if the receiver hides the popup in response,
    // hideEvent does not deliver a second time.
    m_edit->m_deliver = [this](bool cancel, const FILETIME& value) {
        CloseCalendar();
        m_done = true;
        if (m_deliver) m_deliver(cancel, value);
    };
    const QFontMetrics fm(m_edit->font());
    // The sample has the same 25 characters as kPattern, with digits for the letters. It must keep
    // the pattern's layout, since PlaceButtons measures field positions on an equal string.
    const int w = fm.horizontalAdvance(u"00.00.0000 - 00:00:00.000"_s) + 16;
    m_edit->setGeometry(4, 4 + kButtonHeight, w, fm.height() + 8);
    for (int f = 0; f < 7; ++f) {
        auto* up = new CIconButton(this, kUpIds[f], true);
        auto* down = new CIconButton(this, kDownIds[f], false);
        connect(up, &QAbstractButton::clicked, this, [this, id = kUpIds[f]] { OnFieldButton(id); });
        connect(down, &QAbstractButton::clicked, this, [this, id = kDownIds[f]] { OnFieldButton(id); });
    }
    m_calendarButton = new QToolButton(this);
    m_calendarButton->setObjectName(u"11389"_s);
    m_calendarButton->setArrowType(Qt::DownArrow);
    m_calendarButton->setFocusPolicy(Qt::NoFocus);
    m_calendarButton->setGeometry(m_edit->geometry().right() + 4, m_edit->y(), 20, m_edit->height());
    connect(m_calendarButton, &QToolButton::clicked, this, [this] { OnCalendarButton(); });
    // This needs the field table from SetFormat, the edit's geometry and the buttons themselves,
    // so it comes after all three.
    PlaceButtons();
    // This is the size with the calendar closed; CloseCalendar restores it with the same formula.
    resize(m_calendarButton->geometry().right() + 5, m_edit->geometry().bottom() + kButtonHeight + 5);
    // The calendar closes when the focus leaves it.
    m_focusConnection = connect(qApp, &QApplication::focusChanged, this, [this](QWidget*, QWidget* now) {
        // A null widget means the focus left the application, and the calendar then stays open.
        // Focus on one of the calendar's own children, such as its day grid, does not count as
        // leaving it.
        if (IsCalendarOpen() && now && now != m_calendar && !m_calendar->isAncestorOf(now)) CloseCalendar();
    });
}

CAttrBrowserEditDate::~CAttrBrowserEditDate()
{
    // The children go after this body; focus moves while they do.
    disconnect(m_focusConnection);
    // The value counts as settled from here on: deleting a popup that is still showing does not
    // deliver it.
    m_done = true;
}

void CAttrBrowserEditDate::PlaceButtons()
{
    // Each field's buttons span its characters in the edit's text.
    const QFontMetrics fm(m_edit->font());
    const QString sample = u"00.00.0000 - 00:00:00.000"_s;
    const int origin = m_edit->x() + m_edit->textMargins().left() + 4;
    CAttrBrowserEditDateControl& logic = m_edit->Logic();
    // The id arrays hold seven entries, so the loop stops there even if the logic reports more
    // fields.
    for (int f = 0; f < logic.GetFieldsCount() && f < 7; ++f) {
        const auto& field = logic.GetField(f);
        // The month, characters 3 to 5, starts after the width of "00." and ends after the width
        // of "00.00", so its buttons sit over just its two digits.
        const int x0 = origin + fm.horizontalAdvance(sample.left(field.m_start));
        const int x1 = origin + fm.horizontalAdvance(sample.left(field.m_end));
        if (QWidget* up = findChild<QWidget*>(QString::number(kUpIds[f])))
            up->setGeometry(x0, m_edit->y() - kButtonHeight, x1 - x0, kButtonHeight);
        if (QWidget* down = findChild<QWidget*>(QString::number(kDownIds[f])))
            down->setGeometry(x0, m_edit->geometry().bottom() + 1, x1 - x0, kButtonHeight);
    }
}

// The calendar is created on first use and is null until then. It also counts as closed whenever
// the popup itself is hidden.
bool CAttrBrowserEditDate::IsCalendarOpen() const { return m_calendar && m_calendar->isVisible(); }

void CAttrBrowserEditDate::OnFieldButton(int id)
{
    // The calendar shows the date as it was when opened, so it is closed before a button changes
    // the value beneath it.
    CloseCalendar();
    for (int f = 0; f < 7; ++f) {
        if (id == kUpIds[f]) m_edit->Spin(true, f);
        if (id == kDownIds[f]) m_edit->Spin(false, f);
    }
}

void CAttrBrowserEditDate::OnCalendarButton()
{
    if (IsCalendarOpen()) {
        m_calendar->setFocus();
        return;
    }
    if (!m_calendar) {
        m_calendar = new QCalendarWidget(this);
        m_calendar->setObjectName(u"11390"_s);
        connect(m_calendar, &QCalendarWidget::clicked, this, [this](QDate d) {
            SYSTEMTIME st{};
            // The current value is read first and only its date is replaced, so the time of day
            // survives: picking 17 April 2021 over 05.03.2021 - 14:30:00.000 gives 17.04.2021 -
            // 14:30:00.000.
            m_edit->GetValue(&st);
            st.wYear = WORD(d.year());
            st.wMonth = WORD(d.month());
            st.wDay = WORD(d.day());
            FILETIME ft{};
            plat::SystemTimeToFileTime(st, ft);
            m_edit->SetFormat(QString::fromUtf16(kPattern), &ft, 0xFFFFFF);
            CloseCalendar();
            m_edit->setFocus();
        });
    }
    SYSTEMTIME st{};
    m_edit->GetValue(&st);
    // The date is set again at each opening, since the text may have been edited since the
    // calendar was last shown.
    m_calendar->setSelectedDate(QDate(st.wYear, st.wMonth, st.wDay));
    const QSize cs = m_calendar->sizeHint();
    // The calendar's right edge lines up with the button's, but it never starts left of 0. With
    // the button ending at 300 and a calendar 250 wide it starts at 50; with the button ending at
    // 200 it starts at 0.
    m_calendar->setGeometry(m_calendarButton->x() + m_calendarButton->width() - cs.width() > 0
                                ? m_calendarButton->x() + m_calendarButton->width() - cs.width()
                                : 0,
                            m_calendarButton->geometry().bottom() + kButtonHeight + 2, cs.width(), cs.height());
    // The calendar is a child and would be clipped at the popup's border, so the popup grows to
    // hold it before it is shown.
    resize(std::max(width(), m_calendar->geometry().right() + 2), m_calendar->geometry().bottom() + 2);
    m_calendar->show();
    m_calendar->setFocus();
}

void CAttrBrowserEditDate::CloseCalendar()
{
    if (!IsCalendarOpen()) return;
    m_calendar->hide();
    resize(m_calendarButton->geometry().right() + 5, m_edit->geometry().bottom() + kButtonHeight + 5);
    m_edit->setFocus();
}

void CAttrBrowserEditDate::Dismiss()
{
    // hide() runs hideEvent at once, so the flag must be set before it or the value would be
    // delivered after all.
    m_done = true;
    hide();
}

void CAttrBrowserEditDate::hideEvent(QHideEvent* e)
{
    QFrame::hideEvent(e);
    // Closed by a click elsewhere: the value goes to the table before the popup is gone.
    if (!m_done) {
        m_done = true;
        if (m_deliver) m_deliver(false, m_edit->GetFileTime());
    }
}

// ---- Long-text dialog ------------------------------------------------------------------------

CResizeableDialog::CControlLayout CAttrBrowserEditString::sm_controlsLayout[7] = {
    {1, 256, 256, 256, 256, {}},   {2, 256, 256, 256, 256, {}},   {11379, 0, 0, 256, 256, {}},
    {11381, 0, 0, 256, 256, {}},   {11380, 0, 256, 0, 256, {}},   {11429, 0, 256, 0, 256, {}},
    {0, 0, 0, 0, 0, {}},
};

// The text pointer is borrowed and must stay valid until the dialog is done. A negative maxLength
// means no limit and selects a header without a number.
CAttrBrowserEditString::CAttrBrowserEditString(QWidget* parent, QString* text, int maxLength)
    : CResizeableDialog(IDD, parent, sm_controlsLayout), m_result(text), m_maxLength(maxLength)
{
    m_header = maxLength < 0 ? plat::LoadResString(11337)
                             : plat::LoadResString(11338).replace(u'%', QString::number(maxLength));
    m_lengthLabel = plat::LoadResString(11339);
    // Both edits report to the same Refresh, which measures whichever of them is showing.
    OnControl(11379, plat::EN_CHANGE, [this] { Refresh(); });
    OnControl(11381, plat::EN_CHANGE, [this] { Refresh(); });
    OnControl(11429, plat::BN_CLICKED, [this] { OnWordWrap(); });
}

namespace {
// Returns null while there is no main object; callers then work without remembered settings.
CUISettings* UiSettings()
{
    CGisMain* gis = CGisMain::GetGisMain();
    return gis ? gis->GetUISettings() : nullptr;
}
QPlainTextEdit* TextEdit(const plat::CDialog* d, int id) { return qobject_cast<QPlainTextEdit*>(d->GetDlgItem(id)); }
}  // namespace

bool CAttrBrowserEditString::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    CUISettings* ui = UiSettings();
    const bool wrap = ui && ui->EditStringWordWrap;
    QPlainTextEdit* wrapped = TextEdit(this, 11379);
    QPlainTextEdit* plain = TextEdit(this, 11381);
    if (wrapped) wrapped->setLineWrapMode(QPlainTextEdit::WidgetWidth);
    if (plain) plain->setLineWrapMode(QPlainTextEdit::NoWrap);
    // Two edits share one place, one wrapping and one not, and only the shown one gets the text.
    // The other is filled when OnWordWrap switches to it.
    QPlainTextEdit* shown = wrap ? wrapped : plain;
    QPlainTextEdit* hidden = wrap ? plain : wrapped;
    if (shown) {
        shown->setPlainText(m_result ? *m_result : QString());
        shown->show();
    }
    if (hidden) hidden->hide();
    CheckDlgButton(11429, wrap ? 1 : 0);
    if (ui && GetDialog()) {
        QWidget* w = GetDialog();
        // The remembered size can only enlarge the dialog. With 300 x 500 saved and a window of
        // 400 x 300, it opens at 400 x 500.
        const int cx = std::max(w->width(), int(ui->EditStringSize.x));
        const int cy = std::max(w->height(), int(ui->EditStringSize.y));
        if (cx != w->width() || cy != w->height()) w->resize(cx, cy);
    }
    Refresh();
    if (shown) shown->setFocus();
    // Set last, so sizes reported while the dialog is being set up do not overwrite the remembered
    // one in OnSize.
    m_initialised = true;
    return false;
}

QWidget* CAttrBrowserEditString::VisibleEdit() const
{
    QPlainTextEdit* wrapped = TextEdit(this, 11379);
    QPlainTextEdit* plain = TextEdit(this, 11381);
    // isHidden looks at the widget's own flag, while isVisible would also be false until the
    // dialog itself is on screen. OnInitDialog relies on this when it calls Refresh.
    return wrapped && !wrapped->isHidden() ? static_cast<QWidget*>(wrapped) : static_cast<QWidget*>(plain);
}

QString CAttrBrowserEditString::InfoText() const { return m_info; }

void CAttrBrowserEditString::Refresh()
{
    auto* e = qobject_cast<QPlainTextEdit*>(VisibleEdit());
    const int length = e ? int(e->toPlainText().size()) : 0;
    // A length equal to the limit is still accepted. With a limit of 10, 12 characters show as "12
    // !!!" behind the label.
    const bool over = m_maxLength >= 0 && length > m_maxLength;
    m_info = u"%1\r\n%2%3 %4"_s.arg(m_header, m_lengthLabel).arg(length).arg(over ? u"!!!"_s : QString());
    SetDlgItemText(11380, m_info);
}

void CAttrBrowserEditString::OnWordWrap()
{
    auto* from = qobject_cast<QPlainTextEdit*>(VisibleEdit());
    QPlainTextEdit* wrapped = TextEdit(this, 11379);
    QPlainTextEdit* plain = TextEdit(this, 11381);
    auto* to = from == wrapped ? plain : wrapped;
    // If either edit is absent nothing is switched, so the text is not hidden without a
    // replacement.
    if (!from || !to) return;
    to->setPlainText(from->toPlainText());
    to->setTextCursor(from->textCursor());
    from->hide();
    to->show();
    to->ensureCursorVisible();
    // The choice is stored at once and not on OK, so it is kept even when the dialog is cancelled.
    if (CUISettings* ui = UiSettings()) ui->EditStringWordWrap = IsDlgButtonChecked(11429) != 0;
    Refresh();
}

void CAttrBrowserEditString::OnSize(UINT type, int cx, int cy)
{
    CResizeableDialog::OnSize(type, cx, cy);
    if (!m_initialised) return;
    if (CUISettings* ui = UiSettings()) ui->EditStringSize = POINT{cx, cy};
}

void CAttrBrowserEditString::DisableSaving()
{
    // The button exists only once the dialog has been created; an earlier call does nothing.
    if (QWidget* ok = GetDlgItem(1)) ok->setEnabled(false);
}

void CAttrBrowserEditString::OnOK()
{
    auto* e = qobject_cast<QPlainTextEdit*>(VisibleEdit());
    const QString text = e ? e->toPlainText() : QString();
    // Too long a text keeps the dialog open and shows the same information as the box below the
    // edit. Nothing is cut off and the caller's string is untouched.
    if (m_maxLength >= 0 && int(text.size()) > m_maxLength) {
        plat::MessageBox(GetDialog(), m_info, QString(), plat::MB_OK);
        return;
    }
    // The caller's string is written only here, so leaving the dialog any other way keeps the old
    // text.
    if (m_result) *m_result = text;
    CResizeableDialog::OnOK();
}
