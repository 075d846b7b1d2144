// GeoTIFF georeferencing of the TIFF reader, its ".xref" section of the 16-bit window, and the
// statistics that choose that window.
#include "raster/RasterTiff.h"

#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/RasterGeoLayer.h"
#include "raster/RasterCache.h"

#include <algorithm>
#include <cmath>
#include <cstring>

using namespace Qt::StringLiterals;

namespace {

// Each id also serves as the index into m_geoKeyPresent and m_geoKeyValue. A new one has to lie
// below kGeoKeyLimit and be added to IsStoredKey as well, or the directory loop passes over it.
enum : uint16_t {
    kModelType = 1024,
    kRasterType = 1025,
    kGeographicType = 2048,
    kGeodeticDatum = 2050,
    kPrimeMeridian = 2051,
    kAngularUnits = 2054,
    kEllipsoid = 2056,
    kProjectedCSType = 3072,
    kProjection = 3074,
    kCoordTrans = 3075,
    kLinearUnits = 3076,
    kNatOriginLong = 3080,
    kFalseEasting = 3082,
    kFalseNorthing = 3083,
    kScaleAtNatOrigin = 3092,
};

// The gate for writes to the key arrays: Processing_GeoDirectory stores an id from the file only
// after this test, so an arbitrary number never becomes an array index.
bool IsStoredKey(uint32_t key)
{
    switch (key) {
    case kModelType: case kRasterType: case kGeographicType: case kGeodeticDatum: case kPrimeMeridian:
    case kAngularUnits: case kEllipsoid: case kProjectedCSType: case kProjection: case kCoordTrans:
    case kLinearUnits: case kNatOriginLong: case kFalseEasting: case kFalseNorthing: case kScaleAtNatOrigin:
        return true;
    default:
        return false;
    }
}

constexpr double kPi = 3.141592653589793;

// A key's value as an int; values outside int match no code of the tables.
int KeyInt(double v) { return v >= -2147483648.0 && v <= 2147483647.0 ? int(v) : -1; }

}  // namespace

// Turns the directory words into m_geoKeyPresent and m_geoKeyValue, which HasGeoKey and GetGeoKey
// are then asked about. Presence is cleared first, so keys of an earlier run cannot survive. An
// error part way keeps the keys stored up to that point.
int CRasterTiff::Processing_GeoDirectory()
{
    const std::vector<uint32_t>& d = m_geoKeyDirectory;
    const QString& n = m_fileName;
    std::fill(m_geoKeyPresent.begin(), m_geoKeyPresent.end(), 0);
    // The directory is a four-word header followed by four words per key, with the key count in
    // d[3]; two keys need 12 words. The first test protects the read of d[3], and the 64-bit
    // product keeps a huge count from wrapping round to a small size.
    if (d.size() < 4 || d.size() < 4 + 4 * uint64_t(d[3]))
        return RError(1004, u"CRasterTiff::Processing_GeoDirectory, %s", n);
    const uint32_t keys = d[3];
    for (uint32_t k = 0; k < keys; ++k) {
        // The id is the first word of an entry and the value the last: for k = 1 these are d[8]
        // and d[11]. The two words between them are not consulted.
        const uint32_t key = d[4 + 4 * k], value = d[4 + 4 * k + 3];
        if (!IsStoredKey(key)) {
            if (key < uint32_t(kGeoKeyLimit)) m_geoKeyPresent[key] = 0;
            continue;
        }
        double v = value;
        // These four keys hold real numbers, so their value word is an index into
        // m_geoDoubleParams and not the number itself: a false easting with value 2 takes
        // m_geoDoubleParams[2]. The other stored keys keep the word as it stands.
        if (key == kNatOriginLong || key == kFalseEasting || key == kFalseNorthing || key == kScaleAtNatOrigin) {
            // An index past the parameters fails the whole directory. The message gives the key in
            // hexadecimal, 0xC08 being 3080.
            if (value >= m_geoDoubleParams.size()) {
                switch (key) {
                case kNatOriginLong: return RError(1004, u"CRasterTiff::Processing_GeoDirectory, %s 0xC08", n);
                case kFalseEasting: return RError(1004, u"CRasterTiff::Processing_GeoDirectory, %s 0xC0A", n);
                case kFalseNorthing: return RError(1004, u"CRasterTiff::Processing_GeoDirectory, %s 0xC0B", n);
                default: return RError(1004, u"CRasterTiff::Processing_GeoDirectory, %s", n);
                }
            }
            v = m_geoDoubleParams[value];
        }
        // If an id occurs twice, the later entry overwrites the earlier one.
        m_geoKeyPresent[key] = 1;
        m_geoKeyValue[key] = v;
    }
    return 0;
}

