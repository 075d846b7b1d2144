/*
 * Runs the modal dialog that edits a pyramid build over a live preview map and starts the build on
 * OK. UpdateData(true) copies the controls into m_params and UpdateData(false) copies them back,
 * so a handler that changes the record must fill the controls before anything reads them again.
 * ChangeSource swaps the source map and its preview, and dragging in the preview edits the square
 * in the same record. m_initialised and m_filling keep change notifications from reading controls
 * that are still being filled.
 */
#include "panels/pyramid/WebLayerParamsDialog.h"

#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "core/settings/MapSettings.h"
#include "foundation/dialogs/DdxHelpers.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "mapview/MapLayer.h"
#include "model/proj/VectorTransformer.h"
#include "panels/pyramid/WebLayerBuilder.h"
#include "platform/text/Format.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"
#include "platform/ui/WinUser.h"

#include <QComboBox>
#include <QPainter>
#include <QToolButton>
#include <QWidget>
#include <cmath>

using namespace Qt::StringLiterals;

// Created on first use and edited whenever the dialog is opened without a record, so the last
// values come back at the next opening within the same run.
std::unique_ptr<SWebLayerParams> CWebLayerParamsDialog::sm_defaultParams;

namespace {

const QString kFrameFilter = u"Сохраненное окно Velta|*.geoFrame||"_s;
const QString kTargetFilter = u"Пирамидальный растровый слой|*.pyimg||"_s;
const QString kIconFilter = u"Изображения|*.bmp;*.png;*.jpg;*.jpeg;*.tif;*.tiff||"_s;
const QString kParamsFilter = u"Параметры пирамидального слоя|*.pyiparams||"_s;

// Returns void so that OnOK can show the box and leave in one return statement.
void ErrorBox(QWidget* parent, const QString& text)
{
    plat::MessageBox(parent, text, QString(), plat::MB_OK | plat::MB_ICONERROR);
}

}  // namespace

// ---- The preview map ----------------------------------------------------------------------------

CWebLayerParamsDialog::CWLPMap::CWLPMap(CGisMain* gis, CMapSettings* settings, CWebLayerParamsDialog* dialog)
    : CPlainMap(gis, settings, QString()), m_dialog(dialog)
{
    // The preview goes under the source map's GUID, so the dialog must have its source set before
    // the preview is constructed; without a source the preview keeps its own.
    if (dialog && dialog->GetSourceMap()) SetGuid(dialog->GetSourceMap()->GetGuid());
}

CWebLayerParamsDialog::CWLPMap::~CWLPMap()
{
    // The source keeps its GUID: the preview gives the borrowed one back first.
    SetGuid(plat::CreateGuid());
}

// Zoom is window pixels per map unit, and y is flipped because map y grows upwards while window y
// grows downwards. With the left top at (100, 500) and zoom 2, map point (110, 490) lands on pixel
// (20, 20).
QPointF CWebLayerParamsDialog::CWLPMap::ToWindow(const C2DPoint& p) const
{
    const double z = GetZoom();
    return QPointF((p.x - GetViewXLeftTop()) * z, (GetViewYLeftTop() - p.y) * z);
}

// The inverse of ToWindow: pixel (20, 20) in the same view gives (110, 490) again. A zoom of zero
// or less is replaced by 1 to keep the division valid.
C2DPoint CWebLayerParamsDialog::CWLPMap::ToMap(double x, double y) const
{
    const double z = GetZoom() > 0 ? GetZoom() : 1;
    return C2DPoint{GetViewXLeftTop() + x / z, GetViewYLeftTop() - y / z};
}

// Paints the square of the build and its two corner handles after the base selection, so they lie
// on top of it. The result goes into the back buffer and needs a Redraw to be shown.
void CWebLayerParamsDialog::CWLPMap::DrawSelection(const RECT* rect)
{
    CPlainMap::DrawSelection(rect);
    QImage& back = const_cast<QImage&>(GetBackBuffer());
    if (back.isNull() || !m_dialog) return;
    const SWebLayerParams& p = m_dialog->GetParams();
    const QPointF a = ToWindow(p.TopLeftPoint);
    // The square hangs down from its top left corner, hence the side is added to x and subtracted
    // from y.
    const QPointF b = ToWindow(C2DPoint{p.TopLeftPoint.x + p.WidthHeight, p.TopLeftPoint.y - p.WidthHeight});
    const int x1 = int(std::lround(a.x())), y1 = int(std::lround(a.y()));
    const int x2 = int(std::lround(b.x())), y2 = int(std::lround(b.y()));
    QPainter painter(&back);
    // COLORREF 0xFF0000 is blue, 0x0000FF red.
    const QColor blue(0, 0, 255), red(255, 0, 0);
    painter.setPen(blue);
    painter.setBrush(Qt::NoBrush);
    painter.drawRect(QRect(QPoint(x1, y1), QPoint(x2, y2)));
    // Paired by index, these give the top left corner for 0 and the bottom right for 1, the same
    // numbers m_handle uses. With m_handle at -1 both handles stay blue.
    const int xs[2] = {x1, x2}, ys[2] = {y1, y2};
    for (int i = 0; i < 2; ++i) {
        const QColor c = i == m_handle ? red : blue;
        painter.setPen(c);
        painter.setBrush(c);
        painter.drawRect(QRect(xs[i] - 3, ys[i] - 3, 6, 6));
    }
}

