/*
 * Turns a dialog template into a window of Qt widgets and lets its owner object work with it
 * through Win32-style messages. DoModal and Create both go through build, which makes the widgets,
 * files them by id and wires their signals; WM_INITDIALOG then loads the fields. User actions
 * arrive as Qt signals and are packed into WM_COMMAND, WM_NOTIFY or WM_HSCROLL for the virtual
 * WindowProc. Fields have to be read before destroyWidgets, which empties the control map that the
 * id lookups share.
 */
#include "platform/ui/Dialog.h"

#include "platform/ui/Idle.h"

#include <QApplication>
#include <QButtonGroup>
#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QGroupBox>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QResizeEvent>
#include <QSlider>
#include <QTabBar>
#include <QToolButton>
#include <QTreeWidget>
#include <QVBoxLayout>
#include <map>
#include <string>

using namespace Qt::StringLiterals;

namespace plat {

namespace {

constexpr uint32_t kWS_CHILD = 0x40000000u;
constexpr uint32_t kTBS_VERT = 0x0002u;

// A static inside the function is built on first use, so classes can be registered from the
// initializer of another global, whatever order those run in.
std::map<std::string, ControlFactory>& factories()
{
    static std::map<std::string, ControlFactory> f;
    return f;
}

// WM_NOTIFY codes are the negative ones.
bool isNotifyCode(UINT code) { return code > 0xFFFFu; }

// The up-down control: two arrow buttons; each press reports a delta of +1 (up) or -1.
class SpinButton : public QWidget {
public:
    std::function<void(int)> onDelta;
    explicit SpinButton(QWidget* parent) : QWidget(parent)
    {
        auto* lay = new QVBoxLayout(this);
        lay->setContentsMargins(0, 0, 0, 0);
        lay->setSpacing(0);
        auto* up = new QToolButton(this);
        auto* down = new QToolButton(this);
        up->setArrowType(Qt::UpArrow);
        down->setArrowType(Qt::DownArrow);
        up->setAutoRepeat(true);
        down->setAutoRepeat(true);
        up->setObjectName(u"up"_s);
        down->setObjectName(u"down"_s);
        for (QToolButton* b : {up, down}) {
            b->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
            lay->addWidget(b);
        }
        connect(up, &QToolButton::clicked, this, [this] { if (onDelta) onDelta(1); });
        connect(down, &QToolButton::clicked, this, [this] { if (onDelta) onDelta(-1); });
    }
};

// Reports focus gained (true) or lost (false) on the object it is installed on, and lets the event
// go on. QLineEdit has no signal for gaining focus, hence the filter.
class FocusNotifier : public QObject {
public:
    FocusNotifier(QObject* parent, std::function<void(bool)> f) : QObject(parent), m_f(std::move(f)) {}
    bool eventFilter(QObject*, QEvent* e) override
    {
        if (e->type() == QEvent::FocusIn)
            m_f(true);
        else if (e->type() == QEvent::FocusOut)
            m_f(false);
        return false;
    }
    std::function<void(bool)> m_f;
};

}  // namespace

class DialogWidget : public QDialog {
public:
    DialogWidget(CDialog* owner, QWidget* parent) : QDialog(parent), m_owner(owner) {}
    // Qt calls this for Escape and for closing a visible dialog. With an owner the base is not
    // called, so the dialog stays open unless a handler or OnCancel ends it.
    void reject() override
    {
        if (m_owner)
            m_owner->WindowProc(WM_COMMAND, MAKEWPARAM(WORD(IDCANCEL), BN_CLICKED), 0);
        else
            QDialog::reject();
    }
    void resizeEvent(QResizeEvent* e) override
    {
        QDialog::resizeEvent(e);
        // Width goes in the low word and height in the high one: 640 x 480 gives 0x01E00280, which
        // WindowProc splits again into cx 640 and cy 480.
        if (m_owner)
            m_owner->WindowProc(WM_SIZE, 0, LPARAM(DWORD(e->size().width() & 0xFFFF) | (DWORD(e->size().height() & 0xFFFF) << 16)));
    }
    CDialog* m_owner;
};

void RegisterControlClass(const char* className, ControlFactory factory)
{
    factories()[className] = std::move(factory);
}

QString GetWindowText(const QWidget* w)
{
    if (!w)
        return QString();
    if (auto* e = qobject_cast<const QLineEdit*>(w))
        return e->text();
    // The control keeps bare line feeds while callers get CR LF, so three characters "a", LF, "b"
    // come back as four. SetWindowText does the reverse.
    if (auto* e = qobject_cast<const QPlainTextEdit*>(w))
        return e->toPlainText().replace(u'\n', u"\r\n"_s);
    if (auto* l = qobject_cast<const QLabel*>(w))
        return l->text();
    if (auto* b = qobject_cast<const QAbstractButton*>(w))
        return b->text();
    if (auto* c = qobject_cast<const QComboBox*>(w))
        return c->currentText();
    if (auto* g = qobject_cast<const QGroupBox*>(w))
        return g->title();
    return w->windowTitle();
}

void SetWindowText(QWidget* w, const QString& text)
{
    if (!w)
        return;
    if (auto* e = qobject_cast<QLineEdit*>(w))
        e->setText(text);
    else if (auto* e = qobject_cast<QPlainTextEdit*>(w))
        e->setPlainText(QString(text).replace(u"\r\n"_s, u"\n"_s));
    else if (auto* l = qobject_cast<QLabel*>(w))
        l->setText(text);
    else if (auto* b = qobject_cast<QAbstractButton*>(w))
        b->setText(text);
    else if (auto* c = qobject_cast<QComboBox*>(w)) {
        // A fixed list can only select what it holds; text without an exact match leaves the
        // current choice as it was.
        if (c->isEditable())
            c->setEditText(text);
        else if (int i = c->findText(text); i >= 0)
            c->setCurrentIndex(i);
    } else if (auto* g = qobject_cast<QGroupBox*>(w))
        g->setTitle(text);
    else
        w->setWindowTitle(text);
}

// A missing id throws before m_lastControl is updated, so UpdateData then focuses the control
// prepared before it, if there was one.
QWidget* CDataExchange::PrepareCtrl(int id)
{
    QWidget* w = m_pDlgWnd->GetDlgItem(id);
    if (!w)
        Fail();
    m_lastControl = w;
    return w;
}

void CDataExchange::Fail()
{
    throw CUserException();
}

CDialog::CDialog(UINT templateId, QWidget* parent) : m_nIDTemplate(templateId), m_pParentWnd(parent) {}

CDialog::~CDialog()
{
    // Virtual calls in a destructor do not reach derived classes: an OnDestroy override runs only
    // if the window goes earlier, for instance through DestroyWindow.
    destroyWidgets();
}

bool CDialog::build(QWidget* parent)
{
    destroyWidgets();
    const res::DialogTemplate* t = FindDialogTemplate(GetResourceHandle(), m_nIDTemplate);
    if (!t)
        t = m_fallback;
    if (!t)
        return false;
    auto* d = new DialogWidget(this, parent);
    if (t->style & kWS_CHILD)
        d->setWindowFlags(Qt::Widget);
    d->setObjectName(QString::number(m_nIDTemplate));
    d->setWindowTitle(t->caption ? QString::fromUtf16(t->caption) : QString());
    d->resize(t->cx, t->cy);
    m_dialog = d;
    Attach(d);

    // Radio buttons share one exclusive group until an item with the group style turns up,
    // whatever its kind. Radio A (group style), radio B, button C (group style), radio D give {A,
    // B} and {D}: C resets the pointer and D, finding none, opens a new group.
    QButtonGroup* group = nullptr;
    for (uint32_t i = 0; i < t->count; ++i) {
        const res::DialogItem& it = t->items[i];
        const QString text = it.text ? QString::fromUtf16(it.text) : QString();
        if (it.style & res::WS_GROUP_)
            group = nullptr;
        QWidget* w = nullptr;
        switch (it.kind) {
        case res::CK_STATIC: {
            auto* l = new QLabel(text, d);
            // Otherwise QLabel guesses the format, and a caption that looks like HTML would be
            // shown as markup.
            l->setTextFormat(Qt::PlainText);
            l->setWordWrap(true);
            Qt::Alignment a = Qt::AlignLeft;
            if ((it.style & 3) == res::SS_CENTER_)
                a = Qt::AlignHCenter;
            else if ((it.style & 3) == res::SS_RIGHT_)
                a = Qt::AlignRight;
            l->setAlignment(a | Qt::AlignTop);
            w = l;
            break;
        }
        case res::CK_EDIT:
            if (it.style & res::ES_MULTILINE_) {
                auto* e = new QPlainTextEdit(d);
                e->setPlainText(text);
                e->setReadOnly(it.style & res::ES_READONLY_);
                w = e;
            } else {
                auto* e = new QLineEdit(text, d);
                e->setReadOnly(it.style & res::ES_READONLY_);
                if (it.style & res::ES_PASSWORD_)
                    e->setEchoMode(QLineEdit::Password);
                w = e;
            }
            break;
        case res::CK_BUTTON: {
            auto* b = new QPushButton(text, d);
            b->setAutoDefault(true);
            if ((it.style & 0xF) == res::BS_DEFPUSHBUTTON_)
                b->setDefault(true);
            w = b;
            break;
        }
        case res::CK_CHECKBOX: {
            auto* c = new QCheckBox(text, d);
            const uint32_t bs = it.style & 0xF;
            c->setTristate(bs == res::BS_3STATE_ || bs == res::BS_AUTO3STATE_);
            w = c;
            break;
        }
        case res::CK_RADIO: {
            auto* r = new QRadioButton(text, d);
            if (!group) {
                group = new QButtonGroup(d);
                group->setExclusive(true);
            }
            group->addButton(r);
            w = r;
            break;
        }
        case res::CK_GROUPBOX:
            w = new QGroupBox(text, d);
            break;
        case res::CK_COMBO: {
            auto* c = new QComboBox(d);
            c->setEditable((it.style & 3) != res::CBS_DROPDOWNLIST_);
            w = c;
            break;
        }
        case res::CK_LISTBOX: {
            auto* l = new QListWidget(d);
            if (it.style & res::LBS_EXTENDEDSEL_)
                l->setSelectionMode(QAbstractItemView::ExtendedSelection);
            else if (it.style & res::LBS_MULTIPLESEL_)
                l->setSelectionMode(QAbstractItemView::MultiSelection);
            w = l;
            break;
        }
        case res::CK_LISTVIEW: {
            auto* l = new QTreeWidget(d);
            l->setRootIsDecorated(false);
            l->setColumnCount(0);
            w = l;
            break;
        }
        case res::CK_TREE: {
            auto* tr = new QTreeWidget(d);
            tr->setHeaderHidden(true);
            w = tr;
            break;
        }
        case res::CK_SLIDER:
            w = new QSlider((it.style & kTBS_VERT) ? Qt::Vertical : Qt::Horizontal, d);
            break;
        case res::CK_SPIN:
            w = new SpinButton(d);
            break;
        case res::CK_TAB:
            w = new QTabBar(d);
            break;
        case res::CK_PROGRESS:
            w = new QProgressBar(d);
            break;
        case res::CK_DATETIME:
            w = new QDateTimeEdit(d);
            break;
        case res::CK_CUSTOM: {
            // A class name without a factory still gets a plain QWidget, so its id, geometry and
            // ReplaceDlgItem work. A factory has to return a widget, since its parent is read
            // next.
            auto f = it.className ? factories().find(it.className) : factories().end();
            w = f != factories().end() ? f->second(d) : new QWidget(d);
            // A factory may ignore the parent it is given; unadopted, the control would be a
            // window of its own and outlive the dialog.
            if (w->parentWidget() != d)
                w->setParent(d);
            if (!text.isEmpty())
                w->setWindowTitle(text);
            break;
        }
        }
        if (!w)
            continue;
        w->setObjectName(QString::number(it.id));
        int h = it.cy;
        // A template's combo box height includes the opened list, whereas Qt wants the closed box.
        // With 90 in the template and a size hint of 24 the box gets 24; a smaller template height
        // is kept.
        if (it.kind == res::CK_COMBO)
            h = std::min<int>(h, w->sizeHint().height());
        w->setGeometry(it.x, it.y, it.cx, h);
        if (it.style & res::WS_DISABLED_)
            w->setEnabled(false);
        // Siblings made later lie on top, so a group box listed after its contents would cover
        // them and take their clicks.
        if (it.kind == res::CK_GROUPBOX)
            w->lower();
        // Controls with id 0 or 0xFFFF cannot be found by GetDlgItem. Of several controls with one
        // id, the first keeps the entry.
        if (it.id != 0xFFFFu && it.id != 0 && !m_controls.count(int(it.id)))
            m_controls[int(it.id)] = w;
        // Wired last, so the texts and states set above raise no notifications.
        wireControl(w, it);
    }
    return true;
}

// The dialog is the context of the connections, so they end with it. Custom buttons are left
// unwired, while other custom widgets are wired by the Qt type they derive from.
void CDialog::wireControl(QWidget* w, const res::DialogItem& item)
{
    QDialog* d = m_dialog;
    if (auto* b = qobject_cast<QAbstractButton*>(w); b && item.kind != res::CK_CUSTOM) {
        QObject::connect(b, &QAbstractButton::clicked, d, [this, b] { notify(b, BN_CLICKED); });
    } else if (auto* e = qobject_cast<QLineEdit*>(w)) {
        // textChanged also fires when code changes the text, so EN_CHANGE handlers can run during
        // the field load of UpdateData(false).
        QObject::connect(e, &QLineEdit::textChanged, d, [this, e] { notify(e, EN_CHANGE); });
        e->installEventFilter(new FocusNotifier(e, [this, e](bool in) { notify(e, in ? EN_SETFOCUS : EN_KILLFOCUS); }));
    } else if (auto* e = qobject_cast<QPlainTextEdit*>(w)) {
        QObject::connect(e, &QPlainTextEdit::textChanged, d, [this, e] { notify(e, EN_CHANGE); });
    } else if (auto* c = qobject_cast<QComboBox*>(w)) {
        QObject::connect(c, &QComboBox::activated, d, [this, c] { notify(c, CBN_SELCHANGE); });
        QObject::connect(c, &QComboBox::editTextChanged, d, [this, c] { notify(c, CBN_EDITCHANGE); });
    } else if (auto* l = qobject_cast<QListWidget*>(w)) {
        QObject::connect(l, &QListWidget::itemSelectionChanged, d, [this, l] { notify(l, LBN_SELCHANGE); });
        QObject::connect(l, &QListWidget::itemDoubleClicked, d, [this, l] { notify(l, LBN_DBLCLK); });
    } else if (auto* t = qobject_cast<QTreeWidget*>(w)) {
        if (item.kind == res::CK_TREE)
            QObject::connect(t, &QTreeWidget::currentItemChanged, d, [this, t] { notify(t, TVN_SELCHANGED); });
        else
            QObject::connect(t, &QTreeWidget::itemSelectionChanged, d, [this, t] { notify(t, LVN_ITEMCHANGED); });
        QObject::connect(t, &QTreeWidget::itemClicked, d, [this, t] { notify(t, NM_CLICK); });
        QObject::connect(t, &QTreeWidget::itemDoubleClicked, d, [this, t] { notify(t, NM_DBLCLK); });
    } else if (auto* s = qobject_cast<QSlider*>(w)) {
        // Only moves made by the user are reported, as with the native control.
        auto user = std::make_shared<bool>(false);
        // Qt emits actionTriggered before the value changes, and setValue does not emit it. The
        // flag shared by the two lambdas is set here and used up by the valueChanged that follows.
        QObject::connect(s, &QSlider::actionTriggered, d, [user] { *user = true; });
        QObject::connect(s, &QSlider::valueChanged, d, [this, s, user](int v) {
            if (!*user || !m_dialog)
                return;
            *user = false;
            // Vertical sliders use WM_HSCROLL as well, so handlers tell sliders apart by the
            // widget in lParam. The position travels in the high word: 300 arrives as pos 300, and
            // only 0 to 65535 fits.
            WindowProc(WM_HSCROLL, MAKEWPARAM(SB_THUMBTRACK, WORD(v)), LPARAM(s));
        });
        QObject::connect(s, &QSlider::sliderReleased, d, [this, s] {
            if (m_dialog)
                WindowProc(WM_HSCROLL, MAKEWPARAM(SB_ENDSCROLL, WORD(s->value())), LPARAM(s));
        });
    } else if (auto* tb = qobject_cast<QTabBar*>(w)) {
        QObject::connect(tb, &QTabBar::currentChanged, d, [this, tb] { notify(tb, TCN_SELCHANGE); });
    } else if (auto* sp = dynamic_cast<SpinButton*>(w)) {
        sp->onDelta = [this, sp](int delta) {
            if (!m_dialog)
                return;
            NMUPDOWN nm;
            nm.hdr.hwndFrom = sp;
            nm.hdr.idFrom = uintptr_t(GetDlgCtrlID(sp));
            nm.hdr.code = UDN_DELTAPOS;
            nm.iDelta = delta;
            // nm lives on the stack, so its address is good only during this call. Table handlers
            // get at most the id; code that needs iDelta has to override OnNotify or WindowProc.
            WindowProc(WM_NOTIFY, WPARAM(nm.hdr.idFrom), LPARAM(&nm));
        };
    }
}

// Small codes fit the high word of WM_COMMAND. The negative ones, huge as unsigned values, would
// be cut there, so they travel in an NMHDR with WM_NOTIFY.
void CDialog::notify(QWidget* control, UINT code)
{
    // Nothing is reported once the window is being destroyed (focus-out while deleting).
    if (!m_dialog)
        return;
    const int id = GetDlgCtrlID(control);
    if (isNotifyCode(code)) {
        NMHDR hdr;
        hdr.hwndFrom = control;
        hdr.idFrom = uintptr_t(id);
        hdr.code = code;
        WindowProc(WM_NOTIFY, WPARAM(id), LPARAM(&hdr));
    } else {
        WindowProc(WM_COMMAND, MAKEWPARAM(WORD(id), WORD(code)), LPARAM(control));
    }
}

// The order matters: OnDestroy runs while the controls can still be reached, then the pointer and
// the map are cleared, and only then are the widgets deleted. Signals raised by the deletion find
// m_dialog null and are ignored by notify. Calling this without a window is allowed.
void CDialog::destroyWidgets()
{
    if (!m_dialog) {
        m_controls.clear();
        return;
    }
    OnDestroy();
    QDialog* d = m_dialog;
    // Controls that belong to the dialog object (DDX_Control) leave before the window goes.
    for (QObject* c : d->children())
        if (auto* w = qobject_cast<QWidget*>(c); w && w->property("plat_external").toBool())
            w->setParent(nullptr);
    Detach();
    m_dialog = nullptr;
    m_controls.clear();
    // Keeps DialogWidget from sending messages to an owner that may itself be in its destructor.
    static_cast<DialogWidget*>(d)->m_owner = nullptr;
    delete d;
}

// The widgets are gone when this returns, so results must already be in members, as OnOK arranges
// through UpdateData. EndDialog(7) makes it return 7.
intptr_t CDialog::DoModal()
{
    m_modal = true;
    QWidget* parent = m_pParentWnd ? m_pParentWnd : QApplication::activeWindow();
    if (!build(parent)) {
        m_modal = false;
        return -1;
    }
    m_dialog->setModal(true);
    // Cleared before WM_INITDIALOG because OnInitDialog may call EndDialog; the loop is then
    // skipped and the stored result returned. A window destroyed there without EndDialog gives
    // IDCANCEL.
    m_ended = false;
    WindowProc(WM_INITDIALOG, 0, 0);
    int result = IDCANCEL;
    if (m_ended) {
        result = m_result;
    } else if (m_dialog) {
        ModalLoopScope scope;
        result = m_dialog->exec();
    }
    destroyWidgets();
    m_modal = false;
    return result;
}

bool CDialog::Create(UINT templateId, QWidget* parent)
{
    m_nIDTemplate = templateId;
    m_pParentWnd = parent;
    m_modal = false;
    if (!build(parent))
        return false;
    WindowProc(WM_INITDIALOG, 0, 0);
    // build keeps no template, so the lookup is repeated for the visible style. OnInitDialog may
    // have destroyed the window, hence the test of m_dialog.
    const res::DialogTemplate* t = FindDialogTemplate(GetResourceHandle(), m_nIDTemplate);
    if (!t)
        t = m_fallback;
    if (m_dialog && t && (t->style & res::WS_VISIBLE_))
        m_dialog->show();
    return true;
}

void CDialog::DestroyWindow()
{
    destroyWidgets();
}

// An override that skips this version has to call UpdateData(false) itself, otherwise the fields
// stay as in the template and DDX_Control puts no controls in place.
bool CDialog::OnInitDialog()
{
    UpdateData(false);
    return true;
}

// True copies controls to variables, false the reverse. A failed exchange becomes a false return,
// with the focus on the last prepared control. Nothing is rolled back: variables copied before the
// failing field keep their new values.
bool CDialog::UpdateData(bool saveAndValidate)
{
    CDataExchange dx(this, saveAndValidate);
    try {
        DoDataExchange(&dx);
    } catch (const CUserException&) {
        if (dx.m_lastControl)
            dx.m_lastControl->setFocus();
        return false;
    }
    return true;
}

void CDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
}

