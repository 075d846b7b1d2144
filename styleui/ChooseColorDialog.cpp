/*
 * Runs a colour picker dialog around one ARGB value, m_color. Input from sliders, edits, swatches,
 * the gradient, the catalog tree and the pipette ends in setCurrent, which stores the colour and
 * refreshes the controls that still show the old one. OnInitDialog builds the painted areas and
 * loads recent colours and catalogs, so the handlers depend on it having run. Tree items hold
 * indices into m_catalogs, so tree and vector must change together. OnOK adds the colour to the
 * recent list and keeps the mode for the next dialog, while catalog edits and clearing the recent
 * list are written at once.
 */
#include "styleui/ChooseColorDialog.h"

#include "core/GisMain.h"
#include "foundation/controls/InputBox.h"
#include "foundation/resource/GRString.h"
#include "platform/ui/MessageBox.h"

#include <QApplication>
#include <QCursor>
#include <QDir>
#include <QGuiApplication>
#include <QImage>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPainter>
#include <QPushButton>
#include <QRadioButton>
#include <QScreen>
#include <QSlider>
#include <QStyledItemDelegate>
#include <QTreeWidget>
#include <QWindow>
#include <functional>

using namespace Qt::StringLiterals;
using namespace plat;

namespace {

// Two runs of ids must stay contiguous: the three mode buttons, because mode is the id minus
// IDC_MODE_CELLS, and IDC_TREE to IDC_CATALOG_EXTRA, which onModeChange shows or hides in one
// loop.
enum : int {
    IDC_STANDARD = 11001, IDC_RED_SLIDER = 11002, IDC_RED = 11003, IDC_RECENT = 11004, IDC_PREVIEW = 11005,
    IDC_GREEN_SLIDER = 11006, IDC_GREEN = 11007, IDC_MODE_CELLS = 11009, IDC_MODE_GRADIENT = 11010,
    IDC_MODE_CATALOGS = 11011, IDC_BLUE_SLIDER = 11012, IDC_BLUE = 11013, IDC_CLEAR = 11014,
    IDC_ALPHA_SLIDER = 11015, IDC_ALPHA = 11016, IDC_TREE = 11017, IDC_REMOVE = 11018, IDC_ADD = 11019,
    IDC_CATALOG_EXTRA = 11020,
};
constexpr uintptr_t kPipetteTimer = 1;
// These roles hold an item's index in m_catalogs and, for a colour, its index in that catalog's
// m_colors. Qt::UserRole itself holds the colour value for SwatchDelegate.
constexpr int kItemCatalogRole = Qt::UserRole + 1;
constexpr int kItemElementRole = Qt::UserRole + 2;

// Overrides the default folder for every dialog in the process; empty means no override.
QString g_colorsFolder;

// A plain area whose painting and mouse handling the dialog supplies.
class PaintArea : public QWidget {
public:
    // Any of these handlers may stay empty, and its event is then ignored; the preview, for
    // example, sets only paint.
    std::function<void(QPainter&, const QRect&)> paint;
    std::function<void(QMouseEvent*, bool doubleClick)> press;
    std::function<void(QMouseEvent*)> move;
    std::function<void()> release;
    // The opaque attribute stops Qt from erasing the background first, so the paint handler must
    // cover the whole rectangle. The three paint methods therefore begin with a fillRect.
    explicit PaintArea(QWidget* parent = nullptr) : QWidget(parent) { setAttribute(Qt::WA_OpaquePaintEvent); }

protected:
    void paintEvent(QPaintEvent*) override
    {
        QPainter p(this);
        if (paint)
            paint(p, rect());
    }
    void mousePressEvent(QMouseEvent* e) override
    {
        if (press && e->button() == Qt::LeftButton)
            press(e, false);
    }
    // Qt sends an ordinary press before the double click, so the handler has already selected the
    // colour once when it gets true here.
    void mouseDoubleClickEvent(QMouseEvent* e) override
    {
        if (press && e->button() == Qt::LeftButton)
            press(e, true);
    }
    void mouseMoveEvent(QMouseEvent* e) override
    {
        if (move)
            move(e);
    }
    void mouseReleaseEvent(QMouseEvent*) override
    {
        if (release)
            release();
    }
};

// The tree paints a swatch right of each colour.
class SwatchDelegate : public QStyledItemDelegate {
public:
    using QStyledItemDelegate::QStyledItemDelegate;
    void paint(QPainter* p, const QStyleOptionViewItem& opt, const QModelIndex& index) const override
    {
        QStyledItemDelegate::paint(p, opt, index);
        const QVariant c = index.data(Qt::UserRole);
        // Catalog rows carry no colour in this role and get no swatch.
        if (!c.isValid())
            return;
        const QRect row = opt.rect;
        // The swatch is 50 pixels wide and starts 72 pixels left of the row's right edge, with a
        // pixel free above and below.
        const QRect sw(row.right() - 22 - 50, row.top() + 1, 50, row.height() - 2);
        CChooseColorDialog::DrawColorSample(p, sw, c.toUInt());
        p->setPen(Qt::black);
        p->setBrush(Qt::NoBrush);
        // drawRect with a one-pixel pen reaches one pixel past the rectangle's right and bottom,
        // so shrinking it keeps the frame on the swatch.
        p->drawRect(sw.adjusted(0, 0, -1, -1));
    }
};

uint8_t channel(uint32_t c, int shift) { return uint8_t(c >> shift); }
// Nothing is masked here: each argument must lie in 0..255, or its bits spill into the
// neighbouring channels.
uint32_t argb(int a, int r, int g, int b) { return (uint32_t(a) << 24) | (uint32_t(r) << 16) | (uint32_t(g) << 8) | uint32_t(b); }

}  // namespace

