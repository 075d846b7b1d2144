// A colour swatch: a click or the space bar opens the colour picker; the chosen colour is taken
// and the parent gets WM_COMMAND with the control's id.
#pragma once
#include <QWidget>
#include <cstdint>

class CChooseColorDialog;

class CColorControl : public QWidget {
public:
    explicit CColorControl(QWidget* parent = nullptr);
    void SetColor(uint32_t color);
    void SetColor(uint32_t color, bool mixed);
    uint32_t GetColor() const { return m_color; }
    void SetMixed(bool mixed);
    bool GetMixed() const { return m_mixed; }
    void SetAllowAlpha(bool allow) { m_allowAlpha = allow; }
    bool GetAllowAlpha() const { return m_allowAlpha; }
    // Closes a picker opened from this control as cancelled.
    void StopWork();
    // Previous state as the window API reports it: non-zero when it was disabled.
    int EnableWindow(int enable);
    CChooseColorDialog* GetOpenChooser() const { return m_chooser; }

protected:
    void paintEvent(QPaintEvent*) override;
    void mousePressEvent(QMouseEvent* e) override;
    void keyPressEvent(QKeyEvent* e) override;

private:
    void choose();
    uint32_t m_color = 0;
    bool m_mixed = false;
    bool m_allowAlpha = true;
    CChooseColorDialog* m_chooser = nullptr;
};
