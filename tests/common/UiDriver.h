// Helpers for driving headless dialogs by control id.
#pragma once
#include <QApplication>
#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>
#include <functional>

namespace uitest {

// Runs fn once on the next modal window (other than notThis), as soon as it is shown.
inline void OnModal(std::function<void(QWidget*)> fn, const QWidget* notThis = nullptr)
{
    auto* t = new QTimer;
    t->setInterval(5);
    QObject::connect(t, &QTimer::timeout, [t, fn, notThis] {
        QWidget* w = QApplication::activeModalWidget();
        if (!w || !w->isVisible() || w == notThis)
            return;
        t->stop();
        t->deleteLater();
        fn(w);
    });
    t->start();
}

template <class T>
T* Ctl(QWidget* dialog, int id)
{
    return dialog->findChild<T*>(QString::number(id));
}

// Processes events for the given time.
inline void Spin(int ms)
{
    QElapsedTimer t;
    t.start();
    while (t.elapsed() < ms)
        QApplication::processEvents(QEventLoop::AllEvents, 5);
}

}  // namespace uitest
