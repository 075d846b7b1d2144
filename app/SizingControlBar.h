// The main frame's resizable docking bars and their layout file "Toolbars.xml": the sizes each
// bar had docked across the top or bottom, docked at a side and floating, and the places of
// every toolbar and docking bar (the dock-state records, Base64).
#pragma once
#include "core/plugins/DockState.h"

#include <QDockWidget>
#include <QSize>
#include <cstdint>

class QMainWindow;
struct _tagXMLNode;

class CSizingControlBar : public QDockWidget {
public:
    CSizingControlBar(const QString& title, QWidget* parent, uint32_t id);

    // The six children "SizeHorzCX" ... "SizeFloatCY" of one bar element, and back; each size
    // read is at least the bar's minimum for it (a missing child reads 0).
    virtual void SaveSizesToXML(_tagXMLNode* element);
    virtual void LoadSizesFromXML(const _tagXMLNode* element);
    // The bar's current size goes into the pair of the place it is in.
    void RememberCurrentSize();
    // Resizes the bar to the remembered size of the place it is in.
    void ApplySizeToCurrentPlace();

    QSize m_szHorz{200, 200}, m_szVert{200, 200}, m_szFloat{200, 200};
    QSize m_szMinHorz{33, 32}, m_szMinVert{33, 32}, m_szMinFloat{37, 32};
};

// Filling the bar with its child control (the kit's resize-to-fit).
class CSizingControlBarCF : public CSizingControlBar {
public:
    using CSizingControlBar::CSizingControlBar;
};

namespace barlayout {

// Program bars are those below this id (the five docking bars 1 to 5).
constexpr uint32_t kProgramBarLimit = 8;
// Plug-in toolbars keep their places in their own settings files.
constexpr uint32_t kPluginBarFirst = 0xC800, kPluginBarLast = 0xCFFF;

QString ToolbarsPath();
// "CSizingControlBar_<id>" for each program sizing bar, in the frame's bar order.
void SaveBarSizes(QMainWindow* frame, _tagXMLNode* root);
void LoadBarSizes(QMainWindow* frame, const _tagXMLNode* root);
// Root "ToolbarsState": the sizes and "DockState"; written atomically. False when it could not
// be written.
bool SaveToolbarsFile(QMainWindow* frame);
// Loads the file: sizes applied, its dock state decoded into state. False when there is no
// readable file (state stays empty); a "DockState" that does not decode leaves state empty.
bool LoadToolbarsFile(QMainWindow* frame, CDockState& state);

}  // namespace barlayout
