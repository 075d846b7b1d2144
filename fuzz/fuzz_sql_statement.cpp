// Any text through the four statement describers of the SQL engine and the rewrite of a stored
// SELECT for renamed layers, over an engine holding one small layer "t".
#include "core/GisFrameXMLParams.h"
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "layers/VectorGeoLayer.h"
#include "layers/sql/SQLEngine.h"
#include "model/store/VectorLayerStorage.h"

#include <QDir>
#include <QFile>
#include <QGuiApplication>
#include <cstddef>
#include <cstdint>

namespace {

// Sets up one process-wide world with a bare engine and a two-column layer, then puts each input
// through the describers and the rewrite against it. The storage class reports both map and table
// data, so the layer presents itself as complete. The engine class gives the entry point access to
// the describers it calls. Statements are described but not run, and their errors are ignored.
class CFuzzStorage : public CVectorLayerStorageFileDummy {
public:
    CFuzzStorage() { m_path = QStringLiteral("/fuzz/t"); }
    bool HasMap() const override { return true; }
    bool HasTab() const override { return true; }
};

// Redeclares these members as public so that they can be called from outside the class.
class CFuzzEngine : public CSQLEngine {
public:
    using CSQLEngine::CreateDeleteDescryption;
    using CSQLEngine::CreateInsertDescryption;
    using CSQLEngine::CreateUpdateDescryption;
    using CSQLEngine::FreeUpdateVariables;
};

struct SWorld {
    QGuiApplication* app;
    CGisMain* gis;
    SGisFrameXMLParams params;

    SWorld()
    {
        // Must be set before the application is constructed, because Qt picks its platform plugin
        // then.
        qputenv("QT_QPA_PLATFORM", "offscreen");
        qputenv("XDG_DATA_HOME", QFile::encodeName(QDir::tempPath() + QStringLiteral("/velta-fuzz-sql")));
        // Static because QGuiApplication keeps references to argc and argv for its whole lifetime.
        static int argc = 1;
        static char name[] = "fuzz_sql_statement";
        static char* argv[] = {name, nullptr};
        app = new QGuiApplication(argc, argv);
        CGisError::SetConsoleDescriptor(-1);
        gis = new CGisMain(CGisMain::EStartup::Bare);
        auto* layer = new CVectorGeoLayer(gis);
        layer->m_name = QStringLiteral("t");
        layer->m_layerStorage = new CFuzzStorage;
        layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_INT, 0, QStringLiteral("N")));
        layer->m_attrDescription.AddField(CAttrField(ATTRTYPE_STRING, 0, QStringLiteral("NAME")));
        layer->m_attrDescription.CountDispsAndSize();
        gis->AddLayer(layer);
        layer->InitExpression();
        // Maps the layer's own name to a new one, so a SELECT that mentions t gives the rewrite
        // something to replace.
        params.m_layerNames.insert(QStringLiteral("t"), QStringLiteral("renamed"));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    static SWorld world;
    const QString body = QString::fromUtf8(reinterpret_cast<const char*>(data), qsizetype(size));
    // The prefix spares the fuzzer from finding the keyword: a body of "x" is tried as "SELECT x",
    // "INSERT x", "UPDATE x" and "DELETE x".
    for (const char* first : {"SELECT ", "INSERT ", "UPDATE ", "DELETE "}) {
        // A new engine per statement, so nothing parsed for one is left for the next.
        CFuzzEngine engine;
        engine.SetText(QString::fromLatin1(first) + body);
        CGisError* error = nullptr;
        switch (first[0]) {
        case 'S': error = engine.CreateSelectDescription(true); break;
        case 'I': error = engine.CreateInsertDescryption(); break;
        case 'U':
            error = engine.CreateUpdateDescryption();
            // Called whether or not the describer reported an error.
            engine.FreeUpdateVariables();
            break;
        default: error = engine.CreateDeleteDescryption(); break;
        }
        (void)error;
    }
    CSQLEngine rewrite;
    const QString text = rewrite.CreateSelectString(QStringLiteral("SELECT ") + body, &world.params, nullptr);
    (void)text;
    // Clears the error state so that the next input does not start with this one's.
    CGisError::ResetError();
    return 0;
}
