// Child process of the layer writer tests.
//   crash BASE          saves round after round until killed ("start", "begin R", "saved R")
//   append BASE N       adds N objects, saving after each ("saved K"), then exits
//   reserve BASE N K    reserves K UIDs N times and prints the first UID of every block
#include "helpers/LayerWriteSupport.h"

#include <QCoreApplication>
#include <clocale>
#include <cstdio>
#include <memory>
#include <unistd.h>

using namespace layertest;

namespace {

// The object of the crash and append scenarios: a long polyline whose x coordinates and first
// two columns carry the round that wrote it and the round that made it.
void SetRound(CVectorObject* o, int round, int born)
{
    std::vector<CVectorPoint> points;
    for (int i = 0; i < 200; ++i) points.push_back({double(round) + i * 0.5, double(born) * 1000 + i, 0, i});
    o->m_primitives.clear();
    o->m_primitives.push_back(Poly(2, {points}));
    o->m_attributes->SetInt(0, round);
    o->m_attributes->SetInt(1, born);
    o->m_entry->CalcMinMax();
}

int Fail(CGisError* e)
{
    std::fprintf(stderr, "error %d %s\n", e ? e->m_code : -1, e ? e->m_text.toUtf8().constData() : "");
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    std::setlocale(LC_NUMERIC, "C");
    CGisError::SetConsoleDescriptor(-1);
    if (argc < 3) return 1;
    const QString mode = QString::fromLocal8Bit(argv[1]);
    const QString base = QString::fromLocal8Bit(argv[2]);
    CGisMain gis;
    CVectorCache cache(&gis, int64_t(1) << 32);
    CVectorLoader loader(&gis, &cache);
    gis.SetVectorStore(&cache, &loader);
    CVectorLayerStorageFile::SetRetryQuestion([](const QString&) { return true; });

    auto layer = std::make_unique<CVectorGeoLayer>(&gis);
    layer->m_layerStorage = new CVectorLayerStorageFile(base);
    if (CGisError* e = loader.OpenLayer(layer.get())) return Fail(e);

    if (mode == u"reserve") {
        const int n = atoi(argv[3]), k = atoi(argv[4]);
        for (int i = 0; i < n; ++i) {
            int64_t uid = 0;
            if (CGisError* e = loader.GetNewObjectUID(layer.get(), &uid, k)) return Fail(e);
            std::printf("%lld\n", (long long)uid);
        }
        std::fflush(stdout);
        return 0;
    }

    std::vector<CVectorObjIndex*> entries;
    layer->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
    loader.PrepareForLayerLoad(layer.get());
    for (CVectorObjIndex* e : entries) loader.AddObjectToLoad(e);
    int top = 0;
    for (;;) {
        CVectorObjIndex** first = nullptr;
        int n = 0;
        if (CGisError* e = loader.LoadObjects(&first, &n, 3)) return Fail(e);
        if (n == 0) break;
        for (int i = 0; i < n; ++i)
            if (first[i]->m_object && first[i]->m_object->m_attributes)
                top = std::max(top, first[i]->m_object->m_attributes->GetInt(0));
    }
    loader.FinalizeLayerLoad();

    auto addObject = [&](int round) -> CGisError* {
        int64_t uid = 0;
        if (CGisError* e = loader.GetNewObjectUID(layer.get(), &uid, 1)) return e;
        CVectorObject* o = layer->CreateNewObject(uid, nullptr, 3);
        if (!o) return CGisError::Error(2, u"no object");
        SetRound(o, round, round);
        cache.AddObject(o, false);
        return nullptr;
    };

    if (mode == u"append") {
        const int n = atoi(argv[3]);
        for (int k = 1; k <= n; ++k) {
            if (CGisError* e = addObject(top + k)) return Fail(e);
            if (CGisError* e = loader.SaveLayer(layer.get())) return Fail(e);
            std::printf("saved %d\n", k);
            std::fflush(stdout);
        }
        return 0;
    }

    std::printf("start %d\n", top);
    std::fflush(stdout);
    for (int round = top + 1; round < top + 100000; ++round) {
        std::printf("begin %d\n", round);
        std::fflush(stdout);
        entries.clear();
        layer->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
        for (CVectorObjIndex* e : entries) {
            CVectorObject* o = e->m_object;
            if (!o || !o->m_attributes) return Fail(nullptr);
            o->MarkMapAsModified(nullptr);
            o->MarkTabAsModified(nullptr);
            SetRound(o, round, o->m_attributes->GetInt(1));
        }
        if (CGisError* e = addObject(round)) return Fail(e);
        if (CGisError* e = loader.SaveLayer(layer.get())) return Fail(e);
        std::printf("saved %d\n", round);
        std::fflush(stdout);
    }
    return 0;
}
