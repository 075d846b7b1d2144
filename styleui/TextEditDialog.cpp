/*
 * Edits one map text in a modal dialog, with a second dialog for picking characters from a grid.
 * The main dialog works on a copy of the text: on opening, the anchor and direction points are
 * turned into a height and an angle, and OK turns them back into a direction point. The picker
 * receives a pointer to that same copy, so a font chosen there also changes the main dialog, even
 * when the picker is cancelled. Grid clicks and typed codes both arrive as WM_TEXTEDIT_ADDSYMBOL
 * and are collected in one string, which is inserted at the caret after OK.
 */
#include "styleui/TextEditDialog.h"

#include "foundation/controls/ColorControl.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/resource/GRString.h"
#include "foundation/resource/ResourceLists.h"
#include "model/geometry/PlaneGeometry.h"
#include "model/proj/VectorTransformer.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"
#include "platform/ui/Window.h"

#include <QCheckBox>
#include <QComboBox>
#include <QCursor>
#include <QFontDatabase>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPlainTextEdit>
#include <QRawFont>
#include <QScrollBar>
#include <QToolTip>
#include <QWheelEvent>
#include <algorithm>
#include <cmath>

using namespace Qt::StringLiterals;

namespace {

constexpr double kPi = 3.141592653589793;
// Layout, painting and hit testing all divide or multiply by these two sizes, so they must agree
// everywhere. The grid font is fixed at 24 pixels to fit the height.
constexpr int kCellWidth = 24;
constexpr int kCellHeight = 32;

// The colour controls and their words.
constexpr int kColorIds[4] = {11070, 11071, 11072, 11076};
// Paired by index with kCheckBits, and not in numeric order: 11068 stands for bit 0x2 and 11067
// for 0x4. Both arrays must change together.
constexpr int kCheckIds[5] = {11066, 11068, 11067, 11069, 11075};
constexpr uint32_t kCheckBits[5] = {0x1, 0x2, 0x4, 0x8, 0x200};

// The index is the position in kColorIds; 3 falls to the default branch. The pointer leads into t
// and is valid only as long as t is.
uint32_t* ColorWord(CTextPrimitive& t, int i)
{
    switch (i) {
    case 0: return &t.m_fillColor;
    case 1: return &t.m_backgroundColor;
    case 2: return &t.m_outlineColor;
    default: return &t.m_shadowColor;
    }
}

// Every installed face once, after what the combo already holds.
void AddFaces(QComboBox* c)
{
    if (!c) return;
    // Adding to an empty combo box can make Qt select the new entry, and that must not look like a
    // choice by the user.
    const QSignalBlocker block(c);
    for (const QString& face : QFontDatabase::families())
        if (c->findText(face, Qt::MatchFixedString) < 0) c->addItem(face);
}

// The text of the selected entry, or the edit text when no entry is selected.
QString SelectedOrTyped(QComboBox* c)
{
    if (!c) return QString();
    // Returns the list entry itself, so a selection is read correctly even if the edit text
    // differs.
    const int i = c->currentIndex();
    return i >= 0 ? c->itemText(i) : c->currentText();
}

}  // namespace

// ---- CTextEditDialog -------------------------------------------------------------------------

struct CTextEditDialog::SUnitView {
    // Puts the transformer at position 0, 0 and zoom 1 for the lifetime of the object, so that a
    // text's height does not depend on how far the map is zoomed. The destructor restores the view
    // on every way out of the scope; a null transformer is accepted and ignored.
    explicit SUnitView(CVectorTransformer* t) : m_t(t)
    {
        if (!m_t) return;
        m_x = t->GetViewX();
        m_y = t->GetViewY();
        m_zoom = t->GetZoom();
        t->SetViewPosition(0, 0, 1);
    }
    ~SUnitView()
    {
        if (m_t) m_t->SetViewPosition(m_x, m_y, m_zoom);
    }
    CVectorTransformer* m_t;
    double m_x = 0, m_y = 0, m_zoom = 1;
};