// The starting mode comes from the shared settings, so a new dialog opens in the mode last
// accepted with OK. Handlers are only registered here; the controls get their values in
// OnInitDialog.
CChooseColorDialog::CChooseColorDialog(QWidget* parent, uint32_t color, bool allowAlpha)
    : CDialog(10102, parent), m_initialColor(color), m_color(color), m_allowAlpha(allowAlpha), m_mode(Settings().m_mode)
{
    for (int id : {IDC_RED, IDC_GREEN, IDC_BLUE, IDC_ALPHA})
        OnControl(UINT(id), EN_CHANGE, [this] { onEditChange(); });
    OnControlRange(IDC_MODE_CELLS, IDC_MODE_CATALOGS, BN_CLICKED, [this](UINT) { onModeChange(); });
    OnControl(IDC_TREE, TVN_SELCHANGED, [this] { onTreeSelChanged(); });
    OnControl(IDC_ADD, BN_CLICKED, [this] { onAddToCatalog(); });
    OnControl(IDC_REMOVE, BN_CLICKED, [this] { onRemoveFromCatalog(); });
    OnControl(IDC_CLEAR, BN_CLICKED, [this] { onClearPrevColors(); });
}

CChooseColorDialog::~CChooseColorDialog() = default;

// One instance serves all dialogs of the process, which is how the mode and the last used catalog
// pass from one dialog to the next.
SChooseColorSettings& CChooseColorDialog::Settings()
{
    static SChooseColorSettings s;
    return s;
}

QString CChooseColorDialog::ColorsFolder()
{
    if (!g_colorsFolder.isEmpty())
        return g_colorsFolder.endsWith(u'/') ? g_colorsFolder : g_colorsFolder + u'/';
    const QString data = CGisMain::GetApplicationDataPath();
    // The folder name is appended directly, so the data path has to bring its own trailing slash;
    // a folder set by SetColorsFolder gets one added if needed.
    return data.isEmpty() ? QString() : data + u"Colors/"_s;
}

void CChooseColorDialog::SetColorsFolder(const QString& folder) { g_colorsFolder = folder; }

void CChooseColorDialog::DrawColorSample(QPainter* painter, const QRect& rect, uint32_t c)
{
    const int a = int(c >> 24);
    if (a == 255) {
        painter->fillRect(rect, QColor::fromRgb(c));
        return;
    }
    // Mixes each channel with the background in proportion to alpha, dropping fractions. With
    // alpha 51 f is 0.2, so pure red over grey 204 gives red 214 (51 + 163.2) and green and blue
    // 163.
    const double f = a / 255.0;
    auto blend = [&](int over) {
        return QColor(int(channel(c, 16) * f + (1 - f) * over), int(channel(c, 8) * f + (1 - f) * over),
                      int(channel(c, 0) * f + (1 - f) * over));
    };
    const QColor white = blend(255), grey = blend(204);
    for (int oy = 0; oy < rect.height(); oy += 8)
        for (int ox = 0; ox < rect.width(); ox += 8) {
            // Squares at the right and bottom are cut to fit: a 50-pixel width ends in one 2
            // pixels wide.
            const QRect sq(rect.left() + ox, rect.top() + oy, std::min(8, rect.width() - ox), std::min(8, rect.height() - oy));
            // Bit 3 of each offset flips every 8 pixels, so the XOR alternates along both axes:
            // offsets (8,0) give grey, (8,8) give white. Offsets count from the rectangle's
            // corner, so the pattern moves with the swatch.
            painter->fillRect(sq, ((ox ^ oy) & 8) ? grey : white);
        }
}

