/*
 * Keeps the state the engine's document windows share and ties them to CGisMain and to each other.
 * Loading runs through CreateGisFrameFromXML: a registered factory builds the frame, ImportFromXML
 * sets its name and GUID, and then the engine's list and the load parameters receive it. Once a
 * workspace's frames exist, the parameters can fix GUID references between them and redraw them
 * together. Dependencies are stored on both sides, so a change reaches the dependents. The
 * destructor reports to the engine, which has the remaining frames drop their pointers to the
 * dying one.
 */
#include "core/frames/GisFrame.h"

#include "core/GisMain.h"
#include "core/settings/GisFrameSettings.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/TextUtil.h"
#include "platform/ui/Menu.h"
#include "render/VectorRendererGDIPlus.h"

#include <QHash>
#include <QPainter>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

constexpr UINT kWmInitMenu = 0x0116;
constexpr UINT kWmInitMenuPopup = 0x0117;

QHash<QString, CGisFrame::Factory>& Registry()
{
    // Built on first use, so classes can register from static initialisers in other source files
    // whatever order those run in.
    static QHash<QString, CGisFrame::Factory> registry;
    return registry;
}

}  // namespace

// ---- CGisFrameArray --------------------------------------------------------------------------

int CGisFrameArray::FindFrame(const CGisFrame* frame) const
{
    auto it = std::find(begin(), end(), frame);
    return it == end() ? -1 : int(it - begin());
}

void CGisFrameArray::AddFrame(CGisFrame* frame)
{
    if (FindFrame(frame) < 0) push_back(frame);
}

void CGisFrameArray::DeleteFrame(const CGisFrame* frame)
{
    auto it = std::find(begin(), end(), frame);
    if (it != end()) erase(it);
}

// ---- SGisFrameXMLParams ----------------------------------------------------------------------

SGisFrameXMLParams::SGisFrameXMLParams()
{
    if (CGisMain* gis = CGisMain::GetGisMain()) m_passStamp = gis->GetNextPassStamp();
}

// If ImportFromXML had to leave a new frame with its own GUID, m_guidRemap leads to that frame
// instead of the one already open under the stored GUID.
CGisFrame* SGisFrameXMLParams::GetGisFrameByGuid(const GUID& guid) const
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis) return nullptr;
    GUID g = guid;
    auto it = m_guidRemap.find(plat::GuidToString(guid));
    if (it != m_guidRemap.end()) g = *it;
    return gis->GetFrameByGuid(&g);
}

CGeoLayer* SGisFrameXMLParams::GetLayerByName(const QString& name) const
{
    CGisMain* gis = CGisMain::GetGisMain();
    if (!gis) return nullptr;
    return gis->GetLayerByName(m_layerNames.value(name, name));
}

void SGisFrameXMLParams::AdjustFrameRefGuids()
{
    for (CGisFrame* frame : CGisFrameArray(m_newFrames)) frame->AdjustFrameRefGuids(this);
}

// Activates the new frames before drawing, since with FramesRedraw at 1 CanDrawFramesNow refuses
// an inactive frame. Afterwards the one found active stays so; if several were active, the last in
// the list wins.
void SGisFrameXMLParams::RedrawNewFrames()
{
    CGisFrame* active = nullptr;
    for (CGisFrame* frame : m_newFrames) {
        if (frame->IsActive()) active = frame;
        frame->OnFrameActivate(true);
    }
    for (CGisFrame* frame : m_newFrames) frame->FullRedraw();
    for (CGisFrame* frame : m_newFrames)
        if (frame != active) frame->OnFrameActivate(false);
}

// ---- CGisFrame -------------------------------------------------------------------------------

CGisFrame::CGisFrame(CGisMain* gis, CGisFrameSettings* settings, const QString& name)
    : m_gisMain(gis), m_name(name), m_guid(plat::CreateGuid())
{
    ApplyBaseSettings(settings);
}

CGisFrame::~CGisFrame()
{
    // Comes first because the engine still reads this frame's type and hands its pointer to
    // controls and plug-ins.
    if (m_gisMain) m_gisMain->OnDeleteGisFrame(this);
    delete m_renderer;
    delete m_settings;
}

// Takes ownership of settings. Passing the object already held deletes nothing and just applies
// its changed values again. The renderer is created once and survives later settings, which here
// alter only its quality.
void CGisFrame::ApplyBaseSettings(CGisFrameSettings* settings)
{
    if (settings != m_settings) {
        delete m_settings;
        m_settings = settings;
    }
    if (!m_renderer && m_settings) m_renderer = m_settings->CreateVectorRenderer();
    m_renderingQuality = m_settings ? m_settings->VectorRenderingQuality : 0;
    if (m_renderer) m_renderer->SetQuality(m_renderingQuality);
}

