/*
 * Sums up the selected objects, lets the user enter edits in a dialog and applies them to objects
 * one at a time. Callers pass the objects to AddObject, then call PrepareForDisplay once before
 * showing the dialog. Accepting it reads the controls into m_values, and BuildTransform turns
 * these and the centre of the summary's box into a matrix plus a size and an angle, which
 * ApplyToObject then uses. Geometry is worked on in a plane whose y points down, entered through
 * ToPlane and left through FromPlane, so the sign of y depends on which side a value is.
 */
#include "geoops/ObjectPropertiesDialog.h"

#include "core/GisMain.h"
#include "foundation/resource/GRString.h"
#include "layers/Value.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "core/settings/MapSettings.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/proj/VectorTransformer.h"
#include "platform/text/Format.h"
#include "render/VectorRenderer.h"

#include <QAbstractButton>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextCursor>
#include <cmath>
#include <cstdlib>

std::function<bool(QWidget*, CTextPrimitive&, const QFont&, QString&)> CObjectPropertiesDialog::sm_textSymbols;

namespace {

constexpr double kPi = 3.14159265358979323846;

// Without a transformer the plane is the map with y negated: (10, 20) becomes (10, -20).
C2DPoint ToPlane(CVectorTransformer* t, const CVectorPoint& p)
{
    C2DPoint s{p.x, -p.y};
    if (t) t->MapToScreenD(&p, &s);
    return s;
}

// Writes x and y and leaves the point's z and value alone, so a trip to the plane and back keeps
// them.
void FromPlane(CVectorTransformer* t, const C2DPoint& s, CVectorPoint& p)
{
    if (t) {
        CVectorPoint back = p;
        t->ScreenToMapD(&s, &back);
        p.x = back.x;
        p.y = back.y;
    } else {
        p.x = s.x;
        p.y = -s.y;
    }
}

// The direction of a working-plane vector, counter-clockwise on the map from the x axis, in
// 0 to 2 pi; 0 for a zero vector.
double AngleOf(double vx, double vy, double length)
{
    if (length <= 0) return 0;
    const double up = -vy;  // the plane's y points down
    // Rounding can push the ratio just past 1, where asin gives NaN, hence the clamp. asin covers
    // the right half only, so a negative vx is mirrored: vx -1, vy -1 gives 45 and then 135
    // degrees, while vx 1, vy 1 gives -45 and then 315.
    double a = std::asin(std::max(-1.0, std::min(1.0, up / length)));
    if (vx < 0) a = kPi - a;
    else if (a < 0) a += 2 * kPi;
    return a;
}

QString Number(double v) { return QString::number(v, 'g', 15); }

// Takes a comma or a point as the decimal sign and demands that the whole text be used: "12,5"
// reads as 12.5, "12 m" fails. out may already be overwritten when false is returned, so test the
// result first.
bool ReadNumber(const QString& text, double& out)
{
    const QByteArray b = text.trimmed().replace(u',', u'.').toLatin1();
    if (b.isEmpty()) return false;
    char* end = nullptr;
    out = std::strtod(b.constData(), &end);
    return end && *end == 0 && std::isfinite(out);
}

QString Item(const QStringList& items, int i) { return i < items.size() ? items[i] : QString(); }

}  // namespace

CObjectPropertiesDialog::CObjectPropertiesDialog(CPlainMap* map, bool layout, CVectorGeoLayer* layer,
                                                 bool swapCoordinates, QWidget* parent)
    : plat::CDialog(kTemplate, parent), m_map(map), m_layout(layout), m_layer(layer), m_swap(swapCoordinates && !layout)
{
    // The range 11276 to 11283 takes in the move, size, angle and text boxes; scale (11287) and
    // rotate (11290) lie outside it and are registered on their own.
    OnControlRange(kMove, kSetText, plat::BN_CLICKED, [this](UINT) { RefreshEnabling(); });
    for (UINT id : {UINT(kScale), UINT(kRotate)}) OnControl(id, plat::BN_CLICKED, [this] { RefreshEnabling(); });
    OnControl(kStyle, plat::BN_CLICKED, [this] { OnStyle(); });
    OnControl(kSymbols, plat::BN_CLICKED, [this] { OnSymbols(); });
}

