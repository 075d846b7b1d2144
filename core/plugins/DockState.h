// Saved places of toolbars and docking windows: one record per bar (area, line, index, visible,
// floating geometry) and a list of them that the main program applies to its main window. The
// byte form of one record is what plug-in settings files keep (Base64) under "DockState"; the
// main program's layout file keeps the whole list (records back to back).
#pragma once
#include <QByteArray>
#include <QRect>
#include <cstdint>
#include <memory>
#include <vector>

class QDockWidget;
class QMainWindow;
class QToolBar;

class CControlBarInfo {
public:
    // Area bits as Qt numbers them: 1 left, 2 right, 4 top, 8 bottom.
    enum : int32_t { kLeft = 1, kRight = 2, kTop = 4, kBottom = 8 };

    uint32_t m_nBarID = 0;  // the toolbar window id (its objectName)
    int32_t m_area = kTop;
    int32_t m_line = 0;     // row (top, bottom) or column (left, right) within the area, from 0
    int32_t m_index = 0;    // place within that line, from 0
    bool m_bVisible = true;
    bool m_bFloating = false;
    QRect m_floatRect;      // the floating window's geometry

    bool operator==(const CControlBarInfo&) const = default;

    // Fixed little-endian record: "VTBS", format 1, then the fields. FromBytes refuses anything
    // else (wrong magic or format, short data, an unknown area).
    QByteArray ToBytes() const;
    static std::unique_ptr<CControlBarInfo> FromBytes(const QByteArray& bytes);

    // The toolbar's current place in the window (null window or toolbar: defaults).
    static CControlBarInfo Read(const QMainWindow* window, const QToolBar* toolbar);
    // The same for a docking window: its dock area, the column (left, right) or row (top,
    // bottom) it stands in and its place within it.
    static CControlBarInfo Read(const QMainWindow* window, const QDockWidget* dock);
    // Moves the toolbar to the recorded place. Line and index beyond the present ones append.
    void Apply(QMainWindow* window, QToolBar* toolbar) const;
};

class CDockState {
public:
    std::vector<std::unique_ptr<CControlBarInfo>> m_arrBarInfo;

    // Applies every record to the window's toolbar whose objectName is its bar id, in order,
    // then lays out each dock area once with the docking windows of the records; records
    // without such a bar are skipped.
    void ApplyTo(QMainWindow* window) const;

    // Every record's byte form back to back.
    QByteArray ToBytes() const;
    // Replaces the records; false (and no records) unless every record of the bytes reads.
    bool FromBytes(const QByteArray& bytes);
    // Records of the window's toolbars and docking windows (those with a numeric id), toolbars
    // first, each in child order; ids in [skipFirst, skipLast] are left out.
    void ReadFrom(const QMainWindow* window, uint32_t skipFirst = 1, uint32_t skipLast = 0);
};

QDockWidget* FindDockWidgetById(const QMainWindow* window, uint32_t id);

// The window's toolbar whose objectName is the numeric id, or null.
QToolBar* FindToolBarById(const QMainWindow* window, uint32_t id);
