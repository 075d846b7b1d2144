// The roads around the start: a close leaves its autosave and the next start offers it, the
// newest reopened through "Открыть последний проект..."; the about box with its version.
#include "ProgramFixture.h"

#include <QDialog>
#include <QDirIterator>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

class StartRoads : public ProgramTest {};

TEST_F(StartRoads, AutosaveOfTheCloseReopenedAtTheNextStart)
{
    ASSERT_TRUE(start());
    command(57600);
    Spin(50);
    ASSERT_EQ(frame()->GetMdiArea()->subWindowList().size(), 1);
    frame()->close();
    Spin(50);
    stop();

    // The start-up dialog lists the one autosave; 1012 opens it.
    QString title;
    int rows = -1;
    WhenModal<QDialog>([&](QDialog* d) {
        title = d->windowTitle();
        if (auto* list = d->findChild<QTreeWidget*>(u"1011"_s)) rows = list->topLevelItemCount();
        QPushButton* last = d->findChild<QPushButton*>(u"1012"_s);
        ASSERT_TRUE(last);
        last->click();
    });
    ASSERT_TRUE(start());
    Spin(50);
    EXPECT_EQ(title, u"Автоматически сохраненные проекты"_s);
    EXPECT_EQ(rows, 1);
    EXPECT_EQ(frame()->GetMdiArea()->subWindowList().size(), 1);
}

TEST_F(StartRoads, AboutBoxShowsTheRunningVersion)
{
    ASSERT_TRUE(start());
    ASSERT_TRUE(enabled(57664));
    const CVersionInfo* v = gis()->GetGisVersion();
    QString version;
    WhenModal<QDialog>([&](QDialog* d) {
        if (auto* l = d->findChild<QLabel*>(u"1004"_s)) version = l->text();
        d->findChild<QPushButton*>(u"1"_s)->click();
    });
    command(57664);
    Spin(20);
    EXPECT_EQ(version, u"ГИС \"Вельта\" версия %1.%2 сборка %3"_s.arg(v->m_major).arg(v->m_minor).arg(v->m_build));
}

}  // namespace
