// Image export of layouts: the BMP header and rows, the strips, the JFIF density, world files
// with GDAL as the reader, velta-render --export, and failed exports that keep the old file.
#include "LayoutTestSupport.h"

#include "core/settings/UISettings.h"
#include "mapview/ExportLayoutDialog.h"
#include "render/VectorRenderer.h"
#include "model/store/VectorLayerStorage.h"
#include "model/store/VectorLoader.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QDir>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QSlider>
#include <QTemporaryDir>
#include <cmath>
#include <csignal>
#include <cstring>
#include <sys/resource.h>

using namespace Qt::StringLiterals;
using namespace layouttest;

namespace {

// Records every strip the export asks the layout for.
class CStripProbe : public CPlainMap {
public:
    // What one strip was asked with: the part of the target to draw, the height of the target, and
    // the page y passed for its top edge.
    struct SStrip {
        RECT rect;
        int targetHeight;
        double y;
    };
    std::vector<SStrip> m_strips;
    CStripProbe(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Полосы"_s) {}
    // Notes the request and then draws as usual, so the exported file is real and its size can be
    // checked too.
    void DrawIntoTarget(const RECT& rect, CVectorRenderer* target, double x, double y, double zoom,
                        double realScale) override
    {
        m_strips.push_back({rect, target->GetTargetHeight(), y});
        CPlainMap::DrawIntoTarget(rect, target, x, y, zoom, realScale);
    }
};

// A file that cannot be opened reads as empty, so a missing file fails the content checks instead
// of stopping the test.
QByteArray ReadAll(const QString& path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// Reads a little-endian number from the highest byte down: 36 00 00 00 gives 54. The cast to uchar
// keeps bytes above 127 from being sign-extended.
uint32_t U32(const QByteArray& b, int at)
{
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | uchar(b[at + i]);
    return v;
}

// A code of -1 stands for a program that did not start, did not finish in time or crashed, so it
// cannot be mistaken for a real exit status.
struct SRun {
    int code = -1;
    QString out, err;
};

SRun RunProgram(const QString& program, const QStringList& args)
{
    QProcess p;
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    // The test's own choice of Qt platform must not reach the child, which has to choose for
    // itself as it would when started by a user.
    env.remove(u"QT_QPA_PLATFORM"_s);
    p.setProcessEnvironment(env);
    p.start(program, args);
    SRun r;
    // Returns false both when the program cannot be started and when two minutes pass, and the
    // result then keeps its -1.
    if (!p.waitForFinished(120000)) return r;
    r.code = p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    r.out = QString::fromUtf8(p.readAllStandardOutput());
    r.err = QString::fromUtf8(p.readAllStandardError());
    return r;
}

class LayoutExportTest : public LayoutFixture {
protected:
    // A fresh folder for each test, deleted with the fixture. Files() can therefore list it whole
    // to find leftovers.
    QTemporaryDir m_dir;

    void TearDown() override
    {
        // The encoder path is static, so a test's script would otherwise stay in use for the tests
        // after it.
        CPlainMap::SLayoutHooks::sm_encoderPath.clear();
        LayoutFixture::TearDown();
    }
    // Width and height are in metres, while the dialog takes millimetres: Layout(0.2, 0.3) goes
    // with 200 and 300.
    CPlainMap* Layout(double w, double h)
    {
        CPlainMap* layout = NewMap(u"Отчет"_s, true);
        layout->GetMapSettings()->WorkArea = C2DPoint{w, h};
        // The page must have exactly the given size, not the paper size of whatever printer is set
        // up.
        layout->GetMapSettings()->UsePrinterPaperSize = false;
        return layout;
    }
    QString Path(const QString& name) const { return m_dir.filePath(name); }
    // Writes an executable shell script standing in for the encoder.
    QString Script(const QString& name, const QByteArray& body)
    {
        const QString path = Path(name);
        QFile f(path);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("#!/bin/sh\n" + body);
        f.close();
        // The script is started as a program, so it needs the execute permission besides read and
        // write.
        f.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
        return path;
    }
    // Only the target (and its world file) may be left beside it: no temporary files.
    QStringList Files() const { return QDir(m_dir.path()).entryList(QDir::Files, QDir::Name); }
};

}  // namespace

TEST_F(LayoutExportTest, BmpOfTheDialogsSizeHasItsHeaderAndRowsBottomUp)
{
    CPlainMap* layout = Layout(0.2, 0.3);
    // A red square in the page's lower-left corner, a blue one in its upper-right corner.
    AddRect(PageLayer(layout), 1, 0, -0.3, 0.01, -0.29, 0xFFFF0000);
    // Page coordinates start at the upper-left corner with y growing upwards, so the page lies
    // between y = 0 and y = -0.3. This rectangle touches the top edge and the red one the bottom
    // edge.
    AddRect(PageLayer(layout), 2, 0.19, -0.01, 0.2, 0, 0xFF0000FF);
    gis->GetUISettings()->ExportLayoutDPI = 300;
    gis->GetUISettings()->ExportLayoutFileName = Path(u"page"_s);
    gis->GetUISettings()->ExportLayoutFileFormat = 0;

    CExportLayoutDialog dialog(nullptr, PageLayer(layout));
    dialog.m_widthMm = 200;
    dialog.m_heightMm = 300;
    // The handler has to be set before DoModal, since it runs while the dialog is open.
    uitest::OnModal([&](QWidget* d) {
        // 200 mm at 300 dpi is 2362.2 pixels and 300 mm is 3543.3; the fractions are cut off.
        EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11130)->text(), u"2362"_s);
        EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11131)->text(), u"3543"_s);
        // The dialog shows the name with the extension of the chosen format, while the setting
        // keeps it without one. That lets the format change later without a stale extension.
        EXPECT_EQ(uitest::Ctl<QLineEdit>(d, 11135)->text(), Path(u"page.bmp"_s));
        EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11537)->isEnabled()) << "no quality for BMP";
        EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11137)->isEnabled()) << "no frames to bind";
        uitest::Ctl<QAbstractButton>(d, 1)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    const CPlainMap::SLayoutExport e = dialog.GetExport();
    EXPECT_EQ(e.m_width, 2362);
    EXPECT_EQ(e.m_height, 3543);
    EXPECT_FALSE(e.m_bound);
    EXPECT_EQ(gis->GetUISettings()->ExportLayoutFileName, Path(u"page"_s));
    // Null means success; a failed export returns an error object.
    ASSERT_EQ(layout->ExportLayout(e), nullptr);
    EXPECT_TRUE(layout->GetMapSettings()->Layout) << "the layout flag is back";

    const QByteArray b = ReadAll(Path(u"page.bmp"_s));
    // A row of 2362 pixels takes 7086 bytes and is padded to 7088, the next multiple of 4. The two
    // headers take 14 + 40 = 54 bytes.
    ASSERT_EQ(b.size(), 54 + 3543 * 7088);
    EXPECT_EQ(b.left(2), "BM");
    EXPECT_EQ(U32(b, 2), uint32_t(b.size()));
    EXPECT_EQ(U32(b, 10), 54u);
    EXPECT_EQ(U32(b, 14), 40u);
    EXPECT_EQ(U32(b, 18), 2362u);
    EXPECT_EQ(U32(b, 22), 3543u);
    // One read covers two 16-bit fields: 1 plane in the lower half and 24 bits per pixel in the
    // upper half.
    EXPECT_EQ(U32(b, 26), 1u | (24u << 16));
    // 0 means uncompressed rows, as the size check above assumes.
    EXPECT_EQ(U32(b, 30), 0u);
    EXPECT_EQ(U32(b, 34), 3543u * 7088u);
    EXPECT_EQ(U32(b, 38), 11810u);
    EXPECT_EQ(U32(b, 42), 11810u);
    // The first row is the page's bottom: red at its left; the last row blue at its right.
    const uchar* first = reinterpret_cast<const uchar*>(b.constData()) + 54;
    // Pixels are stored as blue, green, red, so a red pixel reads 0, 0, 255.
    EXPECT_EQ(first[0], 0);
    EXPECT_EQ(first[1], 0);
    EXPECT_EQ(first[2], 255);
    // 3542 full rows lie before the last one, which is the top of the page.
    const uchar* last = reinterpret_cast<const uchar*>(b.constData()) + 54 + 3542 * 7088;
    // Pixel 2360 lies inside the blue square, which begins near pixel 2244 of 2362.
    EXPECT_EQ(last[3 * 2360 + 0], 255);
    EXPECT_EQ(last[3 * 2360 + 2], 0);
    EXPECT_EQ(last[0], 255) << "white page background";
    // Byte 7086 is the first of the two padding bytes after the last pixel, and it has to be 0.
    EXPECT_EQ(last[3 * 2362], 0) << "padding";
    EXPECT_EQ(Files(), QStringList{u"page.bmp"_s});
}