CTextEditDialog::CTextEditDialog(QWidget* parent, CTextPrimitive* text, CVectorTransformer* transformer, bool layout)
    : plat::CDialog(IDD, parent), m_transformer(transformer), m_layout(layout)
{
    // From here on only the copy is edited. The caller's text changes when one of the Run
    // functions assigns the result after OK.
    if (text) m_resultText = *text;
    if (m_transformer) {
        SUnitView unit(m_transformer);
        C2DPoint a, d;
        m_transformer->MapToScreenD(&m_resultText.m_anchor, &a);
        m_transformer->MapToScreenD(&m_resultText.m_direction, &d);
        const double dx = d.x - a.x, dy = d.y - a.y;
        m_height = std::hypot(dx, dy);
        // Screen y grows downward, so dy is negated to make angles grow upward. OnOK undoes this
        // with 360 - m_angle.
        m_angle = GetVectorAngle(dx, -dy) * 180 / kPi;
        // Removes the rounding residue of the point conversion, so a level text shows 0 rather
        // than a tiny fraction.
        if (std::fabs(m_angle) < 0.001) m_angle = 0;
    }
    // In layout mode the field shows a thousand times the stored height: 0.005 appears as 5. OnOK
    // multiplies by 0.001 again.
    if (m_layout) m_height *= 1000;

    OnControl(11065, plat::CBN_SELCHANGE, [this] { OnFontChangeSelection(); });
    OnControl(11065, plat::CBN_EDITCHANGE, [this] { OnFontChangeEdit(); });
    OnControl(11111, plat::BN_CLICKED, [this] { OnInsertSymbol(); });
}

CTextEditDialog::~CTextEditDialog() = default;

bool CTextEditDialog::RunForRequest(CPlainMap* map, CPlainMap::SEditDialogs::STextRequest& request)
{
    if (!request.m_text) return false;
    CTextEditDialog dialog(map ? map->GetSafeHwnd() : nullptr, request.m_text, request.m_transformer, request.m_layout);
    // Presets are applied after the constructor and so override the values derived from the
    // points. In layout mode the request holds the scaled height: 5 goes in as 0.005 and comes
    // back as 5.
    if (request.m_presetHeight) dialog.SetTextHeight(request.m_layout ? request.m_height * 0.001 : request.m_height);
    if (request.m_presetAngle) dialog.SetTextAngle(request.m_angle);
    // Cancelling leaves the request, including its text, exactly as it was.
    if (dialog.DoModal() != plat::IDOK) return false;
    *request.m_text = dialog.GetResultText();
    request.m_height = dialog.GetTextHeight() * (request.m_layout ? 1000 : 1);
    request.m_angle = dialog.GetTextAngle();
    return true;
}

bool CTextEditDialog::RunOnText(QWidget* parent, CTextPrimitive& text, CVectorTransformer* transformer)
{
    CTextEditDialog dialog(parent, &text, transformer, false);
    if (dialog.DoModal() != plat::IDOK) return false;
    text = dialog.GetResultText();
    return true;
}

bool CTextEditDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    {
        const QString label = GetDlgItemText(11131);
        // The label holds two variants parted by a slash: from "A/B" layout mode shows B and the
        // map shows A. Without a slash it stays unchanged.
        const qsizetype slash = label.indexOf(u'/');
        if (slash >= 0) SetDlgItemText(11131, m_layout ? label.mid(slash + 1) : label.left(slash));
    }
    if (QWidget* edit = GetDlgItem(11094)) {
        m_templateFont = edit->font();
        m_editFont = m_templateFont;
        // The edit field uses a font 10/7 of the template's size, so 14 pixels become 20. Qt
        // reports a pixel size of -1 for a font set in points, hence the second branch.
        if (m_editFont.pixelSize() > 0) m_editFont.setPixelSize(m_editFont.pixelSize() * 10 / 7);
        else m_editFont.setPointSizeF(m_editFont.pointSizeF() * 10 / 7);
    }
    FillComboBox(GetDialog(), 11073, 10109);
    FillComboBox(GetDialog(), 11074, 10110);
    FillComboBox(GetDialog(), 11082, 10111);
    FillComboBox(GetDialog(), 11089, 10111);
    const uint32_t flags = m_resultText.m_textFlags;
    // Index 0 means that neither bit is set; 1 and 2 stand for 0x10 and 0x20, and in the next
    // combo box for 0x40 and 0x80. OnOK maps them back in the same way, so the order of the list
    // entries matters.
    if (QComboBox* h = qobject_cast<QComboBox*>(GetDlgItem(11073))) h->setCurrentIndex((flags & 0x10) ? 1 : (flags & 0x20) ? 2 : 0);
    if (QComboBox* v = qobject_cast<QComboBox*>(GetDlgItem(11074))) v->setCurrentIndex((flags & 0x40) ? 1 : (flags & 0x80) ? 2 : 0);
    for (int i = 0; i < 4; ++i) {
        auto* color = new CColorControl;
        if (ReplaceDlgItem(kColorIds[i], color) != color) {
            delete color;
            continue;
        }
        color->SetColor(*ColorWord(m_resultText, i), false);
    }
    // The text stores radians while the dialog shows degrees; OnOK converts back.
    m_shadowDegrees = float(double(m_resultText.m_shadowAngle) * 180 / kPi);
    if (QComboBox* font = qobject_cast<QComboBox*>(GetDlgItem(11065))) {
        const QSignalBlocker block(font);
        font->setEditText(m_resultText.m_fontFace);
        AddFaces(font);
        // AddFaces may have changed the current entry, so the face is selected again. A face that
        // is not installed gives -1 and is put back as typed text, which keeps it from being lost
        // on OK.
        font->setCurrentIndex(font->findText(m_resultText.m_fontFace, Qt::MatchFixedString));
        if (font->currentIndex() < 0) font->setEditText(m_resultText.m_fontFace);
    }
    QStringList lines;
    for (int i = 0; i < m_resultText.m_lines.GetSize(); ++i) lines << m_resultText.m_lines[i]->m_text;
    // OnOK splits at the same "\r\n", so the joined text and the line list convert into each
    // other.
    m_text = lines.join(u"\r\n"_s);
    UpdateData(false);
    OnFontChange();
    if (QWidget* edit = GetDlgItem(11094)) edit->setFocus();
    return false;
}

void CTextEditDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    plat::DDX_Text(pDX, 11094, m_text);
    // Each check box owns one bit of the flags and leaves the rest alone. The alignment bits 0x10
    // to 0x80 are not exchanged here; OnOK sets them from the combo boxes.
    for (int i = 0; i < 5; ++i) DDX_CheckBit(pDX, kCheckIds[i], m_resultText.m_textFlags, kCheckBits[i]);
    DDX_BiFloat(pDX, 11080, m_resultText.m_outlineWidth, qobject_cast<QComboBox*>(GetDlgItem(11082)));
    DDX_BiFloat(pDX, 11087, m_resultText.m_shadowDistance, qobject_cast<QComboBox*>(GetDlgItem(11089)));
    DDX_Float(pDX, 11090, m_shadowDegrees);
    DDX_Float(pDX, 11078, m_resultText.m_lineSpacing);
    // A height or angle must be finite: an infinite one would place the direction point nowhere.
    DDX_Double(pDX, 11083, m_height);
    if (pDX->m_bSaveAndValidate && !std::isfinite(m_height)) DDX_FailNumber(pDX, false);
    DDX_Double(pDX, 11085, m_angle);
    if (pDX->m_bSaveAndValidate && !std::isfinite(m_angle)) DDX_FailNumber(pDX, false);
}

LRESULT CTextEditDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == plat::WM_NOTIFY && lParam) {
        const auto* nm = reinterpret_cast<const plat::NMUPDOWN*>(lParam);
        if (nm->hdr.code == plat::UDN_DELTAPOS) {
            const int id = int(nm->hdr.idFrom);
            // Only the spin buttons handled by OnSpinDeltaPos are taken; other notifications go on
            // to the base class.
            if (id == 11079 || id == 11081 || id == 11084 || id == 11086 || id == 11088 || id == 11091) {
                OnSpinDeltaPos(id, nm->iDelta);
                return 0;
            }
        }
    }
    return plat::CDialog::WindowProc(message, wParam, lParam);
}

void CTextEditDialog::OnSpinDeltaPos(int spin, int delta)
{
    // Reads all fields first, because UpdateData(false) at the end rewrites them all and would
    // otherwise discard what the user has just typed. If a field does not parse, the step is
    // dropped.
    if (!UpdateData(true)) return;
    const float d = float(delta);
    switch (spin) {
    case 11079: m_resultText.m_lineSpacing = float(double(m_resultText.m_lineSpacing) + 0.1 * delta); break;
    case 11081:
        // Receives both step sizes, 0.01 and 1 per unit of delta, together with the combo box that
        // belongs to the value.
        BiFloatSpinChange(m_resultText.m_outlineWidth, qobject_cast<QComboBox*>(GetDlgItem(11082)), 0.01f * d, d);
        break;
    case 11084: m_height += delta; break;
    case 11086: m_angle += 5.0 * delta; break;
    case 11088:
        BiFloatSpinChange(m_resultText.m_shadowDistance, qobject_cast<QComboBox*>(GetDlgItem(11089)), 0.01f * d, d);
        break;
    case 11091: m_shadowDegrees += 5 * d; break;
    default: return;
    }
    UpdateData(false);
}

