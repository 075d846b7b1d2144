// The styles panel against a QListView in list mode: 10^4 shown one-part styles of a directory
// read from its file, in a 100 x 1000 panel. First screen: the panel made with the directory,
// its rows built and the first paint delivered, against setModel over the same previews,
// rendered beforehand, to the list's first paint. Scrolling: 500 wheel steps down, each painted.
// Prints "panel-first-screen OURS PEER RATIO" and "panel-scroll-500 OURS PEER RATIO" (ms).
#pragma once
#include "core/GisMain.h"
#include "core/settings/GisSettings.h"
#include "render/styles/AVOSDirectory.h"
#include "render/styles/AVOSRenderer.h"
#include "styleui/StylesPanelControl.h"

#include <QApplication>
#include <QDir>
#include <QElapsedTimer>
#include <QListView>
#include <QPainter>
#include <QPixmap>
#include <QScrollBar>
#include <QStandardItemModel>
#include <QWheelEvent>
#include <QWindow>
#include <cstdio>
#include <memory>

namespace stylespanelbench {

constexpr int kStyles = 10000, kLooks = 16, kWidth = 100, kHeight = 1000, kSteps = 500;

// Shown and exposed, so that repaint() paints at once.
inline void Expose(QWidget* w)
{
    w->show();
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < 2000 && !(w->windowHandle() && w->windowHandle()->isExposed())) QApplication::processEvents();
}

inline void Wheel(QWidget* w)
{
    const QPointF p(w->width() / 2, w->height() / 2);
    QWheelEvent e(p, w->mapToGlobal(p), QPoint(), QPoint(0, -120), Qt::NoButton, {}, Qt::NoScrollPhase, false);
    QApplication::sendEvent(w, &e);
}

// The engine is made by the caller with its data folder set; the directory file is written
// into its style folder and listed in the settings.
inline int Run(CGisMain& gis)
{
    CGisSettings* settings = gis.GetSettings();
    if (!settings) return 1;
    CAVOSDirectory dir;
    dir.m_name = QStringLiteral("Bench");
    for (int i = 0; i < kStyles; ++i) {
        CVectorObjectStyleAdvanced s;
        s.m_name = QStringLiteral("line %1").arg(i);
        s.m_parts = CVectorObjectStyleAdvanced::PART_LINE_PART;
        s.m_lineColor1 = 0xFF000000u | uint32_t((i % kLooks) * 0x0F0A05);
        dir.m_styles.push_back(s);
    }
    const QString folder = CStylesPanelControl::StyleFolder();
    QDir().mkpath(folder);
    if (dir.SaveToFile(folder + QStringLiteral("bench.veltaStyleDir"))) return 1;
    settings->m_styleDirectories = {QStringLiteral("bench.veltaStyleDir")};

    // Ours, inside a window already on screen.
    QWidget host;
    host.resize(kWidth, kHeight);
    Expose(&host);
    QElapsedTimer t;
    t.start();
    auto panel = std::make_unique<CStylesPanelControl>(&gis);
    for (auto& s : panel->ClipboardDirectory().m_styles) s.m_shown = false;
    panel->Create(QRect(0, 0, kWidth, kHeight), &host, CStylesPanelControl::kControlId);
    panel->repaint();
    const double oursFirst = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        Wheel(panel.get());
        panel->repaint();
    }
    const double oursScroll = double(t.nsecsElapsed()) / 1e6;
    const int rows = int(panel->Rows().size());
    const int scrolled = panel->GetScrollPos();

    // The peer: the same previews rendered beforehand (one picture per look, shared).
    CAVOSRenderer renderer(&gis);
    renderer.m_width = renderer.m_height = kWidth;
    std::vector<QPixmap> looks;
    for (int k = 0; k < kLooks; ++k) {
        QPixmap pm(kWidth, kWidth);
        pm.fill(Qt::white);
        QPainter dc(&pm);
        renderer.Draw(&dir.m_styles[size_t(k)], CAVOSRenderer::KIND_LINE, &dc, 0, 0, false);
        looks.push_back(pm);
    }
    QStandardItemModel model;
    for (int i = 0; i < kStyles; ++i) {
        auto* item = new QStandardItem;
        item->setData(looks[size_t(i % kLooks)], Qt::DecorationRole);
        item->setSizeHint(QSize(kWidth, kWidth));
        model.appendRow(item);
    }
    QListView view;
    view.setViewMode(QListView::ListMode);
    view.setUniformItemSizes(true);
    view.setIconSize(QSize(kWidth, kWidth));
    view.resize(kWidth, kHeight);
    Expose(&view);
    t.restart();
    view.setModel(&model);
    view.doItemsLayout();
    view.viewport()->repaint();
    const double peerFirst = double(t.nsecsElapsed()) / 1e6;
    t.restart();
    for (int i = 0; i < kSteps; ++i) {
        Wheel(view.viewport());
        view.viewport()->repaint();
    }
    const double peerScroll = double(t.nsecsElapsed()) / 1e6;

    std::printf("rows %d scrolled %d px; list scrolled %d\n", rows, scrolled, view.verticalScrollBar()->value());
    std::printf("panel-first-screen %.2f %.2f %.2f\n", oursFirst, peerFirst, oursFirst / peerFirst);
    std::printf("panel-scroll-500 %.2f %.2f %.2f\n", oursScroll, peerScroll, oursScroll / peerScroll);
    panel.reset();
    return 0;
}

}  // namespace stylespanelbench