// Does one of three things: passes a middle button drag to the base map, moves the grabbed corner,
// or looks for a corner under the cursor. OnLButtonDown relies on the handle found by the last of
// these.
void CWebLayerParamsDialog::CWLPMap::OnMouseMove(int x, int y, Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers)
{
    if (GetDragState() != 0 && (buttons & Qt::MiddleButton)) {
        CPlainMap::OnMouseMove(x, y, buttons, modifiers);
        return;
    }
    m_cursor = QPoint(x, y);
    SWebLayerParams& p = m_dialog->Params();
    if (m_dragging) {
        const C2DPoint at = ToMap(x, y);
        // Handle 0 changes the origin alone, so the whole square moves with its side unchanged.
        // Handle 1 takes the larger of the two distances to keep it square: with the top left at
        // (100, 500) and the cursor at (160, 470) the side becomes max(60, 30) = 60.
        if (m_handle == 0) p.TopLeftPoint = at;
        else if (m_handle == 1) p.WidthHeight = std::max(at.x - p.TopLeftPoint.x, p.TopLeftPoint.y - at.y);
        m_dialog->RedrawPreviewOverlay();
        // Shows the new numbers in the edits. Their change notifications arrive with m_filling set
        // and are dropped, so the drag does not feed back into itself.
        m_dialog->UpdateData(false);
        return;
    }
    // The catch area is 5 pixels each way, converted to map units so that it feels the same at any
    // zoom. The larger window y gives the smaller map y, which is why y + 5 belongs to the low
    // corner.
    const C2DPoint lo = ToMap(x - 5, y + 5), hi = ToMap(x + 5, y - 5);
    const C2DPoint corners[2] = {p.TopLeftPoint, C2DPoint{p.TopLeftPoint.x + p.WidthHeight, p.TopLeftPoint.y - p.WidthHeight}};
    int handle = -1;
    // The search stops at the first hit, so on a square too small to tell its corners apart the
    // top left one wins.
    for (int i = 0; i < 2 && handle < 0; ++i)
        if (corners[i].x >= lo.x && corners[i].x <= hi.x && corners[i].y >= lo.y && corners[i].y <= hi.y) handle = i;
    // Repaints when the hovered corner changes and not on each move.
    if (handle != m_handle) {
        m_handle = handle;
        if (QWidget* w = GetSafeHwnd()) w->setCursor(GetCurrentCursor());
        DrawSelection(nullptr);
        Redraw();
    }
}

// Starts a drag of the corner that OnMouseMove found under the cursor; with none there the click
// just gives the preview the focus.
void CWebLayerParamsDialog::CWLPMap::OnLButtonDown(int x, int y, Qt::KeyboardModifiers modifiers)
{
    (void)modifiers;
    if (QWidget* w = GetSafeHwnd()) w->setFocus();
    if (m_handle < 0) return;
    // Takes in what has been typed so far, since each step of the drag writes the whole record
    // back to the controls and would overwrite it.
    m_dialog->UpdateData(true);
    m_dragging = true;
    // With the mouse grabbed, moves and the release still reach the preview when the cursor leaves
    // it.
    if (QWidget* w = GetSafeHwnd()) w->grabMouse();
    // Applies the first step at once, so the corner jumps to the exact click position.
    OnMouseMove(x, y, Qt::LeftButton, Qt::NoModifier);
}

// The record was already updated on each move, so the release has nothing to store and just ends
// the drag.
void CWebLayerParamsDialog::CWLPMap::OnLButtonUp(int x, int y, Qt::KeyboardModifiers modifiers)
{
    (void)x, (void)y, (void)modifiers;
    if (QWidget* w = GetSafeHwnd()) w->releaseMouse();
    m_dragging = false;
}

