// Helpers of the renderer tests: an engine with its standard catalog, a windowless map over a
// 100 x 100 target whose pixels are map units (y up), layers made of polygons, lines and points.
#pragma once
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/WindowlessMap.h"
#include "model/ObjectTestSupport.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "render/VectorRendererGDIPlus.h"

#include <QImage>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace rtest {

using Ring = std::vector<C2DPoint>;

inline CVectorPrimitive MakeRings(int type, const std::vector<Ring>& rings)
{
    CVectorPrimitive p;
    int total = 0;
    for (const Ring& r : rings) total += int(r.size());
    p.Initialize(type, total, int(rings.size()));
    int at = 0;
    for (size_t k = 0; k < rings.size(); ++k) {
        p.m_partSizes[k] = int(rings[k].size());
        for (const C2DPoint& q : rings[k]) p.m_points[size_t(at++)] = CVectorPoint{q.x, q.y};
    }
    return p;
}

inline Ring Box(double x0, double y0, double x1, double y1)
{
    return {{x0, y0}, {x1, y0}, {x1, y1}, {x0, y1}};
}

// A renderer that records the objects it is asked to draw (UIDs in order) and the depth.
class CCountingRenderer : public CVectorRendererGDIPlus {
public:
    std::vector<int64_t> drawn;
    int calls = 0;
    int maxDepth = 0;
    CGisError* DrawObject(CVectorObject* object, SVectorRendererParams* params) override
    {
        ++calls;
        maxDepth = std::max(maxDepth, m_symbolDepth);
        if (params->m_entry != m_ownEntry.get()) drawn.push_back(object->m_uid);
        return CVectorRendererGDIPlus::DrawObject(object, params);
    }
};

class RendererTest : public EngineTest {
protected:
    std::unique_ptr<CWindowlessMap> m_map;
    std::unique_ptr<CVectorGeoLayer> m_layer;
    CVectorMapLayer* m_entry = nullptr;  // owned by the map
    int64_t m_nextUid = 1;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_gis->CreateStandardStyleCatalog();
        m_map = std::make_unique<CWindowlessMap>(m_gis.get());
        ASSERT_EQ(m_map->SetTargetSize(100, 100), nullptr);
        m_map->SetViewPosition(0, 100, 1);
        m_map->GetMapSettings()->VectorRenderingQuality = 0;  // crisp pixels for the probes
        m_layer = MakeLayer(true, false);
        m_layer->m_type = CGeoLayer::TYPE_VECTOR;
        m_entry = CVectorMapLayer::sCreate(m_layer.get());
        m_map->AddEntry(m_entry);
    }
    void TearDown() override
    {
        m_map.reset();
        m_layer.reset();
        EngineTest::TearDown();
    }
    CVectorRendererGDIPlus* R() const { return m_map->GetRenderer(); }
    CVectorObject* Add(CVectorPrimitive p, const CVectorObjectStyle& style = CVectorObjectStyle(), int64_t uid = 0)
    {
        CVectorObject* o = m_layer->CreateNewObject(uid ? uid : m_nextUid++, nullptr, 1);
        EXPECT_NE(o, nullptr);
        o->m_primitives.push_back(std::move(p));
        o->m_style = style;
        o->m_entry->CalcMinMax();
        return o;
    }
    static CVectorObjectStyle Solid(uint32_t fill, uint32_t outline = 0)
    {
        CVectorObjectStyle s;
        s.SetPolyFillStyleSolid(fill);
        if (outline) s.SetPolyLineStyleSolid(1, outline);
        else s.SetPolyLineStyleNone();
        return s;
    }
    uint32_t Px(int x, int y) const { return R()->GetPixel(x, y); }
    // Screen pixel of map point (x, y) at the default view.
    int Count(uint32_t colour) const
    {
        const QImage img = R()->GetTargetImage().convertToFormat(QImage::Format_ARGB32);
        int n = 0;
        for (int y = 0; y < img.height(); ++y)
            for (int x = 0; x < img.width(); ++x) n += img.pixel(x, y) == colour;
        return n;
    }
    QImage Image() const { return R()->GetTargetImage().convertToFormat(QImage::Format_ARGB32); }
};

}  // namespace rtest
