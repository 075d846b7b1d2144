// A headless engine with the resource module, a stand-in main window that answers the
// engine's request for a new layout window, and helpers that build layout content.
#pragma once
#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "core/settings/MapSettings.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/PlainMap.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "platform/ui/Window.h"

#include <QWidget>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

namespace layouttest {

// Answers WM_USER+105 (1, 0x80000001) with a new layout made by CreatePlainMap.
class CTestMainWindow : public plat::CWnd {
public:
    explicit CTestMainWindow(CGisMain* gis) : m_gis(gis) { Attach(&m_widget); }
    LRESULT WindowProc(UINT message, WPARAM wParam, LPARAM lParam) override
    {
        if (message != WM_USER + 105 || wParam != 1 || uint32_t(uint64_t(lParam)) != 0x80000001u) return 0;
        CMapSettings* settings = m_gis->CreateMapSettings();
        settings->Layout = true;
        CPlainMap* layout = m_gis->CreatePlainMap(settings, QStringLiteral("Отчет"));
        if (layout) {
            layout->SetTargetSize(200, 200, false);
            m_made.push_back(layout);
        }
        return LRESULT(static_cast<CGisFrame*>(layout));
    }
    std::vector<CPlainMap*> m_made;  // deleted by the fixture
    QWidget m_widget;

private:
    CGisMain* m_gis;
};

class LayoutFixture : public uitest::EngineUiFixture {
protected:
    std::unique_ptr<CTestMainWindow> m_main;
    std::vector<CPlainMap*> m_maps;

    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        if (HasFatalFailure()) return;
        gis->CreateStandardStyleCatalog();
        gis->CreateVectorStore();
        CMapSettings& d = gis->GetSettings()->m_defaultMapSettings;
        d.WorkArea = C2DPoint{0.21, 0.297};
        d.UsePrinterPaperSize = false;
        d.VectorRenderingQuality = 0;
        m_main = std::make_unique<CTestMainWindow>(gis.get());
        gis->SetMainWindow(&m_main->m_widget);
    }
    void TearDown() override
    {
        for (CPlainMap* m : m_main ? m_main->m_made : std::vector<CPlainMap*>()) delete m;
        for (CPlainMap* m : m_maps) delete m;
        m_maps.clear();
        if (gis) gis->SetMainWindow(nullptr);
        m_main.reset();
        uitest::EngineUiFixture::TearDown();
    }
    // A map window of the engine (deleted by the fixture).
    CPlainMap* NewMap(const QString& name, bool layout = false)
    {
        CMapSettings* s = gis->CreateMapSettings();
        s->Layout = layout;
        CPlainMap* map = gis->CreatePlainMap(s, name);
        EXPECT_NE(map, nullptr);
        m_maps.push_back(map);
        return map;
    }
    static CVectorGeoLayer* PageLayer(CPlainMap* layout)
    {
        return layout && layout->GetLayersCount() ? dynamic_cast<CVectorGeoLayer*>(layout->GetLayer(0)->m_layer) : nullptr;
    }
    // A filled rectangle (page metres) in the layer under the UID; part non-null makes it a frame.
    static CVectorObject* AddRect(CVectorGeoLayer* layer, int64_t uid, double x0, double y0, double x1, double y1,
                                  uint32_t fill, const SLayoutFramePart* part = nullptr)
    {
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 1);
        if (!o) return nullptr;
        CVectorPrimitive p;
        p.Initialize(CVectorPrimitive::TYPE_POLYGON, 4, 1);
        p.m_points = {{x0, y0, 0, 0}, {x1, y0, 0, 0}, {x1, y1, 0, 0}, {x0, y1, 0, 0}};
        if (part) part->To(p.InitializeForFrame());
        o->m_primitives.push_back(std::move(p));
        if (fill) o->m_style.SetPolyFillStyleSolid(fill);
        else o->m_style.SetPolyFillStyleNone();
        o->m_style.SetPolyLineStyleNone();
        o->m_entry->CalcMinMax();
        return o;
    }
};

}  // namespace layouttest
