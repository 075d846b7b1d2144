// A link: text drawn blue (red while the pointer is over it) or a pair of icons, with the hand
// cursor; a click sends WM_COMMAND with the control's id to the parent.
#pragma once
#include <QLabel>
#include <QPixmap>

class CHyperLinkAdvanced : public QLabel {
public:
    explicit CHyperLinkAdvanced(QWidget* parent = nullptr);
    // Icons by id from the engine's resource module.
    void SetIcons(unsigned normalId, unsigned hoverId);
    bool IsHover() const { return m_hover; }

protected:
    void paintEvent(QPaintEvent* e) override;
    void enterEvent(QEnterEvent* e) override;
    void leaveEvent(QEvent* e) override;
    void mousePressEvent(QMouseEvent* e) override;

private:
    void setHover(bool hover);
    bool m_hover = false;
    QPixmap m_normal, m_hoverIcon;
};
