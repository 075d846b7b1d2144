// The assembled program in a scratch home: the application object started as main() starts it
// (engine, composition root, main frame, start-up step), driven as a user drives it.
#pragma once
#include "app/ChildFrame.h"
#include "app/GisApp.h"
#include "app/MainFrame.h"
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "mapview/PlainMap.h"
#include "model/attrs/AttrsDescription.h"
#include "model/index/VectorObjIndex.h"
#include "model/objects/VectorObject.h"
#include "model/proj/VectorTransformer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "foundation/error/GisError.h"
#include "platform/ui/WinUser.h"
#include "platform/ui/Commands.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QLineEdit>
#include <QFile>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <cmath>
#include <functional>
#include <gtest/gtest.h>
#include <memory>

namespace e2e {

using namespace Qt::StringLiterals;

// Processes events for the given time.
inline void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms) QApplication::processEvents(QEventLoop::AllEvents, 5);
}

// Processes events until done() holds or the time runs out; answers done()'s last value.
// Roads that wait on the engine's timed passes use it, so a loaded machine only makes them slower.
inline bool SpinUntil(const std::function<bool()>& done, int ms = 5000)
{
    QElapsedTimer t;
    t.start();
    while (!done()) {
        if (t.elapsed() >= ms) return done();
        QApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    return true;
}

// Runs action once on the next modal window of class T, as soon as it is shown.
template <class T>
void WhenModal(std::function<void(T*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, action] {
        auto* w = qobject_cast<T*>(QApplication::activeModalWidget());
        if (!w || !w->isVisible()) return;
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

// Runs action once on the next modal window whose object name (its dialog template id) is
// name, as soon as it is shown.
inline void WhenModalNamed(const QString& name, std::function<void(QWidget*)> action)
{
    auto* timer = new QTimer;
    timer->setInterval(10);
    QObject::connect(timer, &QTimer::timeout, [timer, name, action] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w->objectName() != name) return;
        timer->stop();
        timer->deleteLater();
        action(w);
    });
    timer->start();
}

// The button of a message box with that text, pressed as a user would.
inline void Press(QMessageBox* box, const QString& text)
{
    for (QAbstractButton* b : box->buttons())
        if (b->text().remove(u'&') == text) {
            b->click();
            return;
        }
    ADD_FAILURE() << "no button " << text.toStdString() << " in \"" << box->text().toStdString() << '"';
    box->reject();
}

// The import's question about a converter process that has not ended, when it is up.
inline QMessageBox* SlowConverterQuestion()
{
    auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
    return box && box->isVisible() &&
                   box->text() == u"Вспомогательный процесс не отвечает долгое время. Продолжить ожидание?"_s
               ? box
               : nullptr;
}

// A stored layer of objects, each made of primitives of one type (filled polygons unless told:
// lists of x, y pairs), with one integer column "N" (0 in every row), written by the engine's
// store.
inline void WriteLayerObjects(CGisMain* gis, const QString& base,
                              const std::vector<std::vector<std::vector<double>>>& objects,
                              int32_t type = CVectorPrimitive::TYPE_POLYGON)
{
    CAttrsDescription columns;
    columns.AddField(CAttrField(ATTRTYPE_INT, 0, u"N"_s));
    columns.CountDispsAndSize();
    CVectorLoader* loader = gis->GetVectorLoaderObject();
    ASSERT_TRUE(loader);
    if (objects.empty()) {
        CVectorLayerStorageFile storage(base);
        ASSERT_EQ(loader->CreateNewLayer(&storage, CVectorLoader::CREATE_TAB | CVectorLoader::CREATE_MAP, nullptr, &columns),
                  nullptr);
        return;
    }
    std::unique_ptr<CVectorGeoLayer> temp(gis->CreateTemporaryGeoLayer(u"scratch"_s, &columns));
    ASSERT_TRUE(temp);
    gis->RemoveLayer(temp.get());
    int64_t uid = 1;
    for (const std::vector<std::vector<double>>& rings : objects) {
        CVectorObject* o = temp->CreateNewObject(uid, nullptr, 3);
        ASSERT_TRUE(o);
        for (const std::vector<double>& ring : rings) {
            CVectorPrimitive p;
            p.Initialize(type, int(ring.size() / 2), 1);
            p.m_points.clear();
            for (size_t i = 0; i + 1 < ring.size(); i += 2) p.m_points.push_back({ring[i], ring[i + 1], 0, 0});
            o->m_primitives.push_back(std::move(p));
        }
        o->m_style.SetPolyFillStyleSolid(0xFF2050A0);
        o->m_entry->CalcMinMax();
        ++uid;
    }
    ASSERT_EQ(loader->SaveLayerCopyToFile(temp.get(), base, &temp->m_projection), nullptr);
    // The scratch layer's edits are no edits of the user's.
    temp.reset();
    gis->ResetModificationFlag();
}

// A stored layer of one-ring polygons.
inline void WriteLayer(CGisMain* gis, const QString& base, const std::vector<std::vector<double>>& rings)
{
    std::vector<std::vector<std::vector<double>>> objects;
    for (const std::vector<double>& ring : rings) objects.push_back({ring});
    WriteLayerObjects(gis, base, objects);
}

// The area of an object's polygon rings.
inline double Area(const CVectorObject* object)
{
    double a = 0;
    for (const CVectorPrimitive& p : object->m_primitives)
        if (p.m_type == CVectorPrimitive::TYPE_POLYGON)
            a += std::fabs(CVectorPrimitive::GetContourArea(p.m_points.data(), int(p.m_points.size())));
    return a;
}

// The objects of a layer that have a geometry.
inline int LiveObjects(CVectorGeoLayer* layer)
{
    int n = 0;
    layer->ForEachEntry([&](CVectorObjIndex* e) { n += e->HasGeometry() ? 1 : 0; });
    return n;
}

class ProgramTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_home.isValid());
        QDir().mkpath(m_home.path() + QStringLiteral("/data"));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/data")));
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home.path() + QStringLiteral("/config")));
        CGisError::SetConsoleDescriptor(-1);
    }
    void TearDown() override { stop(); }

    // The program as main() starts it, with these arguments after the program path.
    CMainFrame* start(QStringList args = {})
    {
        args.prepend(QStringLiteral("velta"));
        m_app = std::make_unique<CGisApp>(args);
        if (!m_app->InitInstance()) {
            ADD_FAILURE() << "start-up failed";
            return nullptr;
        }
        EXPECT_TRUE(QTest::qWaitForWindowExposed(m_app->m_pMainWnd));
        // On a loaded machine a converter process can outlast the import's patience: its
        // question is answered "Да" (wait on), as a patient user would.
        m_slowConverter.setInterval(50);
        QObject::connect(&m_slowConverter, &QTimer::timeout, [] {
            if (QMessageBox* box = SlowConverterQuestion()) Press(box, u"Да"_s);
        });
        m_slowConverter.start();
        // Keys reach the shortcuts of the active window only.
        m_app->m_pMainWnd->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(m_app->m_pMainWnd));
        Spin(50);
        return m_app->m_pMainWnd;
    }
    void stop()
    {
        m_slowConverter.stop();
        m_app.reset();
        QApplication::processEvents();
    }
    CMainFrame* frame() const { return m_app ? m_app->m_pMainWnd : nullptr; }
    CGisMain* gis() const { return m_app ? m_app->m_pGisMain : nullptr; }
    // A menu command or toolbar button, through the frame's routing as the menu sends it.
    void command(UINT id) { frame()->WindowProc(WM_COMMAND, id, 0); }
    bool enabled(UINT id)
    {
        plat::CCmdUI ui(id);
        frame()->GetDispatcher()->Update(ui);
        return ui.m_enabled;
    }
    // "Открыть..." with the layer typed into the file name box and Enter.
    void openWithDialog(const QString& path)
    {
        WhenModal<QFileDialog>([path](QFileDialog* dlg) {
            auto* name = dlg->findChild<QLineEdit*>(u"fileNameEdit"_s);
            ASSERT_TRUE(name);
            name->setText(path);
            QTest::keyClick(name, Qt::Key_Return);
        });
        command(5058);
        Spin(50);
    }
    // "Сохранить проект..." into work.geoProject, "Закрыть все", then the project opened again;
    // whether each step left what it should.
    bool saveCloseAndReopenProject()
    {
        const QString path = folder() + u"/work.geoProject"_s;
        WhenModal<QFileDialog>([path](QFileDialog* dlg) {
            dlg->findChild<QLineEdit*>(u"fileNameEdit"_s)->setText(path);
            QMetaObject::invokeMethod(dlg, "accept");
        });
        command(5022);
        Spin(20);
        if (!QFile::exists(path)) return false;
        command(5029);
        Spin(50);
        if (!frame()->GetChildren().isEmpty()) return false;
        openWithDialog(path);
        Spin(50);
        return true;
    }
    CPlainMap* activeMap()
    {
        CMapChildFrame* child = frame()->GetActiveChild();
        return child ? dynamic_cast<CPlainMap*>(child->GetGisFrame()) : nullptr;
    }
    // The map point under a window point.
    CVectorPoint mapPoint(CPlainMap* map, double x, double y)
    {
        C2DPoint screen{x, y};
        CVectorPoint out;
        map->GetBaseTransformer()->ScreenToMapD(&screen, &out);
        return out;
    }
    // The window point over a map point.
    QPoint windowPoint(CPlainMap* map, double x, double y)
    {
        CVectorPoint in{x, y, 0, 0};
        C2DPoint out;
        map->GetBaseTransformer()->MapToScreenD(&in, &out);
        return QPoint(int(std::lround(out.x)), int(std::lround(out.y)));
    }
    QString folder() const { return m_home.path(); }
    // Whether the menu bar offers the command somewhere in its popups.
    bool menuOffers(UINT id) const
    {
        std::function<bool(const QList<QAction*>&)> walk = [&](const QList<QAction*>& actions) {
            for (QAction* a : actions) {
                if (a->menu() ? walk(a->menu()->actions()) : a->data().toUInt() == id) return true;
            }
            return false;
        };
        return frame() && walk(frame()->menuBar()->actions());
    }
    // The program window active again (the offscreen platform leaves no window active after a
    // modal dialog closed) and the keyboard focus in w.
    void focus(QWidget* w)
    {
        frame()->activateWindow();
        EXPECT_TRUE(QTest::qWaitForWindowActive(frame()));
        if (w) w->setFocus();
        Spin(10);
    }

    QTemporaryDir m_home;
    QTimer m_slowConverter;
    std::unique_ptr<CGisApp> m_app;
};

}  // namespace e2e
