// The roads around the start: a close leaves its autosave and the next start offers it, the
// newest reopened through "Открыть последний проект..."; the about box with its version.
#include "ProgramFixture.h"

#include <QComboBox>
#include <QDialog>
#include <QProcess>
#include <QDirIterator>
#include <QLabel>
#include <QMdiArea>
#include <QPushButton>
#include <QTreeWidget>

using namespace e2e;
using namespace Qt::StringLiterals;

namespace {

// Starts the whole program in each test and answers its modal dialogs with handlers registered
// before the dialog opens. The handlers copy what they read into locals of the test, which are
// checked once the dialog is gone. The autosave test runs the program twice, and the update test
// serves its own site from a local child process, so no outside network is needed.
class StartRoads : public ProgramTest {};

TEST_F(StartRoads, AutosaveOfTheCloseReopenedAtTheNextStart)
{
    ASSERT_TRUE(start());
    command(57600);
    Spin(50);
    ASSERT_EQ(frame()->GetMdiArea()->subWindowList().size(), 1);
    // The frame is closed before stop(), because the close is what leaves the autosave for the
    // second start.
    frame()->close();
    Spin(50);
    stop();

    // The start-up dialog lists the one autosave; 1012 opens it.
    QString title;
    // Stays -1 if the list widget is not found, which keeps that case apart from an empty list
    // with 0 rows.
    int rows = -1;
    // Must be in place before the second start(), since the dialog comes up during the start.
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
    // The expected text is built from the engine's own version, so the test needs no edit when the
    // version changes.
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

TEST_F(StartRoads, UpdateCheckAgainstAStandInSiteListsAVersion)
{
    const QString site = folder() + u"/site/"_s;
    QDir().mkpath(site + u"demo"_s);
    {
        // The enclosing block closes the file, and so flushes it, before the server is started.
        QFile f(site + u"demo/downloadinfo.xml"_s);
        ASSERT_TRUE(f.open(QIODevice::WriteOnly));
        f.write("<Info><Versions><Version major=\"999\" minor=\"1\" build=\"7\"><Distributions><Distribution "
                "name=\"Main\"><DownloadURL>main.zip</DownloadURL><WhatIsNew>all</WhatIsNew><Modules><Item>Main</Item>"
                "</Modules></Distribution></Distributions></Version></Versions></Info>");
    }
    QProcess server;
    server.start(u"/usr/bin/python3"_s, {QStringLiteral(VELTA_TEST_DATA "/update/standin_server.py"), site, u"60"_s});
    ASSERT_TRUE(server.waitForReadyRead(10000));
    // The server prints its port as its first line. toInt gives 0 for text that is not a number,
    // which the next check rejects.
    const int port = server.readLine().trimmed().toInt();
    ASSERT_GT(port, 0);

    ASSERT_TRUE(start());
    ASSERT_TRUE(enabled(5104));
    // Set after start(), when the frame exists, and before the command that uses the address.
    frame()->GetSettings().updateSite = u"http://127.0.0.1:%1/"_s.arg(port);
    QStringList items;
    WhenModal<QDialog>([&](QDialog* d) {
        d->findChild<QPushButton*>(u"1"_s)->click();
        auto* list = d->findChild<QComboBox*>(u"1010"_s);
        ASSERT_TRUE(list);
        // The list fills some time after the click, so the loop keeps events running until an
        // entry arrives or 10 seconds pass.
        QElapsedTimer t;
        t.start();
        while (list->count() == 0 && t.elapsed() < 10000) Spin(20);
        for (int i = 0; i < list->count(); ++i) items << list->itemText(i);
        d->findChild<QPushButton*>(u"2"_s)->click();
    });
    command(5104);
    Spin(20);
    // The server is ended before the final checks, so a failed one does not leave it running.
    server.kill();
    server.waitForFinished();
    ASSERT_EQ(items.size(), 1);
    EXPECT_TRUE(items[0].startsWith(u"Версия 999.1 сборка 7"_s)) << items[0].toStdString();
}

}  // namespace
