// The engine's layer import and export: each file or layer to its reader or writer, target
// names through the hub's overwrite policy, converter processes waited for on the UI thread.
#include "core/GisMain.h"
#include "exchange/ExchangeParams.h"
#include "exchange/GisDataExchange.h"
#include "exchange/TabHeader.h"
#include "exchange/TeighaTarget.h"
#include "foundation/busy/BusyIndicator.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/GRString.h"
#include "layers/RasterGeoLayer.h"
#include "mapview/MapLayer.h"
#include "mapview/RasterMapLayer.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"
#include "platform/file/File.h"
#include "platform/proc/Process.h"
#include "platform/text/Format.h"
#include "platform/ui/MessageBox.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>
#include <functional>
#include <QCursor>
#include <QGuiApplication>
#include <new>

using namespace Qt::StringLiterals;

namespace {

constexpr int kWaitStepMs = 500;
constexpr int kWaitBeforeQuestionMs = 10000;
// Upper bound of 16 MiB on what LayersImport reads from a TAB file, so a huge file can't be loaded
// into memory whole.
constexpr qint64 kMaxTabHeaderBytes = 0x1000000;

// The error the operation will return, kept apart from the engine's one current error.
struct SKeptError {
    int code = 0;
    QString text;
    bool set = false;
    // Copies code and text instead of holding the pointer, because a later error replaces the
    // engine's current one. A null argument leaves an earlier error in place; of several errors
    // the last one wins.
    void Keep(CGisError* e)
    {
        if (!e) return;
        code = e->m_code;
        text = e->m_text;
        set = true;
    }
    CGisError* Result() const { return set ? CGisError::ErrorNoLogText(code, text) : nullptr; }
};

QString WithSlash(const QString& folder) { return folder.endsWith(u'/') ? folder : folder + u'/'; }

// A layer's name as one file name.
QString FileNameOfLayer(const QString& name)
{
    // The slash is replaced so that the name can't add a folder level: "A/B" becomes "A_B". The
    // names "." and ".." would denote folders, so they become "_" and "__".
    QString out = name;
    out.replace(u'/', u'_');
    if (out == u"."_s || out == u".."_s) out = QString(out.size(), u'_');
    return out;
}

QString Quoted(const QStringList& argv)
{
    // Serves error messages only; the process itself is started from the argument list, not from
    // this text.
    QStringList parts;
    for (const QString& a : argv) parts << u'"' + a + u'"';
    return parts.join(u' ');
}

// Waits for a converter: the question after 21 waits of 500 ms; No terminates it. True when the
// process ended by itself.
bool WaitForConverter(CGisMain* gis, plat::Process& process)
{
    int waited = 0;
    for (;;) {
        QGuiApplication::setOverrideCursor(QCursor(Qt::WaitCursor));
        const plat::WaitResult r = process.Wait(kWaitStepMs);
        // The cursor is restored after each step, so the question below appears with the normal
        // cursor. The override calls form a stack and must stay paired.
        QGuiApplication::restoreOverrideCursor();
        // Failed also counts as ended, which is why callers still check the exit code after a true
        // result.
        if (r == plat::WaitResult::Exited || r == plat::WaitResult::Failed) return true;
        waited += kWaitStepMs;
        if (waited <= kWaitBeforeQuestionMs) continue;
        const int answer = plat::MessageBox(gis->GetMainWindow(),
                                            u"Вспомогательный процесс не отвечает долгое время. Продолжить ожидание?"_s,
                                            QString(), plat::MB_YESNO | plat::MB_ICONQUESTION);
        if (answer != plat::IDYES) {
            process.Terminate();
            return false;
        }
        // Yes starts a full new period: the question returns only after another 21 waits.
        waited = 0;
    }
}

// The converter of a TAB conversion: mapinfoconv of the program tree (0) or tab2tab (1, not
// shipped); empty for another choice.
QString ConverterProgram(int engine)
{
    if (engine == 0) return CGisMain::GetOSGeo4WPath() + u"mapinfoconv"_s;
    if (engine == 1) return CGisMain::GetMapcorePath() + u"tab2tab"_s;
    return QString();
}

void DeleteMifPair(const QString& mif)
{
    plat::DeleteFile(mif);
    // Expects a path ending in a three-letter extension, of which it swaps the last three
    // characters: "x.mif" gives "x.mid".
    plat::DeleteFile(mif.left(mif.size() - 3) + u"mid"_s);
}

}  // namespace

