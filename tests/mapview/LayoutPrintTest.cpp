// Printing a layout to Qt's PDF printer: pages cut row by row from the top, page ranges, tiles
// of at least one row; the PDF read back with poppler's tools.
#include "LayoutTestSupport.h"

#include "render/VectorRenderer.h"

#include <QImage>
#include <QPageLayout>
#include <QPrintDialog>
#include <QPrinter>
#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>

using namespace Qt::StringLiterals;
using namespace layouttest;

namespace {

// Records the page-metre origin of every tile drawn.
class CTileProbe : public CPlainMap {
public:
    // Filled in step with m_sizes, so one index names the same tile in both, in the order of
    // drawing.
    std::vector<std::pair<double, double>> m_tiles;
    std::vector<QSize> m_sizes;
    CTileProbe(CGisMain* gis, CMapSettings* s) : CPlainMap(gis, s, u"Печать"_s) {}
    void DrawIntoTarget(const RECT& rect, CVectorRenderer* target, double x, double y, double zoom,
                        double realScale) override
    {
        m_tiles.emplace_back(x, y);
        m_sizes.emplace_back(rect.right - rect.left, rect.bottom - rect.top);
        // The base call still draws the tile, so the same run also yields a PDF whose pixels can
        // be checked.
        CPlainMap::DrawIntoTarget(rect, target, x, y, zoom, realScale);
    }
};

// Colours read back from the rendered PDF, within a few steps of rounding.
bool Near(QRgb a, QRgb b)
{
    return std::abs(qRed(a) - qRed(b)) <= 4 && std::abs(qGreen(a) - qGreen(b)) <= 4 && std::abs(qBlue(a) - qBlue(b)) <= 4;
}

// Returns the program's standard output. The code is -1 when the program cannot be started,
// crashes or runs for over a minute, so a test that asks for 0 also catches a missing tool.
QString RunProgram(const QString& program, const QStringList& args, int* code)
{
    QProcess p;
    p.start(program, args);
    *code = p.waitForFinished(60000) && p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
    return QString::fromUtf8(p.readAllStandardOutput());
}

// A4 at 72 dpi without margins: 595 x 842 printer pixels.
std::unique_ptr<QPrinter> PdfPrinter(const QString& path)
{
    auto printer = std::make_unique<QPrinter>(QPrinter::HighResolution);
    printer->setOutputFormat(QPrinter::PdfFormat);
    printer->setOutputFileName(path);
    // At 72 dpi one printer pixel is one PDF point, so pages, tiles and rows can be worked out in
    // the same unit.
    printer->setResolution(72);
    printer->setPageSize(QPageSize(QPageSize::A4));
    printer->setPageMargins(QMarginsF(0, 0, 0, 0));
    return printer;
}

class LayoutPrintTest : public LayoutFixture {
protected:
    QTemporaryDir m_dir;
    std::unique_ptr<CTileProbe> m_layout;

    void TearDown() override
    {
        // The layout was built on gis and on settings that gis created, so it goes before the base
        // fixture is taken down.
        m_layout.reset();
        LayoutFixture::TearDown();
    }
    // Takes the page size in metres. The layout stays owned by m_layout, and a second call would
    // replace it.
    CTileProbe* Layout(double w, double h)
    {
        CMapSettings* s = gis->CreateMapSettings();
        s->Layout = true;
        s->UsePrinterPaperSize = false;
        s->WorkArea = C2DPoint{w, h};
        m_layout = std::make_unique<CTileProbe>(gis.get(), s);
        return m_layout.get();
    }
};

}  // namespace