uint32_t CChooseColorDialog::GetStandardCellColor(int column, int row)
{
    static const uint32_t kHues[18] = {0xFF0000, 0xFF5500, 0xFFAA00, 0xFFFF00, 0xAAFF00, 0x55FF00,
                                       0x00FF00, 0x00FF55, 0x00FFAA, 0x00FFFF, 0x00AAFF, 0x0055FF,
                                       0x0000FF, 0x5500FF, 0xAA00FF, 0xFF00FF, 0xFF00AA, 0xFF0055};
    // Column 0 is a grey ramp. Each row subtracts 0x11 from the three colour channels without
    // borrowing into alpha as long as row is at most 15: row 0 is white, row 1 is 0xFFEEEEEE, row
    // 15 is 0xFF000000.
    if (column <= 0)
        return 0xFFFFFFFFu - uint32_t(row) * 0x111111u;
    const uint32_t hue = kHues[std::min(column, 18) - 1];
    // Row 8 shows the pure hue; rows above move towards white and rows below towards black,
    // without reaching either. A channel of 0 becomes 226 in row 0 and 28 in row 7, while a
    // channel of 255 falls to 32 in row 15.
    auto adjust = [row](int v) {
        if (row < 8)
            return v + int((255 - v) * (8 - row) / 9.0);
        if (row > 8)
            return v + int(v * (row - 8) * -0.125);
        return v;
    };
    return argb(255, adjust(channel(hue, 16)), adjust(channel(hue, 8)), adjust(channel(hue, 0)));
}

uint32_t CChooseColorDialog::GetStandardGradientColor(int x, int y, int W, int H)
{
    // The leftmost 16 pixels are a grey ramp from white at the top to black at the bottom. With H
    // = 256, y = 0 gives 255 and y = 255 gives 0; a height of 1 avoids the division and gives
    // white.
    if (x < 16) {
        const int v = H > 1 ? (H - y - 1) * 255 / (H - 1) : 255;
        return argb(255, v, v, v);
    }
    // The remaining width is split into six hue sections: s is the section and f the position
    // inside it, scaled to 0..255. With W = 616, x = 66 gives e = 0.5, so s = 0, f = 127 and the
    // hue is (255, 127, 0).
    const double e = W > 16 ? double(x - 16) * 6 / (W - 16) : 0;
    const int s = int(e);
    const int f = int((e - s) * 255);
    int r = 0, g = 0, b = 0;
    switch (s) {
    case 0: r = 255; g = f; b = 0; break;
    case 1: r = 255 - f; g = 255; b = 0; break;
    case 2: r = 0; g = 255; b = f; break;
    case 3: r = 0; g = 255 - f; b = 255; break;
    case 4: r = f; g = 0; b = 255; break;
    case 5: r = 255; g = 0; b = 255 - f; break;
    default: break;
    }
    const int m = H / 2;
    // The upper half fades from white at y = 0 to the pure hue at y = m - 1, the lower half from
    // the pure hue at y = m to black at y = H - 1. The conditions avoid dividing by zero in very
    // low areas.
    auto adjust = [&](int v) {
        if (y < m)
            return m > 1 ? v + int((255 - v) * double(m - 1 - y) / (m - 1)) : v;
        return H - 1 - m > 0 ? v - int(v * double(y - m) / (H - 1 - m)) : v;
    };
    return argb(255, adjust(r), adjust(g), adjust(b));
}

