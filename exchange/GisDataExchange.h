// The exchange hub: import and export of whole layers.
#pragma once
#include "platform/file/File.h"

#include <QByteArray>
#include <QString>
#include <cstdint>
#include <functional>
#include <vector>

class CGeoProjectionNamed;
class CGisError;
class CRasterBase;
class CRasterGeoLayer;
class CStyleCatalogElementLine;
class CGisMain;
class CValue;
class CVectorGeoLayer;
class CVectorLayerStorage;
class CVectorObjectStyle;
class CVectorObjIndex;
class CVectorObject;
class CVectorPrimitive;
class CTeighaTarget;
class COracleBase;
struct STabHeader;
struct SExportParams;
struct SImportParams;

class CGisDataExchange {
public:
    // Part flags of the style export.
    enum : int { STYLE_LINE = 1, STYLE_POLYGON = 2, STYLE_POINT = 4 };

    // The MIF style clauses of an object style for the parts named by the flags.
    static QString ExportLayerToMif_ExportStyle(const CVectorObjectStyle* style, int parts);
    // The same into a 16-bit buffer of size characters (zero-terminated, cut to fit).
    static void ExportLayerToMif_ExportStyleUS(uint16_t* buffer, int size, const CVectorObjectStyle* style, int parts);

    // Translates line-style language text, appending one new line element per completed style
    // (the caller owns them). The empty string on success, else the first error's text; the
    // styles completed before the error stay in the list.
    static QString ImportLineStylesFromString(const QString& text, std::vector<CStyleCatalogElementLine*>* styles);
    // The same with the error text as error 3.
    static CGisError* ImportLineStylesFromStringGisError(const QString& text,
                                                         std::vector<CStyleCatalogElementLine*>* styles);

    // ---- The hub object (the engine makes one) -----------------------------------------
    // Overwrite policy words and the bit set while the dialog is shown for an open layer.
    enum : int32_t { POLICY_ASK = 0, POLICY_OVERWRITE = 1, POLICY_SKIP = 2, POLICY_LAYER_OPEN = 0x10 };
    // The kind of a target that is a stored layer (else an export format code).
    static constexpr int kKindLayer = -1;

    explicit CGisDataExchange(CGisMain* gis);
    ~CGisDataExchange();
    CGisDataExchange(const CGisDataExchange&) = delete;
    CGisDataExchange& operator=(const CGisDataExchange&) = delete;

    // Default extension and "description|pattern||" filter of a format code.
    static CGisError* GetFileFiltrsByFormat(int format, QString* extension, QString* filter);
    // The target path to use; empty means skip.
    QString CorrectFileNameForLayer(const QString& path, int kind, int32_t* policy);
    // True when the path is exactly the storage path of a layer open in the engine.
    bool IsLayerPathOpen(const QString& path) const;

    // The engine's 100 ms tick: frees the ECW reader module once no reader of it is alive.
    void OnTimer();

    // Readers for extensions the engine has none of: ".ecw" through "EcwReader.so" of the
    // engine's folder, loaded at the first one. Other extensions leave the reader untouched.
    CGisError* CreateRasterBaseForFileExtension(const QString& extension, CRasterGeoLayer* layer, CRasterBase** raster);
    bool IsEcwModuleLoaded() const { return m_ecwModule != nullptr; }
    static QString EcwModulePath();

    // The CAD module: "cadbridge.so" in "Teigha/" under the engine's folder.
    static bool TeighaExists();
    CGisError* TeighaLoad();
    CGisError* TeighaUnload();
    CTeighaTarget* GetTeighaTarget() const { return m_teighaTarget; }
    static QString TeighaModulePath();
    // Moves aside every file of the CAD folder the module loads without (to its name + ".unused").
    void DeleteUnusedLibs();

    // ---- MIF road ----------------------------------------------------------------------
    CGisError* ImportLayerFromMif_Version2(CVectorLayerStorage* storage, const QString& mifPath,
                                           const SImportParams* params, CVectorGeoLayer** layer);
    CGisError* ExportLayerToMif(CVectorGeoLayer* layer, const QString& path, const SExportParams* params);