// Works in the order of the numbered steps and stops at the first error it returns. The affine is
// set before the keys are read, so a file with missing or unsupported keys still keeps its
// position, while the projection may remain undefined. Returns 0 on success and also when there is
// no key directory.
int CRasterTiff::GEOTiff_IFD_Analysis()
{
    const QString& n = m_fileName;
    // Without a layer the projection goes into a scratch object, so the same checks run and the
    // same errors are returned, but the result is dropped.
    CGeoProjectionNamed* proj = m_pLayer ? &m_pLayer->m_projection : nullptr;
    CGeoProjectionNamed scratch;
    if (!proj) proj = &scratch;
    // 1.
    proj->m_type = CGeoProjection::eNone;
    std::fill(m_geoKeyPresent.begin(), m_geoKeyPresent.end(), 0);

    // 2. The affine of the tags, rows upward.
    double a[6] = {1, 0, 0, 0, 1, 0};
    bool affine = false;
    // The full matrix takes precedence over tie point and scale, which are looked at only when it
    // is absent or has fewer than 16 numbers.
    if (m_tagMap[34264] && m_modelTransformation.size() >= 16) {
        // The matrix maps pixel corners, as GDAL reads it.
        const std::vector<double>& m = m_modelTransformation;
        // The array holds x = a[0] * column + a[1] * r + a[2] and the same for y in a[3] to a[5],
        // where r is minus the row of the file. That is why the two row coefficients, m[1] and
        // m[5], change sign.
        a[0] = m[0];
        // Subtracting from 0.0 gives a plain zero for a zero term, where a unary minus would give
        // negative zero.
        a[1] = 0.0 - m[1];
        a[2] = m[3];
        a[3] = m[4];
        a[4] = 0.0 - m[5];
        a[5] = m[7];
        affine = true;
    } else if (m_tagMap[33922] && m_modelTiepoint.size() == 6) {
        // Six numbers are exactly one tie point, which fixes a position but no pixel size, so the
        // scale tag is required with it. With more tie points this branch is not taken and no
        // affine is defined.
        if (!m_tagMap[33550] || m_modelPixelScale.size() < 2)
            return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0x830e]", n);
        const double sx = m_modelPixelScale[0], sy = m_modelPixelScale[1];
        const std::vector<double>& t = m_modelTiepoint;
        a[0] = sx;
        a[1] = 0;
        // Moves the tie point back to the picture's corner. With pixel 10, map x 500000 and a
        // scale of 2, the corner is at 500000 - 10 * 2 = 499980. For y the sign is the opposite,
        // as map y falls while rows go down.
        a[2] = t[3] - t[0] * sx;
        a[3] = 0;
        a[4] = sy;
        a[5] = t[4] + t[1] * sy;
        affine = true;
    }
    if (affine) {
        // The plain affine stands whatever the keys say later; a degenerate one georeferences nothing.
        if (int c = SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5])) return c;
        m_georeferenced = true;
    }
    // 3.
    if (!m_tagMap[34735]) return 0;
    // 4.
    if (int c = Processing_GeoDirectory()) return c;
    // 5.
    int rasterType = 1;
    // A missing raster type is reported but not returned: the work goes on with 1, where the
    // numbers name pixel corners. A type that is present but neither 1 nor 2 ends the analysis.
    if (!HasGeoKey(kRasterType)) {
        RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0x401]", n);
    } else {
        rasterType = KeyInt(GetGeoKey(kRasterType));
        if (rasterType != 1 && rasterType != 2)
            return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s GTRasterTypeGeoKey!=1 && GTRasterTypeGeoKey!=2", n);
    }
    // 6.
    if (!affine) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !AffineTrasformDefinition", n);
    // 7. Pixel is point: the numbers name pixel centres.
    if (rasterType == 2) {
        // Moves the origin from the centre of the first pixel to its outer corner, half a column
        // left and half a row up. For a[0] = a[4] = 2 and no rotation, a[2] drops by 1 and a[5]
        // grows by 1.
        a[2] -= (a[0] - a[1]) / 2;
        a[5] -= (a[3] - a[4]) / 2;
    }
    // 8.
    if (int c = SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5])) return c;
    // 9.
    double linear = 1;
    // Finds the factor to metres: 9001 is the metre and 9002 the foot. Without the key the numbers
    // count as metres.
    if (HasGeoKey(kLinearUnits)) {
        const int u = KeyInt(GetGeoKey(kLinearUnits));
        if (u == 9002) linear = 0.3048;
        else if (u != 9001) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s unknown units", n);
    }
    if (linear != 1) {
        // All six coefficients produce map coordinates, so all are scaled together: a pixel of 10
        // feet becomes 3.048 metres and the origin moves in the same proportion. The transform has
        // to be set again for this to take effect.
        for (double& v : a) v *= linear;
        if (int c = SetAffineTransform(a[0], a[1], a[2], a[3], a[4], a[5])) return c;
    }
    // 10.
    double angular = kPi / 180;
    // Finds the factor to radians for degree, radian, arc minute and arc second in turn, with
    // degrees when the key is absent. It is applied to the central meridian alone, in step b.
    if (HasGeoKey(kAngularUnits)) {
        switch (KeyInt(GetGeoKey(kAngularUnits))) {
        case 9102: angular = kPi / 180; break;
        case 9101: angular = 1; break;
        case 9103: angular = kPi / 10800; break;
        case 9104: angular = kPi / 648000; break;
        default: return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s unknown angular units", n);
        }
    }
    // 11.
    if (!HasGeoKey(kModelType)) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0x400]", n);
    // KeyInt gives -1 for a value outside int, which the range test then refuses. Model 2 is
    // handled in the branch below, and 1 carries on to the projected systems.
    const int model = KeyInt(GetGeoKey(kModelType));
    if (model > 2 || model < 0) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s unknown model type", n);
    if (model == 0) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !ProjectionDefine", n);

    if (model == 2) {
        // 13.
        const int g = HasGeoKey(kGeographicType) ? KeyInt(GetGeoKey(kGeographicType)) : 0;
        // Two geographic systems are accepted. An absent key counts as 0 and so ends in the same
        // error.
        if (g != 4284 && g != 4326) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s GeographicTypeGeoKey", n);
        proj->InitFromEPSG(g);
        return 0;
    }
    // 12.
    if (!HasGeoKey(kProjectedCSType)) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0xC00]", n);
    const int code = KeyInt(GetGeoKey(kProjectedCSType));
    // These ranges are the Gauss-Kruger zones of Pulkovo 1942 and the northern UTM zones of WGS
    // 84. The return comes before step a, so projection parameters in the file are not consulted
    // for them.
    if ((code >= 28404 && code <= 28432) || (code >= 32601 && code <= 32660)) {
        // Zone meridians are degrees whatever the angular unit: the engine's own system.
        proj->InitFromEPSG(code);
        return 0;
    }
    // A southern UTM zone is set up from its northern twin, which has the same meridian: 32733
    // uses 32633. The false northing and the name are then replaced, here with 10000000 and
    // "EPSG:32733 (UTM-33S)".
    if (code >= 32701 && code <= 32760) {
        proj->InitFromEPSG(code - 100);
        proj->m_falseNorthing = 10000000;
        proj->SetName(plat::Format(u"EPSG:%d (UTM-%dS)", code, code - 32700));
        return 0;
    }
    // 32767 marks a user-defined system, described by the keys read below. Another code that
    // reaches this line is no error: the picture stays georeferenced and the projection type stays
    // eNone.
    if (code != 32767) return 0;
    // a.
    if (!HasGeoKey(kProjection))
        return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s projection error !map_tag[0xC02]", n);
    if (!HasGeoKey(kCoordTrans))
        return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s projection error !map_tag[0xC03]", n);
    // The method chosen here is provisional, since step d may still turn it into eGaussKruger.
    // From here on the fields are filled one by one, and an error return leaves those already
    // written.
    const int trans = KeyInt(GetGeoKey(kCoordTrans));
    int kind;
    if (trans == 1) kind = CGeoProjection::eTransverseMercator;
    else if (trans == 7) kind = CGeoProjection::eSphericalMercator;
    else return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s projection error, ProjCoordTransGeoKey", n);
    proj->m_type = kind;
    // b.
    if (!HasGeoKey(kNatOriginLong))
        return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s projection error !map_tag[0xC08]", n);
    // Stored in radians: 39 degrees becomes about 0.6807.
    proj->m_centralMeridian = GetGeoKey(kNatOriginLong) * angular;
    // c.
    if (!HasGeoKey(kFalseEasting)) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0xC0A]", n);
    // The offsets use the same linear unit as the affine and must be scaled by the same factor, or
    // the two would disagree: 1000 feet become 304.8.
    proj->m_falseEasting = GetGeoKey(kFalseEasting) * linear;
    if (!HasGeoKey(kFalseNorthing)) return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0xC0B]", n);
    proj->m_falseNorthing = GetGeoKey(kFalseNorthing) * linear;
    // d.
    if (HasGeoKey(kScaleAtNatOrigin)) {
        // The scale decides between the two transverse kinds: 1 means eGaussKruger, while 0.9996
        // keeps eTransverseMercator. Both comparisons are exact, so a value that is merely close
        // is refused.
        const double k = GetGeoKey(kScaleAtNatOrigin);
        if (k == 1) {
            if (trans == 1) proj->m_type = CGeoProjection::eGaussKruger;
        } else if (k != 0.9996) {
            return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s ProjScaleAtNatOriginGeoKey!=0.9996", n);
        }
    } else {
        // Without a scale the projection code has to settle the kind. The integer division drops
        // the last two digits, so 16200 to 16399 pass: 16237 gives 162.
        const int p = KeyInt(GetGeoKey(kProjection)) / 100;
        if (p != 162 && p != 163)
            return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s unknown ProjectionGeoKey parameter", n);
        proj->m_type = CGeoProjection::eGaussKruger;
    }
    // e. Only a user-defined geographic system writes its datum; the geographic type names it otherwise.
    int ellipsoid = 0;
    // The datum key has priority. An unknown datum is an error even if the geographic type would
    // have named a supported ellipsoid.
    if (HasGeoKey(kGeodeticDatum)) {
        const int datum = KeyInt(GetGeoKey(kGeodeticDatum));
        if (datum == 6024 || datum == 6284) ellipsoid = CGeoProjection::kKrasovsky;
        else if (datum == 6030 || datum == 6326) ellipsoid = CGeoProjection::kWGS84;
        else return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s GeogGeodeticDatumGeoKey", n);
    } else {
        const int g = HasGeoKey(kGeographicType) ? KeyInt(GetGeoKey(kGeographicType)) : 0;
        if (g == 4284) ellipsoid = CGeoProjection::kKrasovsky;
        else if (g == 4326) ellipsoid = CGeoProjection::kWGS84;
        else return RError(1004, u"CRasterTiff::GEOTiff_IFD_Analysis, %s !map_tag[0x802]", n);
    }
    proj->m_ellipsoid = ellipsoid;
    return 0;
}

