/*
 * Edits line and fill elements of a style catalog in modal dialogs and writes each save or delete
 * to the catalog's own file at once. RunStyleEditor picks a dialog by kind and reports whether the
 * catalog changed. The base class steps between elements by number, where a number equal to the
 * count stands for a new element, and asks before edits are dropped. The flags m_initialised and
 * m_writingNumber tell the program's own writes to controls from the user's. Line styles are
 * translated from text after a pause in typing; fills take an image from a file or the clipboard.
 */
#include "styleui/StyleEditors.h"

#include "foundation/controls/ColorControl.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "platform/text/Format.h"
#include "platform/text/Numbers.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "render/styles/AVOSRenderer.h"
#include "render/styles/StyleCatalog.h"

#include <QBuffer>
#include <QCheckBox>
#include <QClipboard>
#include <QElapsedTimer>
#include <QFile>
#include <QFont>
#include <QGuiApplication>
#include <QImageReader>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QSlider>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace {

// Win32 message box flag that makes the second button the default. In a Yes/No box that is No, so
// a stray Enter keeps the user's work.
constexpr UINT kDefButton2 = 0x0100;

// Any result other than Yes counts as a refusal.
bool AskYesNo(QWidget* parent, unsigned id)
{
    return plat::MessageBox(parent, CGRString(id), QString(), plat::MB_YESNO | plat::MB_ICONQUESTION | kDefButton2) ==
           plat::IDYES;
}

void ErrorBox(QWidget* parent, const QString& text)
{
    plat::MessageBox(parent, text, QString(), plat::MB_OK | plat::MB_ICONERROR);
}

// A control area painted by its owner.
class CPaintArea : public QWidget {
public:
    std::function<void(QPainter*)> m_paint;

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter painter(this);
        if (m_paint) m_paint(&painter);
    }
};

// The dialog takes the new area only when ReplaceDlgItem returns it. Otherwise the area is still
// owned here and is deleted, and the caller gets null, so callers test the pointer before use.
CPaintArea* PutPaintArea(plat::CDialog* dialog, int id, std::function<void(QPainter*)> paint)
{
    auto* area = new CPaintArea;
    area->m_paint = std::move(paint);
    if (dialog->ReplaceDlgItem(id, area) != area) {
        delete area;
        return nullptr;
    }
    return area;
}

// Shared by every line editor in the process. Tests switch the clock here to step through the idle
// delay without waiting.
bool g_manualClock = false;
int64_t g_manualNow = 0;

}  // namespace

// The result comes from GetCatalogChanged, not from DoModal: a save or delete takes effect at
// once, so even a dialog closed with Cancel can have changed the catalog. A null catalog or an
// unknown kind gives false.
bool RunStyleEditor(int kind, QWidget* parent, CStyleCatalog* catalog, int index)
{
    if (!catalog) return false;
    if (kind == CStyleCatalog::KIND_LINE) {
        CLineStyleEditor editor(parent, catalog, index, 0);
        editor.DoModal();
        return editor.GetCatalogChanged();
    }
    if (kind == CStyleCatalog::KIND_SYMBOL) {
        CSymbolStyleEditor editor(parent, catalog, index);
        editor.DoModal();
        return editor.GetCatalogChanged();
    }
    if (kind == CStyleCatalog::KIND_FILL) {
        CFillStyleEditor editor(parent, catalog, index);
        editor.DoModal();
        return editor.GetCatalogChanged();
    }
    return false;
}

// ---- The common part -------------------------------------------------------------------------

CStyleEditorBase::CStyleEditorBase(UINT templateId, QWidget* parent, CStyleCatalog* catalog, int number, int kind)
    : CResizeableDialog(templateId, parent, nullptr), m_catalog(catalog), m_kind(kind), m_number(0)
{
    // The upper bound is Count() itself, one past the last element, which is the slot for a new
    // one. With 5 elements, 0x7FFFFFFF becomes 5. Count() reads m_catalog and m_kind, so both must
    // be set before this line.
    m_number = std::clamp(number, 0, Count());
}

int CStyleEditorBase::Count() const { return m_catalog ? m_catalog->GetStyleCount(m_kind) : 0; }