QRect CChooseColorDialog::StandardCellRect(const QRect& a, int c, int r)
{
    // 19 columns need 20 separating lines and 16 rows need 17, so those pixels are taken off
    // before dividing. In an area 210 wide each cell is 10 wide: column 0 covers offsets 1 to 10
    // and column 1 starts at 12, leaving a pixel for the outline.
    const double w = (a.width() - 20) / 19.0, h = (a.height() - 17) / 16.0;
    const int l = a.left() + c + 1 + int(c * w), t = a.top() + r + 1 + int(r * h);
    const int rt = a.left() + c + 1 + int((c + 1) * w), b = a.top() + r + 1 + int((r + 1) * h);
    return QRect(QPoint(l, t), QPoint(rt - 1, b - 1));
}

QPoint CChooseColorDialog::StandardCellAt(const QRect& a, const QPoint& p)
{
    const int l = a.left() + 1, t = a.top() + 1;
    const int right = a.left() + a.width(), bottom = a.top() + a.height();
    // Divides the area evenly instead of testing cell rectangles, so a click on a separating line
    // still picks a cell. Clamping afterwards keeps points at or past the edges on the outermost
    // cells.
    int c = right > l ? (p.x() - l) * 19 / (right - l) : 0;
    int r = bottom > t ? (p.y() - t) * 16 / (bottom - t) : 0;
    return QPoint(std::clamp(c, 0, 18), std::clamp(r, 0, 15));
}

QRect CChooseColorDialog::RecentCellRect(const QRect& a, int c, int r)
{
    // The same layout as StandardCellRect with 32 columns and 4 rows, hence 33 and 5 separating
    // lines.
    const double w = (a.width() - 33) / 32.0, h = (a.height() - 5) / 4.0;
    const int l = a.left() + 1 + c + int(c * w), t = a.top() + 1 + r + int(r * h);
    const int rt = a.left() + 1 + c + int((c + 1) * w), b = a.top() + 1 + r + int((r + 1) * h);
    return QRect(QPoint(l, t), QPoint(rt - 1, b - 1));
}

int CChooseColorDialog::RecentIndexAt(const QRect& a, const QPoint& p)
{
    const int l = a.left() + 1, t = a.top() + 1;
    const int right = a.left() + a.width(), bottom = a.top() + a.height();
    if (right <= l || bottom <= t)
        return -1;
    // Unlike StandardCellAt this does not clamp, so callers must check the index against the list.
    // In an area 321 by 45, a click at offset (101, 23) gives row 22 * 4 / 44 = 2 and column 100 *
    // 32 / 320 = 10, index 74.
    return ((p.y() - t) * 4 / (bottom - t)) * 32 + (p.x() - l) * 32 / (right - l);
}

