// The base of the engine's document windows (map windows, attribute tables): settings and
// renderer, type, unique name, GUID, view position and scale, frame dependencies, plug-in
// message hand-over and the "GisFrame" element of workspace files.
#pragma once
#include "core/GisFrameXMLParams.h"
#include "model/geometry/Point2D.h"
#include "platform/ui/Window.h"

#include <QImage>
#include <QString>
#include <functional>
#include <memory>

class CGeoLayersArray;
class CGisFrameSettings;
class CGisMain;
class CVectorRenderer;
class QPainter;
struct _tagXMLNode;
namespace plat {
class CMenu;
}

class CGisFrame : public plat::CWnd {
public:
    enum EType : int { TYPE_NONE = 0, TYPE_MAP = 1, TYPE_ATTR_BROWSER = 2 };

    ~CGisFrame() override;

    // The class name written as "type" (the name the class is registered under).
    virtual QString GetRuntimeClassName() const = 0;

    virtual void FullRedraw() = 0;
    virtual void OnFrameWeDependFromChanged();
    virtual void UpdateDependentFrames();
    virtual bool CanCloseNow() { return true; }
    virtual CGisFrame* CloneThisFrame() = 0;
    virtual bool CreateFrameWindow(QWidget* parent) = 0;
    // Draws this frame into the rectangle of another frame's target: (x, y) is the map point of
    // the target's top-left corner, zoom pixels per map unit, realScale the scale it stands for.
    virtual void DrawIntoTarget(const RECT& rect, CVectorRenderer* renderer, double x, double y, double zoom,
                                double realScale) = 0;
    virtual QPainter* GetInternalDC();
    virtual void ReleaseInternalDC(QPainter* dc);
    virtual double GetLineWidthCoeff() const;
    virtual bool CanDrawFramesNow() const;
    virtual void SetViewPosition(double x, double y, double scale);
    virtual void SetTargetScale(double scale, bool redraw);
    virtual void SetName(const QString& name);
    virtual void SetGuid(const GUID& guid) { m_guid = guid; }
    virtual void OnFrameActivate(bool active);
    virtual void InternalUpdateData() = 0;
    virtual void OnLayersClosing(CGeoLayersArray* layers) = 0;
    virtual void OnLayersReverting(CGeoLayersArray* layers) = 0;
    virtual void OnLayerModifyStructure(CGeoLayer* layer) {}
    virtual void OnGisFrameClosing(CGisFrame* closing);
    virtual void AddFrameDependency(CGisFrame* other);
    virtual void RemoveFrameDependency(CGisFrame* other);
    virtual void ClearDependencyLists();
    virtual void AdjustFrameRefGuids(SGisFrameXMLParams* params) {}
    virtual void GetGeoLayers(CGeoLayersArray* layers) = 0;
    // A new "GisFrame" element owned by the caller.
    virtual _tagXMLNode* ExportToXML(SGisFrameXMLParams* params);
    virtual bool ImportFromXML(_tagXMLNode* element, SGisFrameXMLParams* params);

    // Plug-ins see the message first; WM_INITMENU and WM_INITMENUPOPUP go to the parent.
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override;

    void ApplyBaseSettings(CGisFrameSettings* settings);
    // The first popup of the frame type's menu (1: 10110, 2: 11390), owned by the caller, with
    // its caption; null for other types.
    static plat::CMenu* GetFrameMenuForFrameType(int type, QString& caption);
    plat::CMenu* GetMainMenu() const;
    C2DPoint GetCenter() const;

    int GetType() const { return m_type; }
    CGisMain* GetGisMain() const { return m_gisMain; }
    CVectorRenderer* GetVectorRenderer() const { return m_renderer; }
    CGisFrameSettings* GetBaseSettings() const { return m_settings; }
    const QString& GetName() const { return m_name; }
    const GUID& GetGuid() const { return m_guid; }
    double GetViewXLeftTop() const { return m_viewX; }
    double GetViewYLeftTop() const { return m_viewY; }
    double GetViewScale() const { return m_viewScale; }
    double GetRealScale() const { return m_realScale; }
    double GetTargetScale() const;
    bool IsActive() const { return m_active != 0; }
    bool IsRedrawPending() const { return m_redrawPending; }
    const CGisFrameArray& GetDependencies() const { return m_dependencies; }
    const CGisFrameArray& GetDependents() const { return m_dependents; }

    // The closed registry of frame classes: only registered class names can be created from
    // a workspace.
    using Factory = std::function<CGisFrame*(CGisMain* gis)>;
    static void RegisterFrameClass(const QString& className, Factory factory);
    static void UnregisterFrameClass(const QString& className);
    static CGisFrame* CreateGisFrameFromXML(_tagXMLNode* element, SGisFrameXMLParams* params);

protected:
    CGisFrame(CGisMain* gis, CGisFrameSettings* settings, const QString& name);
    // Attaches the frame's widget and hands its events to the plug-ins' frame hooks.
    void AttachFrameWidget(QWidget* widget);

    CGisFrameSettings* m_settings = nullptr;  // owned
    CVectorRenderer* m_renderer = nullptr;    // owned
    int m_type = TYPE_NONE;
    CGisMain* m_gisMain = nullptr;
    QString m_name;
    GUID m_guid;
    int m_active = 0;
    CGisFrameArray m_dependencies;
    CGisFrameArray m_dependents;
    bool m_updatingDependents = false;
    bool m_redrawPending = false;
    double m_viewX = 0;
    double m_viewY = 0;
    double m_viewScale = 1.0;
    double m_realScale = 1.0;
    int m_renderingQuality = 0;
    // The bitmap GetInternalDC draws into (the client size).
    QImage m_internalBitmap;
};

// Layer-list controls (the layer tree) hear about frames through this interface.
class CAbstractLayersControl {
public:
    CGisMain* m_gisMain = nullptr;

    explicit CAbstractLayersControl(CGisMain* gis);
    CAbstractLayersControl(const CAbstractLayersControl& other) : m_gisMain(other.m_gisMain) {}
    CAbstractLayersControl& operator=(const CAbstractLayersControl& other)
    {
        m_gisMain = other.m_gisMain;
        return *this;
    }
    virtual ~CAbstractLayersControl();
    virtual void AddFrame(CGisFrame* frame) = 0;
    virtual void RemoveFrame(CGisFrame* frame) = 0;
    virtual void UpdateFrame(CGisFrame* frame) = 0;
    virtual void UpdateFrameName(CGisFrame* frame) = 0;
    virtual void EnsureFrameIsVisible(CGisFrame* frame) = 0;
    virtual void SetMDIClient(QWidget* client) = 0;
    virtual void Update() = 0;
    virtual void OnFrameActivate(CGisFrame* frame, bool active) = 0;
    virtual void OnIdle() = 0;

private:
    bool m_registered = false;
};