bool CStyleEditorBase::OnInitDialog()
{
    CResizeableDialog::OnInitDialog();
    // The control's own text is the format string, so it can be filled in just once per dialog.
    SetDlgItemText(11450, plat::Format(GetDlgItemText(11450), m_catalog ? m_catalog->m_name : QString()));
    SetNumberText(m_number);
    OnControl(11447, plat::EN_CHANGE, [this] { OnNumberChange(); });
    OnControl(11112, plat::BN_CLICKED, [this] { OnRevert(); });
    OnControl(11113, plat::BN_CLICKED, [this] { OnDelete(); });
    return true;
}

void CStyleEditorBase::SetNumberText(int number)
{
    // Writing the field can raise EN_CHANGE. The flag makes OnNumberChange ignore it; without it,
    // showing a number would load that element again.
    m_writingNumber = true;
    SetDlgItemText(11447, QString::number(number));
    m_writingNumber = false;
}

LRESULT CStyleEditorBase::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == plat::WM_NOTIFY && lParam) {
        const auto* nm = reinterpret_cast<const plat::NMUPDOWN*>(lParam);
        if (nm->hdr.code == plat::UDN_DELTAPOS && nm->hdr.idFrom == 11448) {
            bool ok = false;
            const qlonglong current = GetDlgItemText(11447).trimmed().toLongLong(&ok);
            // The sum is taken in 64 bits, so a step from the largest int cannot overflow before
            // the clamp. Text that is not a number steps from m_number instead: with m_number 3
            // and a delta of 1 the field becomes 4. Numbers above the count are cut later, in
            // OnNumberChange.
            const qlonglong next = std::clamp<qlonglong>((ok ? current : m_number) + nm->iDelta, 0, 0x7FFFFFFF);
            // Written without m_writingNumber, unlike SetNumberText, because this change must
            // reach OnNumberChange and load the element.
            SetDlgItemText(11447, QString::number(next));
            return 0;
        }
    }
    return CResizeableDialog::WindowProc(message, wParam, lParam);
}

void CStyleEditorBase::SetUnsaved(bool on)
{
    m_unsaved = on;
}

void CStyleEditorBase::OnNumberChange()
{
    if (!m_initialised || m_writingNumber) return;
    SyncUnsaved();
    // On a refusal the typed number is replaced by the one still being edited, so the field and
    // the loaded element agree.
    if (m_unsaved && !AskYesNo(GetDialog(), 10271)) {
        SetNumberText(m_number);
        return;
    }
    bool ok = false;
    const qlonglong n = GetDlgItemText(11447).trimmed().toLongLong(&ok);
    // Half-typed or negative input leaves the current element loaded and the field as typed.
    if (!ok || n < 0) return;
    // A number past the end means a new element: with 5 elements, typing 9 gives 5. The line and
    // fill editors then write the cut number back to the field when they load.
    m_number = int(std::min<qlonglong>(n, Count()));
    LoadStyleFromCatalog();
}

void CStyleEditorBase::WriteCatalog()
{
    // A catalog without a file name lives in memory only, so its changes stay there and no error
    // is shown.
    if (!m_catalog || m_catalog->m_fileName.isEmpty()) return;
    if (CGisError* e = m_catalog->WriteToFile()) {
        // The flag is set again on failure, so a later save still knows that the file is behind
        // the memory.
        m_catalog->m_modified = true;
        ErrorBox(GetDialog(), e->m_text);
    }
}

void CStyleEditorBase::OnRevert()
{
    // The state is brought up to date first, because an editor may compute it on demand instead of
    // tracking each edit. Reverting asks no question.
    SyncUnsaved();
    if (m_unsaved) LoadStyleFromCatalog();
}

void CStyleEditorBase::OnDelete()
{
    // Only the last element may go, so the numbers of the others stay valid. In an empty catalog
    // Count() - 1 is -1, which m_number never equals.
    if (!m_catalog || m_number != Count() - 1) return;
    if (!AskYesNo(GetDialog(), 10273)) return;
    m_catalog->DeleteStyle(m_kind, m_number);
    m_catalog->m_modified = true;
    WriteCatalog();
    m_catalogChanged = true;
    // The number is not changed: after deleting number 4 of 5, the count is 4 and number 4 is now
    // the slot for a new element, so the editor comes up blank.
    LoadStyleFromCatalog();
}

// OnOK leads here too, so Enter closes the dialog without saving. The result is IDCANCEL whether
// or not something was saved.
void CStyleEditorBase::OnCancel()
{
    SyncUnsaved();
    if (m_unsaved && !AskYesNo(GetDialog(), 10295)) return;
    EndDialog(plat::IDCANCEL);
}

// ---- The line editor -------------------------------------------------------------------------