// ---- Referencing parameters ----------------------------------------------------------------------

CGisError* CRasterTiff::LoadReferencingParams(_tagXMLNode* parent)
{
    if (CGisError* e = CRasterBase::LoadReferencingParams(parent)) return e;
    // The section is optional; without it the current window stays in force.
    if (_tagXMLNode* node = parent->GetChild(u"ColorRescaleData")) LoadSaveAcceleratingConstants(node, false);
    return nullptr;
}

CGisError* CRasterTiff::SaveReferencingParams(_tagXMLNode* parent)
{
    if (CGisError* e = CRasterBase::SaveReferencingParams(parent)) return e;
    // Other colour models have no window, so their documents get no section, and one that is
    // already there is left alone.
    if (m_colorModel != CM_GRAY16 && m_colorModel != CM_RGB48) return nullptr;
    while (_tagXMLNode* old = parent->GetChild(u"ColorRescaleData")) parent->RemoveChild(old);
    // Old sections are gone by now, so the node added here is the single one that loading will
    // find.
    if (_tagXMLNode* node = parent->AppendChild(u"ColorRescaleData"_s)) LoadSaveAcceleratingConstants(node, true);
    return nullptr;
}

// Writes or reads the window's middle, deviation and factor. Both directions share the name
// tables, so what is saved is found again on loading.
void CRasterTiff::LoadSaveAcceleratingConstants(_tagXMLNode* node, bool save)
{
    if (!node || (m_colorModel != CM_GRAY16 && m_colorModel != CM_RGB48)) return;
    // These spellings are the attribute names in stored documents. Changing one would make the
    // value unreadable in documents already saved.
    static constexpr const char16_t* kMid[3] = {u"rMidle", u"gMidle", u"bMidle"};
    static constexpr const char16_t* kDev[3] = {u"rDev", u"gDev", u"bDev"};
    if (save) {
        for (int i = 0; i < 3; ++i) node->AppendAttr(QString::fromUtf16(kMid[i]), plat::Format(u"%i", int(m_mid[i])));
        for (int i = 0; i < 3; ++i) node->AppendAttr(QString::fromUtf16(kDev[i]), plat::Format(u"%i", int(m_dev[i])));
        node->AppendAttr(u"deviationFactor"_s, plat::Format(u"%.12lg", m_deviationFactor));
        return;
    }
    for (int i = 0; i < 3; ++i) {
        int v = 0;
        // Clamped before narrowing: 70000 becomes 65535, where a bare cast would give 4464. A
        // missing attribute leaves its field unchanged.
        if (node->LoadAttrValueInt(kMid[i], v)) m_mid[i] = uint16_t(std::clamp(v, 0, 65535));
        if (node->LoadAttrValueInt(kDev[i], v)) m_dev[i] = uint16_t(std::clamp(v, 0, 65535));
    }
    double f = 0;
    // An infinite or NaN factor is ignored and the previous one kept.
    if (node->LoadAttrValueDouble(u"deviationFactor", f) && std::isfinite(f)) m_deviationFactor = f;
    // Called after the fields are set, as in CreateStatistic, so that it works from the new
    // window.
    InitAcceleratingConstants48Bit();
}

