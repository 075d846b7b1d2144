// Shared helpers of the object and layer tests: an engine in a private data folder and a
// storage without files.
#pragma once
#include "core/GisMain.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"

#include <QFile>
#include <QTemporaryDir>
#include <cstring>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

class CTestStorage : public CVectorLayerStorage {
public:
    bool m_hasMap = true;
    bool m_hasTab = true;
    QString m_path = QStringLiteral("/data/a");
    int m_readModes = 0;
    bool HasMap() const override { return m_hasMap; }
    bool HasTab() const override { return m_hasTab; }
    CGisError* BeginReadMode() override
    {
        ++m_readModes;
        return nullptr;
    }
    CGisError* EndReadMode() override
    {
        --m_readModes;
        return nullptr;
    }
    QString GetStoragePath() const override { return m_path; }
    // u32 size, u32 kind 1, u32 path bytes, the path, padding.
    int GetClipboardDescriptionSize() const override { return (12 + 2 * int(m_path.size()) + 3) & ~3; }
    void WriteClipboardDescription(char* out) const override
    {
        const int size = GetClipboardDescriptionSize();
        std::memset(out, 0, size_t(size));
        const uint32_t words[3] = {uint32_t(size), 1, uint32_t(2 * m_path.size())};
        std::memcpy(out, words, 12);
        std::memcpy(out + 12, m_path.utf16(), size_t(2 * m_path.size()));
    }
    void AppendXMLForReference(_tagXMLNode* node, SGisFrameXMLParams* params) const override
    {
        node->AppendAttr(QStringLiteral("Type"), QStringLiteral("File"));
        node->AppendChild(QStringLiteral("FileName"), CGeoLayer::MakeReferencePath(params, m_path));
    }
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
        m_gis = std::make_unique<CGisMain>();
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