TEST_F(LayoutExportTest, WideImagesAreRenderedInStripsOf64Megabytes)
{
    CMapSettings* s = gis->CreateMapSettings();
    s->Layout = true;
    // At 254 dpi a metre is 10000 pixels, so 2.0 by 0.09 matches the 20000 by 900 pixels set below
    // exactly.
    s->WorkArea = C2DPoint{2.0, 0.09};
    CStripProbe probe(gis.get(), s);
    CPlainMap::SLayoutExport e;
    e.m_path = Path(u"wide.bmp"_s);
    e.m_width = 20000;
    e.m_height = 900;
    e.m_dpi = 254;
    ASSERT_EQ(probe.ExportLayout(e), nullptr);
    ASSERT_EQ(probe.m_strips.size(), 2u);
    const double p = 254 / 0.0254;
    // A row of 20000 pixels at 4 bytes takes 80000 bytes. 64 megabytes, 67108864 bytes, hold 838
    // whole rows, so the 900 rows need two strips.
    EXPECT_EQ(probe.m_strips[0].targetHeight, 838);
    EXPECT_EQ(probe.m_strips[0].rect.top, 0);
    EXPECT_EQ(probe.m_strips[0].rect.bottom, 838);
    EXPECT_EQ(probe.m_strips[0].rect.right, 20000);
    // BMP rows go from the bottom up, so the first strip is the lower part of the page. Its top
    // edge lies 900 - 838 = 62 pixels below the page's top, at y = -0.0062.
    EXPECT_NEAR(probe.m_strips[0].y, (838 - 900) / p, 1e-12);
    // The last strip: only its lower 62 rows lie on the page.
    EXPECT_EQ(probe.m_strips[1].rect.top, 838 - 62);
    EXPECT_NEAR(probe.m_strips[1].y, (2 * 838 - 900) / p, 1e-12);
    // 20000 pixels of 3 bytes are 60000 bytes, already a multiple of 4, so there is no padding.
    EXPECT_EQ(QFileInfo(e.m_path).size(), 54 + 900 * 60000);
}