void CObjectPropertiesDialog::AddObject(CVectorObject* object, CVectorTransformer* t)
{
    if (!object) return;
    SSummary& s = m_summary;
    if (CVectorObjIndex* e = object->m_entry) {
        const C2DPoint a = ToPlane(t, CVectorPoint{e->m_xmin, e->m_ymin, 0, 0});
        const C2DPoint b = ToPlane(t, CVectorPoint{e->m_xmax, e->m_ymax, 0, 0});
        const double x0 = std::min(a.x, b.x), x1 = std::max(a.x, b.x);
        // The y values are turned back up and the corners sorted again, because the way to the
        // plane may exchange low and high. A y range of 10 to 20 passes through -10 and -20 and
        // ends as 10 to 20.
        const double y0 = std::min(-a.y, -b.y), y1 = std::max(-a.y, -b.y);
        // The first box is taken as it is; merging it with the initial zeros would stretch the
        // result to the origin.
        if (!s.m_hasBox) {
            s.m_xmin = x0, s.m_ymin = y0, s.m_xmax = x1, s.m_ymax = y1;
            s.m_hasBox = true;
        } else {
            s.m_xmin = std::min(s.m_xmin, x0), s.m_ymin = std::min(s.m_ymin, y0);
            s.m_xmax = std::max(s.m_xmax, x1), s.m_ymax = std::max(s.m_ymax, y1);
        }
    }
    ++s.m_objects;
    s.m_primitives += object->GetPrimitivesCount();
    const CGeoProjectionNamed* system = nullptr;
    if (m_map && m_map->GetMapSettings()) system = &m_map->GetMapSettings()->MapProjection;
    for (const CVectorPrimitive& p : object->m_primitives) {
        s.m_kinds |= uint32_t(p.m_type) & 0xF;
        s.m_parts += p.GetPartCount();
        s.m_points += p.GetPointCount();
        // Zero doubles as "not measured yet", so the first text or point with a non-zero vector
        // sets size and angle, and a zero-length one leaves the search open.
        if (s.m_size == 0) {
            CVectorPoint from, to;
            bool measured = false;
            if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
                from = p.m_textPart->m_anchor, to = p.m_textPart->m_direction;
                measured = true;
            } else if (p.m_type == CVectorPrimitive::TYPE_POINT && p.GetPointCount() >= 2) {
                from = p.m_points[0], to = p.m_points[1];
                measured = true;
            }
            if (measured) {
                const C2DPoint a = ToPlane(t, from), b = ToPlane(t, to);
                const double vx = b.x - a.x, vy = b.y - a.y;
                s.m_size = std::hypot(vx, vy);
                s.m_angle = AngleOf(vx, vy, s.m_size);
            }
        }
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart && !m_textMet) {
            m_text = *p.m_textPart;
            m_textMet = true;
            s.m_hasText = true;
        }
        const bool polygon = p.m_type == CVectorPrimitive::TYPE_POLYGON && p.GetPointCount() > 2;
        if (polygon || p.m_type == CVectorPrimitive::TYPE_POLYLINE) {
            CVectorPrimitive copy;
            copy.m_type = p.m_type;
            copy.m_partSizes = p.m_partSizes;
            copy.m_points = p.m_points;
            // Measured in map coordinates: the transformer's plane with its y axis turned back.
            for (CVectorPoint& v : copy.m_points) {
                const C2DPoint w = ToPlane(t, v);
                v.x = w.x;
                v.y = -w.y;
            }
            CValue value;
            // Init returns an error pointer, so the negation means success; a primitive that fails
            // adds nothing to area or length.
            if (!value.Init(&copy, system, nullptr)) {
                s.m_area += value.objGetArea();
                s.m_length += value.objGetLen();
            }
        }
    }
}

// Call it once after the last AddObject: the conversions are done in place, so a second call would
// turn 90 degrees into about 5157.
bool CObjectPropertiesDialog::PrepareForDisplay()
{
    if (m_summary.m_objects == 0) return false;
    m_summary.m_angle = m_summary.m_angle * 180 / kPi;
    if (m_layout) m_summary.m_size *= 1000;
    if (m_text.m_lines.GetSize() == 0) m_text.AddTextLine(QString());
    m_values.m_size = m_summary.m_size;
    m_values.m_angle = m_summary.m_angle;
    m_values.m_text = m_text.m_lines[0]->m_text;
    return true;
}

