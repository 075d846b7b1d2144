// The reader base: affine and bounds, the mapped window, referencing parameters, the raster
// layer and the engine's reader factory.
#include "RasterTestSupport.h"

#include "foundation/xml/XmlNode.h"
#include "model/geometry/Point2D.h"
#include "raster/RasterTiff.h"

#include <cmath>

using namespace Qt::StringLiterals;

namespace {

// Checks the geometry, file access and stored parameters that raster readers share, mostly through
// CTestRaster, whose size, path and window size the tests set directly. The affine maps pixel
// coordinates to the map as x = ax*px + bx*py + cx and y = ay*px + by*py + cy, with py running
// from 0 down to minus the height. File access goes through a mapped window that is set up by
// OpenFile and then InitRead, and moves when a requested run lies outside it. The remaining tests
// follow the link between a layer and its reader, where the reader registers itself in the layer.
struct SAffineCase {
    const char* name;
    double a[6];  // ax, bx, cx, ay, by, cy
    int result;
    double min[2], max[2];
};

class RasterBaseTest : public CRasterEngineTest {};

// Column and row of the pixel that holds a map point: px - 0.5 and -py - 0.5, ties to even.
void PixelOf(const CRasterBase& r, double x, double y, int& column, int& row)
{
    double i[6];
    r.GetInverseAffineTransform(&i[0], &i[1], &i[2], &i[3], &i[4], &i[5]);
    // The inverse takes the map point back to pixel coordinates. Since py is negative inside the
    // image, its sign is turned to get a row that counts downwards.
    const double px = i[0] * x + i[1] * y + i[2], py = i[3] * x + i[4] * y + i[5];
    column = int(std::nearbyint(px - 0.5));
    row = int(std::nearbyint(-py - 0.5));
}

TEST_F(RasterBaseTest, AffineBoundsAndInverse)
{
    // The bounds come from the four corners. In the shear case corner (0, -50) gives x = -25 and y
    // = -50, while (100, 0) gives x = 100 and y = 25. The degenerate matrices have a zero
    // determinant, for example 2*2 - 4*1.
    const SAffineCase cases[] = {
        {"north-up 100 x 50, pixel 2", {2, 0, 1000, 0, 2, 5000}, 0, {1000, 4900}, {1200, 5000}},
        {"identity", {1, 0, 0, 0, 1, 0}, 0, {0, -50}, {100, 0}},
        // Corners (0,0) (100,0) (100,-50) (0,-50) rotated by 90 degrees: x = -py, y = px.
        {"rotation", {0, -1, 10, 1, 0, 20}, 0, {10, 20}, {60, 120}},
        {"shear", {1, 0.5, 0, 0.25, 1, 0}, 0, {-25, -50}, {100, 25}},
        {"degenerate", {1, 0, 0, 0, 0, 0}, 3, {0, 0}, {0, 0}},
        {"degenerate rows", {2, 4, 0, 1, 2, 0}, 3, {0, 0}, {0, 0}},
    };
    for (const SAffineCase& c : cases) {
        SCOPED_TRACE(c.name);
        CRasterGeoLayer layer(m_gis.get());
        CTestRaster r(&layer);
        r.m_fileName = u"plan.tif"_s;
        r.m_width = 100;
        r.m_height = 50;
        // A known matrix goes in first, so that a refused one can be shown to have changed
        // nothing.
        ASSERT_EQ(r.SetAffineTransform(7, 0, 1, 0, 7, 2), 0);
        EXPECT_EQ(r.SetAffineTransform(c.a[0], c.a[1], c.a[2], c.a[3], c.a[4], c.a[5]), c.result);
        double a[6];
        r.GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
        if (c.result) {
            EXPECT_EQ(r.GetLastErrorText(), u"CRasterBase::SetAffineTransform, plan.tif Matrix is degenerate"_s);
            EXPECT_EQ(a[0], 7) << "the old affine stays";
            EXPECT_EQ(a[2], 1);
            continue;
        }
        for (int i = 0; i < 6; ++i) EXPECT_EQ(a[i], c.a[i]);
        CVectorPoint mn, mx;
        // Bounds are flat, so z is given a value beforehand to show that CalcBounds leaves it
        // alone.
        mn.z = mx.z = 3;
        EXPECT_EQ(r.CalcBounds(mn, mx), nullptr);
        EXPECT_DOUBLE_EQ(mn.x, c.min[0]);
        EXPECT_DOUBLE_EQ(mn.y, c.min[1]);
        EXPECT_DOUBLE_EQ(mx.x, c.max[0]);
        EXPECT_DOUBLE_EQ(mx.y, c.max[1]);
        EXPECT_EQ(mn.z, 3) << "z is the caller's";
        // The inverse takes every corner back to its pixel coordinates.
        double i[6];
        r.GetInverseAffineTransform(&i[0], &i[1], &i[2], &i[3], &i[4], &i[5]);
        for (auto [px, py] : {std::pair{0.0, 0.0}, {100.0, 0.0}, {100.0, -50.0}, {37.5, -12.25}}) {
            // Each point goes forward through the matrix and back through the inverse. The small
            // tolerance allows for rounding in the inverse.
            const double x = a[0] * px + a[1] * py + a[2], y = a[3] * px + a[4] * py + a[5];
            EXPECT_NEAR(i[0] * x + i[1] * y + i[2], px, 1e-9);
            EXPECT_NEAR(i[3] * x + i[4] * y + i[5], py, 1e-9);
        }
    }
    // The north-up example: the two inner corner points fall in the first and the last pixel.
    CTestRaster r(nullptr);
    r.m_width = 100;
    r.m_height = 50;
    ASSERT_EQ(r.SetAffineTransform(2, 0, 1000, 0, 2, 5000), 0);
    int column, row;
    // Here px = (1001 - 1000) / 2 = 0.5 and py = -0.5, the centre of the first pixel, so both
    // column and row are 0. The second point gives 99.5 and -49.5, the centre of the last one.
    PixelOf(r, 1001, 4999, column, row);
    EXPECT_EQ(column, 0);
    EXPECT_EQ(row, 0);
    PixelOf(r, 1199, 4901, column, row);
    EXPECT_EQ(column, 99);
    EXPECT_EQ(row, 49);
}

TEST_F(RasterBaseTest, WindowMovesOverTheFile)
{
    // Views can start only at multiples of this granularity. The file holds three full windows and
    // a rest of 100 bytes, so the last view is a short one.
    const int64_t window = plat::kMappingGranularity;
    QByteArray bytes(int(3 * window + 100), 0);
    // The second term keeps the pattern from repeating every 256 bytes; without it, data from the
    // wrong window would look right.
    for (int i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7 + i / 251);
    const QString path = Write(u"data.tif"_s, bytes);

    CTestRaster r(nullptr);
    r.m_windowSize = 1000;  // rounded up to the granularity at opening
    ASSERT_EQ(r.OpenFile(path), nullptr);
    EXPECT_EQ(r.GetWindowSize(), window);
    // Opening the file fixes the window size, and InitRead then maps the first view.
    ASSERT_EQ(r.InitRead(), nullptr);
    EXPECT_EQ(r.GetViewOffset(), 0);
    EXPECT_EQ(r.GetMappedBytes(), window);

    // A run across the end of the view reads on in the next window.
    ASSERT_EQ(r._SetFilePointer(window - 10), nullptr);
    // Ten of the 30 bytes lie in the first view and 20 in the next, so the read has to move the
    // window midway.
    QByteArray run(30, 0);
    ASSERT_EQ(r._ReadFile(run.data(), run.size()), nullptr);
    EXPECT_EQ(run, bytes.mid(int(window - 10), 30));
    EXPECT_EQ(r.GetViewOffset(), window);

    // A run that straddles the view's end: the window moves to the boundary below its start.
    ASSERT_EQ(r.MapFile(0), nullptr);
    // The eight bytes must lie in one piece in memory. They start in the second window and end in
    // the third, so the view based at window has to reach beyond 2 * window.
    const BYTE* p = r.GetFilePointer(2 * window - 4, 8);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(QByteArray(reinterpret_cast<const char*>(p), 8), bytes.mid(int(2 * window - 4), 8));
    EXPECT_EQ(r.GetViewOffset(), window);
    // Inside the view: answered without moving it.
    EXPECT_EQ(r.GetFilePointer(window + 5, 10), p - (window - 9));
    // The pointer matched because 2 * window - 4 and window + 5 are window - 9 bytes apart in the
    // same view. A new mapping could have put the data at another address.
    EXPECT_EQ(r.GetViewOffset(), window);

    // The last byte: the window goes to the boundary below it, the rest of the file.
    p = r.GetFilePointer(bytes.size() - 1, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(char(*p), bytes.back());
    // The last byte is at 3 * window + 99, so the view begins at 3 * window and holds just the 100
    // bytes left.
    EXPECT_EQ(r.GetViewOffset(), 3 * window);
    EXPECT_EQ(r.GetMappedBytes(), 100);

    // Runs that leave the file are refused; MapFile at the end keeps the view.
    EXPECT_EQ(r.GetFilePointer(bytes.size() - 4, 5), nullptr);
    // GetFilePointer reports a refusal as null with no error object. The run before this one
    // passed the end by a single byte; this one starts before the file.
    EXPECT_EQ(r.GetFilePointer(-1, 2), nullptr);
    // Valid offsets end one below the file size. The check comes before the old view is given up,
    // so the view must still be usable afterwards.
    CGisError* e = r.MapFile(bytes.size());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CRasterBase::MapFile, data.tif FP>=FileSize"_s);
    EXPECT_EQ(r.GetViewOffset(), 3 * window);
    EXPECT_EQ(r.GetMappedBytes(), 100);

    // Closed: nothing mapped, sequential reads refused.
    r.CloseRead(true);
    // With no view, the sequential read returns an error object, while GetFilePointer just returns
    // null.
    e = r._ReadFile(run.data(), 1);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text, u"CRasterBase::_ReadFile, data.tif !FMapLimit"_s);
    EXPECT_EQ(r.GetFilePointer(0, 1), nullptr) << "no file, no view";
}

TEST_F(RasterBaseTest, OneWindowAndOneByte)
{
    const int64_t window = plat::kMappingGranularity;
    // The smallest file that needs a second view, which then holds a single byte. The different
    // last byte proves that the view moved.
    QByteArray bytes(int(window + 1), 'a');
    bytes[int(window)] = 'z';
    CTestRaster r(nullptr);
    r.m_windowSize = window;
    ASSERT_EQ(r.OpenFile(Write(u"w.tif"_s, bytes)), nullptr);
    ASSERT_EQ(r.InitRead(), nullptr);
    EXPECT_EQ(r.GetMappedBytes(), window);
    const BYTE* p = r.GetFilePointer(window, 1);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(*p, 'z');
    EXPECT_EQ(r.GetViewOffset(), window);
    EXPECT_EQ(r.GetMappedBytes(), 1);
}

TEST_F(RasterBaseTest, OpeningErrors)
{
    CRasterGeoLayer layer(m_gis.get());
    CRasterBase* raster = nullptr;
    // The upper-case extension must find the TIFF reader too.
    ASSERT_EQ(m_gis->CreateRasterBaseForFileExtension(u".TIF"_s, &layer, &raster), nullptr);
    ASSERT_NE(dynamic_cast<CRasterTiff*>(raster), nullptr);
    EXPECT_EQ(layer.m_pRaster, raster) << "the reader registers itself";
    // A failed opening does not use up the reader: the same object opens a good file below.
    CGisError* e = raster->OpenFile(Path(u"missing.tif"_s));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 101);
    EXPECT_EQ(e->m_text, u"CRasterBase::preOpenFile, can't open file "_s + Path(u"missing.tif"_s));

