// A settings dialog whose working data points at the test's own objects, and pages made on it.
#pragma once
#include "core/GisMain.h"
#include "core/ui/SettingsDialog.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/MessageBox.h"

#include "common/EngineUiFixture.h"
#include "common/UiDriver.h"

#include <QFile>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace pagestest {

// Base for tests of settings pages. The dialog is given the address of caller, so a test fills
// caller first or changes the working copy through work(), then makes pages with open().
struct PagesFixture : uitest::EngineUiFixture {
    QWidget host;
    CSettingsDialog::CSettingsData caller;
    std::unique_ptr<CSettingsDialog> dialog;

    PagesFixture() : EngineUiFixture(CGisMain::EStartup::Full) {}
    void SetUp() override
    {
        EngineUiFixture::SetUp();
        // Leaves dialog null when the engine did not start; TearDown copes with that, since
        // resetting a null pointer does nothing.
        if (HasFatalFailure()) return;
        dialog = std::make_unique<CSettingsDialog>(nullptr, &caller);
        host.resize(600, 500);
        host.show();
    }
    void TearDown() override
    {
        // The dialog goes before the base teardown. Pages keep its raw pointer, so they must be
        // gone by now.
        dialog.reset();
        EngineUiFixture::TearDown();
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
        // A missing control is reported, yet null is still returned, so callers check before use.
        T* w = uitest::Ctl<T>(page.GetDialog(), id);
        EXPECT_NE(w, nullptr) << "control " << id;
        return w;
    }
    static QString text(plat::CDialog& page, int id) { return page.GetDlgItemText(id); }
};

}  // namespace pagestest