QString CObjectPropertiesDialog::SummaryText() const
{
    QStringList items;
    BreakString(items, 10242u);
    const SSummary& s = m_summary;
    const double w = s.m_xmax - s.m_xmin, h = s.m_ymax - s.m_ymin;
    QString out = Item(items, 0) + Item(items, m_layout ? 1 : 2) + u'\n';
    // A layout prints thousandths with y growing downwards. Negating y swaps its limits, so ymax
    // goes first: 0.1 to 0.2 is printed as -200 to -100.
    if (m_layout)
        out += plat::Format(Item(items, 8), s.m_xmin * 1000, s.m_ymax * -1000, s.m_xmax * 1000, s.m_ymin * -1000,
                            w * 1000, h * 1000);
    else if (m_swap)
        out += plat::Format(Item(items, 19), s.m_ymin, s.m_xmin, s.m_ymax, s.m_xmax, h, w);
    else
        out += plat::Format(Item(items, 8), s.m_xmin, s.m_ymin, s.m_xmax, s.m_ymax, w, h);
    out += u'\n';
    if (m_layout)
        out += plat::Format(Item(items, 9), s.m_area * 1000000, Item(items, 11), s.m_area, Item(items, 10));
    else
        out += plat::Format(Item(items, 14), s.m_area, Item(items, 10), s.m_area / 10000, Item(items, 12),
                            s.m_area / 1000000, Item(items, 13));
    out += u'\n';
    if (m_layout)
        out += plat::Format(Item(items, 15), s.m_length * 1000, Item(items, 16), s.m_length, Item(items, 17));
    else
        out += plat::Format(Item(items, 15), s.m_length, Item(items, 17), s.m_length / 1000, Item(items, 18));
    out += u'\n';
    out += plat::Format(Item(items, 3), s.m_objects);
    QString kinds;
    // In the order of the KIND_ bits. The names bring their own separator and mid(2) drops the
    // first one: kinds 5 gives "Point, Polygon".
    static const char16_t* const kNames[] = {u", Point", u", Polyline", u", Polygon", u", Text"};
    for (int i = 0; i < 4; ++i)
        if (s.m_kinds & (1u << i)) kinds += QString::fromUtf16(kNames[i]);
    out += Item(items, 7) + kinds.mid(2) + u'\n';
    out += plat::Format(Item(items, 4), s.m_primitives) + plat::Format(Item(items, 5), s.m_parts) +
           plat::Format(Item(items, 6), s.m_points);
    return out;
}

bool CObjectPropertiesDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    const uint32_t k = m_summary.m_kinds;
    // Must run before RefreshEnabling, which treats a disabled box as off and so greys the fields
    // that depend on it.
    for (int id : {int(kSetSize), int(kSetAngle)})
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(k & (KIND_POINT | KIND_TEXT));
    if (QWidget* w = GetDlgItem(kSetText)) w->setEnabled(k & KIND_TEXT);
    SetDlgItemText(kSummary, SummaryText());
    QWidget* edit = GetDlgItem(kText);
    m_font = edit ? edit->font() : QFont();
    UpdateData(false);
    RefreshEnabling();
    if (!m_text.m_fontFace.isEmpty()) m_font.setFamily(m_text.m_fontFace);
    if (edit) edit->setFont(m_font);
    if (QWidget* ok = GetDlgItem(plat::IDOK)) ok->setFocus();
    return false;
}

// Serves both directions, as pDX->m_bSaveAndValidate tells. On saving, the number fields are
// parsed even when their option is off, so unreadable text in a greyed field also fails the
// exchange.
void CObjectPropertiesDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    struct SCheck {
        int id;
        bool* value;
    };
    struct SNumber {
        int id;
        double* value;
    };
    SValues& v = m_values;
    const SCheck checks[] = {{kMove, &v.m_move},       {kScale, &v.m_scale},       {kRotate, &v.m_rotate},
                             {kSetSize, &v.m_setSize}, {kSetAngle, &v.m_setAngle}, {kSetText, &v.m_setText}};
    const SNumber numbers[] = {{kMoveX, &v.m_dx},  {kMoveY, &v.m_dy},        {kScaleX, &v.m_fx}, {kScaleY, &v.m_fy},
                               {kRotateAngle, &v.m_rotation}, {kSize, &v.m_size}, {kAngle, &v.m_angle}};
    for (const SCheck& c : checks) {
        int state = *c.value ? 1 : 0;
        plat::DDX_Check(pDX, c.id, state);
        *c.value = state != 0;
    }
    for (const SNumber& n : numbers) {
        QString text = Number(*n.value);
        plat::DDX_Text(pDX, n.id, text);
        if (pDX->m_bSaveAndValidate) {
            double read = 0;
            if (!ReadNumber(text, read)) {
                pDX->PrepareCtrl(n.id);
                pDX->Fail();
            }
            *n.value = read;
        }
    }
    plat::DDX_Text(pDX, kText, v.m_text);
}