TEST_F(LayoutExportTest, JpegCarriesTheResolutionAtOffset13)
{
    CPlainMap* layout = Layout(0.05, 0.03);
    AddRect(PageLayer(layout), 1, 0.01, -0.02, 0.03, -0.01, 0xFF00FF00);
    CPlainMap::SLayoutExport e;
    e.m_path = Path(u"page.jpg"_s);
    // Format 1 is JPEG and 0 is BMP. The quality applies to JPEG alone.
    e.m_format = 1;
    e.m_dpi = 300;
    e.m_quality = 80;
    // The same conversion the dialog uses: 50 mm gives 590.55 and 30 mm 354.33, cut to 590 and
    // 354.
    e.m_width = CExportLayoutDialog::PixelsFor(50, 300);
    e.m_height = CExportLayoutDialog::PixelsFor(30, 300);
    ASSERT_EQ(layout->ExportLayout(e), nullptr);
    const QByteArray j = ReadAll(e.m_path);
    ASSERT_GT(j.size(), 18);
    EXPECT_EQ(uchar(j[0]), 0xFF);
    EXPECT_EQ(uchar(j[1]), 0xD8);
    EXPECT_EQ(j.mid(6, 4), "JFIF");
    // The unit byte 01 means dots per inch, followed by the horizontal and vertical density in
    // big-endian order: 0x012c is 300.
    EXPECT_EQ(j.mid(13, 5), QByteArray::fromHex("01012c012c"));
    const QImage image(e.m_path);
    ASSERT_EQ(image.size(), QSize(590, 354));
    // The rectangle's centre (0.02, -0.015) falls on this pixel at about 11811 pixels per metre.
    // It is far from the edges, where compression blurs colours, and the limits still leave room
    // for the loss.
    const QRgb centre = image.pixel(236, 177);
    EXPECT_LT(qRed(centre), 40);
    EXPECT_GT(qGreen(centre), 215);
    EXPECT_EQ(Files(), QStringList{u"page.jpg"_s});
}