void CTextEditDialog::OnFontChange()
{
    auto* edit = GetDlgItem(11094);
    if (!edit) return;
    edit->setFont(m_templateFont);
    QFont f = m_editFont;
    // A Windows font structure holds 31 characters of a face name plus the terminator. Only the
    // display font is cut; m_fontFace keeps the full name. The enlarged size carries over from
    // m_editFont.
    f.setFamily(m_resultText.m_fontFace.left(31));
    m_editFont = f;
    edit->setFont(f);
}

void CTextEditDialog::OnFontChangeSelection()
{
    m_resultText.m_fontFace = SelectedOrTyped(qobject_cast<QComboBox*>(GetDlgItem(11065)));
    OnFontChange();
}

void CTextEditDialog::OnFontChangeEdit()
{
    // While the user types, the combo box may still point to the old entry, so the edit text is
    // read here rather than the selected item.
    m_resultText.m_fontFace = GetDlgItemText(11065);
    OnFontChange();
}

void CTextEditDialog::OnInsertSymbol()
{
    CTextEditSymbolDialog symbols(GetDialog(), &m_resultText, &m_editFont);
    const intptr_t result = symbols.DoModal();
    // Done before the result is tested: the picker writes its font straight into m_resultText, so
    // the combo box and edit field must follow it after Cancel too.
    if (QComboBox* font = qobject_cast<QComboBox*>(GetDlgItem(11065))) {
        const QSignalBlocker block(font);
        font->setCurrentIndex(font->findText(m_resultText.m_fontFace, Qt::MatchFixedString));
        if (font->currentIndex() < 0) font->setEditText(m_resultText.m_fontFace);
    }
    OnFontChange();
    if (result != plat::IDOK) return;
    // One edit at the caret, replacing the selection, that one undo takes back.
    if (auto* edit = qobject_cast<QPlainTextEdit*>(GetDlgItem(11094))) edit->insertPlainText(symbols.GetResultText());
}

void CTextEditDialog::OnOK()
{
    if (!UpdateData(true)) return;
    if (m_text.isEmpty()) {
        plat::MessageBox(GetDialog(), CGRString(10130u), QString(), plat::MB_OK | plat::MB_ICONERROR);
        if (QWidget* w = GetDlgItem(11094)) w->setFocus();
        return;
    }
    // With height 0 the direction point would fall on the anchor, and the angle could no longer be
    // recovered from the two points.
    if (m_height == 0) {
        plat::MessageBox(GetDialog(), CGRString(10131u), QString(), plat::MB_OK | plat::MB_ICONERROR);
        if (QWidget* w = GetDlgItem(11083)) w->setFocus();
        return;
    }
    CTextPrimitive& t = m_resultText;
    // Clears all four alignment bits before setting the chosen ones. Flags 0x25 with horizontal
    // index 1 and vertical index 0 become 0x05 and then 0x15.
    t.m_textFlags &= ~0xF0u;
    const int h = qobject_cast<QComboBox*>(GetDlgItem(11073)) ? qobject_cast<QComboBox*>(GetDlgItem(11073))->currentIndex() : 0;
    const int v = qobject_cast<QComboBox*>(GetDlgItem(11074)) ? qobject_cast<QComboBox*>(GetDlgItem(11074))->currentIndex() : 0;
    if (h == 1) t.m_textFlags |= 0x10;
    else if (h == 2) t.m_textFlags |= 0x20;
    if (v == 1) t.m_textFlags |= 0x40;
    else if (v == 2) t.m_textFlags |= 0x80;
    // A colour whose control could not be created keeps its old value, since the cast gives null.
    for (int i = 0; i < 4; ++i)
        if (auto* c = dynamic_cast<CColorControl*>(GetDlgItem(kColorIds[i]))) *ColorWord(t, i) = c->GetColor();
    t.m_shadowAngle = float(double(m_shadowDegrees) * kPi / 180);

    t.m_lines.DeleteAll();
    QStringList lines = m_text.split(u"\r\n"_s);
    // Drops the empty piece after a final line break: "a\r\nb\r\n" gives two lines, not three.
    // Blank lines inside the text are kept.
    if (!lines.isEmpty() && lines.back().isEmpty()) lines.removeLast();
    for (const QString& line : lines) t.AddTextLine(line);

    // Without a transformer the anchor and direction stay as they were, and the height and angle
    // fields have no effect on the points.
    if (m_transformer) {
        SUnitView unit(m_transformer);
        C2DPoint a;
        m_transformer->MapToScreenD(&t.m_anchor, &a);
        const double height = m_layout ? m_height * 0.001 : m_height;
        // With height 10 and angle 90 this is 270 degrees, so the direction point lands at the
        // anchor plus (0, -10): straight up on a screen whose y grows downward.
        const double angle = (360 - m_angle) * kPi / 180;
        const C2DPoint d{a.x + height * std::cos(angle), a.y + height * std::sin(angle)};
        m_transformer->ScreenToMapD(&d, &t.m_direction);
    }
    EndDialog(plat::IDOK);
}

