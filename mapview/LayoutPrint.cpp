// Printing of a layout: the page cut into printer pages row by row from the top, each printer
// page filled in tiles of the renderer's target and drawn at device pixels.
#include "core/GisMain.h"
#include "core/settings/MapSettings.h"
#include "mapview/LayoutJob.h"
#include "mapview/PlainMap.h"
#include "render/VectorRenderer.h"

#include <QPageLayout>
#include <QPainter>
#include <QPrinter>
#include <algorithm>
#include <memory>

namespace {

constexpr int kMaxTileWidth = 30000;
constexpr int kNoSelectionAndPageNumbers = 0x800004;
constexpr unsigned kMaxPage = 0x7FFFFFFF;

// Pages are counted from 1 and both ends of a range are included; with no ranges every page
// passes.
bool InRanges(const CPrintSettings& print, int64_t page)
{
    if (print.m_pageRangeCount <= 0) return true;
    for (int i = 0; i < print.m_pageRangeCount && i < CPrintSettings::kMaxPageRanges; ++i)
        if (page >= print.m_pageRanges[i].nFromPage && page <= print.m_pageRanges[i].nToPage) return true;
    return false;
}

}  // namespace

void CPlainMap::OnFilePrint()
{
    if (!IsLayout() || !m_mapSettings) return;
    std::unique_ptr<QPrinter> printer =
        m_mapSettings->PrintSettings.PrintDialog(GetSafeHwnd(), kNoSelectionAndPageNumbers, kMaxPage);
    // The map is redrawn after the dialog even when no printer was chosen.
    FullRedraw();
    if (!printer) return;
    PrintLayout(printer.get());
}

bool CPlainMap::PrintLayout(QPrinter* printer)
{
    if (!printer || !m_mapSettings) return false;
    const QRect paint = printer->pageLayout().paintRectPixels(printer->resolution());
    const int horzRes = paint.width(), vertRes = paint.height();
    const int dpiX = printer->logicalDpiX(), dpiY = printer->logicalDpiY();
    if (horzRes < 1 || vertRes < 1 || dpiX < 1 || dpiY < 1) return false;
    CPrintSettings& print = m_mapSettings->PrintSettings;

    std::unique_ptr<CVectorRenderer> renderer(m_mapSettings->CreateVectorRenderer());
    if (!renderer) return false;
    const int wt = std::min(horzRes, kMaxTileWidth);
    // With no buffer size set, a width of 4800 gives 33554432 / 19200 = 1747 rows; a row larger
    // than the buffer still gets a height of 1.
    const int ht = int(std::max<int64_t>(1, int64_t(print.BufferSize ? print.BufferSize : 0x2000000u) / (4 * int64_t(wt))));
    if (renderer->SetTargetSize(wt, ht, false)) return false;
    renderer->SetQuality(m_mapSettings->VectorRenderingQuality);

    // Page size in printer pixels: 0.42 m at 600 dpi gives 9921, so printer pages 4800 pixels wide
    // make three columns.
    const int64_t tw = int64_t(dpiX * m_mapSettings->WorkArea.x / 0.0254);
    const int64_t th = int64_t(dpiY * m_mapSettings->WorkArea.y / 0.0254);
    bool ok = true;
    {
        CLayoutJobSettings job(m_mapSettings, float(dpiX), true);
        // Pixels per page metre. TargetDPI holds dpiX only once job is constructed, so this line
        // has to follow it.
        const double p = m_mapSettings->TargetDPI / 0.0254;
        printer->setDocName(m_name);
        QPainter painter;
        bool started = false;
        int64_t n = 0;
        for (int64_t py = 0; py < th && ok; py += vertRes) {
            for (int64_t px = 0; px < tw && ok; px += horzRes) {
                // Pages outside the ranges are counted too, so the numbers match a print of the
                // whole layout.
                ++n;
                if (!InRanges(print, n)) continue;
                // The first page starts the document, each later one a new page.
                const bool page = started ? printer->newPage() : painter.begin(printer);
                if (!page) {
                    ok = false;
                    break;
                }
                started = true;
                // The origin is in page metres with y falling from 0 downwards, hence -py; the
                // offset is the same place in printer pixels.
                ok = PrintPage(&painter, renderer.get(), C2DPoint{px / p, -py / p}, p, QPoint(int(px), int(py)),
                               QPoint(int(tw), int(th)), QSize(horzRes, vertRes));
            }
        }
        // With no page inside the ranges the painter was not begun, and the result is still true.
        if (started) painter.end();
    }
    return ok;
}

// Fills one printer page with tiles from left to right, then downwards, all drawn through the one
// renderer.
bool CPlainMap::PrintPage(QPainter* printer, CVectorRenderer* renderer, C2DPoint origin, double p, QPoint offset,
                          QPoint total, QSize page)
{
    if (!printer || !renderer) return false;
    const int wt = renderer->GetTargetWidth(), ht = renderer->GetTargetHeight();
    const uint32_t background = m_mapSettings->BackgroundColor;
    double y0 = origin.y;
    for (int y = 0;;) {
        // A tile ends at the printer page, the target or the layout, whichever is nearest: 6000
        // rows with a target of 1747 give 1747, 1747, 1747 and 759. At the edge h drops to 0 and
        // ends the loop.
        const int h = std::min({page.height() - y, ht, total.y() - offset.y() - y});
        if (h < 1) break;
        double x0 = origin.x;
        for (int x = 0;;) {
            const int w = std::min({page.width() - x, wt, total.x() - offset.x() - x});
            if (w < 1) break;
            const RECT rect{0, 0, w, h};
            renderer->EraseBackground(background, &rect);
            renderer->SetClipRect(nullptr, true, nullptr, nullptr);
            DrawIntoTarget(rect, renderer, x0, y0, p, p);
            printer->drawImage(QPoint(x, y), renderer->GetTargetImage(), QRect(0, 0, w, h));
            // x0 moves in page metres and x in pixels, by the same distance.
            x0 += w / p;
            x += w;
        }
        y0 -= h / p;
        y += h;
    }
    return true;
}