bool CChooseColorDialog::OnInitDialog()
{
    CDialog::OnInitDialog();
    auto* standard = new PaintArea;
    standard->paint = [this](QPainter& p, const QRect& r) { paintStandard(p, r); };
    standard->press = [this](QMouseEvent* e, bool dbl) { standardPress(e->position().toPoint(), dbl); };
    standard->move = [this, standard](QMouseEvent* e) {
        // A drag follows the pointer only inside the area, since the gradient formula expects
        // coordinates within it. Leaving the area keeps the last colour, and coming back with the
        // button held resumes the drag.
        if (m_dragging && m_mode == 1 && standard->rect().contains(e->position().toPoint()))
            standardPress(e->position().toPoint(), false);
    };
    standard->release = [this] { m_dragging = false; };
    auto* recent = new PaintArea;
    recent->paint = [this](QPainter& p, const QRect& r) { paintRecent(p, r); };
    recent->press = [this, recent](QMouseEvent* e, bool dbl) {
        const int i = RecentIndexAt(recent->rect(), e->position().toPoint());
        if (i < 0 || i >= m_lastColors.size())
            return;
        setCurrent(m_lastColors[i]);
        if (dbl)
            OnOK();
    };
    auto* preview = new PaintArea;
    preview->paint = [this](QPainter& p, const QRect& r) { paintPreview(p, r); };
    m_standard = ReplaceDlgItem(IDC_STANDARD, standard);
    m_recent = ReplaceDlgItem(IDC_RECENT, recent);
    m_preview = ReplaceDlgItem(IDC_PREVIEW, preview);
    if (auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE))) {
        tree->setHeaderHidden(true);
        tree->setItemDelegate(new SwatchDelegate(tree));
    }
    // The ranges must be set before setCurrent runs below: a QSlider defaults to 0..99 and would
    // cut larger channel values.
    for (int id : {IDC_RED_SLIDER, IDC_GREEN_SLIDER, IDC_BLUE_SLIDER, IDC_ALPHA_SLIDER})
        if (auto* s = qobject_cast<QSlider*>(GetDlgItem(id)))
            s->setRange(0, 255);
    for (int id : {IDC_RED, IDC_GREEN, IDC_BLUE, IDC_ALPHA})
        if (auto* e = qobject_cast<QLineEdit*>(GetDlgItem(id)))
            e->setMaxLength(3);
    // Only the alpha controls are disabled. They still hold the alpha byte, which OnHScroll and
    // onEditChange read back with the other channels.
    if (!m_allowAlpha) {
        if (QWidget* w = GetDlgItem(IDC_ALPHA_SLIDER))
            w->setEnabled(false);
        if (QWidget* w = GetDlgItem(IDC_ALPHA))
            w->setEnabled(false);
    }
    m_color = m_initialColor;
    // If the file cannot be loaded the list stays empty, and AdjustLastColorsCount then fills it
    // with white, so 128 entries exist either way.
    m_lastColors.clear();
    if (!ColorsFolder().isEmpty())
        LoadLastColorsFile(ColorsFolder() + u"!LastColors.dat"_s, m_lastColors, 100);
    AdjustLastColorsCount(m_lastColors);
    readColorCatalogs();
    // A stored mode outside 0..2 is brought into range for the button, and onModeChange then reads
    // m_mode back from the checked button.
    CheckRadioButton(IDC_MODE_CELLS, IDC_MODE_CATALOGS, IDC_MODE_CELLS + std::clamp(m_mode, 0, 2));
    setCurrent(m_color);
    onModeChange();
    // The pipette has no event of its own: Shift is polled every 10 ms.
    SetTimer(kPipetteTimer, 10);
    if (QWidget* red = GetDlgItem(IDC_RED))
        red->setFocus();
    // By the Windows dialog convention, false tells the caller that the focus has already been
    // set.
    return false;
}

// The flags let a caller leave out the kind of control the change came from, so that text being
// typed is not rewritten under the cursor.
void CChooseColorDialog::setCurrent(uint32_t color, bool updateSliders, bool updateEdits)
{
    m_color = color;
    const int v[4] = {channel(color, 16), channel(color, 8), channel(color, 0), channel(color, 24)};
    const int sliders[4] = {IDC_RED_SLIDER, IDC_GREEN_SLIDER, IDC_BLUE_SLIDER, IDC_ALPHA_SLIDER};
    const int edits[4] = {IDC_RED, IDC_GREEN, IDC_BLUE, IDC_ALPHA};
    for (int i = 0; i < 4; ++i) {
        if (updateSliders)
            if (auto* s = qobject_cast<QSlider*>(GetDlgItem(sliders[i])))
                s->setValue(v[i]);
        if (updateEdits) {
            // Text set here can raise EN_CHANGE. Without this flag onEditChange would run in the
            // middle of the loop and build a colour from a mix of new and old channels.
            m_settingEdits = true;
            SetDlgItemText(edits[i], QString::number(v[i]));
            m_settingEdits = false;
        }
    }
    if (m_preview)
        m_preview->update();
}

void CChooseColorDialog::OnHScroll(UINT, UINT, QWidget*)
{
    int v[4] = {};
    const int sliders[4] = {IDC_RED_SLIDER, IDC_GREEN_SLIDER, IDC_BLUE_SLIDER, IDC_ALPHA_SLIDER};
    for (int i = 0; i < 4; ++i)
        if (auto* s = qobject_cast<QSlider*>(GetDlgItem(sliders[i])))
            v[i] = s->value();
    // All four sliders are read again whichever one moved, so the arguments are not needed. Only
    // the edits are refreshed, as the sliders already show the values.
    setCurrent(argb(v[3], v[0], v[1], v[2]), false, true);
}