QCursor CWebLayerParamsDialog::CWLPMap::GetCurrentCursor() const
{
    // A drag run by the base map comes first, even with the cursor over one of the square's
    // corners.
    if (GetDragState() != 0) return CPlainMap::GetCurrentCursor();
    if (m_handle < 0) return QCursor(Qt::ArrowCursor);
    return CursorById(10190u);
}

// ---- The dialog ------------------------------------------------------------------------------------

CWebLayerParamsDialog::CWebLayerParamsDialog(QWidget* parent, SWebLayerParams* params)
    : plat::CDialog(IDD, parent), m_gis(CGisMain::GetGisMain())
{
    if (!sm_defaultParams) sm_defaultParams = std::make_unique<SWebLayerParams>();
    // The dialog works on a copy and writes it back through this pointer in OnOK and OnCancel, so
    // a record passed by the caller must outlive the dialog.
    m_edited = params ? params : sm_defaultParams.get();
    m_params = *m_edited;
}

// The maps go first because their entries point at the layers that CloseNewLayers then closes.
CWebLayerParamsDialog::~CWebLayerParamsDialog()
{
    DeleteMaps();
    CloseNewLayers();
}

void CWebLayerParamsDialog::Run(QWidget* mainWindow)
{
    CWebLayerParamsDialog dialog(mainWindow, nullptr);
    dialog.DoModal();
}

// Deletes the source map just when the dialog loaded it from a file; an open map window is
// borrowed and stays. The pointers are cleared, so the call can be repeated, as ChangeSource and
// the destructor do.
void CWebLayerParamsDialog::DeleteMaps()
{
    delete m_preview;
    m_preview = nullptr;
    if (m_ownSource) delete m_source;
    m_source = nullptr;
    m_ownSource = false;
}

bool CWebLayerParamsDialog::OnInitDialog()
{
    plat::CDialog::OnInitDialog();
    // Remembers which layers were open beforehand; CloseNewLayers treats a layer absent from this
    // set as one brought in by the dialog.
    if (m_gis)
        for (int i = 0; i < m_gis->GetLayersCount(); ++i) m_layersAtStart.insert(m_gis->GetLayer(i)->m_uid);
    if (QWidget* up = GetDlgItem(IDC_LEVELS_SPIN))
        for (QToolButton* b : up->findChildren<QToolButton*>())
            QObject::connect(b, &QToolButton::clicked, GetDialog(),
                             [this, b] { Spin(IDC_LEVELS, b->objectName() == u"up" ? 1 : -1, 3, 20); });
    if (QWidget* up = GetDlgItem(IDC_QUALITY_SPIN))
        for (QToolButton* b : up->findChildren<QToolButton*>())
            QObject::connect(b, &QToolButton::clicked, GetDialog(),
                             [this, b] { Spin(IDC_QUALITY, b->objectName() == u"up" ? 1 : -1, 0, 100); });
    auto* windows = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOWS));
    if (m_gis && windows)
        for (int i = 0; i < m_gis->GetFramesCount(); ++i) {
            CGisFrame* f = m_gis->GetFrame(i);
            if (!f || f->GetType() != CGisFrame::TYPE_MAP) continue;
            // Stored together with the combo row, after other frame types are skipped, so that row
            // i of the list is m_windows[i].
            m_windows.push_back(f->GetGuid());
            windows->addItem(f->GetName());
        }
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_TILE_TYPE)))
        c->addItems(u"BMP|PNG|TIFF|JPEG"_s.split(u'|'));
    // The row order carries meaning: row 0 is 256 = 2^8, so the record holds row + 8. In the same
    // way the buffer list starts at 4 = 2^2 and holds row + 2, and the tile types and methods hold
    // row + 1. New rows can go at the end without disturbing these offsets.
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_TILE_SIZE)))
        for (int n : {256, 512, 1024, 2048}) c->addItem(plat::Format(u"%ix%i", n, n));
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_BUFFER)))
        for (int n : {4, 8, 16, 32, 64}) c->addItem(plat::Format(u"%ix%i тайлов", n, n));
    if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(IDC_METHOD))) {
        c->addItem(u"Каждый уровень отдельно"_s);
        c->addItem(u"Самый детальный уровень"_s);
    }
    // Must come before UpdateData, which writes the source choice settled here to the radio
    // buttons.
    InitCombo();
    UpdateData(false);

    OnControl(IDC_TILE_TYPE, plat::CBN_SELCHANGE, [this] { UpdateUI(); });
    OnControl(IDC_TILE_SIZE, plat::CBN_SELCHANGE, [this] { UpdateUI(); });
    OnControl(IDC_LEVELS, plat::EN_CHANGE, [this] {
        if (EditsReadable()) UpdateUI();
    });
    OnControl(IDC_SOURCE_FILE_RADIO, plat::BN_CLICKED, [this] { OnChangeSource(); });
    OnControl(IDC_SOURCE_WINDOW_RADIO, plat::BN_CLICKED, [this] { OnChangeSource(); });
    OnControl(IDC_WINDOWS, plat::CBN_SELCHANGE, [this] { OnChangeSource(); });
    for (UINT id : {IDC_X, IDC_Y, IDC_SIDE})
        OnControl(id, plat::EN_CHANGE, [this] {
            if (EditsReadable()) OnChangeLayerPosSize();
        });
    OnControl(IDC_CALC, plat::BN_CLICKED, [this] { OnCalcDimensions(); });
    OnControl(IDC_FRAME_FILE_BROWSE, plat::BN_CLICKED, [this] { OnSourceFileSelect(); });
    OnControl(IDC_TARGET_BROWSE, plat::BN_CLICKED, [this] { OnTargetFileSelect(); });
    OnControl(IDC_SET_VIEW, plat::BN_CLICKED, [this] { OnSetCurrentView(); });
    OnControl(IDC_ICON_BROWSE, plat::BN_CLICKED, [this] { OnIconFileSelect(); });
    OnControl(IDC_SAVE, plat::BN_CLICKED, [this] { OnSave(); });
    OnControl(IDC_LOAD, plat::BN_CLICKED, [this] { OnLoad(); });

    // Set once the controls are filled and connected; until then UpdateUI and OnChangeLayerPosSize
    // return at once.
    m_initialised = true;
    UpdateUI();
    // Loads the source without recalculating, so the square and the initial view remembered in the
    // record survive the opening.
    ChangeSource();
    return true;
}