void CDialog::OnCancel()
{
    EndDialog(IDCANCEL);
}

// Hides the window but deletes nothing, so a control's own handler may call it. It uses done(),
// since reject() would come back as another cancel command. A modeless dialog keeps its widgets
// until they are destroyed separately.
void CDialog::EndDialog(int result)
{
    if (!m_dialog)
        return;
    m_result = result;
    m_ended = true;
    if (m_modal)
        m_dialog->done(result);
    else
        m_dialog->hide();
}

QWidget* CDialog::GetDlgItem(int id) const
{
    auto it = m_controls.find(id);
    return it == m_controls.end() ? nullptr : it->second.data();
}

QString CDialog::GetDlgItemText(int id) const { return plat::GetWindowText(GetDlgItem(id)); }

void CDialog::SetDlgItemText(int id, const QString& text) { plat::SetWindowText(GetDlgItem(id), text); }

// Raises no BN_CLICKED, as setChecked and setCheckState do not emit clicked. Buttons other than
// check boxes treat anything but BST_CHECKED as unchecked.
void CDialog::CheckDlgButton(int id, int state)
{
    QWidget* w = GetDlgItem(id);
    if (auto* c = qobject_cast<QCheckBox*>(w))
        c->setCheckState(state == BST_CHECKED ? Qt::Checked : state == BST_INDETERMINATE ? Qt::PartiallyChecked : Qt::Unchecked);
    else if (auto* b = qobject_cast<QAbstractButton*>(w)) {
        if (state == BST_CHECKED) {
            b->setChecked(true);
        } else if (b->group() && b->group()->exclusive() && b->isChecked()) {
            // An exclusive group cannot uncheck its checked button directly.
            b->group()->setExclusive(false);
            b->setChecked(false);
            b->group()->setExclusive(true);
        } else {
            b->setChecked(false);
        }
    }
}