void CChooseColorDialog::onEditChange()
{
    if (m_settingEdits)
        return;
    int v[4] = {};
    const int edits[4] = {IDC_RED, IDC_GREEN, IDC_BLUE, IDC_ALPHA};
    for (int i = 0; i < 4; ++i) {
        auto* e = qobject_cast<QLineEdit*>(GetDlgItem(edits[i]));
        if (!e)
            continue;
        // Empty or non-numeric text counts as 0 and negative numbers are raised to 0, in both
        // cases without changing what was typed.
        v[i] = std::clamp(e->text().toInt(), 0, 255);
        // Only numbers that are too large are corrected in the edit: 300 becomes 255 with the
        // cursor at the end. The flag keeps this correction from calling the method again.
        if (e->text().toInt() > 255) {
            m_settingEdits = true;
            e->setText(u"255"_s);
            e->setCursorPosition(3);
            m_settingEdits = false;
        }
    }
    setCurrent(argb(v[3], v[0], v[1], v[2]), true, false);
}

void CChooseColorDialog::onModeChange()
{
    for (int i = 0; i < 3; ++i)
        if (IsDlgButtonChecked(IDC_MODE_CELLS + i) == BST_CHECKED)
            m_mode = i;
    // The tree and its buttons share the dialog with the standard area, so mode 2 shows the first
    // group and hides the second, and the other modes do the reverse.
    for (int id = IDC_TREE; id <= IDC_CATALOG_EXTRA; ++id)
        if (QWidget* w = GetDlgItem(id))
            w->setVisible(m_mode == 2);
    if (m_standard)
        m_standard->setVisible(m_mode != 2);
    redrawAreas();
}

void CChooseColorDialog::redrawAreas()
{
    for (QWidget* w : {m_standard, m_recent, m_preview})
        if (w)
            w->update();
}

void CChooseColorDialog::paintStandard(QPainter& p, const QRect& r)
{
    p.fillRect(r, Qt::white);
    if (m_mode == 1) {
        QImage img(r.size(), QImage::Format_ARGB32);
        for (int y = 0; y < r.height(); ++y) {
            auto* line = reinterpret_cast<uint32_t*>(img.scanLine(y));
            // A click is evaluated by the same function with the same size, so the colour picked
            // is the one painted under the pointer.
            for (int x = 0; x < r.width(); ++x)
                line[x] = GetStandardGradientColor(x, y, r.width(), r.height());
        }
        p.drawImage(r.topLeft(), img);
        return;
    }
    p.setPen(Qt::black);
    for (int c = 0; c < 19; ++c)
        for (int row = 0; row < 16; ++row) {
            p.setBrush(QColor::fromRgba(GetStandardCellColor(c, row)));
            p.drawRect(StandardCellRect(r, c, row));
        }
}

void CChooseColorDialog::paintRecent(QPainter& p, const QRect& r)
{
    p.fillRect(r, QApplication::palette().color(QPalette::Window));
    for (int row = 0; row < 4; ++row)
        for (int c = 0; c < 32; ++c) {
            const int i = row * 32 + c;
            // Cells without an entry keep the window background.
            if (i >= m_lastColors.size())
                continue;
            const QRect cell = RecentCellRect(r, c, row);
            DrawColorSample(&p, cell, m_lastColors[i]);
            p.setPen(Qt::black);
            p.setBrush(Qt::NoBrush);
            p.drawRect(cell);
        }
}

void CChooseColorDialog::paintPreview(QPainter& p, const QRect& r)
{
    p.fillRect(r, QApplication::palette().color(QPalette::Window));
    const QRect inner = r.adjusted(10, 20, -10, -10);
    // Two samples of equal width with 10 pixels between them, initial colour left and current
    // colour right. A width of 230 leaves 210 inside, so each sample is 100 wide.
    const int w = (inner.width() - 10) / 2;
    // Without alpha support both samples are drawn opaque whatever their alpha byte says; m_color
    // itself is not changed.
    const uint32_t opaque = m_allowAlpha ? 0 : 0xFF000000u;
    DrawColorSample(&p, QRect(inner.left(), inner.top(), w, inner.height()), m_initialColor | opaque);
    DrawColorSample(&p, QRect(inner.left() + w + 10, inner.top(), w, inner.height()), m_color | opaque);
}

void CChooseColorDialog::standardPress(const QPoint& pt, bool doubleClick)
{
    if (!m_standard)
        return;
    const QRect r = m_standard->rect();
    if (m_mode == 1) {
        setCurrent(GetStandardGradientColor(pt.x(), pt.y(), r.width(), r.height()));
        // Only a single press in the gradient starts a drag. A double click is about to accept the
        // dialog, so it clears the flag.
        m_dragging = !doubleClick;
    } else if (m_mode == 0) {
        const QPoint cell = StandardCellAt(r, pt);
        setCurrent(GetStandardCellColor(cell.x(), cell.y()));
    }
    if (doubleClick)
        OnOK();
}

