// Shared helpers of the plug-in's tests: an engine with its layer store, schema files written by
// the test, stored layers of given columns, and the python3/OGR oracle.
#pragma once
#include "common/EngineUiFixture.h"
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "layers/Value.h"
#include "model/attrs/AttrsDescription.h"
#include "model/primitives/VectorPrimitive.h"
#include "model/store/VectorLayerStorage.h"
#include "plugins/zoneplan/TPLayer.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <vector>

using namespace Qt::StringLiterals;

namespace zptest {

// Missing parent folders are created first, and an existing file is overwritten. ASSERT_TRUE
// returns from this helper alone, so after a failed open the calling test runs on with the failure
// recorded.
inline void WriteFile(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).absolutePath());
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly)) << path.toStdString();
    f.write(bytes);
}

// The result is the byte order mark FF FE followed by two bytes per UTF-16 unit, with no
// terminator: "AB" gives 2 + 4 = 6 bytes. Units are copied in the host's byte order, so the mark
// matches on a little-endian machine.
inline QByteArray Utf16Le(const QString& text)
{
    QByteArray out("\xFF\xFE", 2);
    out.append(reinterpret_cast<const char*>(text.utf16()), text.size() * 2);
    return out;
}

// Output of a program (standard output, trimmed; standard error and the code when it is empty).
inline QString Run(const QString& program, const QStringList& args, int* code = nullptr)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The offscreen platform lets a Qt program start without a display.
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    p.setProcessEnvironment(env);
    p.start(program, args);
    if (!p.waitForStarted(10000)) return QStringLiteral("not started");
    p.waitForFinished(120000);
    if (code) *code = p.exitCode();
    const QString out = QString::fromUtf8(p.readAllStandardOutput()).trimmed();
    // A caller that passes code gets the empty output as it is and judges by the exit code;
    // without code, the error text is returned so that a failed comparison shows the cause.
    if (out.isEmpty() && !code)
        return QString::fromUtf8(p.readAllStandardError()) + QString::number(p.exitCode());
    return out;
}

// With -c, the script sees args from sys.argv[1] onward.
inline QString Python(const QString& script, const QStringList& args = {})
{
    return Run(QStringLiteral("/usr/bin/python3"), QStringList{QStringLiteral("-c"), script} + args);
}

class Fixture : public uitest::EngineUiFixture {
protected:
    void SetUp() override
    {
        uitest::EngineUiFixture::SetUp();
        // A fatal failure in the base SetUp returns only from that call, so it is checked here
        // before gis is used.
        if (HasFatalFailure()) return;
        ASSERT_TRUE(dir.isValid());
        gis->CreateVectorStore();
        // The trailing slash lets the helpers build paths as folder + name.
        folder = dir.path() + u'/';
    }
    void TearDown() override
    {
        // The fixture owns the loaded types and deletes them before the base class tears down.
        for (TP_Layer* t : types) delete t;
        types.clear();
        uitest::EngineUiFixture::TearDown();
    }
    // Each text is recorded, then the front of answers is consumed; with none queued, a default
    // button is returned, so no dialog waits for a user.
    int OnMessageBox(QWidget* owner, const QString& text, const QString& caption, UINT type) override
    {
        messages << text;
        if (!answers.empty()) {
            const int a = answers.front();
            answers.erase(answers.begin());
            return a;
        }
        // The low four bits of type hold the button set, so icon flags above them are masked off
        // before comparing.
        return (type & 0xF) == plat::MB_YESNOCANCEL ? plat::IDNO : plat::IDOK;
    }

    // Types read from a schema text.
    void LoadTypes(const QString& schema)
    {
        const QString path = folder + u"schema.xml"_s;
        WriteFile(path, schema.toUtf8());
        // An empty string from LoadLayers means success.
        ASSERT_EQ(TP_Layer::LoadLayers(path, types, nullptr), QString());
    }
    // Returns the first match, or null; the pointer is valid until TearDown.
    TP_Layer* Type(const QString& name)
    {
        for (TP_Layer* t : types)
            if (t->GetName() == name) return t;
        return nullptr;
    }
    // A stored layer at folder + name with the columns (type, name), opened.
    CVectorGeoLayer* MakeLayer(const QString& name, const std::vector<std::pair<uint32_t, QString>>& columns)
    {
        CAttrsDescription d;
        for (const auto& [type, column] : columns) d.AddField(CAttrField(type, 0, column));
        // Runs once all columns are added, since it works on the complete field list.
        d.CountDispsAndSize();
        QDir().mkpath(QFileInfo(folder + name).absolutePath());
        CVectorLayerStorageFile storage(folder + name);
        CGisError* e = gis->CreateNewLayer(&storage, 3, nullptr, &d);
        // EXPECT is used because ASSERT cannot return from a function with a result.
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        CVectorGeoLayer* layer = nullptr;
        e = gis->OpenVectorLayer(storage, &layer);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        return layer;
    }

    // A new object of the layer: a polyline (or a polygon) through the points, with a row.
    CVectorObjIndex* AddObject(CVectorGeoLayer* layer, int type, const std::vector<std::pair<double, double>>& points,
                               bool withRow = true, int64_t uid = -1)
    {
        CVectorPrimitive p;
        p.m_type = type;
        // Lines and polygons are one part holding all the points.
        if (type != CVectorPrimitive::TYPE_POINT) p.m_partSizes = {int(points.size())};
        for (auto [x, y] : points) p.m_points.push_back(CVectorPoint{x, y, 0, 0});
        // A point gets a second vertex one unit along x: (10, 20) is stored as (10, 20) and (11,
        // 20).
        if (type == CVectorPrimitive::TYPE_POINT) p.m_points.push_back(CVectorPoint{points[0].first + 1, points[0].second, 0, 0});
        CValue value;
        EXPECT_EQ(value.Init(&p, nullptr, nullptr), nullptr);
        CVectorObjIndex* entry = nullptr;
        CGisError* e = layer->InsertGeoObject(&value, withRow, nullptr, &entry, uid);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        return entry;
    }
    void Save(CVectorGeoLayer* layer)
    {
        CGeoLayersArray set;
        set.append(layer);
        ASSERT_TRUE(gis->SaveVectorLayers(&set));
    }
    std::vector<int64_t> Uids(CVectorGeoLayer* layer)
    {
        std::vector<int64_t> out;
        layer->ForEachEntry([&](CVectorObjIndex* e) {
            // Entries with neither geometry nor attributes are left out.
            if (e->HasGeometryOrAttributes()) out.push_back(e->m_uid);
        });
        return out;
    }

    // The folder is removed with the fixture object, after TearDown has run.
    QTemporaryDir dir;
    QString folder;
    std::vector<TP_Layer*> types;
    std::vector<int> answers;  // message box answers in order
};

}  // namespace zptest
