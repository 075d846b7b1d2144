/*
 * Puts one engine frame into an MDI subwindow that owns it, and converts the subwindow's place to
 * and from the "WindowPlacement" element of the frame's XML. Create adds the child to the MDI area
 * before the engine frame makes its window inside it. Move and resize events keep the last normal
 * geometry, which GetPlacement needs while the child is maximised or minimised. ImportFromXML
 * applies a stored place but only reports the maximised state, so acting on that is left to the
 * caller.
 */
#include "app/ChildFrame.h"

#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "core/frames/GisFrame.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"

#include <QApplication>
#include <QCloseEvent>
#include <QMdiArea>
#include <QRegularExpression>
#include <algorithm>

using namespace Qt::StringLiterals;

namespace {

// Stored coordinates beyond this are not applied as they stand (a window is never larger).
constexpr int kCoordinateLimit = 16384;

// "x, y" or "l, t, r, b": every part must read as an integer, else the defaults stay.
bool readInts(const QString* text, int* out, int count)
{
    if (!text) return false;
    const QStringList parts = text->split(u',');
    if (parts.size() != count) return false;
    // Parsing goes to a local array first, so one bad part leaves out untouched: "10, 20, x, 40"
    // changes nothing. The array limits count to 4.
    int values[4] = {};
    for (int i = 0; i < count; ++i) {
        bool ok = false;
        values[i] = parts[i].trimmed().toInt(&ok);
        if (!ok) return false;
    }
    std::copy(values, values + count, out);
    return true;
}

}  // namespace

// ---- SWindowPlacement --------------------------------------------------------------------------

bool SWindowPlacement::Read(const _tagXMLNode* gisFrame)
{
    const _tagXMLNode* wp = gisFrame ? gisFrame->GetChild(u"WindowPlacement") : nullptr;
    if (!wp) return false;
    unsigned v = 0;
    if (wp->LoadAttrValueUInt(u"flags", v)) flags = v;
    if (wp->LoadAttrValueUInt(u"showCmd", v)) showCmd = v;
    int p[4];
    if (readInts(wp->GetChildValue(u"MinPosition"), p, 2)) minPosition = QPoint(p[0], p[1]);
    if (readInts(wp->GetChildValue(u"MaxPosition"), p, 2)) maxPosition = QPoint(p[0], p[1]);
    readInts(wp->GetChildValue(u"NormalPosition"), normal, 4);
    // True says that the element was there, not that its parts could be read.
    return true;
}

// The parts are joined with a comma and a blank; Read takes them back because readInts trims each
// part.
void SWindowPlacement::AppendTo(_tagXMLNode* gisFrame) const
{
    if (!gisFrame) return;
    _tagXMLNode* wp = gisFrame->AppendChild(u"WindowPlacement"_s);
    wp->AppendAttr(u"flags"_s, QString::number(flags));
    wp->AppendAttr(u"showCmd"_s, QString::number(showCmd));
    wp->AppendChild(u"MinPosition"_s, plat::Format(u"%i, %i", minPosition.x(), minPosition.y()));
    wp->AppendChild(u"MaxPosition"_s, plat::Format(u"%i, %i", maxPosition.x(), maxPosition.y()));
    wp->AppendChild(u"NormalPosition"_s, plat::Format(u"%i, %i, %i, %i", normal[0], normal[1], normal[2], normal[3]));
}

QRect SWindowPlacement::NormalRect() const
{
    const auto clamp = [](int v) { return std::clamp(v, -kCoordinateLimit, kCoordinateLimit); };
    // Clamping comes before the arithmetic. Stored 100, 100, 900, 700 becomes a rectangle of 800 x
    // 600 whose QRect right and bottom are 899 and 699, one less than the exclusive edges.
    const int l = clamp(normal[0]), t = clamp(normal[1]), r = clamp(normal[2]), b = clamp(normal[3]);
    // Also catches places wholly outside the limit: left 20000 and right 21000 both clamp to
    // 16384, which leaves no width.
    if (r <= l || b <= t) return QRect();
    return QRect(QPoint(l, t), QPoint(r - 1, b - 1));
}

QRect CMapChildFrame::DefaultChildRect(QSize client, int index)
{
    // Each new child steps down and right by a caption's height; the steps start over once
    // they would take more than a third of the client's height.
    constexpr int kStep = 26;
    // A client of 1000 x 780 gives 780 / 78 = 10 steps and a child of 740 x 520. Child 3 opens at
    // offset 78, child 10 at 260, where it just touches the client's edges, and child 11 at 0
    // again. The lower bound of 1 serves clients less than 78 pixels high.
    const int steps = std::max(1, client.height() / (3 * kStep));
    const QSize size(std::max(kMinimumWidth, client.width() - steps * kStep),
                     std::max(kMinimumHeight, client.height() - steps * kStep));
    const int offset = kStep * (std::max(0, index) % (steps + 1));
    return QRect(QPoint(offset, offset), size);
}

// ---- CBaseChildFrame ---------------------------------------------------------------------------

CBaseChildFrame::CBaseChildFrame(QWidget* parent) : QMdiSubWindow(parent), plat::CWnd(this) {}

// ---- CMapChildFrame ----------------------------------------------------------------------------

CMapChildFrame::CMapChildFrame(CGisFrame* frame) : m_pGisFrame(frame)
{
    // Closing destroys the child, and the destructor then deletes the engine frame with it.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowIcon(QApplication::windowIcon());
}