int CDialog::IsDlgButtonChecked(int id) const
{
    QWidget* w = GetDlgItem(id);
    if (auto* c = qobject_cast<QCheckBox*>(w))
        return c->checkState() == Qt::Checked ? BST_CHECKED : c->checkState() == Qt::PartiallyChecked ? BST_INDETERMINATE : BST_UNCHECKED;
    if (auto* b = qobject_cast<QAbstractButton*>(w))
        return b->isChecked() ? BST_CHECKED : BST_UNCHECKED;
    return BST_UNCHECKED;
}

// The range is inclusive and ids without a control are skipped. (1001, 1003, 1002) clears 1001,
// checks 1002 and clears 1003; a checkId outside the range leaves none checked.
void CDialog::CheckRadioButton(int firstId, int lastId, int checkId)
{
    for (int id = firstId; id <= lastId; ++id)
        CheckDlgButton(id, id == checkId ? BST_CHECKED : BST_UNCHECKED);
}

void CDialog::SetWindowText(const QString& text)
{
    if (m_dialog)
        m_dialog->setWindowTitle(text);
}

QString CDialog::GetWindowText() const
{
    return m_dialog ? m_dialog->windowTitle() : QString();
}

// With no control under the id, no replacement or the same widget, nothing changes and the present
// control, possibly null, is returned. Otherwise pointers to the old control are dead afterwards.
QWidget* CDialog::ReplaceDlgItem(int id, QWidget* replacement)
{
    QWidget* old = GetDlgItem(id);
    if (!old || !replacement || old == replacement)
        return old;
    replacement->setParent(m_dialog);
    replacement->setGeometry(old->geometry());
    replacement->setObjectName(QString::number(id));
    replacement->setEnabled(old->isEnabled());
    replacement->setVisible(!old->isHidden());
    // Stacking and tab order are taken relative to the old control, so both are set before it is
    // deleted.
    replacement->stackUnder(old);
    QWidget::setTabOrder(old, replacement);
    m_controls[id] = replacement;
    delete old;
    return replacement;
}