// ---- CSymbolsControl -------------------------------------------------------------------------

CSymbolsControl::CSymbolsControl(const QFont* font)
    : m_font(font ? *font : QFont()), m_table(65536, 0), m_hoverBrush(QColor(0xC0, 0xC0, 0xFF))
{
    // The table made in the initialiser list has 65536 entries, one full plane, which is the most
    // that FillSymbols can write.
    m_font.setPixelSize(24);
    setFocusPolicy(Qt::StrongFocus);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // Without tracking on the viewport, Qt reports mouse moves only while a button is held, and
    // hovering would not work.
    viewport()->setMouseTracking(true);
    setMouseTracking(true);
}

CSymbolsControl::~CSymbolsControl()
{
    if (m_timer) killTimer(m_timer);
}

bool CSymbolsControl::Create(const QRect& rect, QWidget* parent, int id)
{
    setParent(parent);
    setGeometry(rect);
    setObjectName(QString::number(id));
    show();
    Start();
    return true;
}

void CSymbolsControl::Start()
{
    FillSymbols(false, &m_font, 0);
    // Started once; calling Start again refills the grid but does not add a second timer.
    if (!m_timer) m_timer = startTimer(100);
}

// Rebuilds the list of shown characters for one Unicode plane. The table holds just the low 16
// bits of each code, with the plane kept in m_plane. A null font keeps the current one, and all
// matters only for plane 0.
void CSymbolsControl::FillSymbols(bool all, const QFont* font, int plane)
{
    if (font) m_font = *font;
    m_font.setPixelSize(24);
    m_plane = std::clamp(plane, 0, 16);
    m_count = 0;
    if (m_plane == 0 && !all) {
        // Lists what the font really contains; if no raw font can be made, the grid is empty.
        const QRawFont raw = QRawFont::fromFont(m_font);
        for (uint32_t c = 0; c <= 0xFFFF; ++c)
            if (raw.isValid() && raw.supportsCharacter(QChar(char16_t(c)))) m_table[size_t(m_count++)] = uint16_t(c);
    } else if (m_plane == 0) {
        // Leaves out the surrogates D800 to DFFF, which are not characters on their own; 63488
        // entries remain.
        for (uint32_t c = 0; c <= 0xFFFF; ++c)
            if (c < 0xD800 || c > 0xDFFF) m_table[size_t(m_count++)] = uint16_t(c);
    } else {
        for (uint32_t c = 0; c <= 0xFFFF; ++c) m_table[size_t(m_count++)] = uint16_t(c);
    }
    // The old hover position would now refer to a different character.
    m_hoverColumn = m_hoverRow = -1;
    Layout();
    verticalScrollBar()->setValue(0);
    viewport()->update();
}

void CSymbolsControl::Layout()
{
    m_columns = viewport()->width() / kCellWidth;
    m_rows = viewport()->height() / kCellHeight;
    // Rounds up to whole rows and avoids dividing by zero in a very narrow window. 100 characters
    // in 7 columns make 15 rows; with 4 of them visible, the scroll bar runs from 0 to 11.
    const int total = m_columns > 0 ? (m_count + m_columns - 1) / m_columns : 0;
    QScrollBar* bar = verticalScrollBar();
    bar->setRange(0, std::max(0, total - m_rows));
    bar->setPageStep(std::max(1, m_rows));
    bar->setSingleStep(1);
    bar->setEnabled(total > m_rows);
}

