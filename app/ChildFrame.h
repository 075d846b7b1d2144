// The MDI children of the main frame: each holds one engine frame (map, report or attribute
// table) whose window fills it; the child adds its window placement to the frame's XML.
#pragma once
#include "platform/ui/Commands.h"
#include "platform/ui/Window.h"

#include <QMdiSubWindow>
#include <QRect>
#include <QString>
#include <functional>

class CGisFrame;
class CMainFrame;
struct SGisFrameXMLParams;
struct _tagXMLNode;

// The Windows window placement kept in "WindowPlacement".
struct SWindowPlacement {
    enum : unsigned { SW_SHOWNORMAL = 1, SW_SHOWMINIMIZED = 2, SW_SHOWMAXIMIZED = 3 };
    unsigned flags = 0;
    unsigned showCmd = SW_SHOWNORMAL;
    QPoint minPosition;
    QPoint maxPosition;
    // left, top, right, bottom as Windows keeps them (right and bottom exclusive).
    int normal[4] = {0, 0, 0, 0};

    // The "WindowPlacement" child of a "GisFrame" element; false without one. Missing or
    // unreadable parts keep their defaults.
    bool Read(const _tagXMLNode* gisFrame);
    void AppendTo(_tagXMLNode* gisFrame) const;
    // The normal rectangle as a geometry, empty when it has no area.
    QRect NormalRect() const;
};

namespace workspace {
// Makes an engine frame of every "GisFrame" element of a workspace (or of the root of a saved
// window) in document order; the sink gets each frame with its element (and owns the frame from
// then on). Elements the registry cannot make are skipped. The number of frames made.
using FrameSink = std::function<void(CGisFrame* frame, const _tagXMLNode* element)>;
int ReadFrames(_tagXMLNode* root, bool savedWindow, SGisFrameXMLParams* params, const FrameSink& made);
// The extension with its point (empty when none) and the path without it: the point counts
// only after the last folder separator.
QString ExtensionOf(const QString& path);
QString WithoutExtension(const QString& path);
}  // namespace workspace

class CBaseChildFrame : public QMdiSubWindow, public plat::CWnd {
public:
    explicit CBaseChildFrame(QWidget* parent = nullptr);
    // The engine frame's element plus the placement; owned by the caller, null when none.
    virtual _tagXMLNode* ExportToXML(SGisFrameXMLParams* params) = 0;
    // Applies the stored placement; true when it says maximised.
    virtual bool ImportFromXML(const _tagXMLNode* gisFrame) = 0;
};

class CMapChildFrame : public CBaseChildFrame, public plat::CCmdTarget {
public:
    // Takes the engine frame over (deleted with the child).
    explicit CMapChildFrame(CGisFrame* frame);
    ~CMapChildFrame() override;

    // Adds the child to the frame's MDI client and creates the engine frame's window in it.
    bool Create(CMainFrame* mainFrame);

    CGisFrame* GetGisFrame() const { return m_pGisFrame; }
    // The child holding the window (walking up from it), or null.
    static CMapChildFrame* FromWidget(QWidget* widget);
    // Where a new child opens in an MDI client of that size when the active child is not
    // maximised: the cascade place of the index-th child, never below 320 x 240.
    static constexpr int kMinimumWidth = 320, kMinimumHeight = 240;
    static QRect DefaultChildRect(QSize client, int index);

    _tagXMLNode* ExportToXML(SGisFrameXMLParams* params) override;
    bool ImportFromXML(const _tagXMLNode* gisFrame) override;
    SWindowPlacement GetPlacement() const;

    // Commands: the plug-ins, then the engine frame's own routing.
    bool OnCmdMsg(UINT id, plat::CCmdUI* update) override;
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

protected:
    void closeEvent(QCloseEvent* event) override;
    void moveEvent(QMoveEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;

private:
    void rememberNormalGeometry();

    CGisFrame* m_pGisFrame;
    QRect m_normalGeometry;
};
