// The map's widget (window text "MapControl"): shows the map's back buffer and hands size,
// paint, focus and the 15 ms timer to the map.
#pragma once
#include <QTimer>
#include <QWidget>

class CPlainMap;

class CPlainMapWindow : public QWidget {
public:
    CPlainMapWindow(CPlainMap* map, QWidget* parent);
    ~CPlainMapWindow() override;
    CPlainMap* GetMap() const { return m_map; }
    // The map is going away: events reach nothing from now on.
    void DetachMap();
    void StartTimer() { m_timer.start(15); }
    QTimer& GetTimer() { return m_timer; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    // The second press of a double click arrives only here; it must not run the press handler.
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void wheelEvent(QWheelEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    // Tab and Backtab reach the map's keys instead of moving the focus.
    bool focusNextPrevChild(bool) override { return false; }

private:
    CPlainMap* m_map;
    QTimer m_timer;
};
