// The styles panel of the main window: saved combined styles drawn as previews, one square per
// part, grouped by style directory. A click applies a style to the selected objects of every
// open vector layer; the clipboard directory's four slots capture the selection's style; a
// hint beside the panel lists the names of the visible rows.
#pragma once
#include "platform/win/WinTypes.h"
#include "render/styles/AVOSDirectory.h"

#include <QWidget>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

class CAVOSRenderer;
class CGisMain;
class QScrollBar;

class CStylesPanelControl : public QWidget {
public:
    enum : int { kControlId = 9002, kHeaderHeight = 20, kTimerMs = 300, kHintWidth = 200, kSlotCount = 4,
                 kRestDistance = 5 };
    static const GUID kClipboardGuid;
    static constexpr const char16_t* kClipboardFile = u"!ClipboardDirectory.veltaStyleDir";

    // A row: a style, or a directory header when the style is null; its top in content pixels.
    struct SDisplayElement {
        CVectorObjectStyleAdvanced* m_style = nullptr;
        CAVOSDirectory* m_directory = nullptr;
        int m_y = 0;
    };

    // The pop-up beside the panel with the names of the rows; it never takes the focus.
    class CHintWindow : public QWidget {
    public:
        explicit CHintWindow(CStylesPanelControl* panel);
        // Shown at the screen rectangle when hidden; right: the hint lies right of the panel.
        void ShowHint(const QRect& screen, bool right);
        void HideHint();
        void UpdateScrollBar();
        bool IsShown() const { return m_shown; }
        bool IsRightSide() const { return m_right; }
        QScrollBar* ScrollBar() const { return m_bar; }

    protected:
        void paintEvent(QPaintEvent*) override;

    private:
        CStylesPanelControl* m_panel;
        QScrollBar* m_bar;
        int m_barWidth;
        bool m_shown = false;
        bool m_right = true;
        void OnScroll(int value);
    };

    // The clipboard slots and the directories listed in the settings, read from the style folder;
    // gis null: the running engine.
    explicit CStylesPanelControl(CGisMain* gis = nullptr);
    ~CStylesPanelControl() override;

    // The window as a child of parent with the control id, the hint and the rows; timer 1 runs.
    bool Create(const QRect& rect, QWidget* parent, UINT id);

    bool ProcessClipboardStyle(int slot, bool capture);
    bool ProcessStyle(int row, bool capture, bool anyDirectory);
    bool ProcessStyleInternal(CVectorObjectStyleAdvanced* style, CAVOSDirectory* directory, bool capture);
    void RemoveAllDisplayedElements();
    void SaveAllStyles();
    void BuildDisplayElements();
    void CalcYCoords();
    void CalcLayout();
    int GetIndexFromY(int y) const;
    int ElementFromPoint(const QPoint& p) const;
    // Draws the row at its place on the panel; the top of the next row.
    int DrawElement(class QPainter* dc, int row);
    int RowHeight(int row) const;

    // The 300 ms tick: hover, hint side, hint shown or hidden.
    void OnTimer();
    // The hover and the rest point for a point in panel coordinates.
    void OnMouseMove(const QPoint& p);
    void OnLButtonDown(const QPoint& p, bool ctrl);
    void OnRButtonDown(const QPoint& p);
    void OnMouseWheel(int delta);

    // A clock the tests stop and move on (ms); off: the monotonic clock.
    void UseManualClock(bool on) { m_manualClock = on; m_manualMs = 0; }
    void AdvanceClock(int64_t ms) { m_manualMs += ms; }
    // The cursor position the panel reads, in its own coordinates; tests set it.
    void SetCursorOverride(bool on, QPoint p = {}) { m_cursorOverride = on; m_cursor = p; }

    CAVOSDirectory& ClipboardDirectory() { return m_clipboard; }
    std::vector<CAVOSDirectory*>& Directories() { return m_directories; }
    const std::vector<SDisplayElement>& Rows() const { return m_rows; }
    CGisMain* GetGisMain() const { return m_gis; }
    CAVOSRenderer* GetRenderer() const { return m_renderer.get(); }
    CHintWindow* GetHint() const { return m_hint; }
    int GetScrollPos() const { return m_scroll; }
    void SetScrollPos(int pos);
    int GetTotalHeight() const { return m_total; }
    int GetHovered() const { return m_hovered; }
    bool IsHintRightSide() const { return m_hintRight; }
    QPoint GetRestPoint() const { return m_restPoint; }
    int64_t GetRestTime() const { return m_restTime; }
    // Names kept in the settings list for files that exist but did not load, with their places.
    const std::vector<std::pair<int, QString>>& FailedDirectories() const { return m_failed; }
    // The settings list as it is written at exit.
    QStringList DirectoryListForSettings() const;
    // The folder of the style files, with its trailing "/".
    static QString StyleFolder();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void paintEvent(QPaintEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void timerEvent(QTimerEvent* event) override;
    void leaveEvent(QEvent* event) override;

private:
    CGisMain* m_gis;
    CAVOSDirectory m_clipboard;
    std::vector<CAVOSDirectory*> m_directories;
    std::vector<std::pair<int, QString>> m_failed;
    std::vector<SDisplayElement> m_rows;
    std::unique_ptr<CAVOSRenderer> m_renderer;
    CHintWindow* m_hint = nullptr;
    int m_width = 0;
    int m_height = 0;
    int m_scroll = 0;
    int m_total = 0;
    int m_hovered = -1;
    bool m_hintRight = true;
    QPoint m_restPoint;
    int64_t m_restTime = 0;
    int m_timer = 0;
    bool m_manualClock = false;
    int64_t m_manualMs = 0;
    bool m_cursorOverride = false;
    QPoint m_cursor;

    int64_t Now() const;
    // The program's main window (the panel's own window without one).
    QWidget* MainWindow() const;
    QPoint CursorPos() const;
    QRect RowRect(int row) const;
    void ResizeRenderer();
};
