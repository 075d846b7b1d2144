// Shared helpers of the object and layer tests: an engine in a private data folder and a
// storage without files.
#pragma once
#include "core/GisMain.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

// A storage without files; which of the two files it has is up to the test.
class CTestStorage : public CVectorLayerStorageFileDummy {
public:
    bool m_hasMap = true;
    bool m_hasTab = true;
    CTestStorage() { m_path = QStringLiteral("/data/a"); }
    bool HasMap() const override { return m_hasMap; }
    bool HasTab() const override { return m_hasTab; }
    QString GetStoragePath() const override { return m_path; }
};

// One engine per test, living in a temporary data folder.
class EngineTest : public ::testing::Test {
protected:
    QTemporaryDir m_xdg;
    QByteArray m_oldXdg;
    std::unique_ptr<CGisMain> m_gis;

    void SetUp() override
    {
        ASSERT_TRUE(m_xdg.isValid());
        m_oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        m_gis = std::make_unique<CGisMain>(CGisMain::EStartup::Bare);
    }
    void TearDown() override
    {
        m_gis.reset();
        if (m_oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", m_oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }

    // A layer with a storage of both files (the layer owns it).
    std::unique_ptr<CVectorGeoLayer> MakeLayer(bool hasMap = true, bool hasTab = true)
    {
        auto layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        auto* storage = new CTestStorage;
        storage->m_hasMap = hasMap;
        storage->m_hasTab = hasTab;
        layer->m_layerStorage = storage;
        return layer;
    }
};