CGisDataExchange* CGisMain::GetDataExchange()
{
    // Created on first use and owned by this object; callers get a borrowed pointer and must not
    // delete it.
    if (!m_dataExchange) m_dataExchange = std::make_unique<CGisDataExchange>(this);
    return m_dataExchange.get();
}

// An import into the stored layer at target. Over an existing layer the new one is built under a
// sibling name and replaces the old files only when it is complete.
static CGisError* ImportInto(CGisMain* gis, const QString& target, CVectorGeoLayer** out,
                             const std::function<CGisError*(const QString& base, CVectorGeoLayer** layer)>& import)
{
    *out = nullptr;
    // The .geoind file alone decides whether the target counts as an existing layer. The process
    // id in the sibling name keeps two running programs apart: "roads" is built as
    // "roads.~imp4242" in process 4242.
    const bool existing = plat::FileExists(target + u".geoind"_s);
    const QString base = existing ? target + QStringLiteral(".~imp%1").arg(QCoreApplication::applicationPid()) : target;
    CVectorGeoLayer* layer = nullptr;
    if (CGisError* e = import(base, &layer)) return e;
    // An import may succeed without producing a layer. The result is then null with *out still
    // null, so callers test the layer as well as the error.
    if (!layer) return nullptr;
    // A new target was built under its final name, so the open layer can be handed out as it is.
    if (!existing) {
        *out = layer;
        return nullptr;
    }
    auto* loader = dynamic_cast<CVectorLoader*>(gis->GetVectorLoader());
    // The save error is held back so that the loader is finalized and the layer removed and
    // deleted on failure too. The layer object must be gone before its files are deleted or moved
    // below.
    CGisError* error = loader->SaveLayer(layer);
    loader->FinalizeLayerLoad();
    gis->RemoveLayer(layer);
    delete layer;
    if (error) {
        CVectorLoader::DeleteLayerFileSet(base);
        return error;
    }
    if (CGisError* e = CVectorLoader::ReplaceLayerFiles(base, target, u"CGisMain::LayersImport")) return e;
    // The layer built under the sibling name was deleted above, so the caller receives a fresh one
    // opened from the final path.
    return gis->OpenVectorLayer(CVectorLayerStorageFile(target), out);
}

static CGisError* ImportMifInto(CGisMain* gis, const QString& target, const QString& mif, const SImportParams* params,
                                CVectorGeoLayer** out)
{
    return ImportInto(gis, target, out, [&](const QString& base, CVectorGeoLayer** layer) {
        // The storage is made from base, not from target, so that the MIF reader writes to the
        // sibling name when a layer is being replaced.
        CVectorLayerStorageFile storage(base);
        return gis->GetDataExchange()->ImportLayerFromMif_Version2(&storage, mif, params, layer);
    });
}

