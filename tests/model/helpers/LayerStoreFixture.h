// An engine with its own object cache and loader over layers in a scratch folder; the layers
// the test opens are closed before the store goes.
#pragma once
#include "model/ObjectTestSupport.h"

#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QTemporaryDir>
#include <memory>
#include <vector>

// SetUp hands the engine raw pointers to the cache and loader owned here, so TearDown unwinds in
// reverse: it ends a pending load, destroys the layers while both still exist, detaches the
// engine, then frees the loader before the cache it was built on.
class LayerStoreTest : public EngineTest {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CVectorCache> m_cache;
    std::unique_ptr<CVectorLoader> m_loader;
    std::vector<std::unique_ptr<CVectorGeoLayer>> m_layers;

    void SetUp() override
    {
        EngineTest::SetUp();
        m_cache = std::make_unique<CVectorCache>(m_gis.get(), CVectorCache::kDefaultMaxSize);
        m_loader = std::make_unique<CVectorLoader>(m_gis.get(), m_cache.get());
        m_gis->SetVectorStore(m_cache.get(), m_loader.get());
        CVectorLayerStorageFile::SetRetryQuestion([](const QString&) { return false; });
    }
    void TearDown() override
    {
        m_loader->FinalizeLayerLoad();
        m_layers.clear();
        m_gis->SetVectorStore(nullptr, nullptr);
        m_loader.reset();
        m_cache.reset();
        CVectorLayerStorageFile::SetRetryQuestion(nullptr);
        CVectorLoader::SetEngineHooks({});
        EngineTest::TearDown();
    }

    CVectorGeoLayer* Open(const QString& base)
    {
        auto layer = std::make_unique<CVectorGeoLayer>(m_gis.get());
        layer->m_layerStorage = new CVectorLayerStorageFile(base);
        CGisError* e = m_loader->OpenLayer(layer.get());
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        // EXPECT_EQ does not stop the test, so a layer whose OpenLayer failed is kept too and the
        // caller still gets a non-null pointer.
        m_layers.push_back(std::move(layer));
        return m_layers.back().get();
    }
    // The cast is unchecked and holds for layers made by Open, which gives them a
    // CVectorLayerStorageFile.
    static CVectorLayerStorageFile* Storage(CVectorGeoLayer* l) { return static_cast<CVectorLayerStorageFile*>(l->m_layerStorage); }
};