// Tests all the numeric edits and not just the changed one, because the UpdateData(true) that
// follows reads every one of them.
bool CWebLayerParamsDialog::EditsReadable() const
{
    // A number half typed ("-", "") waits for the next key instead of an error box.
    for (int id : {IDC_X, IDC_Y, IDC_SIDE, IDC_LEVELS, IDC_QUALITY, IDC_CENTER_X, IDC_CENTER_Y, IDC_SCALE, IDC_MIN_SCALE,
                   IDC_MAX_SCALE}) {
        bool ok = false;
        GetDlgItemText(id).trimmed().toDouble(&ok);
        if (!ok) return false;
    }
    return true;
}

void CWebLayerParamsDialog::Spin(int edit, int delta, int low, int high)
{
    // Text that is not an integer counts as 0: pressing up on an empty levels edit gives 1, which
    // the clamp raises to 3.
    const int v = GetDlgItemText(edit).trimmed().toInt() + delta;
    SetDlgItemText(edit, QString::number(std::clamp(v, low, high)));
}

void CWebLayerParamsDialog::InitCombo()
{
    // A null GUID in the record means that the source is a file (0), any other that it is an open
    // window (1).
    m_sourceChoice = plat::IsNullGuid(m_params.FrameGuid) ? 0 : 1;
    auto* windows = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOWS));
    if (windows && m_sourceChoice == 1) {
        windows->setCurrentIndex(-1);
        for (size_t i = 0; i < m_windows.size(); ++i)
            if (m_windows[i] == m_params.FrameGuid) windows->setCurrentIndex(int(i));
    }
    // With no map window open the file source is forced and the other choice disabled. Otherwise a
    // row must be selected, so a record naming a window that has since been closed falls back to
    // the first one.
    if (m_windows.empty()) {
        m_sourceChoice = 0;
        if (QWidget* w = GetDlgItem(IDC_SOURCE_WINDOW_RADIO)) w->setEnabled(false);
    } else if (windows && windows->currentIndex() < 0) {
        windows->setCurrentIndex(0);
    }
    const auto select = [this](int id, int index) {
        if (auto* c = qobject_cast<QComboBox*>(GetDlgItem(id))) c->setCurrentIndex(index);
    };
    // Turns the stored codes into row numbers: tile type 4 selects row 3 (JPEG), and buffer size 5
    // selects row 3 (32x32).
    select(IDC_TILE_TYPE, m_params.TileType - 1);
    select(IDC_TILE_SIZE, m_params.TileSize - 8);
    select(IDC_BUFFER, m_params.DrawBufferSize - 2);
    select(IDC_METHOD, m_params.DrawMethod - 1);
}