void CObjectPropertiesDialog::RefreshEnabling()
{
    auto follow = [this](int check, std::initializer_list<int> ids) {
        QWidget* box = GetDlgItem(check);
        const bool on = box && box->isEnabled() && IsDlgButtonChecked(check);
        for (int id : ids)
            if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    };
    follow(kMove, {kMoveX, kMoveY});
    follow(kScale, {kScaleX, kScaleY});
    follow(kRotate, {kRotateAngle});
    follow(kSetSize, {kSize});
    follow(kSetAngle, {kAngle});
    follow(kSetText, {kText, kSymbols});
}

// Ends with its own answer code after storing the fields. BuildTransform is not run on this path,
// so a caller that wants the edits applied has to call it.
void CObjectPropertiesDialog::OnStyle()
{
    if (!UpdateData(true)) return;
    EndDialog(kStyleAnswer);
}

// The characters go into the control at the cursor; m_values.m_text receives them at the next
// UpdateData(true). A font face changed in m_text reaches the objects through ApplyToObject.
void CObjectPropertiesDialog::OnSymbols()
{
    QString chosen;
    if (!sm_textSymbols || !sm_textSymbols(GetDialog(), m_text, m_font, chosen)) return;
    // The font may have changed its face.
    if (!m_text.m_fontFace.isEmpty()) m_font.setFamily(m_text.m_fontFace);
    QWidget* w = GetDlgItem(kText);
    if (!w) return;
    w->setFont(m_font);
    if (auto* line = qobject_cast<QLineEdit*>(w)) {
        line->insert(chosen);
    } else if (auto* plain = qobject_cast<QPlainTextEdit*>(w)) {
        plain->textCursor().insertText(chosen);
    }
}

void CObjectPropertiesDialog::OnOK()
{
    if (!UpdateData(true)) return;
    EndDialog(plat::IDOK);
    BuildTransform();
}

bool CObjectPropertiesDialog::HasChanges() const
{
    const SValues& v = m_values;
    return v.m_move || v.m_scale || v.m_rotate || v.m_setSize || v.m_setAngle || v.m_setText;
}

// Combines the options in a fixed order: scale, rotate, then move. Scale and rotation keep the box
// centre fixed, and the move comes last so that its offsets are not scaled or turned.
void CObjectPropertiesDialog::BuildTransform()
{
    const SValues& v = m_values;
    double dx = v.m_dx, dy = v.m_dy, fx = v.m_fx, fy = v.m_fy, size = v.m_size;
    if (m_layout) {
        dx *= 0.001;
        dy *= -0.001;
        size *= 0.001;
    } else if (m_swap) {
        std::swap(dx, dy);
        std::swap(fx, fy);
    }
    // Turns map-up into plane-down. For a layout, whose entries already point down, the two
    // negations cancel: 5 becomes -0.005 and then 0.005.
    dy = -dy;
    const double cx = (m_summary.m_xmin + m_summary.m_xmax) / 2;
    const double cy = -(m_summary.m_ymin + m_summary.m_ymax) / 2;
    m_m00 = 1, m_m01 = 0, m_m10 = 0, m_m11 = 1, m_tx = 0, m_ty = 0;
    if (v.m_scale) {
        m_m00 = fx, m_m11 = fy;
        // Keeps the centre in place: with fx 2 and cx 10, tx is -10 and 2 * 10 - 10 is 10 again.
        m_tx = (1 - fx) * cx, m_ty = (1 - fy) * cy;
    }
    if (v.m_rotate) {
        // Negated because y points down, which makes a positive entry turn counter-clockwise on
        // the map.
        const double t = -v.m_rotation * kPi / 180, c = std::cos(t), s = std::sin(t);
        // N after M: N is x' = c x - s y + ntx, y' = s x + c y + nty.
        const double ntx = cx - c * cx + s * cy, nty = cy - s * cx - c * cy;
        const double r00 = c * m_m00 - s * m_m01, r10 = c * m_m10 - s * m_m11, rtx = c * m_tx - s * m_ty + ntx;
        const double r01 = s * m_m00 + c * m_m01, r11 = s * m_m10 + c * m_m11, rty = s * m_tx + c * m_ty + nty;
        m_m00 = r00, m_m10 = r10, m_tx = rtx, m_m01 = r01, m_m11 = r11, m_ty = rty;
    }
    if (v.m_move) {
        m_tx += dx;
        m_ty += dy;
    }
    m_matrixSet = v.m_move || v.m_scale || v.m_rotate;
    m_applySize = size;
    m_applyAngle = v.m_angle * kPi / 180;
}