    const QString path = Write(u"a.tif"_s, GrayTiff(2, 2, QByteArray("\x01\x02\x03\x04", 4)).Bytes());
    ASSERT_EQ(raster->OpenFile(path), nullptr);
    // This file does not exist, yet the error is about the open raster, so that check comes before
    // any access to the file.
    e = raster->OpenFile(Path(u"b.tif"_s));
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CRasterTiff::OpenFile, b.tif this raster already open"_s);
    EXPECT_EQ(raster->GetFileName(), path) << "the first opening stays";
    EXPECT_TRUE(raster->IsOpen());

    for (const char16_t* ext : {u".gif", u".jp2", u""}) {
        // The result pointer starts as a non-null value, so the test can tell that the factory
        // clears it for an unknown extension.
        CRasterBase* none = reinterpret_cast<CRasterBase*>(1);
        e = m_gis->CreateRasterBaseForFileExtension(QString::fromUtf16(ext), &layer, &none);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 1004);
        EXPECT_EQ(e->m_text, u"CGisMain::CreateRasterBaseForFileExtension, "_s + QString::fromUtf16(ext));
        EXPECT_EQ(none, nullptr);
    }
    // With neither a layer nor a place for the result the error is 3, not the 1004 of an unknown
    // extension.
    EXPECT_EQ(EXISTING(m_gis->CreateRasterBaseForFileExtension(u".tiff"_s, nullptr, nullptr))->m_code, 3);
}