int CSymbolsControl::IndexOf(int column, int row) const
{
    if (column < 0 || row < 0 || column >= m_columns) return -1;
    // The scroll bar counts rows. Scrolled by 3, the cell at column 2, row 1 of a 7-column grid is
    // entry (3 + 1) * 7 + 2 = 30. Cells past the last entry give -1.
    const int64_t i = int64_t(verticalScrollBar()->value() + row) * m_columns + column;
    return i < m_count ? int(i) : -1;
}

int CSymbolsControl::DrawCell(QPainter& dc, int column, int row, bool hovered)
{
    const QRect cell(column * kCellWidth, row * kCellHeight, kCellWidth, kCellHeight);
    const int i = IndexOf(column, row);
    const QColor window = palette().color(QPalette::Base);
    if (i < 0) {
        dc.fillRect(cell, window);
        return -1;
    }
    dc.fillRect(cell, hovered ? m_hoverBrush : QBrush(window));
    const uint32_t code = CodeAt(i);
    QString text;
    if (code >= 0x10000) {
        // Qt strings are UTF-16, so codes above 0xFFFF become a surrogate pair: 0x1F600 gives D83D
        // and DE00. The low half can use the code directly, because subtracting 0x10000 does not
        // touch its last ten bits.
        text += QChar(char16_t(0xD800 | (((code - 0x10000) >> 10) & 0x3FF)));
        text += QChar(char16_t(0xDC00 | (code & 0x3FF)));
    } else {
        text += QChar(char16_t(code));
    }
    dc.setPen(palette().color(QPalette::Text));
    dc.drawText(cell, Qt::AlignCenter | Qt::TextSingleLine, text);
    dc.setPen(palette().color(QPalette::Mid));
    // Each cell draws only its top and left lines; paintEvent closes the grid on the right and at
    // the bottom.
    dc.drawLine(cell.topLeft(), cell.topRight());
    dc.drawLine(cell.topLeft(), cell.bottomLeft());
    return int(code);
}

bool CSymbolsControl::CellFromPoint(const QPoint& p, int& column, int& row) const
{
    column = row = -1;
    if (!viewport()->rect().contains(p)) return false;
    column = p.x() / kCellWidth;
    row = p.y() / kCellHeight;
    // On false, column and row may still name a blank cell past the last entry, so callers must
    // test the result or pass them to SetHover, which resets such cells.
    return IndexOf(column, row) >= 0;
}

void CSymbolsControl::paintEvent(QPaintEvent*)
{
    QPainter dc(viewport());
    dc.setFont(m_font);
    dc.fillRect(viewport()->rect(), palette().color(QPalette::Base));
    for (int row = 0; row < m_rows; ++row)
        for (int column = 0; column < m_columns; ++column)
            DrawCell(dc, column, row, column == m_hoverColumn && row == m_hoverRow);
    dc.setPen(palette().color(QPalette::Mid));
    dc.drawLine(0, m_rows * kCellHeight, m_columns * kCellWidth, m_rows * kCellHeight);
    dc.drawLine(m_columns * kCellWidth, 0, m_columns * kCellWidth, m_rows * kCellHeight);
}

void CSymbolsControl::SetHover(int column, int row)
{
    // Every position without a character is reduced to -1, -1, so "no hover" has one form and the
    // comparison below can skip needless repaints.
    if (IndexOf(column, row) < 0) column = row = -1;
    if (column == m_hoverColumn && row == m_hoverRow) return;
    m_hoverColumn = column;
    m_hoverRow = row;
    viewport()->update();
    const int i = IndexOf(column, row);
    if (i >= 0) {
        const uint32_t code = CodeAt(i);
        m_hoverText = plat::Format(CGRString(10155u), code, code);
        viewport()->setToolTip(m_hoverText);
    } else {
        m_hoverText.clear();
        viewport()->setToolTip(QString());
    }
}

void CSymbolsControl::mouseMoveEvent(QMouseEvent* e)
{
    int column = -1, row = -1;
    CellFromPoint(e->position().toPoint(), column, row);
    SetHover(column, row);
}

