// The about box: the version in 1004, the modules text in 1018, and a missing text resource.
#include "AppTestSupport.h"
#include "app/AboutDlg.h"
#include "common/UiDriver.h"

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

class AboutBoxTest : public AppTest {};

// Runs the box twice, first with the modules text present and then with a resource path that does
// not exist. DoModal blocks until the box closes, so the widgets are read inside the OnModal
// callback and copied into locals that the checks after it compare.
TEST_F(AboutBoxTest, VersionModulesAndAMissingResource)
{
    startEngine();
    // Fixed numbers make the expected text, "1.2 сборка 345", independent of the real build. The
    // getter hands out a pointer to const, hence the casts.
    const_cast<CVersionInfo*>(m_gis->GetGisVersion())->m_major = 1;
    const_cast<CVersionInfo*>(m_gis->GetGisVersion())->m_minor = 2;
    const_cast<CVersionInfo*>(m_gis->GetGisVersion())->m_build = 345;
    for (bool resource : {true, false}) {
        // The path is a static member shared by every box, so it is put back after DoModal;
        // otherwise the second pass would leave the missing path behind for later code.
        const QString saved = CAboutDlg::sm_modulesResource;
        if (!resource) CAboutDlg::sm_modulesResource = u":/about/none.txt"_s;
        CAboutDlg about(m_gis.get(), nullptr);
        QString version, title, modules;
        bool modulesShown = false;
        uitest::OnModal([&](QWidget* w) {
            title = w->windowTitle();
            version = uitest::Ctl<QLabel>(w, 1004)->text();
            EXPECT_TRUE(uitest::Ctl<QLabel>(w, 1004)->font().bold());
            // Link 1010, then the modules dialog closes with its button; without the text the
            // link returns at once.
            if (resource)
                uitest::OnModal(
                [&](QWidget* m) {
                    modulesShown = true;
                    modules = uitest::Ctl<QPlainTextEdit>(m, 1018)->toPlainText();
                    EXPECT_EQ(m->windowTitle(), u"Информация об используемых модулях"_s);
                    uitest::Ctl<QPushButton>(m, 1)->click();
                },
                w);
            // The signal runs the modules dialog inside this emit, so its handler has to be
            // registered beforehand. Control returns here once that dialog has closed, and only
            // then is the box itself closed.
            emit uitest::Ctl<QLabel>(w, 1010)->linkActivated(u"#"_s);
            uitest::Ctl<QPushButton>(w, 1)->click();
        });
        about.DoModal();
        CAboutDlg::sm_modulesResource = saved;
        EXPECT_EQ(title, u"ГИС \"Velta\""_s);
        EXPECT_EQ(version, u"ГИС \"Вельта\" версия 1.2 сборка 345"_s);
        EXPECT_EQ(modulesShown, resource);
        if (resource) {
            const QStringList lines = modules.split(u'\n');
            EXPECT_EQ(lines.value(0), u"ГИС \"Вельта\" использует следующие сторонние модули и библиотеки:"_s);
            EXPECT_EQ(lines.value(1), QString(99, u'-'));
            for (const char* name : {"Qt", "GDAL", "GEOS", "PROJ", "Clipper", "libtiff", "djpeg", "zlib", "Minizip", "libcurl"})
                EXPECT_TRUE(modules.contains(QString::fromLatin1(name))) << name;
            // QString::count also counts overlapping matches, so a rule of 100 dashes would count
            // twice. Nine therefore means nine rules of exactly 99 dashes, the one under the
            // heading included.
            EXPECT_EQ(modules.count(QString(99, u'-')), 9);
            EXPECT_FALSE(modules.contains(u"ECW"_s));
        }
    }
}

}  // namespace