// ---- Statistics -----------------------------------------------------------------------------------

CGisError* CRasterTiff::EnumPixelsGray16(PixelCallback callback, void* context)
{
    // The model fixes how many samples make up a pixel. Walking three-channel data one sample at a
    // time, or the reverse, would hand the callback wrong pixels.
    if (m_colorModel != CM_GRAY16) {
        RError(1003, u"CRasterTiff::EnumPixelsGray16, incorect color model %ls", m_fullPath);
        return RGisError();
    }
    return enumPixels(false, callback, context);
}

CGisError* CRasterTiff::EnumPixels48Bit(PixelCallback callback, void* context)
{
    if (m_colorModel != CM_RGB48) {
        RError(1003, u"CRasterTiff::EnumPixels48Bit, incorect color model %ls", m_fullPath);
        return RGisError();
    }
    return enumPixels(true, callback, context);
}

// Splits the chunks of enumChunks into single pixels. The callback gets a pointer to one sample or
// to three, which it must not keep, since the memory may be a reused buffer. Returning false stops
// the walk without making it an error.
CGisError* CRasterTiff::enumPixels(bool rgb, PixelCallback callback, void* context)
{
    const int samples = rgb ? 3 : 1;
    return enumChunks(rgb, [&](const uint16_t* p, int64_t pixels) {
        for (int64_t i = 0; i < pixels; ++i)
            if (!callback(p + i * samples, context)) return false;
        return true;
    });
}

