// Coordinate systems: the 32-byte definition and the 288-byte named form stored in layer files.
#pragma once
#include <QString>
#include <cstddef>
#include <cstdint>

struct _tagXMLNode;

class CGeoProjection {
public:
    enum EType : int32_t {
        eNone = 0,
        eGeocentric = 1,
        eGeographic = 2,
        eGaussKruger = 3,
        eTransverseMercator = 4,
        eSphericalMercator = 5,
    };
    static constexpr int32_t kKrasovsky = 'K';
    static constexpr int32_t kWGS84 = 'W';

    int32_t m_type = eNone;
    int32_t m_ellipsoid = 0;        // 'K', 'W' or 0
    double m_centralMeridian = 0;   // radians
    double m_falseNorthing = 0;     // metres, added to map y
    double m_falseEasting = 0;      // metres, added to map x

    CGeoProjection() = default;

    bool IsValid() const;
    bool operator==(const CGeoProjection& other) const;
    bool operator!=(const CGeoProjection& other) const { return !(*this == other); }
    bool NeedToReproject(const CGeoProjection& other) const;

    // The ellipsoid the conversions and comparisons use: spherical Mercator is always on 'W'.
    int32_t GetEffectiveEllipsoid() const { return m_type == eSphericalMercator ? kWGS84 : m_ellipsoid; }
};
static_assert(sizeof(CGeoProjection) == 32);
static_assert(offsetof(CGeoProjection, m_centralMeridian) == 8);
static_assert(offsetof(CGeoProjection, m_falseEasting) == 24);

class CGeoProjectionNamed : public CGeoProjection {
public:
    static constexpr int kNameUnits = 128;  // zero-terminated, at most 127 units of text
    static constexpr int kFileSize = 288;

    char16_t m_name[kNameUnits] = {};

    CGeoProjectionNamed();
    CGeoProjectionNamed(const CGeoProjectionNamed&) = default;
    CGeoProjectionNamed& operator=(const CGeoProjectionNamed&) = default;

    QString GetName() const;        // the name without any "/*hide*/" marker
    QString GetRawName() const;     // the stored name, markers included
    void SetName(const QString& name);  // cut to 127 units
    bool IsHide() const;
    static int GetFileSize() { return kFileSize; }

    bool InitFromEPSG(int code);

    // A GDAL spatial reference (OGRSpatialReferenceH, the caller destroys it through the GDAL bridge)
    // made from this system's "CoordSys" clause; null on any failure.
    void* GDAL_CreateSpatialReference() const;

    // The stored block: the 32 bytes of the definition (little-endian) and the UTF-16LE name.
    void SaveToBlock(uint8_t block[kFileSize]) const;
    // Reads a stored block; false (and nothing changed) when fewer than 288 bytes are given.
    bool LoadFromBlock(const uint8_t* block, size_t size);

    // Appends "Name", "CoordinateSystem", "Ellipsoid", "CentralMeridian", "FalseNorthing" and
    // "FalseEasting"; a hidden system appends only their scrambled form as "BinaryStream".
    void ExportAsXML(_tagXMLNode* node) const;
    // Reads them back; a null node changes nothing.
    void ImportFromXML(const _tagXMLNode* node);

    // The marker that hides a system's parameters in its XML form.
    static constexpr char16_t kHideMarker[] = u"/*hide*/";

private:
    static QString DefaultName();
};
static_assert(sizeof(CGeoProjectionNamed) == 288);