// A layout of 1.9 pages each way needs 2 x 2 printer pages, so page 2 is the right one of the
// first row and page 3 the left one of the second.
TEST_F(LayoutPrintTest, PageRangeTwoToThreePrintsTheSecondOfTheFirstRowAndTheFirstOfTheSecond)
{
    const double pageW = 595 / 72.0 * 0.0254, pageH = 842 / 72.0 * 0.0254;
    CTileProbe* layout = Layout(1.9 * pageW, 1.9 * pageH);
    // A square of its own colour at the centre of each printer page, numbered row by row.
    const uint32_t colours[4] = {0xFFFF0000, 0xFF00FF00, 0xFF0000FF, 0xFFFFFF00};
    for (int n = 0; n < 4; ++n) {
        // Page y runs downwards from 0 to negative values: n = 2 gives column 0 and row 1, centre
        // (0.5 pageW, -1.5 pageH).
        const double cx = (n % 2 + 0.5) * pageW, cy = -(n / 2 + 0.5) * pageH;
        AddRect(PageLayer(layout), n + 1, cx - 0.02, cy - 0.02, cx + 0.02, cy + 0.02, colours[n]);
    }
    CPrintSettings& print = layout->GetMapSettings()->PrintSettings;
    print.m_pageRangeCount = 1;
    print.m_pageRanges[0] = {2, 3};
    // Four bytes a pixel over the full page width. Page 2 covers only 535 columns, yet its tiles
    // are still expected to have 100 rows.
    print.BufferSize = 4 * 595 * 100;  // tiles of 100 rows
    const QString pdf = m_dir.filePath(u"layout.pdf"_s);
    auto printer = PdfPrinter(pdf);
    ASSERT_TRUE(layout->PrintLayout(printer.get()));
    printer.reset();
    EXPECT_TRUE(layout->GetMapSettings()->Layout);
    EXPECT_EQ(layout->GetMapSettings()->TargetDPI, 96.0f) << "restored after the job";

    // Page 2 in nine tiles of 100 rows, page 3 (the short second row) in eight; the first tile of page 2 starts at (595 px, 0), of page 3 at (0, -842 px).
    const double p = 72 / 0.0254;
    ASSERT_EQ(layout->m_tiles.size(), 17u);
    EXPECT_NEAR(layout->m_tiles[0].first, 595 / p, 1e-12);
    EXPECT_NEAR(layout->m_tiles[0].second, 0, 1e-12);
    // p is printer pixels per metre, so the second tile starts 100 rows further down.
    EXPECT_NEAR(layout->m_tiles[1].second, -100 / p, 1e-12);
    EXPECT_NEAR(layout->m_tiles[9].first, 0, 1e-12);
    EXPECT_NEAR(layout->m_tiles[9].second, -842 / p, 1e-12);
    // The page's last row of tiles stops at the layout's edge.
    const int rows = int(72 * 1.9 * pageH / 0.0254) - 842;
    // The layout is int(1599.8) = 1599 rows high, which leaves 757 for page 3: seven tiles of 100
    // and a last one of 57.
    EXPECT_EQ(layout->m_sizes[16], QSize(595, rows - 700));
    // 1130 columns in all less the 595 of page 1 leave 535.
    EXPECT_EQ(layout->m_sizes[0].width(), int(72 * 1.9 * pageW / 0.0254) - 595);

    int code = 0;
    const QString info = RunProgram(u"pdfinfo"_s, {pdf}, &code);
    ASSERT_EQ(code, 0);
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+2\\n"_s))) << info.toStdString();
    RunProgram(u"pdftoppm"_s, {u"-r"_s, u"18"_s, u"-png"_s, pdf, m_dir.filePath(u"page"_s)}, &code);
    ASSERT_EQ(code, 0);
    const QImage first(m_dir.filePath(u"page-1.png"_s)), second(m_dir.filePath(u"page-2.png"_s));
    ASSERT_FALSE(first.isNull());
    ASSERT_FALSE(second.isNull());
    // The PDF numbers its own pages from 1, so its first page is printer page 2 with the green
    // square, colours[1].
    EXPECT_TRUE(Near(first.pixel(first.width() / 2, first.height() / 2), 0xFF00FF00u)) << "page 2";
    EXPECT_TRUE(Near(second.pixel(second.width() / 2, second.height() / 2), 0xFF0000FFu)) << "page 3";
    EXPECT_TRUE(Near(second.pixel(2, 2), 0xFFFFFFFFu));
}

