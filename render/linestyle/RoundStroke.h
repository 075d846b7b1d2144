// Round-joined pens stroked by filling the outline the painter's stroker makes for them (its
// joins through the vertex and its arcs, the caps), built with arcs of short chords in place of
// curves and filled with the winding rule, so the drawing is the same within anti-aliasing.
// An opaque dashed pen fills each dash on its own (the rasteriser's time grows with the square
// of the cells on a row of one fill), a dash that shares pixels with the one before in the same
// fill; where dashes further apart along the line overlap, their edge pixels blend twice.
#pragma once

#include <QBrush>
#include <QColor>
#include <QList>
#include <QPainterPath>
#include <QPointF>
#include <QPolygonF>
#include <QRect>
#include <QRectF>
#include <vector>

namespace linestyle {

class CRoundStroke {
public:
    // cap: Qt::FlatCap, Qt::SquareCap or Qt::RoundCap.
    CRoundStroke(QPainter* painter, const QColor& colour, double width, Qt::PenCapStyle cap);

    // Dashes as the pen gives them (lengths and offset in widths, an even count of positive
    // lengths); the pattern starts again on each polyline.
    void SetDashes(const QList<qreal>& pattern, double offset);

    // The view: dashes of segments far from it are not built.
    void SetClip(const QRectF& view) { m_clip = view; }

    // Strokes one polyline; one whose end equals its start joins there and takes no caps.
    void Draw(const QPointF* points, size_t count);

private:
    QPainter* m_painter;
    QColor m_colour;
    double m_half;
    Qt::PenCapStyle m_cap;
    // Arc step: rotation by the step angle and the steps of half a turn.
    double m_cos, m_sin;
    int m_halfSteps;
    std::vector<double> m_dashes;
    double m_dashOffset = 0;
    QRectF m_clip;
    // The dashes of an opaque pen: their pixels and chains.
    struct SDashRun {
        QRect pixels;
        std::pair<size_t, size_t> chains;
    };
    // Buffers kept from stroke to stroke on the thread.
    struct SBuffers {
        // The outline to fill: closed chains of points, each starting at its index in chains.
        std::vector<QPointF> piece;
        std::vector<size_t> chains;
        std::vector<QPointF> dash;
        std::vector<SDashRun> dashRuns;
        QPainterPath path;
        QPolygonF chain;
    };
    SBuffers& m_b;
    std::vector<QPointF>& m_piece;
    std::vector<size_t>& m_chains;
    size_t m_chainStart = 0;
    std::vector<QPointF>& m_dash;
    std::vector<SDashRun>& m_dashRuns;
    QPainterPath& m_path;

    static SBuffers& Buffers();
    void DrawLine(const QPointF* points, size_t count);
    void StrokeSubpath(const QPointF* points, size_t count);
    void Arc(QPointF at, QPointF from, QPointF to, bool halfTurnFirst);
    void Join(QPointF at, QPointF in, QPointF out, QPointF startSide, QPointF endSide, bool inside, double outLength);
    void Cap(QPointF at, QPointF dir, QPointF side);
    void EndChain();
    void Fill();
    void FillChains(size_t from, size_t to);
    void FillDashes();
};

}  // namespace linestyle
