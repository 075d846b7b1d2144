// A settings dialog whose working data points at the test's own objects, and pages made on it.
#pragma once
#include "core/GisMain.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/MessageBox.h"

#include "common/UiDriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace pagestest {

struct PagesFixture : ::testing::Test {
    QTemporaryDir xdg;
    QByteArray oldXdg;
    std::unique_ptr<CResourceModule> lookpack;
    std::unique_ptr<CGisMain> gis;
    QWidget host;
    CSettingsDialog::CSettingsData caller;
    std::unique_ptr<CSettingsDialog> dialog;
    QStringList messages;

    void SetUp() override
    {
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        QString why;
        lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(lookpack) << why.toStdString();
        CResourceModule::SetDefault(lookpack.get());
        gis = std::make_unique<CGisMain>();
        gis->CreateSettings();
        dialog = std::make_unique<CSettingsDialog>(nullptr, &caller);
        host.resize(600, 500);
        host.show();
        plat::SetMessageBoxHook([this](QWidget*, const QString& text, const QString&, UINT) {
            messages << text;
            return plat::IDOK;
        });
    }
    void TearDown() override
    {
        plat::SetMessageBoxHook({});
        dialog.reset();
        gis.reset();
        CResourceModule::SetDefault(nullptr);
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    CSettingsDialog::CSettingsData* work() { return dialog->GetSettingsData(); }

    template <class TPage>
    std::unique_ptr<TPage> open()
    {
        auto page = std::make_unique<TPage>(dialog.get());
        EXPECT_TRUE(page->Create(&host));
        return page;
    }
    template <class T>
    static T* ctl(plat::CDialog& page, int id)
    {
        T* w = uitest::Ctl<T>(page.GetDialog(), id);
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    static QString text(plat::CDialog& page, int id) { return page.GetDlgItemText(id); }
};

}  // namespace pagestest
