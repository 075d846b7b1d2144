// velta-raster: the lines of --info, the bytes of --window, and its errors.
#include "RasterTestSupport.h"

#include "foundation/base/GrowBuffer.h"
#include "foundation/lzw/LZWEncoder.h"
#include "platform/proc/Process.h"

using namespace Qt::StringLiterals;

namespace {

// The result of one run of the tool, returned by Run after the process has been waited for. Tests
// read out directly, but go through ErrorLine for an expected error and print err whole when a run
// fails unexpectedly.
struct SRun {
    uint32_t code = 0;
    QByteArray out, err;
    // The tool's own error line (Qt may add warnings of its own).
    QByteArray ErrorLine() const
    {
        // The first match wins. When nothing matches the result is empty, so a comparison with an
        // expected error line fails.
        for (const QByteArray& l : err.split('\n'))
            if (l.startsWith("error ")) return l;
        return QByteArray();
    }
};

class VeltaRasterToolTest : public ::testing::Test {
protected:
    // Starts the tool from the build's binary folder, drains both pipes and then waits up to 60
    // seconds. The checks are EXPECT because ASSERT needs a function returning void: a failed
    // start is recorded and the rest still runs.
    SRun Run(const QStringList& args)
    {
        plat::Process p;
        plat::ProcessOptions o;
        o.stdoutMode = plat::StdStream::Pipe;
        o.stderrMode = plat::StdStream::Pipe;
        SRun r;
        EXPECT_TRUE(p.Start(QStringList{QStringLiteral(VELTA_BIN_DIR) + u"/velta-raster"_s} + args, o));
        // Both reads come before Wait, because a child that fills a pipe nobody empties blocks in
        // its write and does not exit.
        r.out = p.ReadAllStdout();
        r.err = p.ReadAllStderr();
        EXPECT_EQ(p.Wait(60000), plat::WaitResult::Exited);
        r.code = p.ExitCode();
        return r;
    }
    // Returns the full path, ready to be passed as an argument. The file closes when f goes out of
    // scope, so the bytes are written out before a later Run opens it.
    QString Write(const QString& name, const QByteArray& bytes)
    {
        QFile f(m_dir.filePath(name));
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(bytes);
        return f.fileName();
    }
    QByteArray Read(const QString& name)
    {
        QFile f(m_dir.filePath(name));
        // The text "missing" keeps a file that was never written apart from one that was written
        // empty.
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("missing");
    }
    // Created for each test and deleted with its contents afterwards, so tests can reuse file
    // names.
    QTemporaryDir m_dir;
};

// Each byte is 5 more than the one before, modulo 256: byte 0 is 1, byte 50 is 251 and byte 51
// wraps to 0. As 5 is odd, no value returns within 256 bytes, so a pixel fetched from a
// neighbouring place shows up.
QByteArray Ramp(int n)
{
    QByteArray b(n, 0);
    for (int i = 0; i < n; ++i) b[i] = char(i * 5 + 1);
    return b;
}

TEST_F(VeltaRasterToolTest, InfoLines)
{
    CTiffWriter t = GrayTiff(6, 4, Ramp(24), true);
    // Splits the 24 bytes into two strips: tag 278 gives 3 rows per strip, 273 the offsets and 279
    // the byte counts. The first strip holds 3 * 6 = 18 bytes at 8, the second the one remaining
    // row of 6 at 8 + 18 = 26. This is what "blocks 6 3 1 2" reports: blocks of 6 x 3, one across
    // and two down.
    t.Long(278, {3}).Long(273, {8, 26}).Long(279, {18, 6});
    const QString path = Write(u"grey.tif"_s, t.Bytes());
    const SRun r = Run({u"--info"_s, path});
    EXPECT_EQ(r.code, 0u) << r.err.toStdString();
    EXPECT_EQ(r.out, "size 6 4\nmodel 2\nbytes 1\nformat 1\nblocks 6 3 1 2\ngeoreferenced 0\n"
                     "affine 1 0 0 0 1 0\ncrs 0 0 0 0 0\n");
}

TEST_F(VeltaRasterToolTest, WindowsWithinOneOpening)
{
    const QByteArray grey = Ramp(40 * 30);
    CLZWEncoder encoder;
    CGrowBuffer buffer(4096, 0);
    int length = 0;
    ASSERT_EQ(encoder.Encode(reinterpret_cast<const BYTE*>(grey.constData()), int(grey.size()), &buffer, &length), nullptr);
    CTiffWriter t = GrayTiff(40, 30, QByteArray(reinterpret_cast<const char*>(buffer.GetBuffer()), length));
    // Tag 259 is the compression and 5 means LZW, which has to match the encoded bytes passed to
    // GrayTiff.
    t.Short(259, {5});
    const QString path = Write(u"lzw.tif"_s, t.Bytes());
    // A cache of nothing: every slot is decoded again.
    const SRun r = Run({u"--cache"_s, u"0"_s, u"--window"_s, path, u"0"_s, u"0"_s, u"40"_s, u"30"_s,
                        m_dir.filePath(u"all.rgb"_s), u"38"_s, u"5"_s, u"2"_s, u"3"_s, m_dir.filePath(u"part.rgb"_s)});
    EXPECT_EQ(r.code, 0u) << r.err.toStdString();
    EXPECT_TRUE(r.out.isEmpty());
    QByteArray all, part;
    for (char c : grey) all += QByteArray(3, c);
    // The second window starts at column 38, row 5 and is 2 wide and 3 high. Its first pixel is
    // byte 5 * 40 + 38 = 238 of the ramp, with the value 1191 modulo 256 = 167, written three
    // times as the output is RGB.
    for (int y = 5; y < 8; ++y)
        for (int x = 38; x < 40; ++x) part += QByteArray(3, grey[y * 40 + x]);
    EXPECT_EQ(Read(u"all.rgb"_s), all);
    EXPECT_EQ(Read(u"part.rgb"_s), part);
}

// Bitmaps, JPEGs, PNGs and ".ecw" rasters come through the factory like TIFFs.
TEST_F(VeltaRasterToolTest, OpensEveryFormatOfTheFactory)
{
    const QString script = m_dir.filePath(u"make.py"_s);
    Write(u"make.py"_s,
          "import sys\nfrom osgeo import gdal\n"
          "d = gdal.GetDriverByName('MEM').Create('', 12, 7, 3)\n"
          "for b in range(3): d.GetRasterBand(b + 1).WriteRaster(0, 0, 12, 7, bytes((i * (b + 3)) % 256 for i in range(84)))\n"
          "d.SetGeoTransform((500, 2, 0, 900, 0, -2))\n"
          "for drv, name in (('BMP', 'a.bmp'), ('JPEG', 'a.jpg'), ('PNG', 'a.png'), ('GTiff', 'a.ecw')):\n"
          "    gdal.GetDriverByName(drv).CreateCopy(sys.argv[1] + '/' + name, d)\n");
    plat::Process p;
    ASSERT_TRUE(p.Start({u"/usr/bin/python3"_s, script, m_dir.path()}));
    ASSERT_EQ(p.Wait(60000), plat::WaitResult::Exited);
    ASSERT_EQ(p.ExitCode(), 0u);
    // The expected lines are prefixes, as the affine and crs lines that follow are left open. The
    // last file is a GeoTIFF under the name a.ecw and reports other model, format and block
    // values. It also keeps the script's transform, whose pixel height of -2 appears as 2.
    struct {
        const char16_t* name;
        QByteArray lines;
    } rows[] = {
        {u"a.bmp", "size 12 7\nmodel 7\nbytes 3\nformat 2\nblocks 12 7 1 1\ngeoreferenced 0\n"},
        {u"a.jpg", "size 12 7\nmodel 7\nbytes 3\nformat 2\nblocks 12 7 1 1\ngeoreferenced 0\n"},
        {u"a.png", "size 12 7\nmodel 7\nbytes 3\nformat 2\nblocks 12 7 1 1\ngeoreferenced 0\n"},
        {u"a.ecw", "size 12 7\nmodel 4\nbytes 3\nformat 4\nblocks 0 0 0 0\ngeoreferenced 1\naffine 2 0 500 0 2 900\n"},
    };
    for (const auto& row : rows) {
        const SRun r = Run({u"--info"_s, m_dir.filePath(QString::fromUtf16(row.name))});
        EXPECT_EQ(r.code, 0u) << r.err.toStdString();
        EXPECT_TRUE(r.out.startsWith(row.lines)) << r.out.toStdString();
    }
}

TEST_F(VeltaRasterToolTest, Errors)
{
    const QString path = Write(u"g.tif"_s, GrayTiff(4, 4, Ramp(16)).Bytes());
    // Each row fails at a different stage. The window spans columns 2 to 4 of a raster whose last
    // column is 3, while its row fits. photo.gif is never created, so its extension is rejected
    // before a missing file matters. short.tif holds 4 of the 8 bytes of a TIFF header; its length
    // is passed explicitly because a plain C string would end at the zero.
    struct {
        QStringList args;
        QByteArray line;
    } rows[] = {
        {{u"--window"_s, path, u"2"_s, u"2"_s, u"3"_s, u"1"_s, m_dir.filePath(u"o.rgb"_s)},
         "error 3: velta-raster, window 2 2 3 1 is not inside the raster 4 x 4"},
        {{u"--info"_s, m_dir.filePath(u"photo.gif"_s)}, "error 1004: CGisMain::CreateRasterBaseForFileExtension, .gif"},
        {{u"--info"_s, m_dir.filePath(u"none.tif"_s)},
         "error 101: CRasterBase::preOpenFile, can't open file " + m_dir.filePath(u"none.tif"_s).toUtf8()},
        {{u"--info"_s, Write(u"short.tif"_s, QByteArray("II*\0", 4))}, "error 3: CRasterBase::MapFile, short.tif FP>=FileSize"},
    };
    for (const auto& row : rows) {
        const SRun r = Run(row.args);
        EXPECT_EQ(r.code, 1u) << row.line.toStdString();
        EXPECT_EQ(r.ErrorLine().toStdString(), row.line.toStdString());
    }
    // A window with one number out of four is a usage error with exit code 2, apart from the 1 of
    // the failures above.
    EXPECT_EQ(Run({u"--window"_s, path, u"0"_s}).code, 2u) << "usage";
}

// --layer: the raster opened as a layer with its world file; its name and bounds; the error of a
// raster without any georeference.
TEST_F(VeltaRasterToolTest, Layer)
{
    const QString path = Write(u"plan.tif"_s, GrayTiff(4, 2, Ramp(8)).Bytes());
    // A world file gives the centre of the upper left pixel, while the affine line gives its
    // corner: 500005 - 5 = 500000 and 6000005 + 5 = 6000010. With 4 x 2 pixels of size 10 the
    // bounds reach 500040 to the right and 5999990 at the bottom.
    Write(u"plan.tfw"_s, "10\n0\n0\n-10\n500005\n6000005\n");
    const SRun r = Run({u"--layer"_s, u"--info"_s, path});
    ASSERT_EQ(r.code, 0u) << r.err.toStdString();
    const QList<QByteArray> lines = r.out.split('\n');
    EXPECT_TRUE(lines.contains("georeferenced 0")) << r.out.toStdString();
    EXPECT_TRUE(lines.contains("affine 10 0 5e+05 0 10 6000010")) << r.out.toStdString();
    EXPECT_TRUE(lines.contains("name plan")) << r.out.toStdString();
    EXPECT_TRUE(lines.contains("bounds 5e+05 5999990 500040 6000010")) << r.out.toStdString();

    const QString bare = Write(u"bare.tif"_s, GrayTiff(4, 2, Ramp(8)).Bytes());
    const SRun e = Run({u"--layer"_s, u"--info"_s, bare});
    EXPECT_EQ(e.code, 1u);
    EXPECT_EQ(e.ErrorLine().toStdString(),
              "error 101: COpenGeoreferencingFile::OpenRasterFile, \"" + bare.toStdString() + "\" no geo-referencing");
}

}  // namespace