TEST_F(LayoutExportTest, WorldFileNamesTheCentreOfTheUpperLeftPixel)
{
    // The frame of rotation 0, 1:1000, fixed origin (1000, 2000) at (0.01, -0.022), 0.1 x 0.08, 254 dpi.
    SLayoutFrameInfo f;
    f.m_part.m_ratio = 0.001;
    f.m_part.m_flags = 1;
    f.m_left = 0.01;
    f.m_top = -0.022;
    f.m_width = 0.1;
    f.m_height = 0.08;
    double v[6];
    // The values come in world file order: the x and y change per column, the x and y change per
    // row, then the position of the centre of the upper-left pixel.
    LayoutWorldFileValues(f, 1000, 2000, 254, v);
    // One pixel is 1/10000 m on paper, and at a ratio of 0.001 that is 0.1 m on the ground.
    EXPECT_NEAR(v[0], 0.1, 1e-12);
    EXPECT_NEAR(v[1], 0, 1e-12);
    EXPECT_NEAR(v[2], 0, 1e-12);
    EXPECT_NEAR(v[3], -0.1, 1e-12);
    // The page's left edge is 0.01 m before the frame, 10 m on the ground, and half a pixel leads
    // to the centre: 1000 - 10 + 0.05. Likewise the page's top is 22 m above the origin: 2000 + 22
    // - 0.05.
    EXPECT_NEAR(v[4], 990.05, 1e-9);
    EXPECT_NEAR(v[5], 2021.95, 1e-9);
    // At any rotation the pixel under the frame's centre names the centre of its view.
    for (double rotation : {0.0, 30.0, 90.0, -45.0, 200.0}) {
        f.m_part.m_rotation = rotation;
        for (double dpi : {254.0, 96.0}) {
            LayoutWorldFileValues(f, 1000, 2000, dpi, v);
            const double p = dpi / 0.0254;
            // Half a pixel is taken off because whole column and row numbers refer to pixel
            // centres. At 254 dpi the frame's centre (0.06, -0.062) is column 599.5, row 619.5.
            const double col = (f.m_left + f.m_width / 2) * p - 0.5, row = -(f.m_top - f.m_height / 2) * p - 0.5;
            // The frame shows 100 by 80 m from its upper-left origin, so its centre is (1050,
            // 1960). Rotation turns about that point, and so the expected position does not depend
            // on the angle.
            EXPECT_NEAR(v[4] + v[0] * col + v[2] * row, 1000 + 0.5 * f.m_width / 0.001, 1e-6) << rotation;
            EXPECT_NEAR(v[5] + v[1] * col + v[3] * row, 2000 - 0.5 * f.m_height / 0.001, 1e-6) << rotation;
        }
    }
}

