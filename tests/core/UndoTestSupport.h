// Engine fixture of the undo, frame and clipboard tests: an engine in a private data folder, a
// loader that hands out object ids, layers over storages without files, and counted messages.
#pragma once
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <map>
#include <memory>
#include <unistd.h>

class CUndoTestStorage : public CVectorLayerStorageFileDummy {
public:
    explicit CUndoTestStorage(const QString& path) { m_path = path; }
    QString GetStoragePath() const override { return m_path; }
};

// Objects live in memory only; ids come from one counter per layer, every reservation logged.
class CUndoTestLoader : public CVectorLoaderBase {
public:
    std::map<const CVectorGeoLayer*, int64_t> m_next;
    std::vector<int64_t> m_reservations;
    bool m_failLoads = false;
    int m_endReadModes = 0;

    CGisError* LoadSingleObject(CVectorGeoLayer*, CVectorObjIndex*, int) override
    {
        return m_failLoads ? CGisError::Error(103, u"CUndoTestLoader, read failed") : nullptr;
    }
    CGisError* GetNewObjectUID(CVectorGeoLayer* layer, int64_t* first, int64_t count) override
    {
        int64_t& next = m_next.try_emplace(layer, 1000).first->second;
        *first = next;
        next += count;
        m_reservations.push_back(count);
        return nullptr;
    }
    void EndPendingReadMode() override { ++m_endReadModes; }
};

class UndoEngineTest : public ::testing::Test {
protected:
    QTemporaryDir m_xdg;
    QByteArray m_oldXdg;
    std::unique_ptr<CGisMain> m_gis;
    CUndoTestLoader m_loader;
    QStringList m_messages;

    void SetUp() override
    {
        ASSERT_TRUE(m_xdg.isValid());
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            m_messages << text;
            return int(plat::IDOK);
        });
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
        m_gis->SetVectorStore(nullptr, &m_loader);
    }
    void TearDown() override
    {
        m_gis.reset();
        plat::SetMessageBoxHook(nullptr);
        if (m_oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", m_oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }

    // A layer registered with the engine (which owns it), with the given columns.
    CVectorGeoLayer* AddLayer(const QString& path, const std::vector<CAttrField>& fields)
    {
        auto* layer = new CVectorGeoLayer(m_gis.get());
        layer->m_layerStorage = new CUndoTestStorage(path);
        layer->m_name = path.section(u'/', -1);
        for (const CAttrField& f : fields) layer->m_attrDescription.AddField(f);
        layer->m_attrDescription.CountDispsAndSize();
        layer->m_attrDescription.m_time = FILETIME{1, 2};
        m_gis->AddLayer(layer);
        return layer;
    }

    // A loaded object with a two-point polyline from (x, y) and both parts.
    static CVectorObject* AddObject(CVectorGeoLayer* layer, int64_t id, double x, double y)
    {
        CVectorObject* o = layer->CreateNewObject(id, nullptr, 3);
        o->CreatePrimitives(1);
        o->m_primitives[0].Initialize(CVectorPrimitive::TYPE_POLYLINE, 2, 1);
        o->m_primitives[0].m_points[0].x = x;
        o->m_primitives[0].m_points[0].y = y;
        o->m_primitives[0].m_points[1].x = x + 1;
        o->m_primitives[0].m_points[1].y = y + 1;
        o->m_entry->CalcMinMax();
        return o;
    }

    CUndo* Undo() const { return m_gis->GetUndo(); }
};
