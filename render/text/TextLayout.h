// Text measuring and layout over QFontMetricsF on an image device (never the screen).
// Family metrics are taken at an em size of 1024 pixels and scaled linearly.
#pragma once
#include "model/geometry/Point2D.h"

#include <QFont>
#include <QImage>
#include <QString>
#include <cstdint>
#include <memory>

class CGisError;
class CTextPrimitive;
class QFontMetricsF;

class CTextLayout {
public:
    static constexpr double c_emSize = 1024;

    // The metrics of one face and style at the measuring em size.
    struct SFamily {
        QString m_face;     // the stored face asked for
        uint32_t m_style = 0;
        QString m_family;   // the installed family used
        double m_ascent = 0;
        double m_descent = 0;
        double m_lineSpacing = 0;
        QFont m_font;
        std::shared_ptr<QFontMetricsF> m_metrics;  // on the image device
    };

    // A text as it stands on the screen, with the map layer's re-style already applied.
    struct SScreenText {
        C2DPoint m_anchor;
        C2DPoint m_direction;
        double m_height = 0;       // text height in pixels
        QString m_fontFace;
        uint32_t m_textFlags = 0;
        double m_lineSpacing = 1;
        bool m_measureLines = false;  // face or flags re-styled: measure instead of stored widths
    };

    CTextLayout();
    ~CTextLayout();

    // Each line's width (a multiple of the text height) and the text box, in map units.
    CGisError* CalcTextPrimitive(CTextPrimitive* text);
    // The four screen corners of the laid-out text; false for a null text, no lines or
    // TextFlags 0x100.
    bool CalcTextRectangle(const CTextPrimitive* text, const SScreenText& screen, C2DPoint corners[4]);

    // The family for a face and font style (TextFlags & 0x0F); one entry is cached.
    const SFamily& GetFamily(const QString& face, uint32_t style);
    // Width of a line at the measuring em size (upper case with 0x200, symbol fonts mapped).
    double MeasureLine(const SFamily& family, const QString& text, uint32_t textFlags);

    // Direction angle of a text in [0, 2pi) from the anchor-to-direction vector (y up).
    static double GetTextAngle(double dx, double dy);

private:
    bool LoadFamily(SFamily& f, const QString& family, uint32_t style);

    QImage m_device;
    SFamily m_cache;
    bool m_cacheValid = false;
};
