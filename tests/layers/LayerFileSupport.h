// Layers in files for the selection and sort tests: written once through the engine's loader,
// then opened again so that every object has to be read back, under a cache of the test's size.
#pragma once
#include "model/helpers/LayerStoreFixture.h"

#include "model/attrs/Attributes.h"
#include "model/objects/VectorObject.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLoader.h"

#include <functional>

class LayerFileTest : public LayerStoreTest {
protected:
    // A layer of the columns with count objects; fill(object, i) sets the i-th object (uid
    // i + 1) up; partsOf(i) gives its parts (both by default). Returns the layer opened again under the cache limit.
    CVectorGeoLayer* MakeFileLayer(const QString& name, const CAttrsDescription& columns, int count,
                                   const std::function<void(CVectorObject*, int)>& fill, int64_t cacheBytes,
                                   const std::function<int(int)>& partsOf = nullptr)
    {
        const QString base = m_dir.filePath(name);
        CVectorLayerStorageFile storage(base);
        CGisError* e = m_loader->CreateNewLayer(&storage, 3, nullptr, &columns);
        EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
        {
            CVectorGeoLayer* layer = Open(base);
            for (int i = 0; i < count; ++i) {
                CVectorObject* o = layer->CreateNewObject(i + 1, nullptr, partsOf ? partsOf(i) : 3);
                EXPECT_TRUE(o);
                if (!o) break;
                CVectorPrimitive p;
                p.m_type = CVectorPrimitive::TYPE_POLYLINE;
                p.m_partSizes = {2};
                p.m_points = {CVectorPoint{double(i), 0, 0, 0}, CVectorPoint{double(i) + 1, 1, 0, 0}};
                o->m_primitives.push_back(std::move(p));
                o->m_entry->CalcMinMax();
                m_cache->AddObject(o, false);
                fill(o, i);
            }
            e = m_loader->SaveLayer(layer);
            EXPECT_EQ(e, nullptr) << (e ? e->m_text.toStdString() : "");
            m_loader->FinalizeLayerLoad();
            m_layers.pop_back();
        }
        m_cache->SetMaxSize(cacheBytes);
        return Open(base);
    }

    // Entries whose objects are in memory.
    int LoadedCount(CVectorGeoLayer* layer)
    {
        int n = 0;
        layer->ForEachEntry([&](CVectorObjIndex* e) { n += e->m_object ? 1 : 0; });
        return n;
    }
};