void CChooseColorDialog::OnTimer(uintptr_t id)
{
    // The real keyboard state is queried, not the one from the last event, so the pipette also
    // works over other windows. It rests while the name box is open, because Shift is needed there
    // to type capitals.
    if (id == kPipetteTimer && !m_nameBoxOpen && (QGuiApplication::queryKeyboardModifiers() & Qt::ShiftModifier))
        pickPipette();
}

void CChooseColorDialog::pickPipette()
{
    const QPoint pos = QCursor::pos();
    QImage pixel;
    if (QScreen* s = QGuiApplication::screenAt(pos)) {
        // grabWindow counts from the screen's own corner, while the cursor position is global. On
        // a screen that starts at x = 1920, a cursor at 2000 becomes 80.
        const QPoint local = pos - s->geometry().topLeft();
        pixel = s->grabWindow(0, local.x(), local.y(), 1, 1).toImage();
    }
    if (pixel.isNull() || pixel.width() < 1) {
        // Where the display gives no screen pixels, the program's own windows still can.
        if (QWidget* w = QApplication::widgetAt(pos))
            pixel = w->grab(QRect(w->mapFromGlobal(pos), QSize(1, 1))).toImage();
    }
    if (pixel.isNull() || pixel.width() < 1)
        return;
    // A screen pixel is always taken as opaque.
    setCurrent(pixel.pixel(0, 0) | 0xFF000000u);
}

void CChooseColorDialog::readColorCatalogs()
{
    if (ColorsFolder().isEmpty())
        return;
    const QDir dir(ColorsFolder());
    // Sorting by name gives the catalogs the same indices on each run as long as the files stay
    // the same, which the stored m_lastCatalog relies on.
    const QStringList files = dir.entryList({u"*.colorcat"_s}, QDir::Files, QDir::Name);
    if (files.isEmpty())
        return;
    auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE));
    // Clearing the tree deletes its items, so the m_item pointers in m_catalogs dangle until the
    // vector is cleared too.
    if (tree)
        tree->clear();
    m_catalogs.clear();
    for (const QString& f : files) {
        SColorCatalogData data;
        // An unreadable file is skipped before it gets an index, so indices have no gaps and match
        // positions in m_catalogs.
        if (!ReadColorCatalogFile(dir.filePath(f), data, 20))
            continue;
        CColorCatalog c;
        c.m_name = data.m_name;
        c.m_path = dir.filePath(f);
        const int ci = int(m_catalogs.size());
        if (tree) {
            c.m_item = new QTreeWidgetItem(tree, QStringList{c.m_name});
            c.m_item->setData(0, kItemCatalogRole, ci);
        }
        for (const SColorCatalogElement& e : data.m_colors) {
            CColorCatalogElement el{e.m_name, e.m_color, nullptr};
            if (c.m_item) {
                el.m_item = new QTreeWidgetItem(c.m_item, QStringList{e.m_name});
                el.m_item->setData(0, Qt::UserRole, e.m_color);
                el.m_item->setData(0, kItemCatalogRole, ci);
                // The size before push_back is the index the new element is about to get.
                el.m_item->setData(0, kItemElementRole, int(c.m_colors.size()));
            }
            c.m_colors.push_back(el);
        }
        if (ci == Settings().m_lastCatalog && c.m_item)
            c.m_item->setExpanded(true);
        m_catalogs.push_back(std::move(c));
    }
}

void CChooseColorDialog::onTreeSelChanged()
{
    auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE));
    QTreeWidgetItem* it = tree ? tree->currentItem() : nullptr;
    auto enable = [this](int id, bool on) {
        if (QWidget* w = GetDlgItem(id))
            w->setEnabled(on);
    };
    if (!it) {
        enable(IDC_ADD, false);
        enable(IDC_REMOVE, false);
        return;
    }
    const int ci = it->data(0, kItemCatalogRole).toInt();
    // A parent marks a colour, no parent a catalog. Colours can be removed and catalogs can be
    // added to, so just one of the two buttons is enabled.
    if (it->parent()) {
        const int ei = it->data(0, kItemElementRole).toInt();
        // The indices come from item data and are checked before use, because an item may hold an
        // index the vectors no longer have.
        if (ci >= 0 && ci < int(m_catalogs.size()) && ei >= 0 && ei < int(m_catalogs[size_t(ci)].m_colors.size()))
            setCurrent(m_catalogs[size_t(ci)].m_colors[size_t(ei)].m_color);
        enable(IDC_REMOVE, true);
        enable(IDC_ADD, false);
        Settings().m_lastCatalog = ci;
    } else {
        enable(IDC_ADD, true);
        enable(IDC_REMOVE, false);
    }
}