void CLineStyleEditor::UseManualClock(bool manual)
{
    g_manualClock = manual;
    // Both directions start the manual time from 0 again, so one test does not inherit the time of
    // another.
    g_manualNow = 0;
}

void CLineStyleEditor::AdvanceClock(int64_t ms) { g_manualNow += ms; }

// Milliseconds from the first call, or the manual time. Only differences between two readings mean
// something.
int64_t CLineStyleEditor::Now()
{
    if (g_manualClock) return g_manualNow;
    static QElapsedTimer clock;
    if (!clock.isValid()) clock.start();
    return clock.elapsed();
}

CLineStyleEditor::CLineStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number, int)
    : CStyleEditorBase(IDD, parent, catalog, number, CStyleCatalog::KIND_LINE)
{
    m_style.m_lineType = CVectorObjectStyleAdvanced::TYPE_USER_CATALOG;
    m_style.m_lineWidth = 7.0f;
    m_style.m_lineColor1 = 0xFF000000;
    m_style.m_lineColor2 = 0xFFFF8040;
    m_element = new CStyleCatalogElementLine;
    // The preview draws m_style, which reaches the element through this reference. The reference
    // owns the element, so later code assigns into *m_element and never replaces the pointer.
    m_style.m_refs[CVectorObjectStyleAdvanced::REF_LINE].m_copy.reset(m_element);
}

// Defined here because the renderer type is only declared in the header, and unique_ptr needs the
// full type to delete it.
CLineStyleEditor::~CLineStyleEditor() = default;

bool CLineStyleEditor::OnInitDialog()
{
    CStyleEditorBase::OnInitDialog();
    // The success text is stored in the control itself. It must be read before
    // LoadStyleFromCatalog clears that control.
    m_successMessage = GetDlgItemText(11454);
    m_preview = std::make_unique<CAVOSRenderer>();
    m_preview->m_normalBackground = 0xFFFFFFFF;
    m_previewArea = PutPaintArea(this, 11451, [this](QPainter* p) { Paint(p); });
    if (auto* text = GetDlgItem(11449)) {
        QFont font(QStringLiteral("Courier New"));
        font.setStyleHint(QFont::Monospace);
        font.setPointSize(10);
        text->setFont(font);
    }
    OnControl(11449, plat::EN_CHANGE, [this] { OnSourceChange(); });
    OnControl(11114, plat::BN_CLICKED, [this] { OnTranslate(); });
    OnControl(11111, plat::BN_CLICKED, [this] { OnSave(); });
    OnControl(11441, plat::BN_CLICKED, [this] { UpdateEnabled(); });
    CheckDlgButton(11441, 1);
    LoadStyleFromCatalog();
    // Set after the first load, so filling the controls does not count as an edit.
    m_initialised = true;
    m_timer = new QTimer(GetDialog());
    QObject::connect(m_timer, &QTimer::timeout, GetDialog(), [this] { OnTimer(); });
    m_timer->start(TIMER_MS);
    UpdateEnabled();
    return true;
}

void CLineStyleEditor::LoadStyleFromCatalog()
{
    *m_element = CStyleCatalogElementLine();
    // When the catalog has no element at this number, the default element from the line above
    // stays and the editor starts blank.
    if (const CStyleCatalogElementLine* e = m_catalog ? m_catalog->GetLineStyle(m_number) : nullptr) *m_element = *e;
    // The previous value is kept and restored, not simply set to true, because this also runs from
    // OnInitDialog, where the flag must stay false. While it is false, OnSourceChange ignores the
    // text written below.
    const bool initialised = m_initialised;
    m_initialised = false;
    SetNumberText(m_number);
    SetDlgItemText(11449, m_element->m_source);
    m_initialised = initialised;
    SetUnsaved(false);
    m_pending = false;
    m_message.clear();
    SetDlgItemText(11454, QString());
    UpdateEnabled();
    if (m_previewArea) m_previewArea->update();
}

void CLineStyleEditor::OnSourceChange()
{
    if (!m_initialised) return;
    const bool fresh = !m_unsaved;
    SetUnsaved(true);
    // While this is set, OnSave refuses, so an element that does not match the text cannot be
    // stored. Each further edit restarts the idle delay.
    m_pending = true;
    m_lastEdit = Now();
    if (fresh) UpdateEnabled();
}

void CLineStyleEditor::OnTimer()
{
    // The timer ticks every 300 ms and the text must rest for 500 ms. If the last edit was 290 ms
    // before a tick, that tick does nothing and the next, at 590 ms, translates.
    if (IsDlgButtonChecked(11441) && m_pending && Now() - m_lastEdit >= IDLE_MS) OnTranslate();
}