// Carries the values both ways between the controls and m_params, the direction being set by
// m_bSaveAndValidate. Codes that do not match the control's own value are shifted on the way in
// and out.
void CWebLayerParamsDialog::DoDataExchange(plat::CDataExchange* pDX)
{
    // Filling the edits sends their change notifications: they must not read half-filled controls.
    struct SFilling {
        bool& flag;
        bool old;
        // Restores the earlier value instead of clearing it, so an exchange nested in another
        // leaves the flag set for the outer one.
        ~SFilling() { flag = old; }
    } filling{m_filling, m_filling};
    if (!pDX->m_bSaveAndValidate) m_filling = true;
    SWebLayerParams& p = m_params;
    plat::DDX_Radio(pDX, IDC_SOURCE_FILE_RADIO, m_sourceChoice);
    plat::DDX_Text(pDX, IDC_FRAME_FILE, p.FrameFileName);
    plat::DDX_Text(pDX, IDC_LAYER_NAME, p.LayerName);
    plat::DDX_Text(pDX, IDC_DESCRIPTION, p.Description);
    plat::DDX_Text(pDX, IDC_TARGET, p.TargetFileName);
    plat::DDX_Text(pDX, IDC_ICON, p.IconFileName);
    DDX_Double(pDX, IDC_X, p.TopLeftPoint.x);
    DDX_Double(pDX, IDC_Y, p.TopLeftPoint.y);
    DDX_Double(pDX, IDC_SIDE, p.WidthHeight);
    DDX_Int(pDX, IDC_LEVELS, p.PyramidLevels);
    // Typed values are cut to 24, while the spin buttons stop at 20.
    if (pDX->m_bSaveAndValidate && p.PyramidLevels > 24) p.PyramidLevels = 24;
    // The combos work with rows counted from 0, so the codes are shifted here and shifted back in
    // the saving branch below.
    int type = p.TileType - 1, size = p.TileSize - 8, buffer = p.DrawBufferSize - 2, method = p.DrawMethod - 1;
    plat::DDX_CBIndex(pDX, IDC_TILE_TYPE, type);
    plat::DDX_CBIndex(pDX, IDC_TILE_SIZE, size);
    DDX_Int(pDX, IDC_QUALITY, p.JpegQuality);
    int alpha = p.Flags & 1;
    plat::DDX_Check(pDX, IDC_ALPHA, alpha);
    plat::DDX_CBIndex(pDX, IDC_BUFFER, buffer);
    plat::DDX_CBIndex(pDX, IDC_METHOD, method);
    DDX_Double(pDX, IDC_CENTER_X, p.InitialCenterPoint.x);
    DDX_Double(pDX, IDC_CENTER_Y, p.InitialCenterPoint.y);
    DDX_Double(pDX, IDC_SCALE, p.InitialScale);
    DDX_Double(pDX, IDC_MIN_SCALE, p.MinimalScale);
    DDX_Double(pDX, IDC_MAX_SCALE, p.MaximalScale);
    if (pDX->m_bSaveAndValidate) {
        p.TileType = type + 1;
        p.TileSize = size + 8;
        p.DrawBufferSize = buffer + 2;
        p.DrawMethod = method + 1;
        // Touches bit 0 and keeps the others. The bit needs PNG tiles: Flags 5 with the box
        // checked stays 5 for PNG and becomes 4 for JPEG.
        p.Flags = (p.Flags & ~1) | (alpha && p.TileType == 2 ? 1 : 0);
        // Cleared first, so a file source leaves a null GUID, the mark by which InitCombo
        // recognises it later.
        p.FrameGuid = GUID{};
        auto* windows = qobject_cast<QComboBox*>(GetDlgItem(IDC_WINDOWS));
        if (m_sourceChoice == 1 && windows && windows->currentIndex() >= 0 && size_t(windows->currentIndex()) < m_windows.size())
            p.FrameGuid = m_windows[size_t(windows->currentIndex())];
    } else {
        SetDlgItemText(IDC_PROJECTION, p.Projection.GetName());
    }
}

