// The previous versions viewer's readers over arbitrary log bytes behind valid headers: the two
// scans and their merge, the reading of every listed state and the attribute texts.
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "model/attrs/AttrsDescription.h"
#include "model/objects/VectorObject.h"
#include "model/proj/GeoProjection.h"
#include "model/store/LayerFileFormat.h"
#include "model/store/RandomAccessFile.h"
#include "model/store/VectorCache.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "panels/prevversions/PrevVersionsDialog.h"

#include <QByteArray>
#include <QFile>
#include <QString>
#include <QTemporaryDir>
#include <cstddef>
#include <cstdint>

using namespace layerfile;

namespace {

// Builds a three-file layer on disk, opens it through the real loader and drives the dialog over
// it without showing it. Write replaces a file's whole contents, so one temporary folder serves
// successive inputs. The headers, projection block and column description are generated here, and
// input bytes only follow them, which lets the fuzzer spend its effort on the records. The search
// fills the dialog's record list, which is then walked for cell texts and object states.
void Write(const QString& path, const QByteArray& bytes)
{
    QFile f(path);
    if (f.open(QIODevice::WriteOnly | QIODevice::Truncate)) f.write(bytes);
}

}  // namespace

// Input: byte 0 the object filter (low two bits), bytes 1-2 the little-endian length of the
// ".geomap" records, then those records and the ".geotab" records (after a description of an
// integer, a text and a real column).
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    if (size < 3) return 0;
    static QTemporaryDir dir;
    static const bool quiet = (CGisError::SetConsoleDescriptor(-1), true);
    (void)quiet;
    const QString base = dir.filePath(QStringLiteral("H"));
    // The stated length is clamped to what remains. With size 10 and a length of 4, the map gets 4
    // bytes and the table 3; with a length of 300, the map gets all 7 and the table none.
    const size_t mapLen = std::min<size_t>(size - 3, size_t(data[1] | data[2] << 8));
    const char* records = reinterpret_cast<const char*>(data + 3);

    SIndexFileHeader index;
    index.Init();
    Write(base + QStringLiteral(".geoind"), QByteArray(reinterpret_cast<const char*>(index.m_bytes), kIndexHeaderSize));
    SMapFileHeader map;
    map.Init();
    QByteArray geomap(reinterpret_cast<const char*>(map.m_bytes), kMapHeaderSize);
    uint8_t block[kProjectionBlockSize] = {};
    CGeoProjectionNamed().SaveToBlock(block);
    geomap.append(reinterpret_cast<const char*>(block), kProjectionBlockSize);
    // Records must come after both the header and the projection block.
    geomap.append(records, qsizetype(mapLen));
    Write(base + QStringLiteral(".geomap"), geomap);
    CAttrsDescription d;
    d.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
    d.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("S")));
    d.AddField(CAttrField(ATTRTYPE_DOUBLE, 0, QStringLiteral("D")));
    // Runs after the last AddField, since it works over the complete set of columns, and before
    // the description is measured and written.
    d.CountDispsAndSize();
    STabFileHeader tab;
    tab.Init();
    QByteArray geotab(reinterpret_cast<const char*>(tab.m_bytes), kTabHeaderSize);
    QByteArray description(d.GetFileSize(), '\0');
    d.WriteToFileFormat(description.data(), d.GetFileSize());
    geotab.append(description);
    geotab.append(records + mapLen, qsizetype(size - 3 - mapLen));
    Write(base + QStringLiteral(".geotab"), geotab);

    CVectorCache cache(nullptr, CVectorCache::kDefaultMaxSize);
    CVectorLoader loader(nullptr, &cache);
    CVectorGeoLayer layer(nullptr);
    auto* storage = new CVectorLayerStorageFile(base);
    layer.m_layerStorage = storage;
    // A true result means failure, so input the loader refuses ends here. All three files must be
    // written and closed by now.
    if (loader.OpenLayer(&layer)) return 0;
    {
        // The inner scope destroys the dialog before the layer, loader and cache it works with.
        CPrevVersionsDialog dialog(nullptr, &layer);
        dialog.m_messageHook = [](const QString&, UINT) { return 0; };
        dialog.m_objectFilter = data[0] & 3;
        // Three small UIDs that short inputs can easily match, and the largest signed 64-bit
        // value.
        dialog.m_uidText = QStringLiteral("1, 2, 3, 0x7FFFFFFFFFFFFFFF");
        dialog.SearchRecords();
        if (storage->BeginReadMode()) return 0;
        {
            // Built from the storage's handle, mapping and size, so it comes after BeginReadMode
            // succeeds, and its block closes before EndReadMode.
            CRandomAccessFile mapFile(&storage->m_hMapFile, storage->m_hMapMapping.get(), storage->m_mapFileSize,
                                      storage->FilePath(kMapExt), 3);
            for (int i = 0; i < int(dialog.GetRecords().size()); ++i) {
                const CPrevVersionsDialog::SRecord* r = dialog.GetRecords()[size_t(i)];
                for (int column = 0; column < 7; ++column) dialog.GetCellText(i, column, true);
                // Attribute records have their texts read above but hold no object state to load.
                if (r->IsAttributes()) continue;
                // A new object for each record keeps one state from carrying over into the next.
                CVectorObject object;
                dialog.LoadRecordState(&object, mapFile, r);
            }
        }
        storage->EndReadMode();
    }
    return 0;
}