TEST_F(LayoutExportTest, ExportBoundToAFrameIsPlacedByGdalAtThePageCorner)
{
    CPlainMap* map = NewMap(u"Карта"_s);
    // Differs from the frame's fixed origin on purpose, so the results show which of the two was
    // used.
    map->SetViewPosition(5, 6, 1.0);
    CPlainMap* layout = Layout(0.2, 0.3);
    SLayoutFramePart part;
    part.m_guid = map->GetGuid();
    part.m_ratio = 0.001;
    // Flag 1 tells the export to take the origin stored in the frame. The last part of the test
    // clears it.
    part.m_flags = 1;
    part.m_originX = 1000;
    part.m_originY = 2000;
    AddRect(PageLayer(layout), 1, 0.01, -0.102, 0.11, -0.022, 0, &part);
    // A frame bound to no window is not offered.
    SLayoutFramePart lost = part;
    // Changing some bits of the GUID gives one that belongs to no open window.
    lost.m_guid.Data1 ^= 0x5A5A5A5A;
    AddRect(PageLayer(layout), 2, 0.12, -0.102, 0.15, -0.022, 0, &lost);
    gis->GetUISettings()->ExportLayoutDPI = 254;
    gis->GetUISettings()->ExportLayoutFileName = Path(u"bound"_s);
    CExportLayoutDialog dialog(nullptr, PageLayer(layout));
    dialog.m_widthMm = 200;
    dialog.m_heightMm = 300;
    uitest::OnModal([&](QWidget* d) {
        auto* binding = uitest::Ctl<QComboBox>(d, 11137);
        // The entry for no binding and the one frame with a known map. The lost frame would make
        // it three.
        ASSERT_EQ(binding->count(), 2);
        EXPECT_EQ(binding->itemText(0), u"<< Без привязки >>"_s);
        EXPECT_EQ(binding->itemText(1), map->GetName());
        EXPECT_TRUE(binding->isEnabled());
        // Index 0 is the entry without binding, so frames count from 1 here.
        binding->setCurrentIndex(1);
        uitest::Ctl<QAbstractButton>(d, 1)->click();
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    const CPlainMap::SLayoutExport e = dialog.GetExport();
    ASSERT_TRUE(e.m_bound);
    ASSERT_EQ(layout->ExportLayout(e), nullptr);
    const QByteArray world = ReadAll(Path(u"bound.bpw"_s));
    // Six lines of 14 decimals, each ending in CR LF.
    const QList<QByteArray> values = world.split('\n');
    ASSERT_EQ(values.size(), 7);
    EXPECT_TRUE(values[6].isEmpty());
    const double expected[6] = {0.1, 0, 0, -0.1, 990.05, 2021.95};
    for (int i = 0; i < 6; ++i) {
        EXPECT_TRUE(values[i].endsWith('\r')) << i;
        const QByteArray v = values[i].trimmed();
        EXPECT_EQ(v.size() - v.indexOf('.') - 1, 14) << v.constData();
        EXPECT_NEAR(v.toDouble(), expected[i], 1e-9) << i;
    }
    // An independent reader confirms the file pair. gdalinfo has to be on the search path, or the
    // code is -1 and the test stops here.
    const SRun r = RunProgram(u"gdalinfo"_s, {Path(u"bound.bmp"_s)});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    EXPECT_TRUE(r.out.contains(u"Size is 2000, 3000"_s)) << r.out.toStdString();
    // GDAL reports the outer corner of the upper-left pixel, not its centre, so half a pixel is
    // taken back: 990.05 - 0.05 and 2021.95 + 0.05.
    EXPECT_TRUE(r.out.contains(u"Origin = (990.000000000000000,2022.000000000000000)"_s)) << r.out.toStdString();
    EXPECT_TRUE(r.out.contains(u"Pixel Size = (0.100000000000000,-0.100000000000000)"_s)) << r.out.toStdString();

    // Without a fixed origin the bound map's current view origin is used.
    CPlainMap::SLayoutExport loose = e;
    // The world file's extension follows the picture's: .bmp gets .bpw and .jpg gets .jgw.
    loose.m_path = Path(u"loose.jpg"_s);
    loose.m_format = 1;
    loose.m_frame.m_part.m_flags = 0;
    ASSERT_EQ(layout->ExportLayout(loose), nullptr);
    const QList<QByteArray> lines = ReadAll(Path(u"loose.jgw"_s)).split('\n');
    ASSERT_GE(lines.size(), 6);
    // The same 10 m and 22 m offsets as before, now counted from the map's view position (5, 6).
    EXPECT_NEAR(lines[4].trimmed().toDouble(), 5 - 10 + 0.05, 1e-9);
    EXPECT_NEAR(lines[5].trimmed().toDouble(), 6 + 22 - 0.05, 1e-9);
}

TEST_F(LayoutExportTest, FailedExportsKeepTheOldFile)
{
    CPlainMap* layout = Layout(0.05, 0.05);
    const QString target = Path(u"old.jpg"_s);
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("the user's old picture");
    }
    CPlainMap::SLayoutExport e;
    e.m_path = target;
    e.m_format = 1;
    e.m_dpi = 96;
    // 0.05 m at 96 dpi, rounded to whole pixels.
    e.m_width = 189;
    e.m_height = 189;
    struct SCase {
        const char* name;
        QString encoder;
        int code;
        QString text;
    };
    // Code 101 means the encoder could not be started, and its text names the command line. Code
    // 204 means it ran without giving a usable picture, and its text carries what the encoder
    // wrote to its error output. The megabyte from the chatty encoder is cut to 255 characters.
    const SCase cases[] = {
        {"no encoder", Path(u"missing/cjpeg"_s), 101, Path(u"missing/cjpeg"_s) + u" -optimize -quality 95"_s},
        {"encoder fails", Script(u"fails"_s, "cat >/dev/null\necho 'Unsupported BMP' >&2\nexit 2\n"), 204,
         u"LibJPEGTurbo error: Unsupported BMP\n"_s},
        // A megabyte of messages before reading: read while the image is written.
        {"chatty encoder", Script(u"chatty"_s, "head -c 1048576 /dev/zero | tr '\\0' 'x' >&2\ncat >/dev/null\nexit 3\n"),
         204, u"LibJPEGTurbo error: "_s + QString(255, u'x')},
        {"encoder stops reading", Script(u"quits"_s, "head -c 10 >/dev/null\necho gone >&2\nexit 0\n"), 204,
         u"LibJPEGTurbo error: gone\n"_s},
        // Exit status 0 without a whole JFIF stream is no success either.
        {"encoder writes nothing", Script(u"silent"_s, "cat >/dev/null\nexit 0\n"), 204, u"LibJPEGTurbo error: "_s},
    };
    for (const SCase& c : cases) {
        CPlainMap::SLayoutHooks::sm_encoderPath = c.encoder;
        CGisError* error = layout->ExportLayout(e);
        ASSERT_NE(error, nullptr) << c.name;
        EXPECT_EQ(error->m_code, c.code) << c.name;
        // Compares just the end, because the message may start with other text.
        EXPECT_TRUE(error->m_text.endsWith(c.text)) << c.name << ": " << error->m_text.toStdString();
        EXPECT_EQ(ReadAll(target), "the user's old picture") << c.name;
        // The scripts lie in the same folder. Once they are taken out, anything besides the old
        // picture is a temporary file that was not cleaned up.
        QStringList left = Files();
        left.removeAll(u"fails"_s);
        left.removeAll(u"chatty"_s);
        left.removeAll(u"quits"_s);
        left.removeAll(u"silent"_s);
        EXPECT_EQ(left, QStringList{u"old.jpg"_s}) << c.name;
    }
    CPlainMap::SLayoutHooks::sm_encoderPath.clear();

    // Rows that cannot all be written: error 102, and the old BMP stays.
    const QString bmp = Path(u"old.bmp"_s);
    {
        QFile f(bmp);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    e.m_path = bmp;
    e.m_format = 0;
    // 1000 rows of 3000 bytes need about 3 MB, far beyond the limit of 100000 bytes set below, so
    // writing has to fail partway.
    e.m_width = e.m_height = 1000;
    rlimit saved{};
    ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &saved), 0);
    // Exceeding the file size limit raises SIGXFSZ, which ends the process by default. While it is
    // ignored, the write fails with an error the export can report.
    void (*previous)(int) = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    // Lowers just the soft limit. The hard limit stays as it was, and so the process may raise the
    // soft one again afterwards.
    small.rlim_cur = 100000;
    ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &small), 0);
    CGisError* error = layout->ExportLayout(e);
    // Limit and signal handler are restored before the first ASSERT. A failure there returns from
    // the test and would otherwise leave the whole process with the small limit.
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 102);
    EXPECT_EQ(ReadAll(bmp), "old");
    // A file that cannot be created: 104 with the path.
    e.m_path = Path(u"no/such/folder/x.bmp"_s);
    error = layout->ExportLayout(e);
    ASSERT_NE(error, nullptr);
    EXPECT_EQ(error->m_code, 104);
    EXPECT_TRUE(error->m_text.contains(e.m_path));
}