void CLineStyleEditor::OnTranslate()
{
    if (!m_unsaved) return;
    const QString source = GetDlgItemText(11449);
    // Cleared before the outcome is known. Otherwise text with an error would be translated again
    // on each tick.
    m_pending = false;
    // The text is imported into a scratch catalog, so a failed translation leaves the element and
    // its preview as they were.
    CStyleCatalog translated;
    CGisError* error = translated.ImportLineStylesFromString(source, true);
    const int count = translated.GetLineCount();
    m_message = error ? error->m_text : QString();
    if (!error && count == 1) {
        // The assignment below overwrites the GUID as well. It is kept and put back so that an
        // edited element keeps its identity for those who refer to it.
        const GUID guid = m_element->m_guid;
        *m_element = *translated.GetLineStyle(0);
        m_element->m_source = source;
        if (!plat::IsNullGuid(guid)) m_element->m_guid = guid;
        SetDlgItemText(11454, m_successMessage);
        if (m_previewArea) m_previewArea->update();
        m_saveEnabled = true;
    } else {
        // The import's own error text goes first; this message is for text that yields two or more
        // styles. Text that yields none without an error leaves the message empty, and Save is
        // still disabled.
        if (m_message.isEmpty() && count >= 2) m_message = CGRString(10272u);
        m_saveEnabled = false;
        SetDlgItemText(11454, m_message);
    }
    if (QWidget* save = GetDlgItem(11111)) save->setEnabled(m_saveEnabled);
}

void CLineStyleEditor::OnSave()
{
    if (!m_unsaved || m_pending || !m_message.isEmpty() || !m_saveEnabled || !m_catalog) return;
    // The catalog gets a copy, since the original belongs to m_style and goes on being edited
    // here.
    auto* copy = static_cast<CStyleCatalogElementLine*>(m_element->CreateCopy());
    if (plat::IsNullGuid(copy->m_guid)) copy->m_guid = plat::CreateGuid();
    m_number = m_catalog->UpdateLineStyle(m_number, copy, true);
    m_catalog->m_modified = true;
    WriteCatalog();
    SetUnsaved(false);
    m_catalogChanged = true;
    SetDlgItemText(11454, QString());
    SetNumberText(m_number);
    UpdateEnabled();
}

void CLineStyleEditor::UpdateEnabled()
{
    // Save is switched off on each call and comes back only through a successful OnTranslate.
    // Delete is offered for the last element, and Revert needs an existing element: with 5
    // elements, number 5 has nothing to go back to.
    m_saveEnabled = false;
    if (QWidget* w = GetDlgItem(11111)) w->setEnabled(false);
    if (QWidget* w = GetDlgItem(11112)) w->setEnabled(m_unsaved && m_number < Count());
    if (QWidget* w = GetDlgItem(11113)) w->setEnabled(m_number == Count() - 1);
    if (QWidget* w = GetDlgItem(11453)) w->setVisible(m_unsaved);
    if (QWidget* w = GetDlgItem(11114)) w->setEnabled(!IsDlgButtonChecked(11441));
}

void CLineStyleEditor::Paint(QPainter* painter)
{
    if (!m_preview || !m_previewArea) return;
    // The size is read at each paint, so the preview follows a resized area.
    m_preview->m_width = m_previewArea->width();
    m_preview->m_height = m_previewArea->height();
    m_preview->Draw(&m_style, CAVOSRenderer::KIND_LINE, painter, 0, 0, false);
}

// ---- The fill editor -------------------------------------------------------------------------

CFillStyleEditor::CFillStyleEditor(QWidget* parent, CStyleCatalog* catalog, int number)
    : CStyleEditorBase(IDD, parent, catalog, number, CStyleCatalog::KIND_FILL)
{
}

CFillStyleEditor::~CFillStyleEditor() = default;

// Positions below 256 shrink and those above enlarge, and both formulas give 1 at 256, so the zoom
// has no jump there. Position 512 gives 256 / 28.4444 + 1, about 10, and position 0 gives the
// inverse, about 0.1.
float CFillStyleEditor::ZoomOf(int c)
{
    const float k = 28.4444f;
    return c < 256 ? 1.0f / (float(256 - c) / k + 1.0f) : float(c - 256) / k + 1.0f;
}

