// Attribute tables over in-memory layers: columns "Id" (int32) and "Name" (text), objects with
// UIDs 1..n whose Id is the UID and whose Name is "row<uid>"; some may be deleted.
#pragma once
#include "model/ObjectTestSupport.h"

#include "common/AttrBrowserDriver.h"

#include "core/GisMain.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "panels/AttrBrowser.h"

#include <QApplication>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTest>
#include <set>

// Builds in-memory layers and attribute tables over them, and takes them down in a fixed order.
// MakeTable fills a layer, kills the chosen rows and registers it with the engine; Browser makes a
// table over it, and Shown also puts that table into a visible window. The fixture owns the
// layers, tables and parent widgets and hands out raw pointers that are good until TearDown. Kill
// works on the newest layer only.
class AttrBrowserTest : public EngineTest {
protected:
    std::unique_ptr<CVectorGeoLayer> m_layer;
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_oldLayers;
    std::vector<std::unique_ptr<CAttrBrowser>> m_browsers;
    std::vector<std::unique_ptr<QWidget>> m_parents;
    std::vector<CGeoLayer*> m_engineLayers;

    void TearDown() override
    {
        // Tables go first because they refer to the layers. The engine then lets go of each layer
        // before it is freed, so it keeps no pointer to a deleted one.
        m_browsers.clear();
        m_parents.clear();
        for (CGeoLayer* l : m_engineLayers) m_gis->RemoveLayer(l);
        m_layer.reset();
        m_oldLayers.clear();
        EngineTest::TearDown();
    }

    // A nameLength of 0 keeps names such as "row7"; 24 pads that one with twenty x characters.
    // Rows in dead are created first and killed afterwards, so their index entries exist.
    CVectorGeoLayer* MakeTable(int n, const std::set<int64_t>& dead = {}, int nameLength = 0)
    {
        // An earlier layer is kept, not freed, because tables made before may still show it.
        if (m_layer) m_oldLayers.push_back(std::move(m_layer));
        m_layer = MakeLayer();
        m_layer->m_name = QStringLiteral("Участки");
        CAttrsDescription& d = m_layer->m_attrDescription;
        d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("Id")));
        d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("Name")));
        d.CountDispsAndSize();
        for (int64_t uid = 1; uid <= n; ++uid) {
            CVectorObject* o = m_layer->CreateNewObject(uid, nullptr, 3);
            EXPECT_TRUE(o);
            CVectorObjIndex* e = m_layer->GetObjectById(uid);
            EXPECT_TRUE(m_layer->AttrSetAsInt64(e, 0, uid, nullptr, nullptr));
            QString name = QStringLiteral("row%1").arg(uid);
            if (nameLength) name = name.leftJustified(nameLength, u'x');
            EXPECT_TRUE(m_layer->AttrSetAsString(e, 1, name, nullptr, nullptr));
        }
        for (int64_t uid : dead) Kill(uid);
        // In the engine's list (the engine clears selections there); taken out before deletion.
        m_gis->AddLayer(m_layer.get());
        m_engineLayers.push_back(m_layer.get());
        return m_layer.get();
    }
    // Deletes the object's map and attribute data but leaves its index entry in the layer. Such
    // entries are the dead rows that the cursor has to skip. The UID must belong to a row that is
    // still alive.
    void Kill(int64_t uid)
    {
        CVectorObjIndex* e = m_layer->GetObjectById(uid);
        ASSERT_TRUE(e && e->m_object);
        ASSERT_EQ(e->m_object->DeleteMapData(nullptr), nullptr);
        ASSERT_EQ(e->m_object->DeleteTabData(nullptr), nullptr);
    }
    // A null layer gives a table that never had SetLayer called.
    CAttrBrowser* Browser(CVectorGeoLayer* layer)
    {
        auto b = std::make_unique<CAttrBrowser>(m_gis.get());
        if (layer) b->SetLayer(layer);
        m_browsers.push_back(std::move(b));
        return m_browsers.back().get();
    }
    // A shown table window of the client size w x h (scroll bars outside it).
    CAttrBrowser* Shown(CVectorGeoLayer* layer, int w = 640, int h = 400)
    {
        CAttrBrowser* b = Browser(layer);
        m_parents.push_back(std::make_unique<QWidget>());
        QWidget* parent = m_parents.back().get();
        EXPECT_TRUE(b->CreateFrameWindow(parent));
        QScrollBar* v = b->m_widget->m_vbar;
        QScrollBar* hb = b->m_widget->m_hbar;
        // The scroll bars' size hints are added on top, so that w x h is left for the cells.
        b->m_widget->resize(w + v->sizeHint().width(), h + hb->sizeHint().height());
        parent->resize(b->m_widget->size());
        parent->show();
        // Lets the pending show and resize events through first, so that OnResize works with the
        // final size.
        QCoreApplication::processEvents();
        b->OnResize();
        return b;
    }
    // Pixel position of the centre of a row's cell in a column (v: visible row index).
    static QPoint CellPoint(CAttrBrowser* b, int v, int column) { return uitest::AttrCellPoint(b, v, column); }
    // Centre of the square at the left edge of visible row v, one row height wide. With no header
    // offset, a header of 20, rows of 10 and zoom 1, row 2 gives x = 5 and y = 20 + 2.5 * 10 = 45,
    // before conversion to pixels.
    static QPoint MarkPoint(CAttrBrowser* b, int v)
    {
        CAttrBrowserSettings* s = b->GetSettings();
        const double z = b->Zoom();
        const double y = (s->m_offsetFromHeader + s->m_headerHeight + (v + 0.5) * s->m_rowHeight) * z;
        return QPoint(b->ToPixels(s->m_rowHeight * z / 2), b->ToPixels(y));
    }
    // A move event carries no button of its own; held says which ones are down during a drag.
    // sendEvent handles it before returning, so results can be checked at once.
    static void MoveMouse(CAttrBrowser* b, QPoint p, Qt::MouseButtons held = Qt::NoButton)
    {
        QMouseEvent e(QEvent::MouseMove, QPointF(p), QPointF(b->m_widget->mapToGlobal(p)), Qt::NoButton, held,
                      Qt::NoModifier);
        QApplication::sendEvent(b->m_widget, &e);
    }
    // Collects positions, not UIDs: with a sorted list these are list indices.
    static std::vector<int64_t> Walk(CAttrBrowser* b)
    {
        std::vector<int64_t> out;
        for (CAttrBrowser::CBrowserIterator c(b); !c.IsEnd(); c.Next()) out.push_back(c.GetPosition());
        return out;
    }
};