void CGisFrame::AttachFrameWidget(QWidget* widget)
{
    Attach(widget);
    // m_type goes to the plug-ins here, so a derived class must set it before attaching the
    // widget.
    if (m_gisMain && widget) m_gisMain->PluginInstallFrameFilter(widget, m_type, this);
}

LRESULT CGisFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    if (message == kWmInitMenu || message == kWmInitMenuPopup) {
        QWidget* w = GetSafeHwnd();
        QWidget* parent = w ? w->parentWidget() : nullptr;
        return parent ? plat::SendMessage(parent, message, wParam, lParam) : 0;
    }
    return plat::CWnd::WindowProc(message, wParam, lParam);
}

void CGisFrame::OnFrameWeDependFromChanged()
{
    // Stops the echo when frames depend on each other: while A updates B, a notification coming
    // back from B to A ends here.
    if (m_updatingDependents) return;
    // Set before the redraw, so that if FullRedraw cannot draw yet and leaves it set,
    // OnFrameActivate repeats the redraw later.
    m_redrawPending = true;
    FullRedraw();
}

void CGisFrame::UpdateDependentFrames()
{
    m_updatingDependents = true;
    // A redraw may add or remove dependents, which would invalidate iterators into m_dependents.
    const CGisFrameArray copy = m_dependents;
    for (CGisFrame* f : copy) f->OnFrameWeDependFromChanged();
    m_updatingDependents = false;
}

// The painter must go back through ReleaseInternalDC. It is either the renderer's open one with
// its state saved, or a new one over m_internalBitmap; an image takes one painter at a time, so
// release before asking again.
QPainter* CGisFrame::GetInternalDC()
{
    // Over the renderer's target, which keeps its own painter open.
    if (auto* gdi = dynamic_cast<CVectorRendererGDIPlus*>(m_renderer); gdi && gdi->GetPainter()) {
        gdi->GetPainter()->save();
        return gdi->GetPainter();
    }
    QWidget* w = GetSafeHwnd();
    const QSize size = w ? w->size().expandedTo(QSize(1, 1)) : QSize(1, 1);
    // Pixels survive between calls of equal size; after a resize they are uninitialised until
    // painted.
    if (m_internalBitmap.size() != size) m_internalBitmap = QImage(size, QImage::Format_ARGB32_Premultiplied);
    return new QPainter(&m_internalBitmap);
}

void CGisFrame::ReleaseInternalDC(QPainter* dc)
{
    // Comparing pointers tells the two cases apart: the renderer keeps its painter, so that one is
    // restored and not deleted.
    if (auto* gdi = dynamic_cast<CVectorRendererGDIPlus*>(m_renderer); gdi && dc && dc == gdi->GetPainter()) {
        dc->restore();
        return;
    }
    delete dc;
}

double CGisFrame::GetLineWidthCoeff() const
{
    return GetTargetScale() * m_viewScale;
}

// Mode 0, also used without settings, permits drawing at any time, mode 1 only while active, and
// other values not at all.
bool CGisFrame::CanDrawFramesNow() const
{
    const int mode = m_settings ? m_settings->FramesRedraw : 0;
    if (mode == 0) return true;
    if (mode == 1) return m_active != 0;
    return false;
}

void CGisFrame::SetViewPosition(double x, double y, double scale)
{
    m_viewX = x;
    m_viewY = y;
    m_viewScale = scale;
    FullRedraw();
}

void CGisFrame::SetTargetScale(double scale, bool redraw)
{
    if (m_settings) m_settings->TargetScale = scale;
    if (redraw) FullRedraw();
}

double CGisFrame::GetTargetScale() const
{
    return m_settings ? m_settings->TargetScale : 1.0;
}

void CGisFrame::SetName(const QString& name)
{
    // An unchanged name skips the uniqueness check, which could find this very frame and turn "Map
    // 3" into "Map 4".
    if (name != m_name) m_name = m_gisMain ? m_gisMain->CreateUniqueMapName(name) : name;
    if (QWidget* w = GetSafeHwnd())
        if (QWidget* parent = w->parentWidget()) parent->setWindowTitle(m_name);
    if (m_gisMain) m_gisMain->OnGisFrameNameChanged(this);
}

void CGisFrame::OnFrameActivate(bool active)
{
    m_active = active ? 1 : 0;
    if (active && m_redrawPending) FullRedraw();
}

void CGisFrame::OnGisFrameClosing(CGisFrame* closing)
{
    m_dependents.DeleteFrame(closing);
    if (m_dependencies.FindFrame(closing) >= 0) {
        m_dependencies.DeleteFrame(closing);
        m_redrawPending = true;
        FullRedraw();
    }
}