TEST_F(RasterBaseTest, RasterLayer)
{
    CRasterGeoLayer layer(m_gis.get());
    EXPECT_EQ(layer.GetType(), CGeoLayer::TYPE_RASTER);
    EXPECT_TRUE(layer.m_readOnly);
    CVectorPoint mn{5, 6, 7}, mx{8, 9, 10};
    // No reader, then a reader that never opened a file.
    for (int pass = 0; pass < 2; ++pass) {
        CGisError* e = layer.CalcBounds(mn, mx);
        ASSERT_NE(e, nullptr);
        EXPECT_EQ(e->m_code, 7);
        EXPECT_EQ(e->m_text, u"CRasterGeoLayer::CalcBounds raster not open"_s);
        // On failure x and y keep the caller's values, but z is already set to zero.
        EXPECT_EQ(mn.x, 5);
        EXPECT_EQ(mx.y, 9);
        EXPECT_EQ(mn.z, 0);
        EXPECT_EQ(mx.z, 0);
        // The reader puts itself into layer.m_pRaster, so it is not leaked, and the second pass
        // meets a reader with no file.
        if (pass == 0) new CRasterTiff(&layer);
    }
    const QString path = Write(u"plan.tif"_s, GrayTiff(4, 3, QByteArray(12, 'x')).Bytes());
    ASSERT_EQ(layer.m_pRaster->OpenFile(path), nullptr);
    layer.m_pRaster->SetAffineTransform(2, 0, 1000, 0, 2, 5000);
    // Unlike the reader's own CalcBounds, the layer's sets z to zero.
    mn.z = mx.z = 4;
    ASSERT_EQ(layer.CalcBounds(mn, mx), nullptr);
    // Four columns and three rows of size 2 reach from 1000 to 1008 and from 5000 down to 4994.
    EXPECT_EQ(mn.x, 1000);
    EXPECT_EQ(mn.y, 4994);
    EXPECT_EQ(mx.x, 1008);
    EXPECT_EQ(mx.y, 5000);
    EXPECT_EQ(mn.z, 0);
    layer.m_sourceFileName = path;
    EXPECT_EQ(layer.GetStoragePath(), path);
    EXPECT_EQ(layer.GetSourceFileName(), path);
}