// Delivers the picture in runs of whole pixels with interleaved samples in the machine's byte
// order, whatever the file's layout. The walk ends early when the chunk function returns false or
// GetFilePointer gives null, and the result is nullptr in both cases.
CGisError* CRasterTiff::enumChunks(bool rgb, const std::function<bool(const uint16_t*, int64_t)>& chunk)
{
    const int64_t blockSize = m_pCache ? m_pCache->GetBlockSize() : CRasterCache::kDefaultBlockSize;
    // Separate planes are accepted for three channels only; single-channel data must be
    // contiguous.
    if (m_planar != 1 && !(rgb && m_planar == 2)) {
        RError(3, u"CRasterTiff::EnumPixels48Bit, unknown planar configuration");
        return RGisError();
    }
    // Six bytes are one pixel of three 16-bit samples. A smaller block would give a chunk of zero
    // pixels, and the loop over planes would never advance.
    if (m_planar == 2 && blockSize < 6) {
        RError(3, u"CRasterTiff::EnumPixels48Bit, the cache size is too small");
        return RGisError();
    }
    if (CGisError* e = InitRead()) return e;
    const int samples = rgb ? 3 : 1;
    const bool swap = IsBigEndian();
    std::vector<uint16_t> buffer;
    bool go = true;
    if (m_planar == 1) {
        const int64_t pixelBytes = 2 * samples;
        // Rounded down to whole pixels so that none is split between chunks: 65536 bytes become
        // 65532 for three channels. The lower bound of one pixel keeps the step above zero.
        const int64_t chunkBytes = std::max<int64_t>(pixelBytes, blockSize / pixelBytes * pixelBytes);
        buffer.resize(size_t(chunkBytes / 2));
        for (uint32_t b = 0; go && b < m_entryCount; ++b) {
            const int64_t offset = m_blockOffsets[b];
            // Leftover bytes that do not fill a pixel are dropped: a block of 1003 bytes is read
            // as 1002 at six bytes per pixel.
            const int64_t total = int64_t(m_blockByteCounts[b]) / pixelBytes * pixelBytes;
            for (int64_t done = 0; go && done < total; done += chunkBytes) {
                const int64_t len = std::min(chunkBytes, total - done);
                const BYTE* p = GetFilePointer(offset + done, len);
                if (!p) { go = false; break; }
                const int64_t count = len / 2;
                // When the byte order fits and the address is aligned for 16-bit access, the file
                // memory is passed on without a copy. Otherwise the samples go through the buffer,
                // which is aligned and may be changed.
                if (!swap && reinterpret_cast<uintptr_t>(p) % alignof(uint16_t) == 0) {
                    go = chunk(reinterpret_cast<const uint16_t*>(p), count / samples);
                    continue;
                }
                std::memcpy(buffer.data(), p, size_t(len));
                if (swap)
                    for (int64_t i = 0; i < count; ++i) buffer[size_t(i)] = RevertBytes(buffer[size_t(i)]);
                go = chunk(buffer.data(), count / samples);
            }
        }
    } else {
        const int64_t chunkPixels = blockSize / 6;
        buffer.resize(size_t(chunkPixels * 3));
        std::vector<uint16_t> plane(static_cast<size_t>(chunkPixels));
        const uint64_t perPlane = m_blocksPerPlane;
        // The tables list the planes one after another, so with 10 blocks per plane block 3 has
        // its channels at entries 3, 13 and 23. The second bound keeps the last of the three
        // inside the tables.
        for (uint64_t b = 0; go && b < perPlane && b + 2 * perPlane < m_entryCount; ++b) {
            int64_t n = INT64_MAX;
            // The shortest of the three blocks, counted in samples, sets the length, so no channel
            // is read past its end.
            for (int s = 0; s < 3; ++s) n = std::min<int64_t>(n, m_blockByteCounts[size_t(b + s * perPlane)] / 2);
            for (int64_t done = 0; go && done < n; done += chunkPixels) {
                const int64_t k = std::min(chunkPixels, n - done);
                for (int s = 0; s < 3 && go; ++s) {
                    const BYTE* p = GetFilePointer(int64_t(m_blockOffsets[size_t(b + s * perPlane)]) + done * 2, k * 2);
                    if (!p) { go = false; break; }
                    // Each plane is copied before the next one is requested, so its pointer need
                    // not stay valid. Sample i of channel s then lands at 3 * i + s.
                    std::memcpy(plane.data(), p, size_t(k * 2));
                    for (int64_t i = 0; i < k; ++i)
                        buffer[size_t(3 * i + s)] = swap ? RevertBytes(plane[size_t(i)]) : plane[size_t(i)];
                }
                if (go) go = chunk(buffer.data(), k);
            }
        }
    }
    CloseRead(true);
    return nullptr;
}

