/*
 * Lifts the controls of one template frame into a separate page widget, and shrinks a dialog to
 * end just below a given control.
 */
#include "exchange/DialogPages.h"

#include <QDialog>
#include <QList>
#include <QWidget>

namespace exchange_pages {

QWidget* TakePage(plat::CDialog* dialog, int frameId, QString* title)
{
    QDialog* d = dialog->GetDialog();
    QWidget* frame = dialog->GetDlgItem(frameId);
    auto* page = new QWidget;
    page->setObjectName(QStringLiteral("page%1").arg(frameId));
    if (!d || !frame) return page;
    if (title) *title = plat::GetWindowText(frame).left(255);
    const QRect area = frame->geometry();
    frame->hide();
    QList<QWidget*> inside;
    // The controls are gathered first because setParent removes each one from the child list
    // walked here.
    for (QObject* child : d->children()) {
        auto* w = qobject_cast<QWidget*>(child);
        if (w && w != frame && !w->isWindow() && area.contains(w->geometry())) inside.append(w);
    }
    // Template order, so that the focus moves through the page as its controls are listed.
    for (QWidget* w : inside) {
        // Read before setParent, which hides the widget even if it was showing.
        const bool hidden = w->isHidden();
        // A control at (25, 50) in a frame at (10, 20) lands at (15, 30) on the page.
        const QPoint at = w->pos() - area.topLeft();
        w->setParent(page);
        w->move(at);
        w->setVisible(!hidden);
    }
    page->resize(area.size());
    return page;
}

void FitHeightBelow(plat::CDialog* dialog, int controlId)
{
    QDialog* d = dialog->GetDialog();
    QWidget* w = dialog->GetDlgItem(controlId);
    if (!d || !w) return;
    const int bottom = w->mapTo(d, QPoint(0, w->height())).y();
    d->resize(d->width(), bottom + 12);
}

}  // namespace exchange_pages