void CDialog::OnControl(UINT id, UINT code, Handler handler)
{
    m_handlers.push_back(Entry{id, id, code, [h = std::move(handler)](UINT) { h(); }});
}

void CDialog::OnControlRange(UINT first, UINT last, UINT code, std::function<void(UINT)> handler)
{
    m_handlers.push_back(Entry{first, last, code, std::move(handler)});
}

// Runs the first matching entry in order of registration. The table comes before the built-in
// cases, so a handler for IDOK with BN_CLICKED replaces OnOK unless it calls it. FALSE means the
// command was not taken.
BOOL CDialog::OnCommand(WPARAM wParam, LPARAM lParam)
{
    const UINT id = LOWORD(wParam);
    const UINT code = HIWORD(wParam);
    for (const Entry& e : m_handlers)
        if (id >= e.first && id <= e.last && e.code == code) {
            e.handler(id);
            return TRUE;
        }
    if (code == BN_CLICKED && id == UINT(IDOK)) {
        OnOK();
        return TRUE;
    }
    if (code == BN_CLICKED && id == UINT(IDCANCEL)) {
        OnCancel();
        return TRUE;
    }
    return FALSE;
}

BOOL CDialog::OnNotify(WPARAM, LPARAM lParam, LRESULT* result)
{
    const auto* hdr = reinterpret_cast<const NMHDR*>(lParam);
    if (!hdr)
        return FALSE;
    for (const Entry& e : m_handlers)
        if (hdr->idFrom >= e.first && hdr->idFrom <= e.last && e.code == hdr->code) {
            e.handler(UINT(hdr->idFrom));
            if (result)
                *result = 0;
            return TRUE;
        }
    return FALSE;
}