void CSymbolsControl::mousePressEvent(QMouseEvent* e)
{
    setFocus();
    if (e->button() != Qt::LeftButton) return;
    int column = -1, row = -1;
    // A click on a blank cell sends nothing.
    if (!CellFromPoint(e->position().toPoint(), column, row)) return;
    SetHover(column, row);
    const int i = IndexOf(column, row);
    // Sends the whole code point, which may exceed 0xFFFF; the receiving dialog splits it into
    // UTF-16 units.
    if (i >= 0) plat::SendMessage(parentWidget(), WM_TEXTEDIT_ADDSYMBOL, WPARAM(CodeAt(i)), 0);
}

void CSymbolsControl::wheelEvent(QWheelEvent* e)
{
    const int d = e->angleDelta().y();
    if (d == 0) return;
    QScrollBar* bar = verticalScrollBar();
    // One row per wheel event, whatever the size of the angle; turning up moves towards the start.
    bar->setValue(bar->value() + (d > 0 ? -1 : 1));
    // After scrolling, the same cell holds another character. Without this reset SetHover would
    // see an unchanged position, return early and keep the old tool tip.
    m_hoverColumn = m_hoverRow = -1;
    int column = -1, row = -1;
    CellFromPoint(viewport()->mapFromGlobal(QCursor::pos()), column, row);
    SetHover(column, row);
    e->accept();
}

void CSymbolsControl::resizeEvent(QResizeEvent* e)
{
    QAbstractScrollArea::resizeEvent(e);
    Layout();
}

void CSymbolsControl::scrollContentsBy(int, int)
{
    // Cells are computed from the scroll value while painting, so nothing is moved and the whole
    // viewport is drawn again.
    viewport()->update();
}

void CSymbolsControl::timerEvent(QTimerEvent* e)
{
    if (e->timerId() != m_timer) return;
    // Clears the highlight when the cursor is already outside, even if no leave event has arrived.
    if (m_hoverColumn >= 0 && !viewport()->rect().contains(viewport()->mapFromGlobal(QCursor::pos()))) SetHover(-1, -1);
}

void CSymbolsControl::leaveEvent(QEvent* e)
{
    QAbstractScrollArea::leaveEvent(e);
    SetHover(-1, -1);
}

// ---- CTextEditSymbolDialog -------------------------------------------------------------------

CTextEditSymbolDialog::CTextEditSymbolDialog(QWidget* parent, CTextPrimitive* text, const QFont* font)
    : plat::CDialog(IDD, parent), m_font(font ? *font : QFont()), m_text(text)
{
    auto setFace = [this](const QString& face) {
        // Writes into the caller's text primitive at once, not on OK.
        if (m_text) m_text->m_fontFace = face;
        UpdateFont();
    };
    OnControl(11120, plat::CBN_SELCHANGE, [this, setFace] { setFace(SelectedOrTyped(qobject_cast<QComboBox*>(GetDlgItem(11120)))); });
    OnControl(11120, plat::CBN_EDITCHANGE, [this, setFace] { setFace(GetDlgItemText(11120)); });
    OnControl(11123, plat::BN_CLICKED, [this] { Refill(); });
    OnControl(11536, plat::CBN_SELCHANGE, [this] { Refill(); });
    OnControl(11111, plat::BN_CLICKED, [this] { OnAddCode(); });
}

CTextEditSymbolDialog::~CTextEditSymbolDialog() = default;

bool CTextEditSymbolDialog::Run(QWidget* parent, CTextPrimitive& text, const QFont& font, QString& chosen)
{
    CTextEditSymbolDialog dialog(parent, &text, &font);
    if (dialog.DoModal() != plat::IDOK) return false;
    chosen = dialog.GetResultText();
    return true;
}

bool CTextEditSymbolDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    const QString face = m_text ? m_text->m_fontFace : m_font.family();
    if (QComboBox* c = qobject_cast<QComboBox*>(GetDlgItem(11120))) {
        // A change signal here would run setFace before the grid exists and overwrite the face in
        // the text.
        const QSignalBlocker block(c);
        AddFaces(c);
        c->setCurrentIndex(c->findText(face, Qt::MatchFixedString));
        if (c->currentIndex() < 0) c->setEditText(face);
    }
    m_grid = new CSymbolsControl(&m_font);
    if (ReplaceDlgItem(11122, m_grid) != m_grid) {
        // The later methods test m_grid, so the dialog still works without the grid: codes can be
        // typed in.
        delete m_grid;
        m_grid = nullptr;
    } else {
        m_grid->Start();
    }
    if (QComboBox* planes = qobject_cast<QComboBox*>(GetDlgItem(11536))) {
        const QSignalBlocker block(planes);
        // One entry per plane in order, so the combo box index is the plane number that Refill
        // passes on. Plane 1 reads 0x010000 - 0x01FFFF.
        for (uint32_t p = 0; p <= 16; ++p)
            planes->addItem(plat::Format(u"0x%06X - 0x%06X", p * 0x10000u, p * 0x10000u + 0xFFFFu));
        planes->setCurrentIndex(0);
    }
    UpdateData(false);
    // Comes after the plane list is filled, because it refills the grid using the selected plane.
    UpdateFont();
    if (m_grid) m_grid->setFocus();
    return false;
}