void CGisFrame::AddFrameDependency(CGisFrame* other)
{
    if (!other) return;
    m_dependencies.AddFrame(other);
    other->m_dependents.AddFrame(this);
}

void CGisFrame::RemoveFrameDependency(CGisFrame* other)
{
    if (!other) return;
    m_dependencies.DeleteFrame(other);
    other->m_dependents.DeleteFrame(this);
}

void CGisFrame::ClearDependencyLists()
{
    for (CGisFrame* f : m_dependencies) f->m_dependents.DeleteFrame(this);
    m_dependencies.clear();
}

_tagXMLNode* CGisFrame::ExportToXML(SGisFrameXMLParams*)
{
    auto* node = new _tagXMLNode;
    node->m_name = u"GisFrame"_s;
    node->AppendAttr(u"type"_s, GetRuntimeClassName());
    node->AppendAttr(u"guid"_s, plat::GuidToString(m_guid));
    node->AppendAttr(u"name"_s, m_name);
    return node;
}

// Fails only for a null element; a missing or unreadable GUID leaves the one made in the
// constructor.
bool CGisFrame::ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params)
{
    if (!element) return false;
    const QString* name = element->GetAttrValue(u"name");
    SetName(name ? *name : QString());
    const QString* text = element->GetAttrValue(u"guid");
    if (!text || text->isEmpty()) return true;
    GUID stored;
    if (!plat::GuidFromString(*text, stored)) return true;
    CGisFrame* holder = m_gisMain ? m_gisMain->GetFrameByGuid(&stored) : nullptr;
    if (holder && holder != this) {
        // Stored GUID A is held by an open frame: this one keeps its own B and records A to B for
        // references in the same file.
        if (params) params->m_guidRemap.insert(plat::GuidToString(stored), m_guid);
    } else {
        m_guid = stored;
    }
    return true;
}

plat::CMenu* CGisFrame::GetFrameMenuForFrameType(int type, QString& caption)
{
    const UINT id = type == TYPE_MAP ? 10110 : type == TYPE_ATTR_BROWSER ? 11390 : 0;
    if (!id) return nullptr;
    plat::CMenu loaded;
    if (!loaded.LoadMenu(id)) return nullptr;
    plat::CMenu::Item* first = loaded.ItemAt(0);
    if (!first || !first->popup) return nullptr;
    caption = first->text.left(256);
    return first->popup.release();
}

plat::CMenu* CGisFrame::GetMainMenu() const
{
    if (!m_gisMain) return nullptr;
    // A map shows the engine's map menu while it is active.
    if (m_type == TYPE_MAP)
        if (plat::CMenu* menu = m_gisMain->GetMainMenuForGisFrameType(TYPE_MAP)) return menu;
    return m_gisMain->GetMainMenu();
}

// Map y grows upwards, so half the height is subtracted. Corner (100, 200), scale 2 and a 400 by
// 300 widget give (100 + 100, 200 - 75) = (200, 125).
C2DPoint CGisFrame::GetCenter() const
{
    QWidget* w = GetSafeHwnd();
    const double width = w ? w->width() : 0;
    const double height = w ? w->height() : 0;
    return C2DPoint{m_viewX + width / m_viewScale / 2, m_viewY - height / m_viewScale / 2};
}

void CGisFrame::RegisterFrameClass(const QString& className, Factory factory)
{
    Registry().insert(className, std::move(factory));
}

void CGisFrame::UnregisterFrameClass(const QString& className)
{
    Registry().remove(className);
}

CGisFrame* CGisFrame::CreateGisFrameFromXML(_tagXMLNode* element, SGisFrameXMLParams* params)
{
    if (!element) return nullptr;
    const QString* type = element->GetAttrValue(u"type");
    if (!type) return nullptr;
    auto it = Registry().constFind(*type);
    if (it == Registry().constEnd() || !*it) return nullptr;
    CGisFrame* frame = (*it)(CGisMain::GetGisMain());
    if (!frame) return nullptr;
    if (!frame->ImportFromXML(element, params)) {
        delete frame;
        return nullptr;
    }
    // Joins the list after the import, so controls receive the frame with its final name and GUID.
    if (CGisMain* gis = frame->GetGisMain()) gis->AddGisFrame(frame);
    if (params) params->m_newFrames.push_back(frame);
    return frame;
}

// ---- CAbstractLayersControl ------------------------------------------------------------------

CAbstractLayersControl::CAbstractLayersControl(CGisMain* gis) : m_gisMain(gis)
{
    if (m_gisMain) {
        m_gisMain->AddLayersControl(this);
        m_registered = true;
    }
}

CAbstractLayersControl::~CAbstractLayersControl()
{
    // Copies leave m_registered false, so destroying a copy does not touch the registration of the
    // original.
    if (m_registered && m_gisMain) m_gisMain->RemoveLayersControl(this);
}