// Being virtual, this lets a subclass act on a message before the handler table does. WM_COMMAND
// and WM_NOTIFY have no case here and go on to CWnd.
LRESULT CDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case WM_INITDIALOG:
        return OnInitDialog() ? TRUE : FALSE;
    case WM_SIZE:
        OnSize(UINT(wParam), LOWORD(uintptr_t(lParam)), HIWORD(uintptr_t(lParam)));
        return 0;
    case WM_HSCROLL:
        OnHScroll(LOWORD(wParam), HIWORD(wParam), reinterpret_cast<QWidget*>(lParam));
        return 0;
    case WM_CLOSE:
        OnCancel();
        return 0;
    default:
        return CWnd::WindowProc(message, wParam, lParam);
    }
}

void DDX_Text(CDataExchange* pDX, int id, QString& value)
{
    QWidget* w = pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        value = GetWindowText(w);
    else
        SetWindowText(w, value);
}

void DDX_Check(CDataExchange* pDX, int id, int& state)
{
    pDX->PrepareCtrl(id);
    if (pDX->m_bSaveAndValidate)
        state = pDX->m_pDlgWnd->IsDlgButtonChecked(id);
    else
        pDX->m_pDlgWnd->CheckDlgButton(id, state);
}

// The index is the button's place in its group, in template order, not its offset from firstId. In
// a group of three with the second checked, saving gives 1; loading 3 is out of range and clears
// the group.
void DDX_Radio(CDataExchange* pDX, int firstId, int& index)
{
    auto* first = qobject_cast<QRadioButton*>(pDX->PrepareCtrl(firstId));
    if (!first)
        pDX->Fail();
    QButtonGroup* g = first->group();
    const QList<QAbstractButton*> buttons = g ? g->buttons() : QList<QAbstractButton*>{first};
    if (pDX->m_bSaveAndValidate) {
        index = -1;
        for (int i = 0; i < buttons.size(); ++i)
            if (buttons[i]->isChecked())
                index = i;
    } else {
        for (int i = 0; i < buttons.size(); ++i)
            if (i == index)
                buttons[i]->setChecked(true);
        if (index < 0 || index >= buttons.size())
            for (QAbstractButton* b : buttons)
                if (b->isChecked() && g) {
                    g->setExclusive(false);
                    b->setChecked(false);
                    g->setExclusive(true);
                }
    }
}

void DDX_CBIndex(CDataExchange* pDX, int id, int& index)
{
    auto* c = qobject_cast<QComboBox*>(pDX->PrepareCtrl(id));
    if (!c)
        pDX->Fail();
    if (pDX->m_bSaveAndValidate)
        index = c->currentIndex();
    else
        c->setCurrentIndex(index);
}

// Runs at each exchange, but after the first load the id already leads to the control and the call
// ends early. The property set below is what destroyWidgets looks for.
void DDX_Control(CDataExchange* pDX, int id, QWidget& control)
{
    QWidget* w = pDX->PrepareCtrl(id);
    if (w == &control)
        return;
    control.setProperty("plat_external", true);
    pDX->m_pDlgWnd->ReplaceDlgItem(id, &control);
}

}  // namespace plat