// Reads the controls, enables those that suit the chosen source and tile type, and recalculates
// the size text. Since it reads first, a changed record has to be written to the controls before
// this call.
void CWebLayerParamsDialog::UpdateUI()
{
    if (!m_initialised || m_filling) return;
    UpdateData(true);
    const auto enable = [this](int id, bool on) {
        if (QWidget* w = GetDlgItem(id)) w->setEnabled(on);
    };
    enable(IDC_FRAME_FILE, m_sourceChoice == 0);
    enable(IDC_FRAME_FILE_BROWSE, m_sourceChoice == 0);
    enable(IDC_WINDOWS, m_sourceChoice == 1);
    enable(IDC_QUALITY, m_params.TileType == 4);
    enable(IDC_ALPHA, m_params.TileType == 2);
    // The side in pixels is a tile side doubled for each level after the first. Four levels of 2^8
    // tiles give 2^(4 + 8 - 1) = 2048 pixels, so a square of 4096 metres has 2 metres per pixel.
    // The clamp keeps the shift within what int64_t can hold.
    const int64_t n = int64_t(1) << std::clamp(m_params.PyramidLevels + m_params.TileSize - 1, 0, 62);
    SetDlgItemText(IDC_DIMENSIONS, plat::Format(u"%I64ix%I64i px, 1 px = %.6lf метров", n, n, m_params.WidthHeight / double(n)));
}

// Collects the layers first and closes them in one call, as closing during the walk would change
// the list being indexed. Maps of the dialog that use them must be gone by then.
void CWebLayerParamsDialog::CloseNewLayers()
{
    if (!m_gis) return;
    CGeoLayersArray fresh;
    for (int i = 0; i < m_gis->GetLayersCount(); ++i)
        if (!m_layersAtStart.contains(m_gis->GetLayer(i)->m_uid)) fresh.append(m_gis->GetLayer(i));
    if (!fresh.isEmpty()) m_gis->DoCloseLayers(&fresh, true);
}

// Sets m_source from the chosen window or file. It expects DeleteMaps to have run: on failure
// m_source simply stays null, which ChangeSource takes as having no source.
void CWebLayerParamsDialog::GetNewMap()
{
    UpdateData(true);
    if (!m_gis) return;
    if (m_sourceChoice == 1) {
        CGisFrame* f = m_gis->GetFrameByGuid(&m_params.FrameGuid);
        // The window is borrowed, so m_ownSource stays false and DeleteMaps will not delete it.
        if (f && f->GetType() == CGisFrame::TYPE_MAP) m_source = dynamic_cast<CPlainMap*>(f);
        m_ownSource = false;
        return;
    }
    const QString path = m_params.FrameFileName;
    // No file chosen yet is an ordinary state, for instance at the first opening, and brings up no
    // message.
    if (path.isEmpty()) return;
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) {
        plat::MessageBox(GetDialog(), u"Невозможно открыть файл окна: "_s + path);
        return;
    }
    _tagXMLNode* element = root.get();
    // The frame element may be the root itself or a child of it; if neither is found the root is
    // tried as it is.
    if (element->m_name != u"GisFrame")
        if (_tagXMLNode* child = root->GetChild(u"GisFrame")) element = child;
    SGisFrameXMLParams xml;
    xml.m_workspacePath = path;
    CGisFrame* frame = CGisFrame::CreateGisFrameFromXML(element, &xml);
    if (!frame) {
        plat::MessageBox(GetDialog(), u"Невозможно открыть фрейм: "_s + path);
        return;
    }
    // From here the dialog owns the frame: it is deleted below if it is not a map, or else by
    // DeleteMaps through m_ownSource.
    m_gis->OnDeleteGisFrame(frame);
    auto* map = dynamic_cast<CPlainMap*>(frame);
    if (!map || frame->GetType() != CGisFrame::TYPE_MAP) {
        plat::MessageBox(GetDialog(), u"Файл не является картой, "_s + path);
        delete frame;
        // Loading the frame may have opened layers, which are closed again after the frame that
        // used them is deleted.
        CloseNewLayers();
        return;
    }
    m_source = map;
    m_ownSource = true;
}