CGisError* CGisMain::LayersImport(SImportParams* params, CGeoLayersArray* out)
{
    if (!params) return CGisError::Error(3, u"CGisMain::LayersImport, params == 0");
    CGisDataExchange* hub = GetDataExchange();
    // Errors put in kept don't stop the loop: the remaining files are still imported and the last
    // such error is returned at the end. Errors passed to finish end the whole import at once.
    SKeptError kept;
    // This flag and the drawing handle are declared outside the try block so that finish can
    // release both from the catch handler too.
    bool cadLoaded = false;
    intptr_t drawing = 0;
    auto finish = [&](CGisError* e) {
        if (cadLoaded) {
            // An open drawing has to be closed before the module that owns it is unloaded. Code
            // that closes a drawing itself must therefore zero the handle, or it would be closed
            // twice.
            if (drawing && hub->GetTeighaTarget()) hub->GetTeighaTarget()->CloseDrawing(drawing);
            hub->TeighaUnload();
        }
        // An error that ends the import takes precedence over one kept from an earlier file.
        return e ? e : kept.Result();
    };
    try {
        // The CAD module, when any file needs it.
        bool needsCad = params->m_format == 4 || params->m_format == 5;
        // Format 0 means that each file's extension decides. All files are scanned up front, so
        // the module is loaded once, before any file is imported, and a missing module is reported
        // before any layer is written.
        if (params->m_format == 0)
            for (const QString& f : params->m_files) {
                const QString ext = QFileInfo(f).suffix();
                needsCad = needsCad || ext.compare(u"dxf"_s, Qt::CaseInsensitive) == 0 ||
                           ext.compare(u"dwg"_s, Qt::CaseInsensitive) == 0;
            }
        if (needsCad) {
            // These two returns bypass finish because nothing has been loaded yet.
            if (!hub->TeighaExists())
                return CGisError::Error(3, u"CGisMain::LayersImport, не установлен модуль для импорта файлов AutoCad");
            if (CGisError* e = hub->TeighaLoad()) return e;
            cadLoaded = true;
        }
        const bool many = params->m_files.size() > 1;
        for (const QString& file : params->m_files) {
            const QFileInfo info(file);
            const QString ext = u'.' + info.suffix();
            int format = params->m_format;
            if (format == 0) {
                static const char16_t* const kExtensions[] = {u".mif", u".tab", u".shp", u".dxf", u".dwg"};
                // The index plus one is the format number: ".TAB" matches entry 1 in any letter
                // case and gives format 2.
                for (int i = 0; i < 5; ++i)
                    if (ext.compare(QStringView(kExtensions[i]), Qt::CaseInsensitive) == 0) format = i + 1;
                if (format == 0) {
                    // The error is raised but not kept, so a file with an unknown extension is
                    // skipped without affecting the returned result.
                    CGisError::Error(3, u"CGisMain::LayersImport, unknown file extension: \"%s\"", ext);
                    continue;
                }
            }
            // With several files the target is a folder and each layer is named after its file, up
            // to the last dot: "a.b.tab" gives "a.b". With one file the target is the layer path
            // itself.
            const QString target = many ? WithSlash(params->m_target) + info.completeBaseName() : params->m_target;
            switch (format) {
            case 1: {
                const QString name = hub->CorrectFileNameForLayer(target, CGisDataExchange::kKindLayer,
                                                                  &params->m_overwritePolicy);
                // An empty name means that this target is not to be written. The break leaves only
                // the switch, so the next file follows.
                if (name.isEmpty()) break;
                CVectorGeoLayer* layer = nullptr;
                if (CGisError* e = ImportMifInto(this, name, file, params, &layer))
                    kept.Keep(e);
                else if (out && layer)
                    out->append(layer);
                break;
            }
            case 2: {
                const QString name = hub->CorrectFileNameForLayer(target, CGisDataExchange::kKindLayer,
                                                                  &params->m_overwritePolicy);
                if (name.isEmpty()) break;
                QFile tab(file);
                if (!tab.open(QIODevice::ReadOnly))
                    return finish(CGisError::Error(100, u"CGisMain::LayersImport, can't open \"%s\"", file));
                STabHeader header;
                const bool whole = header.Read(tab.read(kMaxTabHeaderBytes));
                tab.close();
                // A file that can't be opened or parsed as a header ends the whole import, unlike
                // a failed MIF read, which is only kept.
                if (!whole) return finish(CGisError::Error(100, u"CGisMain::LayersImport, incorrect file \"%s\"", file));
                if (header.m_type.compare(u"LINKED"_s, Qt::CaseInsensitive) == 0) {
                    if (!header.m_oracle || header.m_server.isEmpty() || header.m_user.isEmpty() ||
                        header.m_owner.isEmpty() || header.m_table.isEmpty())
                        CGisError::Error(100, u"CGisMain::LayersImport, not all parameters defined for \"%s\"", file);
                    COracleBase* base = nullptr;
                    if (CGisError* e = OracleInit(&base)) return finish(e);
                    CVectorGeoLayer* layer = nullptr;
                    // The reader of linked tables is a function pointer that may be unset; that
                    // case becomes an ordinary kept error. It receives the final name directly,
                    // without the sibling-name step of ImportInto.
                    CGisError* e = CGisDataExchange::sm_openLinkedTable
                                       ? CGisDataExchange::sm_openLinkedTable(base, header, name, &layer)
                                       : CGisError::Error(2, u"CGisMain::LayersImport, linked tables are not available");
                    // Balances the successful OracleInit and runs whether or not the table could
                    // be opened.
                    OracleRelease();
                    kept.Keep(e);
                    if (!e && out && layer) out->append(layer);
                } else if (header.m_type.compare(u"RASTER"_s, Qt::CaseInsensitive) == 0) {
                    CGisError::Error(100, u"CGisMain::LayersImport, it is a raster \"%s\"", file);
                } else if (header.m_type.compare(u"NATIVE"_s, Qt::CaseInsensitive) == 0) {
                    // A native table is not read directly: the converter writes a temporary MIF,
                    // which then takes the same path as format 1.
                    const QString program = ConverterProgram(params->m_tabEngine);
                    if (program.isEmpty()) return finish(CGisError::Error(3, u"CGisMain::LayersImport, unknown engine"));
                    QString temp = GetTempFileNameW(u"importTAB"_s, nullptr, plat::kFileReadWrite, plat::kShareNone);
                    if (temp.isEmpty()) return finish(CGisError::GetGisError());
                    // Only the unique name is wanted. The file under it is removed and the
                    // converter writes to the same name with .mif appended.
                    plat::DeleteFile(temp);
                    temp += u".mif"_s;
                    const QStringList argv{program, file, temp};
                    plat::Process process;
                    // Testing for the program first gives a missing converter the same message as
                    // one that fails to start, with the full command line in it.
                    if (!plat::FileExists(program) || !process.Start(argv))
                        return finish(CGisError::Error(100, u"CGisMain::LayersImport, can't create auxiliary process \"%s\"",
                                                       Quoted(argv)));
                    if (!WaitForConverter(this, process))
                        return finish(CGisError::Error(2, u"CGisMain::LayersImport, auxiliary process terminated"));
                    if (process.ExitCode() != 0)
                        return finish(CGisError::Error(
                            100, u"CGisMain::LayersImport, auxiliary process completed incorrectly, file %ls", file));
                    CVectorGeoLayer* layer = nullptr;
                    CGisError* e = ImportMifInto(this, name, temp, params, &layer);
                    kept.Keep(e);
                    if (!e && out && layer) out->append(layer);
                    // Runs after a failed import as well, since ImportMifInto has finished with
                    // the files either way.
                    DeleteMifPair(temp);
                } else {
                    CGisError::Error(100, u"CGisMain::LayersImport, incorrect file type, \"%s\"", file);
                }
                break;
            }
            case 3: {
                const QString name = hub->CorrectFileNameForLayer(target, CGisDataExchange::kKindLayer,
                                                                  &params->m_overwritePolicy);
                if (name.isEmpty()) break;
                // The shapefile reader is also a function pointer that may be unset. The error is
                // kept, so files of other formats in the same call are still imported.
                if (!CGisDataExchange::sm_shp2Layer) {
                    kept.Keep(CGisError::Error(3, u"CGisMain::LayersImport, shapefiles are not available"));
                    break;
                }
                CVectorGeoLayer* layer = nullptr;
                // Passing base rather than name lets ImportInto protect an existing layer until
                // the new one is complete.
                if (CGisError* e = ImportInto(this, name, &layer, [&](const QString& base, CVectorGeoLayer** made) {
                        return CGisDataExchange::sm_shp2Layer(this, file, base, params, made);
                    }))
                    kept.Keep(e);
                else if (out && layer)
                    out->append(layer);
                break;
            }
            case 4:
            case 5: {
                // Whenever control gets here the module has been loaded: the formats and
                // extensions that lead to these cases are the ones that set needsCad.
                CTeighaTarget* cad = hub->GetTeighaTarget();
                QString text;
                // Assigned to the outer variable, so each finish call below also closes this
                // drawing.
                drawing = cad->OpenDrawing(file);
                if (!drawing) {
                    cad->GetLastErrorText(text);
                    return finish(CGisError::Error(3, u"%s", text));
                }
                std::vector<SAcadLayerInfo> layers;
                if (!cad->ListLayers(drawing, &layers)) {
                    cad->GetLastErrorText(text);
                    return finish(CGisError::Error(3, u"%s", text));
                }
                SAcadImportParams request;
                request.m_segmentsPerEllipse = params->m_cadSegmentsPerEllipse;
                request.m_flag1 = params->m_cadFlag1;
                request.m_flag2 = params->m_cadFlag2;
                CAttrsDescription description;
                cad->GetAttrsDescription(&description);
                // Done after the attributes are filled in and before makeLayer passes the
                // description to CreateNewLayer. All layers made from this drawing share that one
                // description.
                description.CountDispsAndSize();
                CGeoProjectionNamed projection;
                auto* loader = dynamic_cast<CVectorLoader*>(GetVectorLoader());
                auto makeLayer = [&](const QString& path, CVectorGeoLayer** layer) -> CGisError* {
                    CVectorLayerStorageFile storage(path);
                    if (CGisError* e = loader->CreateNewLayer(&storage, 3, &projection, &description)) return e;
                    return OpenVectorLayer(storage, layer);
                };
                bool declined = false;
                // The request takes one of two forms: a single layer for the whole drawing, or a
                // list pairing drawing layers with target layers. The other member keeps its
                // initial state.
                if (params->m_cadOneLayer) {
                    const QString name = hub->CorrectFileNameForLayer(target, CGisDataExchange::kKindLayer,
                                                                      &params->m_overwritePolicy);
                    declined = name.isEmpty();
                    if (!declined)
                        if (CGisError* e = makeLayer(name, &request.m_singleLayer)) return finish(e);
                } else {
                    // Target "plan" and drawing layer "A/B" give "plan_A_B". The first empty name
                    // gives up the whole drawing, not just that layer.
                    for (const SAcadLayerInfo& l : layers) {
                        // The drawing's layer name stays inside the target's folder.
                        const QString name = hub->CorrectFileNameForLayer(target + u'_' + FileNameOfLayer(l.m_name),
                                                                          CGisDataExchange::kKindLayer,
                                                                          &params->m_overwritePolicy);
                        if (name.isEmpty()) {
                            declined = true;
                            break;
                        }
                        // The pair carries the drawing's own layer name, not the cleaned file
                        // name, so that it still matches the layer in the drawing.
                        SAcadImportParams::SLayer pair{l.m_name, nullptr};
                        if (CGisError* e = makeLayer(name, &pair.m_layer)) return finish(e);
                        request.m_layers.push_back(pair);
                    }
                }
                if (declined) {
                    cad->CloseDrawing(drawing);
                    // Zeroed because finish would otherwise close the handle again at the end of
                    // the import.
                    drawing = 0;
                    break;
                }
                if (CGisError* e = cad->ReadLayers(drawing, &request)) return finish(e);
                const bool closed = cad->CloseDrawing(drawing);
                // Cleared before the result is tested, so a failed close isn't repeated by finish.
                drawing = 0;
                if (!closed) {
                    cad->GetLastErrorText(text);
                    return finish(CGisError::Error(3, u"%s", text));
                }
                break;
            }
            default:
                // Reached only when the caller passed a format outside 0 to 5. The message appears
                // once per file, and the call can still return null.
                plat::MessageBox(GetMainWindow(),
                                 u"В этой функции формат \""_s + ext + u"\" пока не поддерживается\nВоспользуйтесь меню Слои->Импорт"_s,
                                 QString(), plat::MB_OK | plat::MB_ICONERROR);
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        return finish(CGisError::OutOfMemory());
    }
    return finish(nullptr);
}

// Formats 4 and 5 through the loaded CAD module: one drawing per layer, or all layers into the
// one drawing of the target. The module is released at the end.
static CGisError* ExportDrawings(CGisMain* gis, CGisDataExchange* hub, SExportParams* params, const QString& folder,
                                 const QString& extension)
{
    CTeighaTarget* cad = hub->GetTeighaTarget();
    const bool single = params->IsSingleFile();
    const int kind = params->m_format == 4 ? 1 : 3;
    SAcadExportParams options;
    options.m_objectAsBlock = params->m_objectAsBlock;
    options.m_insertAttributes = params->m_insertAttributes;
    options.m_3dPolylines = params->m_3dPolylines;
    options.m_selectedOnly = params->m_selectedOnly;
    intptr_t drawing = 0;
    std::unique_ptr<CMapLayer> mapLayer;
    CBusyIndicator* busy = gis->GetBusyIndicator();
    // Expects the module to be loaded by the caller and takes over unloading it, so returns from
    // here must go through finish. The drawing and the map layer are released first, while the
    // module is still present.
    auto finish = [&](CGisError* e) {
        if (drawing) cad->CloseDrawing(drawing);
        mapLayer.reset();
        hub->TeighaUnload();
        return e;
    };
    QString text;
    for (int64_t uid : params->m_layers) {
        CGeoLayer* l = gis->GetLayerByUID(uid);
        auto* vector = dynamic_cast<CVectorGeoLayer*>(l);
        // An unknown UID gives a null layer; both casts then yield null and the check below
        // reports it.
        auto* raster = l && l->GetType() == CGeoLayer::TYPE_RASTER ? dynamic_cast<CRasterGeoLayer*>(l) : nullptr;
        // Raster layers come to drawings as raster entries.
        if (!vector && !raster) return finish(CGisError::Error(3, u"CGisMain::LayersExport, некорректный тип слоя"));
        // Used only with one file per layer. In single-file mode folder holds the target file
        // itself, and the name is settled after the loop.
        QString name = folder + FileNameOfLayer(l->m_name) + extension;
        if (!single) {
            name = hub->CorrectFileNameForLayer(name, params->m_format, &params->m_overwritePolicy);
            if (name.isEmpty()) continue;
        }
        // In single-file mode the first layer creates the drawing and later ones join it.
        // Otherwise the handle was zeroed after the previous save, so each layer starts a new one.
        if (!drawing) {
            drawing = cad->NewDrawing();
            if (!drawing) {
                cad->GetLastErrorText(text);
                return finish(CGisError::Error(3, u"CGisMain::LayersExport, %s", text));
            }
        }
        if (raster) mapLayer.reset(CRasterMapLayer::sCreate(raster));
        else mapLayer.reset(CVectorMapLayer::sCreate(vector));
        if (!mapLayer) return finish(CGisError::OutOfMemory());
        // The formatted string is a temporary that lives until the call returns, so the pointer
        // from utf16() is valid only during the call.
        if (busy) busy->BeginOperationUS(plat::Format(QStringView(CGRString(10288u)), l->m_name).utf16());
        // The result is held until EndOperation has run, so the busy indicator is closed on
        // failure too.
        CGisError* added = cad->AddMapLayer(drawing, nullptr, mapLayer.get(), &options);
        if (busy) busy->EndOperation();
        if (added) return finish(added);
        if (!single) {
            if (busy) busy->BeginOperation(10289u);
            CGisError* saved = cad->SaveDrawing(drawing, name, kind, params->m_cadVersion);
            if (busy) busy->EndOperation();
            if (saved) return finish(saved);
            cad->CloseDrawing(drawing);
            drawing = 0;
        }
        mapLayer.reset();
    }
    // A drawing is still open here only in single-file mode with at least one layer; an empty
    // layer list writes no file. If the name comes back empty, the drawing is dropped unsaved and
    // finish closes it.
    if (drawing) {
        const QString name = hub->CorrectFileNameForLayer(params->m_target, params->m_format, &params->m_overwritePolicy);
        if (!name.isEmpty()) {
            if (busy) busy->BeginOperation(10289u);
            CGisError* saved = cad->SaveDrawing(drawing, name, kind, params->m_cadVersion);
            if (busy) busy->EndOperation();
            if (saved) return finish(saved);
        }
    }
    return finish(nullptr);
}

CGisError* CGisMain::LayersExport(SExportParams* params)
{
    if (!params) return CGisError::Error(3, u"CGisMain::LayersExport, params == 0");
    CGisDataExchange* hub = GetDataExchange();
    const int format = params->m_format;
    if (format < 1 || format > 5) return CGisError::Error(3, u"CGisMain::LayersExport, формат не поддерживается");
    const bool single = params->IsSingleFile();
    const QString folder = single ? params->m_target : WithSlash(params->m_target);
    QString extension;
    if (CGisError* e = CGisDataExchange::GetFileFiltrsByFormat(format, &extension, nullptr)) return e;
    // The vector or query layer of a UID, or the error that ends the export.
    auto dataLayer = [&](int64_t uid, CVectorGeoLayer** layer) -> CGisError* {
        CGeoLayer* l = GetLayerByUID(uid);
        if (!l) return CGisError::Error(3, u"CGisMain::LayersExport, некорректный тип слоя");
        // Raster layers are refused here, while ExportDrawings, which does its own lookup, accepts
        // them.
        if (l->GetType() != CGeoLayer::TYPE_VECTOR && l->GetType() != CGeoLayer::TYPE_QUERY)
            return CGisError::Error(3, u"CGisMain::LayersExport, некорректный тип слоя %s", l->m_name);
        *layer = dynamic_cast<CVectorGeoLayer*>(l);
        if (!*layer) return CGisError::Error(3, u"CGisMain::LayersExport, некорректный тип слоя %s", l->m_name);
        return nullptr;
    };
    try {
        if (format == 4 || format == 5) {
            if (!hub->TeighaExists())
                return CGisError::Error(3, u"CGisMain::LayersExport, не установлен модуль для экпорта файлов AutoCad");
            if (CGisError* e = hub->TeighaLoad()) return e;
            // ExportDrawings unloads the module itself, so nothing is released here.
            return ExportDrawings(this, hub, params, folder, extension);
        }
        for (int64_t uid : params->m_layers) {
            CVectorGeoLayer* layer = nullptr;
            // Unlike the import, the export stops at the first error; files already written for
            // earlier layers stay.
            if (CGisError* e = dataLayer(uid, &layer)) return e;
            QString name = single ? params->m_target : folder + FileNameOfLayer(layer->m_name) + extension;
            name = hub->CorrectFileNameForLayer(name, format, &params->m_overwritePolicy);
            // Only this layer is skipped; the others are still exported.
            if (name.isEmpty()) continue;
            if (format == 1) {
                if (CGisError* e = hub->ExportLayerToMif(layer, name, params)) return e;
            } else if (format == 3) {
                if (!CGisDataExchange::sm_layer2Shp)
                    return CGisError::Error(3, u"CGisMain::LayersExport, shapefiles are not available");
                if (CGisError* e = CGisDataExchange::sm_layer2Shp(layer, name, params, hub)) return e;
            } else {
                // Format 2 is the only one left here, since 4 and 5 returned above and the range
                // was checked at the start. The route mirrors the import: write a temporary MIF,
                // then let the converter make the TAB.
                const QString program = ConverterProgram(params->m_tabEngine);
                if (program.isEmpty()) return CGisError::Error(3, u"CGisMain::LayersExport, invalid engine");
                const QString temp = GetTempFileNameW(u"exportTAB"_s, nullptr, plat::kFileReadWrite, plat::kShareNone);
                if (temp.isEmpty()) return CGisError::GetGisError();
                plat::DeleteFile(temp);
                // The bare temporary name is passed, yet the converter is given that name with
                // .mif, so this relies on ExportLayerToMif to add the extension.
                if (CGisError* e = hub->ExportLayerToMif(layer, temp, params)) return e;
                const QStringList argv{program, temp + u".mif"_s, name};
                plat::Process process;
                if (!plat::FileExists(program) || !process.Start(argv))
                    return CGisError::Error(100, u"CGisMain::LayersExport, can't create auxiliary process \"%s\"",
                                            Quoted(argv));
                if (!WaitForConverter(this, process))
                    return CGisError::Error(2, u"CGisMain::LayersExport, auxiliary process terminated");
                if (process.ExitCode() != 0)
                    return CGisError::Error(100, u"CGisMain::LayersExport, auxiliary process completed incorrectly, file %ls",
                                            name);
                // The converter reads this pair, so it may go only after the process has ended.
                DeleteMifPair(temp + u".mif"_s);
            }
        }
    } catch (const std::bad_alloc&) {
        return CGisError::OutOfMemory();
    }
    return nullptr;
}
