// The layer binary stream as a whole load: the first byte picks the parts asked for, the rest
// is the stream. It is read into a temporary layer by the vector loader (framing, description,
// objects, rows and the next-UID bookkeeping); a stream that loads is written out again and
// must load again, into UIDs of the first load only.
#include "core/GisMain.h"
#include "foundation/base/GrowBuffer.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/index/VectorObjIndex.h"
#include "model/store/LayerBinaryStream.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/ui/MessageBox.h"

#include <QFontDatabase>
#include <QGuiApplication>
#include <QDir>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <set>

namespace {

struct SWorld {
    QGuiApplication* app;  // text primitives are laid out with the installed fonts
    CGisMain* gis;
    CVectorCache* cache;
    CVectorLoader* loader;

    SWorld()
    {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/velta-fuzz-layer-stream")));
        static int argc = 1;
        static char name[] = "fuzz_layer_stream";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        CGisError::SetConsoleDescriptor(-1);
        plat::SetMessageBoxHook([](QWidget*, const QString&, const QString&, UINT) { return int(plat::IDOK); });
        gis = new CGisMain(CGisMain::EStartup::Bare);
        cache = new CVectorCache(gis, CVectorCache::kDefaultMaxSize);
        loader = new CVectorLoader(gis, cache);
        gis->SetVectorStore(cache, loader);
        // The font lists are built once, here, and kept.
        (void)QFontDatabase::families();
    }
};

SWorld* g_world = nullptr;

std::unique_ptr<CVectorGeoLayer> TemporaryLayer(CGisMain* gis)
{
    auto layer = std::make_unique<CVectorGeoLayer>(gis);
    auto* storage = new CVectorLayerStorageFile;
    storage->m_bOpened = true;
    storage->m_mapFileSize = storage->m_tabFileSize = 1;
    layer->m_layerStorage = storage;
    return layer;
}

std::set<int64_t> Uids(CVectorGeoLayer* layer)
{
    std::set<int64_t> out;
    layer->ForEachEntry([&](CVectorObjIndex* e) { out.insert(e->m_uid); });
    return out;
}

// The next UID of a loaded layer lies above every UID it holds.
void CheckNextUid(CVectorGeoLayer* layer, const std::set<int64_t>& uids)
{
    const int64_t next = static_cast<CVectorLayerStorageFile*>(layer->m_layerStorage)->m_mapHeader.GetNextObjectId();
    if (!uids.empty() && next <= *uids.rbegin()) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***)
{
    g_world = new SWorld;
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    SWorld& world = *g_world;
    if (size < 1) return 0;
    const int flags = (data[0] & 3) ? (data[0] & 3) : 3;
    CGrowBuffer* in = new CGrowBuffer(0x1000, 0x1000);
    in->InitStream();
    uint8_t* room = nullptr;
    if (size > 1 && in->GetFreeSpaceAndFlush(CGrowBuffer::kInvalidHandle, int(size - 1), &room) == nullptr)
        std::memcpy(room, data + 1, size - 1);
    {
        auto layer = TemporaryLayer(world.gis);
        if (!world.loader->LoadLayerFromBinaryStream(layer.get(), flags, in, nullptr)) {
            const std::set<int64_t> uids = Uids(layer.get());
            CheckNextUid(layer.get(), uids);
            // Written out and read again: no UID the first load did not hold.
            CGrowBuffer* out = new CGrowBuffer(0x1000, 0x1000);
            if (!world.loader->SaveLayerToBinaryStream(layer.get(), flags, out)) {
                auto again = TemporaryLayer(world.gis);
                if (!world.loader->LoadLayerFromBinaryStream(again.get(), flags, out, nullptr)) {
                    const std::set<int64_t> read = Uids(again.get());
                    for (int64_t uid : read)
                        if (!uids.count(uid)) std::abort();
                    CheckNextUid(again.get(), read);
                }
                world.loader->FinalizeLayerLoad();
            }
            out->Release();
        }
        world.loader->FinalizeLayerLoad();
    }
    in->Release();
    return 0;
}