// Replaces the source and the preview. The order matters: the controls are read while they hold
// the new choice, the old maps go before their layers, and the new source is loaded last. The
// square and the initial view are left alone.
void CWebLayerParamsDialog::ChangeSource()
{
    UpdateData(true);
    DeleteMaps();
    CloseNewLayers();
    GetNewMap();
    QWidget* place = GetDlgItem(IDC_PLACE);
    if (!m_source) {
        // Without a source there is no projection to show, so the previous map's one must not
        // remain in the record.
        m_params.Projection = CGeoProjectionNamed();
        UpdateData(false);
        if (place) place->update();
        return;
    }
    // The preview gets settings of its own, filled from the source's, so the two maps do not share
    // one settings object. The projection comes from them too and replaces the one in a loaded
    // record.
    CMapSettings* settings = m_gis->CreateMapSettings();
    *settings = *m_source->GetMapSettings();
    m_params.Projection = settings->MapProjection;
    m_preview = new CWLPMap(m_gis, settings, this);
    m_preview->CreateFrameWindow(GetDialog());
    if (QWidget* w = m_preview->GetSafeHwnd()) {
        w->setObjectName(QString::number(IDC_PLACE + 10000));
        if (place) w->setGeometry(place->geometry());
        w->show();
    }
    m_preview->SetMode(7);
    // The entries are cloned so that the preview has its own layer list; an entry whose clone is
    // null is left out.
    for (int i = 0; i < m_source->GetLayersCount(); ++i)
        if (CMapLayer* entry = m_source->GetLayer(i)->Clone(nullptr)) {
            m_preview->GetLayersList().push_back(entry);
            m_gis->OnMapLayersContentChanged(m_preview, nullptr);
        }
    CGeoLayersArray layers;
    for (int i = 0; i < m_preview->GetLayersCount(); ++i)
        if (m_preview->GetLayer(i)->m_layer) layers.append(m_preview->GetLayer(i)->m_layer);
    m_preview->ViewEntireLayers(&layers);
    UpdateData(false);
}

// For a source picked by the user: the square and the initial view of the old source no longer
// apply and are derived again from the new one.
void CWebLayerParamsDialog::OnChangeSource()
{
    ChangeSource();
    OnCalcDimensions();
    OnSetCurrentView();
}

// Finds the smallest square, anchored at the top left, that spans the collected corners of the
// preview's layers. Layers without a transformer or usable bounds are skipped, and if none is left
// the square stays as it was.
void CWebLayerParamsDialog::OnCalcDimensions()
{
    if (!m_preview || m_preview->GetLayersCount() == 0) return;
    UpdateData(true);
    double minx = 0, miny = 0, maxx = 0, maxy = 0;
    bool any = false;
    for (int i = 0; i < m_preview->GetLayersCount(); ++i) {
        CMapLayer* entry = m_preview->GetLayer(i);
        CGeoLayer* layer = entry->m_layer;
        CVectorTransformer* t = layer ? m_preview->GetTransformerForLayer(layer) : nullptr;
        if (!t) continue;
        CVectorPoint lo, hi;
        if (layer->CalcBounds(lo, hi)) continue;
        if (lo.x == 0 && hi.x == 0) continue;
        // Both corners into the map's system: to an identity screen and back.
        t->SetViewPosition(0, 0, 1);
        // Both transformers get the same view, so the screen position between them cancels out and
        // what remains is the conversion from the layer's system to the map's.
        CVectorTransformer* own = m_preview->GetBaseTransformer();
        own->SetViewPosition(0, 0, 1);
        for (const CVectorPoint& c : {lo, hi}) {
            C2DPoint screen;
            CVectorPoint back;
            t->MapToScreenD(&c, &screen);
            own->ScreenToMapD(&screen, &back);
            const double mx = back.x, my = back.y;
            // The first corner sets both ends of each range; starting from the zeros would pull
            // the origin into the square.
            if (!any) minx = maxx = mx, miny = maxy = my;
            minx = std::min(minx, mx), maxx = std::max(maxx, mx);
            miny = std::min(miny, my), maxy = std::max(maxy, my);
            any = true;
        }
    }
    // For x from 10 to 50 and y from 20 to 45 the top left is (10, 45) and the side max(40, 25) =
    // 40, so the square reaches down to y = 5.
    if (any) {
        m_params.TopLeftPoint = C2DPoint{minx, maxy};
        m_params.WidthHeight = std::max(maxx - minx, maxy - miny);
    }
    // Comes before UpdateUI, which reads the controls and would otherwise put the old numbers back
    // into the record.
    UpdateData(false);
    UpdateUI();
    RedrawPreviewOverlay();
}

void CWebLayerParamsDialog::OnSetCurrentView()
{
    if (!m_preview) return;
    UpdateData(true);
    const double zoom = m_preview->GetZoom() > 0 ? m_preview->GetZoom() : 1;
    const double w = m_preview->GetTargetWidth(), h = m_preview->GetTargetHeight();
    // Half the preview's size in map units leads from the left top to the centre: left 100, width
    // 800 and zoom 2 give x = 100 + 200 = 300.
    m_params.InitialCenterPoint = C2DPoint{m_preview->GetViewXLeftTop() + w / (2 * zoom), m_preview->GetViewYLeftTop() - h / (2 * zoom)};
    const CMapSettings* s = m_preview->GetMapSettings();
    // The scale denominator is screen pixels per metre (DPI over 0.0254 metres in an inch) divided
    // by pixels per map unit. At 96 DPI and zoom 1 it is about 3780, and doubling the zoom halves
    // it.
    m_params.InitialScale = (s ? s->TargetDPI : 96.0) / (zoom * 0.0254);
    UpdateData(false);
}

