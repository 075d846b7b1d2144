// Shapefiles: one shapefile (with its index and dBASE table) into a new stored layer, and a
// vector layer out as up to three shapefile sets (points, polylines, polygons).
#pragma once
#include "exchange/ExportFiles.h"
#include "exchange/dbf/DbfSupport.h"
#include "platform/file/File.h"

#include <QString>
#include <cstdint>
#include <memory>
#include <vector>

class CGisDataExchange;
class CGisError;
class CGisMain;
class CValue;
class CVectorGeoLayer;
class CVectorPrimitive;
struct SImportParams;

namespace SHPExchange {

// One file set being written.
struct SShapeFile {
    double m_xMin = 0, m_xMax = 0, m_yMin = 0, m_yMax = 0, m_zMin = 0, m_zMax = 0, m_mMin = 0, m_mMax = 0;
    bool m_open = false;
    int32_t m_nextRecord = 1;
    int64_t m_nextOffset = 100;
    plat::File m_shp;
    plat::File m_shx;
    uint8_t m_header[100] = {};
    CDbfSupport* m_dbf = nullptr;
    // The row of the current object, one value per table field.
    const std::vector<CValue>* m_row = nullptr;
    bool m_firstAttempt = true;
    int32_t m_shapeType = 0;
    QString m_path;  // base + suffix actually written
    // Records not yet on disk.
    QByteArray m_shpBuffer, m_shxBuffer;
    // The export's files: the set is written under temporary names and put in place with them.
    CExportFiles* m_files = nullptr;

    // Writes the buffered records out; error 102 on a failed write.
    CGisError* Flush();

    CGisError* CreateFile(const QString& base, const void* options, CGisDataExchange* hub, int32_t* policy);
    CGisError* WritePrim(const QByteArray& content, const double xy[4], const double zm[4]);
    // Writes the last records and both headers; the first failure is returned (error 102).
    CGisError* Close();
    // Closes the files without writing (an export that failed).
    void Discard();
};

}  // namespace SHPExchange

class CSHPExchange {
public:
    struct SExportParams {
        bool m_multipatch = false;
        bool m_withZ = false;
        bool m_ownDbf = true;
        bool m_selectedOnly = false;
        QString m_odbcPrefix;
        CGisDataExchange* m_hub = nullptr;
        int32_t* m_overwritePolicy = nullptr;
    };
    struct SDbfField {
        QString m_name;
        int m_kind = 0;
        int m_length = 0;
        int m_column = 0;  // source column; -1 the object UID
    };

    explicit CSHPExchange(CGisMain* gis) : m_gis(gis) {}

    // A new stored layer at target from the shapefile at source, opened in the engine (*out).
    CGisError* Shp2Layer(const QString& source, const QString& target, const SImportParams* params,
                         CVectorGeoLayer** out = nullptr);
    // The geometry of one record content (null shapes and unknown types leave the value null);
    // *damaged tells that the content did not hold what its counts say.
    static CGisError* ReadObject(const uint8_t* content, int64_t size, CValue* value, bool* damaged = nullptr);
    static void RevertBytes(void* int32);
    // The record an 8-byte index entry points to, checked against the main file's size and read
    // into content, then built; *broken tells a damaged or missing record.
    static CGisError* ReadIndexedRecord(plat::File& shp, int64_t shpSize, const uint8_t entry[8],
                                        std::vector<uint8_t>& content, CValue* value, bool* broken);

    CGisError* Layer2SHP(CVectorGeoLayer* layer, const QString& target, const SExportParams* options);
    CGisError* ExportPrimitive(const CVectorPrimitive* primitive, const SExportParams* options, const QString& base);
    static int GetShapeType(int primitiveType, const SExportParams* options);

    // The record content of a primitive and its x/y and z/m bounds; empty when it is not written.
    static QByteArray BuildContent(const CVectorPrimitive* primitive, int shapeType, bool withZ, double xy[4], double zm[4]);

    // The multipatch content (type 31) of a polygon: the contours of its union with itself.
    static CGisError* BuildMultipatch(const CVectorPrimitive* polygon, QByteArray* content);

    // Fills the exchange hub's shapefile hooks.
    static void InstallHooks();

private:
    CGisMain* m_gis;
    CExportFiles m_files;
    SHPExchange::SShapeFile m_polygons, m_polylines, m_points;
    std::unique_ptr<CDbfSupport> m_tables[3];
    QString m_odbcPrefix = QStringLiteral("ODBC;DSN=dBASE Files;DBQ=");
};