TEST_F(LayoutPrintTest, ABufferBelowOneRowStillPrintsTheWholePage)
{
    // Ten printer rows high and about 283 pixels wide; one row takes over 1100 bytes, far more
    // than the buffer of 100.
    CTileProbe* layout = Layout(0.1, 10 * 0.0254 / 72);
    AddRect(PageLayer(layout), 1, 0, -0.1, 0.1, 0, 0xFF0000FF);
    layout->GetMapSettings()->PrintSettings.BufferSize = 100;
    const QString pdf = m_dir.filePath(u"thin.pdf"_s);
    auto printer = PdfPrinter(pdf);
    ASSERT_TRUE(layout->PrintLayout(printer.get()));
    printer.reset();
    // Nine is accepted as well as ten, because truncating a height of 10 rows computed in floating
    // point can lose one.
    ASSERT_GE(layout->m_sizes.size(), 9u);
    for (const QSize& s : layout->m_sizes) EXPECT_EQ(s.height(), 1);
    int code = 0;
    RunProgram(u"pdftoppm"_s, {u"-r"_s, u"72"_s, u"-png"_s, pdf, m_dir.filePath(u"thin"_s)}, &code);
    ASSERT_EQ(code, 0);
    const QImage page(m_dir.filePath(u"thin-1.png"_s));
    ASSERT_FALSE(page.isNull());
    EXPECT_TRUE(Near(page.pixel(100, 5), 0xFF0000FFu));
    // Row 400 lies far below the thin layout, where the paper stays white.
    EXPECT_TRUE(Near(page.pixel(100, 400), 0xFFFFFFFFu));
}

TEST_F(LayoutPrintTest, PrintCommandPrintsThroughThePrintDialogsPrinter)
{
    CTileProbe* layout = Layout(0.05, 0.05);
    AddRect(PageLayer(layout), 1, 0, -0.05, 0.05, 0, 0xFFFF0000);
    const QString pdf = m_dir.filePath(u"command.pdf"_s);
    bool asked = false;
    uitest::OnModal([&](QWidget* w) {
        auto* dialog = qobject_cast<QPrintDialog*>(w);
        // A failed ASSERT leaves only this handler, so the test checks asked again after the
        // command.
        ASSERT_NE(dialog, nullptr);
        asked = true;
        EXPECT_EQ(dialog->maxPage(), 0x7FFFFFFF);
        // The dialog's own printer is changed before the dialog is accepted, which sends the job
        // to a file.
        dialog->printer()->setOutputFormat(QPrinter::PdfFormat);
        dialog->printer()->setOutputFileName(pdf);
        dialog->printer()->setResolution(72);
        dialog->done(QDialog::Accepted);
    });
    ASSERT_TRUE(layout->OnCmdMsg(57607, nullptr));
    EXPECT_TRUE(asked);
    // Skipping returns from the test, so neither the file nor the broken printer is checked on a
    // machine with a printer.
    if (!CPrintSettings::InstalledPrinters().isEmpty()) GTEST_SKIP() << "an installed printer took the job";
    int code = 0;
    const QString info = RunProgram(u"pdfinfo"_s, {pdf}, &code);
    ASSERT_EQ(code, 0) << "the job went to the file the dialog names";
    EXPECT_TRUE(info.contains(QRegularExpression(u"Pages:\\s+1\\n"_s))) << info.toStdString();
    // A printer whose document cannot be started ends the job.
    auto broken = PdfPrinter(m_dir.filePath(u"no/such/folder/x.pdf"_s));
    EXPECT_FALSE(layout->PrintLayout(broken.get()));
}