void CWebLayerParamsDialog::OnChangeLayerPosSize()
{
    // Drops the notifications sent while the edits are being filled, such as those caused by
    // dragging a corner.
    if (!m_initialised || m_filling) return;
    UpdateData(true);
    UpdateUI();
    RedrawPreviewOverlay();
}

void CWebLayerParamsDialog::RedrawPreviewOverlay()
{
    if (!m_preview) return;
    m_preview->DrawSelection(nullptr);
    m_preview->Redraw();
}

void CWebLayerParamsDialog::OnSourceFileSelect()
{
    plat::CFileDialog dlg(true, u".geoFrame"_s, m_params.FrameFileName,
                          plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST | plat::OFN_OVERWRITEPROMPT, kFrameFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    m_params.FrameFileName = dlg.GetPathName();
    // Browsing for a file implies the file source. Both values must reach the controls before
    // UpdateUI and ChangeSource, which begin by reading them.
    m_sourceChoice = 0;
    UpdateData(false);
    UpdateUI();
    ChangeSource();
    OnCalcDimensions();
    OnSetCurrentView();
}

void CWebLayerParamsDialog::OnTargetFileSelect()
{
    plat::CFileDialog dlg(false, u".pyimg"_s, m_params.TargetFileName, plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                          kTargetFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    m_params.TargetFileName = dlg.GetPathName();
    UpdateData(false);
}

void CWebLayerParamsDialog::OnIconFileSelect()
{
    plat::CFileDialog dlg(true, QString(), m_params.IconFileName,
                          plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST | plat::OFN_OVERWRITEPROMPT, kIconFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    m_params.IconFileName = dlg.GetPathName();
    UpdateData(false);
}

void CWebLayerParamsDialog::OnSave()
{
    plat::CFileDialog dlg(false, u".pyiparams"_s, QString(), plat::OFN_HIDEREADONLY | plat::OFN_OVERWRITEPROMPT,
                          kParamsFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    // Read after the file is chosen, so the saved record matches what the controls show.
    UpdateData(true);
    m_params.SaveToFile(dlg.GetPathName());
}

void CWebLayerParamsDialog::OnLoad()
{
    plat::CFileDialog dlg(true, u".pyiparams"_s, QString(),
                          plat::OFN_HIDEREADONLY | plat::OFN_FILEMUSTEXIST | plat::OFN_OVERWRITEPROMPT, kParamsFilter, GetDialog());
    if (dlg.DoModal() != plat::IDOK) return;
    m_params.LoadFromFile(dlg.GetPathName());
    // Settles the source choice and the combo rows for the loaded record before the exchange
    // writes the rest. ChangeSource at the end is used without the recalculation, to keep the
    // loaded square and view.
    InitCombo();
    UpdateData(false);
    UpdateUI();
    ChangeSource();
}

// Each check leaves the dialog open for correction; the record is handed back and the build
// started after all of them pass.
void CWebLayerParamsDialog::OnOK()
{
    if (!UpdateData(true)) return;
    if (!m_preview) return ErrorBox(GetDialog(), u"Не выбраны исходные данные"_s);
    if (m_params.TargetFileName.isEmpty()) return ErrorBox(GetDialog(), u"Не задан файл результата"_s);
    if (m_params.LayerName.isEmpty()) return ErrorBox(GetDialog(), u"Не задано имя слоя"_s);
    // Both are log2 values, so their sum is the log2 of the drawing buffer's side in pixels. 32x32
    // tiles of 256 give 5 + 8 = 13, or 8192 pixels, and pass; 64x64 tiles of 512 give 15, or 32768
    // pixels, and are refused.
    if (m_params.DrawBufferSize + m_params.TileSize >= 15)
        return ErrorBox(GetDialog(), u"Размер буфера рисования слишком велик для данного размера тайла"_s);
    // Ends the modal loop before the build. The source map and the layers loaded for it are
    // released in the destructor, so they are still open while the build runs.
    EndDialog(plat::IDOK);
    *m_edited = m_params;
    // A failed build reports through the error object and leaves the target as it was.
    CWebLayerBuilder().CreateWebLayerInternal(m_params);
}

// Cancelling skips the build but keeps the edits: they are written back to the edited record just
// as on OK.
void CWebLayerParamsDialog::OnCancel()
{
    UpdateData(true);
    EndDialog(plat::IDCANCEL);
    *m_edited = m_params;
}