TEST_F(LayoutExportTest, DialogKeepsPixelSizesAndResolutionTogether)
{
    CPlainMap* layout = Layout(0.2, 0.1);
    const QString existing = Path(u"there.jpg"_s);
    // Creates an empty file at the target, which is what makes the dialog ask before replacing it.
    QFile(existing).open(QIODevice::WriteOnly);
    gis->GetUISettings()->ExportLayoutDPI = 100;
    gis->GetUISettings()->ExportLayoutFileName = Path(u"there"_s);
    gis->GetUISettings()->ExportLayoutFileFormat = 1;
    gis->GetUISettings()->ExportLayoutCompressionType = 1;
    gis->GetUISettings()->ExportLayoutCompressionQuality = 70;
    int questions = 0;
    CExportLayoutDialog dialog(nullptr, PageLayer(layout));
    dialog.m_widthMm = 200;
    dialog.m_heightMm = 100;
    uitest::OnModal([&](QWidget* d) {
        auto text = [&](int id) { return uitest::Ctl<QLineEdit>(d, id)->text(); };
        // 200 mm at 100 dpi is 787.4 pixels and 100 mm is 393.7, both cut off.
        EXPECT_EQ(text(11130), u"787"_s);
        EXPECT_EQ(text(11131), u"393"_s);
        EXPECT_EQ(text(11135), existing);
        EXPECT_TRUE(uitest::Ctl<QWidget>(d, 11537)->isEnabled());
        EXPECT_EQ(uitest::Ctl<QSlider>(d, 11537)->value(), 70);
        EXPECT_EQ(plat::GetWindowText(uitest::Ctl<QWidget>(d, 11538)), u"70%"_s);
        // A new width moves the other two fields: the height follows the page's 2 to 1 shape, and
        // 2000 pixels over 200 mm are 254 dpi.
        uitest::Ctl<QLineEdit>(d, 11130)->setText(u"2000"_s);
        EXPECT_EQ(text(11131), u"1000"_s);
        EXPECT_EQ(text(11132), u"254"_s);
        // The same rule from the height: 500 pixels over 100 mm are 127 dpi, and the width becomes
        // 1000.
        uitest::Ctl<QLineEdit>(d, 11131)->setText(u"500"_s);
        EXPECT_EQ(text(11130), u"1000"_s);
        EXPECT_EQ(text(11132), u"127"_s);
        // A new resolution recomputes both sizes from the millimetres, so 508 dpi gives twice the
        // pixels of 254.
        uitest::Ctl<QLineEdit>(d, 11132)->setText(u"508"_s);
        EXPECT_EQ(text(11130), u"4000"_s);
        EXPECT_EQ(text(11131), u"2000"_s);
        // The validity rule: OK and the warning.
        auto* ok = uitest::Ctl<QWidget>(d, 1);
        EXPECT_TRUE(ok->isEnabled());
        EXPECT_TRUE(uitest::Ctl<QWidget>(d, 11136)->isHidden());
        // One value is too large and the other empty of pixels. Either disables OK and shows the
        // warning.
        for (const char16_t* bad : {u"40000", u"0"}) {
            uitest::Ctl<QLineEdit>(d, 11130)->setText(QString::fromUtf16(bad));
            EXPECT_FALSE(ok->isEnabled()) << QString::fromUtf16(bad).toStdString();
            EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11136)->isHidden());
        }
        uitest::Ctl<QLineEdit>(d, 11132)->setText(u"0"_s);
        EXPECT_FALSE(ok->isEnabled());
        // A valid resolution is enough to recover, since it recomputes both pixel sizes and
        // replaces the bad ones typed before.
        uitest::Ctl<QLineEdit>(d, 11132)->setText(u"300"_s);
        EXPECT_TRUE(ok->isEnabled());
        // BMP: the extension follows and the quality is off.
        auto* format = uitest::Ctl<QComboBox>(d, 11133);
        ASSERT_EQ(format->count(), 2);
        format->setCurrentIndex(0);
        // Setting the index from code does not send activated, the signal for a choice made by the
        // user, so the test sends it itself.
        emit format->activated(0);
        EXPECT_EQ(text(11135), Path(u"there.bmp"_s));
        EXPECT_FALSE(uitest::Ctl<QWidget>(d, 11537)->isEnabled());
        format->setCurrentIndex(1);
        emit format->activated(1);
        EXPECT_EQ(text(11135), existing);
        // OK on an existing file asks; No keeps the dialog open, Yes closes it.
        uitest::Ctl<QAbstractButton>(d, 1)->click();
        EXPECT_TRUE(d->isVisible());
        uitest::Ctl<QAbstractButton>(d, 1)->click();
    });
    // Also set before DoModal, because the question appears while the dialog is still running.
    plat::SetMessageBoxHook([&](QWidget*, const QString& text, const QString&, UINT type) {
        EXPECT_EQ(text, u"Файл "_s + existing + u" существует!\nЗаменить?"_s);
        EXPECT_EQ(type, plat::MB_YESNO | plat::MB_ICONQUESTION);
        // No to the first question and Yes to the second, matching the two clicks on OK above.
        return ++questions == 1 ? plat::IDNO : plat::IDYES;
    });
    ASSERT_EQ(dialog.DoModal(), plat::IDOK);
    EXPECT_EQ(questions, 2);
    // The width belongs to the last valid resolution, 300 dpi, and not to the 787 pixels the
    // dialog opened with.
    EXPECT_EQ(dialog.GetExport().m_width, 2362);
    EXPECT_EQ(gis->GetUISettings()->ExportLayoutDPI, 300);
    EXPECT_EQ(gis->GetUISettings()->ExportLayoutFileFormat, 1);
    // Saved without the extension again, just as it was given.
    EXPECT_EQ(gis->GetUISettings()->ExportLayoutFileName, Path(u"there"_s));
}