QString CFillStyleEditor::GetZoomText() const
{
    auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577));
    return plat::Format(u"%i%%", int(ZoomOf(slider ? slider->value() : 256) * 100));
}

bool CFillStyleEditor::OnInitDialog()
{
    CStyleEditorBase::OnInitDialog();
    for (int id : {11575, 11576}) {
        auto* color = new CColorControl;
        if (ReplaceDlgItem(id, color) != color) delete color;
        OnControl(UINT(id), plat::BN_CLICKED, [this] {
            // The comma joins both calls under the one condition. Changes made before the first
            // load is done are not edits.
            if (m_initialised) SetUnsaved(true), UpdateEnabled();
        });
    }
    m_area = PutPaintArea(this, 11574, [this](QPainter* p) { Paint(p); });
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577))) {
        slider->setRange(0, 512);
        slider->setTickInterval(16);
        slider->setTickPosition(QSlider::TicksBelow);
    }
    for (int id : {11449, 11451})
        OnControl(UINT(id), plat::EN_CHANGE, [this] {
            if (m_initialised) SetUnsaved(true), UpdateEnabled();
        });
    OnControl(11114, plat::BN_CLICKED, [this] { OnLoadImage(); });
    OnControl(11116, plat::BN_CLICKED, [this] { OnPaste(); });
    OnControl(11115, plat::BN_CLICKED, [this] { OnSave(); });
    m_timer = new QTimer(GetDialog());
    QObject::connect(m_timer, &QTimer::timeout, GetDialog(), [this] { OnTimer(); });
    m_timer->start(TIMER_MS);
    LoadStyleFromCatalog();
    // Called once by hand, so the Paste button is right from the start and not after the first
    // tick.
    OnTimer();
    m_initialised = true;
    return true;
}

void CFillStyleEditor::WriteControls()
{
    const bool initialised = m_initialised;
    m_initialised = false;
    SetNumberText(m_number);
    SetDlgItemText(11449, m_name);
    SetDlgItemText(11451, plat::Format(u"%.12lg", m_image.m_resolution));
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11575))) c->SetColor(m_color1);
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11576))) c->SetColor(m_color2);
    m_initialised = initialised;
}

// Must run before anything that calls WriteControls, or typed text is lost to the old member
// values. A resolution that is not a number above 0, such as "abc" or "0", leaves the previous one
// in place.
void CFillStyleEditor::ReadControls()
{
    m_name = GetDlgItemText(11449);
    bool ok = false;
    const double dpi = GetDlgItemText(11451).trimmed().toDouble(&ok);
    if (ok && dpi > 0) m_image.m_resolution = dpi;
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11575))) m_color1 = c->GetColor();
    if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(11576))) m_color2 = c->GetColor();
}

void CFillStyleEditor::LoadStyleFromCatalog()
{
    const CStyleCatalogElementFill* e = m_catalog ? m_catalog->GetFillStyle(m_number) : nullptr;
    m_image = CStyleCatalogElementFill::CFillImage();
    m_image.m_resolution = 96;
    if (e) {
        m_name = e->m_name;
        m_color1 = e->m_keyColor1;
        m_color2 = e->m_keyColor2;
        if (e->m_image) m_image = *e->m_image;
    }
    // An element without an image is treated like a missing one: the name and colours just read
    // are replaced by the defaults.
    if (!e || !e->m_image) {
        m_name.clear();
        m_color1 = 0xFF000000;
        m_color2 = 0xFFFFFFFF;
    }
    SetUnsaved(false);
    WriteControls();
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577))) slider->setValue(256);
    SetDlgItemText(11578, GetZoomText());
    UpdateEnabled();
    if (m_area) m_area->update();
}

bool CFillStyleEditor::OnLoadImage()
{
    // LoadImageFile ends by writing the members back to the controls, so what the user has typed
    // is taken over first.
    ReadControls();
    plat::CFileDialog dialog(true, QString(), QString(),
                             plat::OFN_EXPLORER | plat::OFN_ENABLESIZING | plat::OFN_PATHMUSTEXIST |
                                 plat::OFN_HIDEREADONLY,
                             QStringLiteral("Файлы изображений|*.bmp;*.jpg;*.png;*.gif;*.tif;*.tiff||"), GetDialog());
    if (dialog.DoModal() != plat::IDOK) return false;
    return LoadImageFile(dialog.GetPathName());
}

