// A value slider with a numeric read-out: linear or logarithmic, an optional sign toggle on the
// right button, and a mixed state. User changes send WM_COMMAND with the control's id to the
// parent; the setters send nothing.
#pragma once
#include <QString>
#include <QWidget>

class CSliderConrol : public QWidget {
public:
    explicit CSliderConrol(QWidget* parent = nullptr);

    void SetLimits(double lower, double upper, bool logarithmic, bool isSigned);
    void SetParams(int digits, double step);
    void SetValue(double value, bool mixed);
    double GetValue() const { return m_negative ? -m_value : m_value; }
    bool GetMixed() const { return m_mixed; }
    int EnableWindow(int enable);

    // The track geometry: positions 0..W-2 of the client width W.
    int ValueToPosition(double v) const;
    double PositionToValue(int p) const;
    // The read-out as painted ("-" in front when negative).
    QString GetDisplayText() const;
    bool IsNegative() const { return m_negative; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void mouseMoveEvent(QMouseEvent* e) override;
    void mouseReleaseEvent(QMouseEvent* e) override;
    void wheelEvent(QWheelEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void trackTo(double v);
    void notifyParent();

    double m_value = 0.5;
    bool m_mixed = false;
    double m_lower = 0.0;
    double m_upper = 1.0;
    bool m_log = false;
    bool m_signed = false;
    bool m_negative = false;
    int m_digits = 3;
    double m_step = 0.1;
    bool m_dragging = false;
};