void CTextEditSymbolDialog::DoDataExchange(plat::CDataExchange* pDX) { plat::DDX_Text(pDX, 11121, m_resultText); }

void CTextEditSymbolDialog::UpdateFont()
{
    QFont f = m_font;
    f.setFamily((m_text ? m_text->m_fontFace : m_font.family()).left(31));
    m_font = f;
    m_resultFont = f;
    if (QWidget* result = GetDlgItem(11121)) result->setFont(m_resultFont);
    // Which characters the grid offers depends on the font, so a new face needs a new list.
    Refill();
}

void CTextEditSymbolDialog::Refill()
{
    if (!m_grid) return;
    auto* planes = qobject_cast<QComboBox*>(GetDlgItem(11536));
    // With no entry selected, the index -1 is treated as plane 0.
    m_grid->FillSymbols(GetCheckboxState(this, 11123), &m_font, planes ? std::max(0, planes->currentIndex()) : 0);
}

void CTextEditSymbolDialog::AppendSymbol(uint32_t code)
{
    QString add;
    if (code >= 0x10000) {
        add += QChar(char16_t(0xD800 | (((code - 0x10000) >> 10) & 0x3FF)));
        add += QChar(char16_t(0xDC00 | (code & 0x3FF)));
    } else {
        add += QChar(char16_t(code));
    }
    if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(11121))) {
        // Adds at the end, wherever the caret stood, and then moves the caret behind the new
        // symbol.
        e->setText(e->text() + add);
        e->setCursorPosition(int(e->text().size()));
    }
}

// Reads the typed code as hexadecimal unless the decimal box is checked: "65" means "e" in
// hexadecimal and "A" in decimal.
void CTextEditSymbolDialog::OnAddCode()
{
    const bool decimal = GetCheckboxState(this, 11125);
    const QString text = GetDlgItemText(11124).trimmed();
    // The longest valid leading part counts; a text without digits gives 0.
    qsizetype i = 0;
    // The prefix is skipped in hexadecimal only. In decimal "0x41" stops at the x, gives 0 and is
    // refused below.
    if (!decimal && (text.startsWith(u"0x"_s, Qt::CaseInsensitive))) i = 2;
    uint64_t value = 0;
    for (; i < text.size(); ++i) {
        const char16_t ch = text[i].unicode();
        int d = -1;
        if (ch >= u'0' && ch <= u'9') d = ch - u'0';
        else if (!decimal && ch >= u'a' && ch <= u'f') d = ch - u'a' + 10;
        else if (!decimal && ch >= u'A' && ch <= u'F') d = ch - u'A' + 10;
        if (d < 0) break;
        // The cap keeps a long input from overflowing: even the largest capped value times 16 fits
        // into 64 bits, and once capped the value stays above 0x10FFFF and is refused.
        value = std::min<uint64_t>(value * (decimal ? 10 : 16) + uint64_t(d), 0x7FFFFFFFu);
    }
    // Refuses 0, single surrogates and everything past the last Unicode code point.
    if (value == 0 || (value >= 0xD800 && value <= 0xDFFF) || value > 0x10FFFF) {
        plat::MessageBox(GetDialog(), u"Символа с таким кодом не существует в наборе UTF-16!"_s, QString(),
                         plat::MB_OK | plat::MB_ICONERROR);
        return;
    }
    SendMessage(WM_TEXTEDIT_ADDSYMBOL, WPARAM(value), 0);
}

LRESULT CTextEditSymbolDialog::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    // The single entry point for new symbols, used by the grid and by OnAddCode, so both add text
    // in the same way.
    if (message == WM_TEXTEDIT_ADDSYMBOL) {
        AppendSymbol(uint32_t(wParam));
        return 0;
    }
    return plat::CDialog::WindowProc(message, wParam, lParam);
}