bool CFillStyleEditor::LoadImageFile(const QString& path)
{
    const QString cannot = QStringLiteral("Невозможно открыть файл ") + path + u'!';
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly)) {
        ErrorBox(GetDialog(), cannot);
        return false;
    }
    // The limit is 0x2000000 bytes, 32 MB, and a file of exactly that size still passes. The check
    // comes before the file is read into memory.
    if (file.size() > MAX_FILE) {
        ErrorBox(GetDialog(), QStringLiteral("Слишком большой файл!"));
        return false;
    }
    const QByteArray bytes = file.readAll();
    // Bytes that do not decode would be stored as an element that never draws.
    QBuffer buffer;
    buffer.setData(bytes);
    QImageReader reader(&buffer);
    const QImage decoded = reader.read();
    if (decoded.isNull()) {
        ErrorBox(GetDialog(), cannot);
        return false;
    }
    m_image.SetData(bytes);
    // Keeps the picture decoded above when SetData leaves none, so the preview has something to
    // draw.
    if (m_image.m_image.isNull()) m_image.m_image = decoded;
    m_image.m_resolution = 96;
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577))) slider->setValue(256);
    SetDlgItemText(11578, GetZoomText());
    WriteControls();
    SetUnsaved(true);
    UpdateEnabled();
    if (m_area) m_area->update();
    return true;
}

void CFillStyleEditor::OnPaste()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    const QImage image = clipboard ? clipboard->image() : QImage();
    if (image.isNull()) return;
    ReadControls();
    QByteArray png;
    QBuffer buffer(&png);
    buffer.open(QIODevice::WriteOnly);
    // The clipboard gives pixels, while SetData takes file bytes, so the image is encoded as PNG
    // in memory first. If that fails, the old image stays.
    if (!image.save(&buffer, "PNG")) return;
    m_image.SetData(png);
    m_image.m_resolution = 96;
    if (auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577))) slider->setValue(256);
    SetDlgItemText(11578, GetZoomText());
    WriteControls();
    SetUnsaved(true);
    UpdateEnabled();
    if (m_area) m_area->update();
}

void CFillStyleEditor::OnTimer()
{
    QClipboard* clipboard = QGuiApplication::clipboard();
    // The clipboard is polled, so the button follows what other programs copy while the dialog is
    // open.
    if (QWidget* w = GetDlgItem(11116)) w->setEnabled(clipboard && !clipboard->image().isNull());
}

void CFillStyleEditor::OnSave()
{
    if (!m_catalog) return;
    ReadControls();
    // A fill without a name is allowed, but only after a question; No returns with nothing stored
    // and the edits kept.
    if (m_name.isEmpty() && !AskYesNo(GetDialog(), 10296)) return;
    auto* e = new CStyleCatalogElementFill;
    e->m_guid = plat::CreateGuid();
    e->m_name = m_name;
    e->m_keyColor1 = m_color1;
    e->m_keyColor2 = m_color2;
    e->m_image = std::make_unique<CStyleCatalogElementFill::CFillImage>(m_image);
    m_number = m_catalog->UpdateFillStyle(m_number, e, true);
    m_catalog->m_modified = true;
    WriteCatalog();
    m_catalogChanged = true;
    SetUnsaved(false);
    SetNumberText(m_number);
    UpdateEnabled();
}

void CFillStyleEditor::UpdateEnabled()
{
    for (int id : {11115, 11112})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(m_unsaved);
    if (QWidget* w = GetDlgItem(11113)) w->setEnabled(m_number == Count() - 1);
}

void CFillStyleEditor::OnHScroll(UINT, UINT, QWidget*)
{
    SetDlgItemText(11578, GetZoomText());
    if (m_area) m_area->update();
}

void CFillStyleEditor::Paint(QPainter* painter)
{
    if (!m_area) return;
    QImage target(m_area->size(), QImage::Format_ARGB32);
    target.fill(Qt::white);
    if (!m_image.m_image.isNull()) {
        auto* slider = qobject_cast<QSlider*>(GetDlgItem(11577));
        const float z = ZoomOf(slider ? slider->value() : 256);
        const QSizeF size(m_image.m_image.width() * z, m_image.m_image.height() * z);
        // Centres the scaled image. One larger than the area gets a negative origin and is cut
        // evenly: 100x100 at zoom 2 in a 200x100 area starts at (0, -50).
        const QRectF r((target.width() - size.width()) / 2, (target.height() - size.height()) / 2, size.width(),
                       size.height());
        QPainter p(&target);
        p.drawImage(r, m_image.m_image);
    }
    painter->drawImage(0, 0, target);
}