// Copies names and colours without the tree pointers and rewrites the whole catalog file, so it
// has to run after m_colors was changed.
bool CChooseColorDialog::saveCatalog(const CColorCatalog& c)
{
    SColorCatalogData data;
    data.m_name = c.m_name;
    for (const CColorCatalogElement& e : c.m_colors)
        data.m_colors.push_back({e.m_name, e.m_color});
    return WriteColorCatalogFile(c.m_path, data, 100);
}

void CChooseColorDialog::onAddToCatalog()
{
    auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE));
    QTreeWidgetItem* it = tree ? tree->currentItem() : nullptr;
    if (!it || it->parent())
        return;
    const int ci = it->data(0, kItemCatalogRole).toInt();
    if (ci < 0 || ci >= int(m_catalogs.size()))
        return;
    m_nameBoxOpen = true;
    CInputBox box(GetDialog(), CGRString(10104u), QString());
    const intptr_t r = box.DoModal();
    m_nameBoxOpen = false;
    if (r != IDOK)
        return;
    CColorCatalog& c = m_catalogs[size_t(ci)];
    // Adds the current colour, alpha included, at the end of the catalog. The tree owns the new
    // item, and neither the name nor the colour is checked for duplicates.
    CColorCatalogElement el{box.GetText(), m_color, new QTreeWidgetItem(c.m_item, QStringList{box.GetText()})};
    el.m_item->setData(0, Qt::UserRole, m_color);
    el.m_item->setData(0, kItemCatalogRole, ci);
    el.m_item->setData(0, kItemElementRole, int(c.m_colors.size()));
    c.m_colors.push_back(el);
    saveCatalog(c);
}

void CChooseColorDialog::onRemoveFromCatalog()
{
    auto* tree = qobject_cast<QTreeWidget*>(GetDlgItem(IDC_TREE));
    QTreeWidgetItem* it = tree ? tree->currentItem() : nullptr;
    if (!it || !it->parent())
        return;
    const int ci = it->data(0, kItemCatalogRole).toInt();
    const int ei = it->data(0, kItemElementRole).toInt();
    if (ci < 0 || ci >= int(m_catalogs.size()))
        return;
    CColorCatalog& c = m_catalogs[size_t(ci)];
    if (ei < 0 || ei >= int(c.m_colors.size()))
        return;
    c.m_colors.erase(c.m_colors.begin() + ei);
    delete it;
    // Colours after the removed one move down by one, so their items need new indices. After
    // removing index 2 of 5, the former 3 and 4 become 2 and 3; with the old numbers each would
    // select its neighbour's colour.
    for (size_t i = 0; i < c.m_colors.size(); ++i)
        if (c.m_colors[i].m_item)
            c.m_colors[i].m_item->setData(0, kItemElementRole, int(i));
    saveCatalog(c);
}

void CChooseColorDialog::onClearPrevColors()
{
    if (MessageBox(GetDialog(), CGRString(10103u), GetWindowText(), MB_OKCANCEL | MB_ICONQUESTION) != IDOK)
        return;
    m_lastColors.fill(kLastColorsFill, kLastColorsCount);
    // Written straight away, so cancelling the dialog afterwards does not bring the old colours
    // back.
    if (!ColorsFolder().isEmpty())
        SaveLastColorsFile(ColorsFolder() + u"!LastColors.dat"_s, m_lastColors, 100);
    redrawAreas();
}

void CChooseColorDialog::OnOK()
{
    if (!UpdateData(true))
        return;
    EndDialog(IDOK);
    // A colour already in the list moves to the front, so accepting a recent colour does not push
    // another one out.
    InsertLastColor(m_lastColors, m_color);
    if (!ColorsFolder().isEmpty())
        SaveLastColorsFile(ColorsFolder() + u"!LastColors.dat"_s, m_lastColors, 100);
    Settings().m_mode = m_mode;
}
