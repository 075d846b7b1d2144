// Bytes as the engine's clipboard block, or (first byte odd) as the stream of a spill file the
// block points to; pasted into a layer, which is emptied again afterwards.
#include "core/GisMain.h"
#include "core/undo/Undo.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorStoreHooks.h"
#include "platform/file/TempFiles.h"
#include "platform/ui/MessageBox.h"

#include <QClipboard>
#include <QDir>
#include <QGuiApplication>
#include <QMimeData>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace {

// Pastes the input into a vector layer of an engine that is built once per process, then deletes
// the objects and undo steps so that the next run starts with an empty layer. The first byte only
// selects the form: even puts the remaining bytes on the clipboard as they are, odd writes them to
// a temporary file and puts a block naming that file there. SWorld ties the loader and storage to
// the target layer.
class CFuzzLoader : public CVectorLoaderBase {
public:
    int64_t m_next = 1;
    CGisError* LoadSingleObject(CVectorGeoLayer*, CVectorObjIndex*, int) override { return nullptr; }
    // Reserves a contiguous range: with m_next at 1 and count 3, the caller gets 1 and the next
    // call starts at 4. The counter is not reset between runs.
    CGisError* GetNewObjectUID(CVectorGeoLayer*, int64_t* first, int64_t count) override
    {
        *first = m_next;
        m_next += count;
        return nullptr;
    }
};

class CFuzzStorage : public CVectorLayerStorageFileDummy {
public:
    CFuzzStorage() { m_path = QStringLiteral("/fuzz/target"); }
};

struct SWorld {
    QGuiApplication* app;
    CGisMain* gis;
    CVectorGeoLayer* target;
    CFuzzLoader loader;

    SWorld()
    {
        // The platform is chosen while QGuiApplication is constructed, so this has to be set
        // before it.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/velta-fuzz-clipboard")));
        // QGuiApplication keeps referring to argc and argv, so they must live as long as it does.
        static int argc = 1;
        static char name[] = "fuzz_clipboard";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        CGisError::SetConsoleDescriptor(-1);
        // Answers every message box with OK, so that no run waits for a user.
        plat::SetMessageBoxHook([](QWidget*, const QString&, const QString&, UINT) { return int(plat::IDOK); });
        gis = new CGisMain(CGisMain::EStartup::Bare);
        gis->SetVectorStore(nullptr, &loader);
        target = new CVectorGeoLayer(gis);
        target->m_layerStorage = new CFuzzStorage;
        target->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
        target->m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("NAME")));
        target->m_attrDescription.CountDispsAndSize();
        target->m_projection.InitFromEPSG(3857);
        gis->AddLayer(target);
    }
};

// The result is 20 bytes long: 8 of signature and three 4-byte words.
QByteArray Header(uint32_t flags, uint32_t total)
{
    QByteArray h("GisClpbd", 8);
    const uint32_t words[3] = {1, flags, total};
    h.append(reinterpret_cast<const char*>(words), 12);
    return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SWorld world;
    if (size < 1) return 0;
    const QByteArray input(reinterpret_cast<const char*>(data) + 1, qsizetype(size - 1));
    QByteArray block = input;
    QString spill;
    if (data[0] & 1) {
        plat::File file;
        spill = plat::CreateTempFile(plat::GetPrivateTempFolder(), QStringLiteral("gisClipboard"), &file);
        if (spill.isEmpty()) return 0;
        file.Write(Header(1, 0).constData(), 20);
        file.Write(input.constData(), input.size());
        file.Close();
        // Total length is the 20-byte header, two bytes per path character and a two-byte
        // terminator: a 10-character path gives 42.
        block = Header(0x10001, uint32_t(22 + 2 * spill.size()));
        block.append(reinterpret_cast<const char*>(spill.utf16()), 2 * spill.size());
        block.append(2, '\0');
    }
    auto* mime = new QMimeData;
    mime->setData(CGisMain::ClipboardMimeType(), block);
    // The clipboard takes ownership of mime, so it is not deleted here.
    QGuiApplication::clipboard()->setMimeData(mime);

    std::vector<CVectorGeoLayer*> targets{world.target};
    world.gis->ClipboardPasteObjects(world.target, &targets);

    // Entries are collected first, so that none is deleted while the layer is still being walked.
    std::vector<CVectorObjIndex*> entries;
    world.target->ForEachEntry([&](CVectorObjIndex* e) { entries.push_back(e); });
    for (CVectorObjIndex* e : entries) world.target->DeleteObjectIndex(e);
    CUndo* undo = world.gis->GetUndo();
    for (CUndoInstance* s : undo->m_steps) delete s;
    undo->m_steps.clear();
    undo->m_position = 0;
    undo->m_memory = 0;
    if (!spill.isEmpty()) plat::DeleteFile(spill);
    return 0;
}