void CObjectPropertiesDialog::ApplySize(CVectorPoint& anchor, CVectorPoint& direction) const
{
    // Both in the working plane (x, y down).
    double vx = direction.x - anchor.x, vy = direction.y - anchor.y;
    double length = std::hypot(vx, vy);
    // A zero-length vector has angle 0, so it gets its new size along the x axis. Otherwise the
    // direction is kept: (3, -4) with size 10 becomes (6, -8).
    if (m_values.m_setSize) {
        const double a = AngleOf(vx, vy, length);
        length = m_applySize;
        vx = std::cos(a) * length;
        vy = -std::sin(a) * length;
    }
    // Uses the length left by the step above, so size and angle can be set together or alone;
    // alone, the angle keeps the old length.
    if (m_values.m_setAngle) {
        vx = std::cos(m_applyAngle) * length;
        vy = -std::sin(m_applyAngle) * length;
    }
    direction.x = anchor.x + vx;
    direction.y = anchor.y + vy;
}

bool CObjectPropertiesDialog::ApplyToObject(CVectorObject* object, CVectorTransformer* t, CVectorRenderer* renderer)
{
    if (!object) return false;
    const SValues& v = m_values;
    auto matrix = [this](C2DPoint& p) {
        const double x = m_m00 * p.x + m_m10 * p.y + m_tx, y = m_m01 * p.x + m_m11 * p.y + m_ty;
        p.x = x, p.y = y;
    };
    auto plane = [&](const CVectorPoint& p) {
        const C2DPoint s = ToPlane(t, p);
        return CVectorPoint{s.x, s.y, p.z, p.value};
    };
    auto back = [&](const CVectorPoint& s, CVectorPoint& p) { FromPlane(t, C2DPoint{s.x, s.y}, p); };
    bool changed = false;
    for (CVectorPrimitive& p : object->m_primitives) {
        if (m_matrixSet && !p.m_points.empty()) {
            for (CVectorPoint& point : p.m_points) {
                C2DPoint s = ToPlane(t, point);
                matrix(s);
                FromPlane(t, s, point);
            }
            changed = true;
        }
        if (p.m_type == CVectorPrimitive::TYPE_TEXT && p.m_textPart) {
            CTextPrimitive& text = *p.m_textPart;
            bool relayout = false;
            if (m_matrixSet || v.m_setSize || v.m_setAngle) {
                CVectorPoint a = plane(text.m_anchor), d = plane(text.m_direction);
                if (m_matrixSet) {
                    C2DPoint sa{a.x, a.y}, sd{d.x, d.y};
                    matrix(sa);
                    matrix(sd);
                    a.x = sa.x, a.y = sa.y, d.x = sd.x, d.y = sd.y;
                }
                // After the matrix, so an entered size or angle replaces what scaling or rotating
                // made of it: scale 2 with size 10 gives 10.
                if (v.m_setSize || v.m_setAngle) ApplySize(a, d);
                back(a, text.m_anchor);
                back(d, text.m_direction);
                relayout = true;
            }
            if (v.m_setText) {
                // Reduces the text to a copy of its first line, which then receives the new
                // string; a text without lines gets one below so that index 0 exists.
                while (text.m_lines.GetSize() > 1) {
                    CTextPrimitive::CTextLines kept;
                    kept.Add(text.m_lines[0]->CreateCopy());
                    text.m_lines = kept;
                }
                if (text.m_lines.GetSize() == 0) text.AddTextLine(QString());
                text.m_fontFace = m_text.m_fontFace;
                text.m_lines[0]->m_text = v.m_text;
                relayout = true;
            }
            if (relayout) {
                if (renderer) renderer->CalcTextPrimitive(&text);
                changed = true;
            }
        }
        if (p.m_type == CVectorPrimitive::TYPE_POINT && (v.m_setSize || v.m_setAngle)) {
            // Points come in pairs, position and direction. With 5 points, 0-1 and 2-3 are treated
            // and the last one is left alone. The position is not written back because ApplySize
            // moves only the direction.
            for (size_t i = 0; i + 1 < p.m_points.size(); i += 2) {
                CVectorPoint a = plane(p.m_points[i]), d = plane(p.m_points[i + 1]);
                ApplySize(a, d);
                back(d, p.m_points[i + 1]);
                changed = true;
            }
        }
    }
    // Brings the box in the index entry into line with the edited geometry; AddObject builds the
    // common box from it.
    if (changed && object->m_entry) object->m_entry->CalcMinMax();
    return changed;
}