TEST_F(LayoutExportTest, RenderToolExportsTheLastFrameRead)
{
    // A map window and a layout over a stored page layer whose frame binds that map.
    CPlainMap* map = NewMap(u"Карта"_s);
    CVectorGeoLayer* page = gis->CreateTemporaryGeoLayer(u"страница"_s, nullptr);
    SLayoutFramePart part;
    part.m_guid = map->GetGuid();
    part.m_ratio = 0.001;
    part.m_flags = 1;
    part.m_originX = 1000;
    part.m_originY = 2000;
    AddRect(page, 1, 0.01, -0.102, 0.11, -0.022, 0, &part);
    const QString base = Path(u"page"_s);
    // The page goes to a file first because a plain vector entry over a temporary layer is left
    // out when a frame is written.
    ASSERT_EQ(gis->GetVectorLoaderObject()->SaveLayerCopyToFile(page, base, &page->m_projection), nullptr);
    CVectorGeoLayer* stored = nullptr;
    ASSERT_EQ(gis->OpenVectorLayer(CVectorLayerStorageFile(base), &stored), nullptr);
    CPlainMap* layout = NewMap(u"Лист"_s);
    layout->AddLayer(CVectorMapLayer::sCreate(stored), false);
    layout->GetMapSettings()->Layout = true;
    layout->GetMapSettings()->WorkArea = C2DPoint{0.2, 0.3};
    SGisFrameXMLParams params;
    for (auto [frame, name] : {std::pair{map, u"map.geoFrame"_s}, std::pair{layout, u"layout.geoFrame"_s}}) {
        // Layer references are stored relative to the frame's own file, so the path is set anew
        // for each one.
        params.m_workspacePath = Path(name);
        std::unique_ptr<_tagXMLNode> node(frame->ExportToXML(&params));
        ASSERT_NE(node, nullptr);
        ASSERT_TRUE(node->SaveToFile(Path(name)));
    }
    const QString tool = QStringLiteral(VELTA_BIN_DIR "/velta-render");
    // The map comes first so that it is already open when the layout's frame looks for its GUID.
    // The layout is last, which makes it the one to be exported.
    const QStringList frames{u"--frame"_s, Path(u"map.geoFrame"_s), u"--frame"_s, Path(u"layout.geoFrame"_s)};
    SRun r = RunProgram(tool, frames + QStringList{u"--export"_s, Path(u"out.bmp"_s), u"--dpi"_s, u"254"_s, u"--bind"_s, u"1"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    const QByteArray b = ReadAll(Path(u"out.bmp"_s));
    ASSERT_GE(b.size(), 54);
    // 0.2 by 0.3 m at 254 dpi, 10000 pixels per metre.
    EXPECT_EQ(U32(b, 18), 2000u);
    EXPECT_EQ(U32(b, 22), 3000u);
    // 36 characters are the first two lines, each of 16 characters with CR and LF: the x step per
    // column and a y step of zero.
    EXPECT_EQ(ReadAll(Path(u"out.bpw"_s)).left(36), QByteArray("0.10000000000000\r\n0.00000000000000\r\n"));
    r = RunProgram(tool, frames + QStringList{u"--export"_s, Path(u"out.jpg"_s), u"--dpi"_s, u"100"_s, u"--quality"_s, u"50"_s});
    ASSERT_EQ(r.code, 0) << r.err.toStdString();
    // The unit byte 01 and the density 0x0064, 100 dpi, in both directions. The part before them
    // is checked elsewhere.
    EXPECT_EQ(ReadAll(Path(u"out.jpg"_s)).mid(13, 5), QByteArray::fromHex("0100640064"));
    EXPECT_FALSE(QFile::exists(Path(u"out.jgw"_s))) << "--bind 0 by default";
    // The dialog's validity rule and the frame number.
    for (const QStringList& bad : {QStringList{u"--dpi"_s, u"0"_s}, QStringList{u"--dpi"_s, u"100000"_s},
                                   QStringList{u"--dpi"_s, u"100"_s, u"--bind"_s, u"2"_s}}) {
        // A resolution of 0, one that makes the image far too large, and frame 2 on a page that
        // has one frame. Each has to end with exit code 1.
        r = RunProgram(tool, frames + QStringList{u"--export"_s, Path(u"bad.bmp"_s)} + bad);
        EXPECT_EQ(r.code, 1) << bad.join(u' ').toStdString();
    }
    // Checked after the three runs: refused arguments must not leave a file behind, not even an
    // empty one.
    EXPECT_FALSE(QFile::exists(Path(u"bad.bmp"_s)));
}

TEST_F(LayoutExportTest, ExportCommandShowsTheEncodersErrorAndKeepsTheOldFile)
{
    CPlainMap* layout = Layout(0.02, 0.02);
    CPlainMap* map = NewMap(u"Карта"_s);
    plat::CCmdUI inMap(40128), inLayout(40128);
    // With a CCmdUI the call asks whether the command is available; with null, as further down, it
    // carries the command out.
    map->OnCmdMsg(40128, &inMap);
    layout->OnCmdMsg(40128, &inLayout);
    EXPECT_FALSE(inMap.m_enabled);
    EXPECT_TRUE(inLayout.m_enabled);
    const QString target = Path(u"cmd.jpg"_s);
    {
        QFile f(target);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("old");
    }
    gis->GetUISettings()->ExportLayoutFileName = Path(u"cmd"_s);
    gis->GetUISettings()->ExportLayoutFileFormat = 1;
    // Reads the whole image before it fails, so the exit status is the cause and not a broken
    // pipe. The tags in its message check that the text is shown literally.
    CPlainMap::SLayoutHooks::sm_encoderPath = Script(u"noisy"_s, "cat >/dev/null\necho '<b>bad</b> input' >&2\nexit 1\n");
    plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT type) {
        messages << text;
        // The lowest four bits of the type hold the set of buttons. A question gets Yes so that
        // the export goes on, and a plain message gets OK.
        return (type & 0xF) == plat::MB_YESNO ? plat::IDYES : plat::IDOK;
    });
    uitest::OnModal([](QWidget* d) { uitest::Ctl<QAbstractButton>(d, 1)->click(); });
    // Drops messages collected earlier, because the next check counts them.
    messages.clear();
    ASSERT_TRUE(layout->OnCmdMsg(40128, nullptr));
    // The replace question, then the error as "%s\n%s" with the encoder's own words.
    ASSERT_EQ(messages.size(), 2);
    EXPECT_TRUE(messages[0].startsWith(u"Файл "_s));
    EXPECT_TRUE(messages[1].endsWith(u"\nLibJPEGTurbo error: <b>bad</b> input\n"_s)) << messages[1].toStdString();
    // The user agreed to replace the file, yet it stays as it was, because the new picture was not
    // completed.
    EXPECT_EQ(ReadAll(target), "old");
}