namespace {
// Sums, sums of squares and the count of the pixels that are not black in every channel.
template <int N>
void StatisticRun(const uint16_t* p, int64_t pixels, int64_t& count, uint64_t* sums, uint64_t* squares)
{
    uint64_t acc[N] = {}, sq[N] = {};
    int64_t counted = 0;
    for (int64_t i = 0; i < pixels; ++i, p += N) {
        // One non-zero channel is enough to count a pixel: (0, 0, 5) counts in all three channels,
        // (0, 0, 0) in none.
        uint32_t any = 0;
        for (int c = 0; c < N; ++c) any |= p[c];
        if (!any) continue;
        ++counted;
        for (int c = 0; c < N; ++c) {
            // Widened before squaring, because 65535 * 65535 does not fit the int to which a
            // 16-bit value is promoted.
            const uint64_t v = p[c];
            acc[c] += v;
            sq[c] += v * v;
        }
    }
    count += counted;
    for (int c = 0; c < N; ++c) {
        sums[c] += acc[c];
        squares[c] += sq[c];
    }
}
}  // namespace

// Derives the middle and deviation of each channel from the whole picture, leaving out black
// pixels. The window changes only once the sums are complete, so a returned error keeps the old
// one.
void CRasterTiff::CreateStatistic(double factor)
{
    if (m_colorModel != CM_GRAY16 && m_colorModel != CM_RGB48) return;
    const bool rgb = m_colorModel == CM_RGB48;
    const int samples = rgb ? 3 : 1;
    int64_t count = 0;
    uint64_t sum[3] = {0, 0, 0}, squares[3] = {0, 0, 0};
    // One read of the file: the squared deviations from the integer mean m follow exactly from
    // the sums, S(v - m)^2 = S(v^2) - 2m S(v) + n m^2, in 128-bit integers.
    const CGisError* e = enumChunks(rgb, [&](const uint16_t* p, int64_t pixels) {
        if (rgb) StatisticRun<3>(p, pixels, count, sum, squares);
        else StatisticRun<1>(p, pixels, count, sum, squares);
        return true;
    });
    if (e) return;
    // Fewer than two counted pixels give no deviation: the state stays as it was.
    if (count < 2) return;
    for (int i = 0; i < 3; ++i) {
        // A single-channel picture fills the first entry alone; the others are set to zero so that
        // no older values remain.
        if (i >= samples) {
            m_mid[i] = 0;
            m_dev[i] = 0;
            continue;
        }
        // The mean is truncated. For the values 1, 2 and 4 it is 7 / 3 = 2, the squared deviations
        // are 21 - 28 + 12 = 5, and the deviation is sqrt(5 / 2) = 1.58, stored as 1.
        const uint64_t mean = sum[i] / uint64_t(count);
        const __int128 deviations = (__int128)squares[i] - (__int128)2 * mean * sum[i] + (__int128)count * mean * mean;
        m_mid[i] = uint16_t(std::min<uint64_t>(mean, 65535));
        const double dev = std::sqrt(double(deviations) / double(count - 1));
        m_dev[i] = uint16_t(std::min(std::trunc(dev), 65535.0));
    }
    m_deviationFactor = factor;
    InitAcceleratingConstants48Bit();
}