TEST_F(RasterBaseTest, ReferencingParams)
{
    CRasterGeoLayer layer(m_gis.get());
    CTestRaster r(&layer);
    r.m_fullPath = u"/data/photo.tif"_s;
    layer.m_projection.m_type = CGeoProjection::eGaussKruger;
    layer.m_projection.m_ellipsoid = CGeoProjection::kKrasovsky;
    layer.m_projection.m_centralMeridian = 0.6544984694978736;
    layer.m_projection.m_falseEasting = 7500000;
    // These values are exact in binary, so after a trip through text they can be compared for
    // equality.
    ASSERT_EQ(r.SetAffineTransform(0.5, 0.125, 7501234.5, -0.25, 0.5, 6123456.75), 0);

    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    ASSERT_EQ(r.SaveReferencingParams(root.get()), nullptr);
    // A different matrix is saved into the same root, to show that the second save replaces the
    // first instead of adding to it.
    ASSERT_EQ(r.SetAffineTransform(1, 0, 1, 0, 1, 1), 0);
    ASSERT_EQ(r.SaveReferencingParams(root.get()), nullptr);
    ASSERT_EQ(root->GetChildren(u"ReferencingParams").size(), 1u) << "saved twice, one element";
    const _tagXMLNode* params = root->GetChild(u"ReferencingParams");
    const char16_t* order[] = {u"ax", u"bx", u"cx", u"ay", u"by", u"cy", u"Projection"};
    ASSERT_EQ(params->GetChildCount(), 7);
    for (int i = 0; i < 7; ++i) EXPECT_EQ(params->GetChild(i)->m_name, QString::fromUtf16(order[i]));
    EXPECT_EQ(*params->GetChildValue(u"cx"), u"1.00000000000000000000"_s);

    // The first matrix is saved again, since the tree now holds the one used for the replacement
    // check.
    ASSERT_EQ(r.SetAffineTransform(0.5, 0.125, 7501234.5, -0.25, 0.5, 6123456.75), 0);
    ASSERT_EQ(r.SaveReferencingParams(root.get()), nullptr);
    // The projection belongs to the layer, not the reader, so a second layer is needed to see it
    // loaded.
    CRasterGeoLayer other(m_gis.get());
    CTestRaster back(&other);
    ASSERT_EQ(back.LoadReferencingParams(root.get()), nullptr);
    double a[6];
    back.GetAffineTransform(&a[0], &a[1], &a[2], &a[3], &a[4], &a[5]);
    EXPECT_EQ(a[0], 0.5);
    EXPECT_EQ(a[1], 0.125);
    EXPECT_EQ(a[2], 7501234.5);
    EXPECT_EQ(a[3], -0.25);
    EXPECT_EQ(a[5], 6123456.75);
    EXPECT_TRUE(other.m_projection == layer.m_projection);

    // Without "Projection" the affine is set and the section is named in the error.
    root->GetChild(u"ReferencingParams")->RemoveChild(root->GetChild(u"ReferencingParams")->GetChild(u"Projection"));
    // The short text shows that loading does not depend on the long decimal form that saving
    // writes. The new value also tells whether the affine was set before the missing section was
    // noticed.
    root->GetChild(u"ReferencingParams")->GetChild(u"cx")->m_value = u"17"_s;
    CTestRaster third(nullptr);
    third.m_fullPath = u"/data/photo.tif"_s;
    CGisError* e = third.LoadReferencingParams(root.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 3);
    EXPECT_EQ(e->m_text, u"CRasterBase::LoadReferencingParams, section \"Projection\" was not found, /data/photo.tif"_s);
    // Null may be passed for the coefficients that are not wanted.
    third.GetAffineTransform(nullptr, nullptr, &a[2], nullptr, nullptr, nullptr);
    EXPECT_EQ(a[2], 17);

    std::unique_ptr<_tagXMLNode> empty(_tagXMLNode::CreateNode(u"VeltaRasterReferencing"_s));
    e = third.LoadReferencingParams(empty.get());
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_text,
              u"CRasterBase::LoadReferencingParams, section \"ReferencingParams\" was not found, /data/photo.tif"_s);
}

TEST_F(RasterBaseTest, FileCacheWarmingReadsTheFile)
{
    CTestRaster r(nullptr);
    ASSERT_EQ(r.OpenFile(Write(u"warm.tif"_s, QByteArray(200000, 'q'))), nullptr);
    EXPECT_EQ(r.TryPutToWindowsCache(), nullptr);
    // Only the stored path changes while the file stays open. The error shows that warming opens
    // the file anew by that path and does not use the reader's open file.
    r.m_fullPath = Path(u"gone.tif"_s);
    CGisError* e = r.TryPutToWindowsCache();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->m_code, 101);
    EXPECT_EQ(e->m_text, u"CRasterBase::TryPutToWindowsCache, "_s + Path(u"gone.tif"_s));
}

}  // namespace