CMapChildFrame::~CMapChildFrame()
{
    // The member is cleared before the main frame is told, so GetGisFrame and OnCmdMsg find no
    // engine frame during the teardown. The frame itself goes last, but still before the
    // QMdiSubWindow base destroys its remaining child widgets.
    CGisFrame* frame = m_pGisFrame;
    m_pGisFrame = nullptr;
    if (CMainFrame* main = CMainFrame::GetMainFrame()) main->OnChildDestroyed(this);
    delete frame;
}

bool CMapChildFrame::Create(CMainFrame* mainFrame)
{
    QMdiArea* mdi = mainFrame ? mainFrame->GetMdiArea() : nullptr;
    if (!mdi || !m_pGisFrame) return false;
    // The active child and the count are read before addSubWindow, which would count the new child
    // too: the first child must get index 0 to open at offset 0.
    QMdiSubWindow* active = mdi->activeSubWindow();
    const bool maximise = active && active->isMaximized();
    const int stagger = int(mdi->subWindowList().size());
    mdi->addSubWindow(this);
    setGeometry(DefaultChildRect(mdi->viewport()->size(), stagger));
    if (!m_pGisFrame->CreateFrameWindow(this)) return false;
    QWidget* w = m_pGisFrame->GetSafeHwnd();
    if (!w) return false;
    setWidget(w);
    // Focus given to the subwindow goes on to the engine's window, which handles the keys.
    setFocusProxy(w);
    setWindowTitle(m_pGisFrame->GetName());
    if (maximise) showMaximized();
    else show();
    w->setFocus();
    // The geometry set above was not recorded while the child was hidden, so it is taken here. For
    // a child opened maximised this call records nothing.
    rememberNormalGeometry();
    return true;
}

CMapChildFrame* CMapChildFrame::FromWidget(QWidget* widget)
{
    for (QWidget* w = widget; w; w = w->parentWidget())
        if (auto* child = dynamic_cast<CMapChildFrame*>(w)) return child;
    return nullptr;
}

SWindowPlacement CMapChildFrame::GetPlacement() const
{
    SWindowPlacement p;
    p.showCmd = isMaximized() ? SWindowPlacement::SW_SHOWMAXIMIZED
                : isMinimized() ? SWindowPlacement::SW_SHOWMINIMIZED
                                : SWindowPlacement::SW_SHOWNORMAL;
    // While maximised or minimised, geometry() is not the normal place, so the remembered one has
    // priority.
    const QRect r = m_normalGeometry.isValid() ? m_normalGeometry : geometry();
    p.normal[0] = r.left();
    p.normal[1] = r.top();
    // Left plus width gives the exclusive edge: left 100 and width 800 store 900, where
    // QRect::right() would give 899. NormalRect takes the one off again.
    p.normal[2] = r.left() + r.width();
    p.normal[3] = r.top() + r.height();
    return p;
}

_tagXMLNode* CMapChildFrame::ExportToXML(SGisFrameXMLParams* params)
{
    _tagXMLNode* node = m_pGisFrame ? m_pGisFrame->ExportToXML(params) : nullptr;
    if (node) GetPlacement().AppendTo(node);
    return node;
}

bool CMapChildFrame::ImportFromXML(const _tagXMLNode* gisFrame)
{
    SWindowPlacement p;
    if (!p.Read(gisFrame)) return false;
    const QRect r = p.NormalRect();
    if (r.isValid()) {
        // The child leaves the maximised or minimised state first, so that the geometry set next
        // is its normal one.
        showNormal();
        setGeometry(r);
        // Set directly because rememberNormalGeometry ignores a child that is not visible, for
        // instance while the main window is not shown yet.
        m_normalGeometry = r;
    }
    if (p.showCmd == SWindowPlacement::SW_SHOWMINIMIZED || p.showCmd == 6 || p.showCmd == 7) showMinimized();
    return p.showCmd == SWindowPlacement::SW_SHOWMAXIMIZED;
}

bool CMapChildFrame::OnCmdMsg(UINT id, plat::CCmdUI* update)
{
    // The cast at the end yields null for a missing frame as well as for one that is no command
    // target; both end in false, so the command stays unhandled.
    CGisMain* gis = m_pGisFrame ? m_pGisFrame->GetGisMain() : nullptr;
    if (gis && gis->OnCmdMsg(id, update)) return true;
    if (auto* target = dynamic_cast<plat::CCmdTarget*>(m_pGisFrame)) return target->OnCmdMsg(id, update);
    return false;
}

LRESULT CMapChildFrame::WindowProc(UINT message, WPARAM wParam, LPARAM lParam)
{
    switch (message) {
    case plat::WM_CLOSE:
        // close() goes through closeEvent, where the engine frame can still refuse; the result
        // here is 0 either way.
        close();
        return 0;
    case 0x0400 + 106:  // selection drawing changed: no taskbar thumbnails here
        return 0;
    }
    return plat::CWnd::WindowProc(message, wParam, lParam);
}

void CMapChildFrame::closeEvent(QCloseEvent* event)
{
    // Asked for each close of the child, including those started by the MDI area's
    // closeAllSubWindows.
    if (m_pGisFrame && !m_pGisFrame->CanCloseNow()) {
        event->ignore();
        return;
    }
    QMdiSubWindow::closeEvent(event);
}

void CMapChildFrame::rememberNormalGeometry()
{
    // Recording in another state would overwrite the normal place with the maximised or minimised
    // one, and the workspace would then store that.
    if (!isMaximized() && !isMinimized() && isVisible()) m_normalGeometry = geometry();
}

void CMapChildFrame::moveEvent(QMoveEvent* event)
{
    QMdiSubWindow::moveEvent(event);
    rememberNormalGeometry();
}

void CMapChildFrame::resizeEvent(QResizeEvent* event)
{
    QMdiSubWindow::resizeEvent(event);
    rememberNormalGeometry();
}