    // An export file written through a 1 MB buffer.
    struct SExportFile {
        plat::File m_file;
        QByteArray m_buffer;
        // Writes the buffer out; error 102 on a failed or short write.
        CGisError* Flush();
    };
    struct SExportLayerToMif_Column {
        int m_column = 0;     // source column; -1 the virtual "_uid"
        int m_type = 0;       // attribute field type
        QString m_definition;
        int m_width = 0;      // characters of a Char column
    };
    static CGisError* ExportLayerToMif_CreateColumnArray(CVectorGeoLayer* layer,
                                                         std::vector<SExportLayerToMif_Column>& columns,
                                                         bool recalculate, int* recordBytes = nullptr);
    static CGisError* fwrite_multibyteString(SExportFile& file, const QString& text);
    // A coordinate of the export: "%.Nf" as QString::asprintf writes it.
    static void ExportLayerToMif_AppendNumber(QByteArray& out, double value, int decimals);
    // Takes a new layer out of the engine and its files off the disk (a failed import).
    static void DropNewLayer(CGisMain* gis, CVectorGeoLayer* layer, const QString& base);

    // ---- The selected area as one polygon (export format 6) --------------------------------
    // Outcomes of the check besides the messages 0..6 of string 10303.
    enum : int { POLYGON_FOUND = -1, POLYGON_UNREADABLE = 7 };
    // The one single-part polygon of the one exported layer (with selection: its one selected
    // object) into polygon, with a coordinate system (its own, else the active map's); else
    // the message that tells why there is none.
    static int FindSinglePolygon(CGisMain* gis, const std::vector<int64_t>& layers, bool selection, CValue* polygon);
    // The system of the active map: the first active frame, when it is a map with a system.
    static bool ActiveMapProjection(CGisMain* gis, CGeoProjectionNamed* projection);
    // The polygon as a MIF/MID pair at path: one region and one integer column.
    static CGisError* ExportPolygonToMif(const CValue& polygon, const QString& path, const SExportParams* params);

    // ---- Hooks the shapefile code fills --------------------------------------------------
    // CSHPExchange::Shp2Layer (engine, source, target base, request, the opened layer) and
    // CSHPExchange::Layer2SHP (layer, target, request); unset they answer that shapefiles are
    // not available.
    static std::function<CGisError*(CGisMain* gis, const QString& source, const QString& target,
                                    const SImportParams* params, CVectorGeoLayer** layer)>
        sm_shp2Layer;
    static std::function<CGisError*(CVectorGeoLayer* layer, const QString& target, const SExportParams* params,
                                    CGisDataExchange* hub)>
        sm_layer2Shp;

    // COracleBase::PrepareLinkedTable and OpenLinkedLayer for a LINKED table (the database module's
    // glue fills it): the table named by the header opened into the target path.
    static std::function<CGisError*(COracleBase* base, const STabHeader& header, const QString& target,
                                    CVectorGeoLayer** layer)>
        sm_openLinkedTable;

private:
    CGisMain* m_gis;
    void* m_teighaModule = nullptr;
    CTeighaTarget* m_teighaTarget = nullptr;
    void* m_ecwModule = nullptr;
    CRasterBase* (*m_ecwGetRasterBase)(CRasterGeoLayer*) = nullptr;
    int32_t (*m_ecwGetCountRefs)() = nullptr;
    void freeEcwModule();
};

// Loads the GDAL bridge module at its first successful GetInstance and frees it on destruction.
class CGdalBridgeLoader {
public:
    CGdalBridgeLoader() = default;
    // A copy holds the same module handle (one more reference to it).
    CGdalBridgeLoader(const CGdalBridgeLoader& other);
    CGdalBridgeLoader& operator=(const CGdalBridgeLoader& other);
    ~CGdalBridgeLoader();
    // The module's interface, or null with the error text.
    void* GetInstance(QString* error);
    // The module's file: "GDAL_Bridge.so" in the engine's folder.
    static QString ModulePath();
    // Calls the interface's SetProjSearchPath (the bridge module's code fills it); called only
    // by the load that loaded the module and only when the folder exists.
    static void (*sm_setProjSearchPath)(void* bridge, const QString& folder);

private:
    void* m_module = nullptr;
};
