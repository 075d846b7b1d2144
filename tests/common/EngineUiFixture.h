// The fixture of the engine's dialog tests: a scratch data folder (XDG_DATA_HOME), the console
// copy of the log off, the resource module as the default one, an engine (bare or full, with
// its settings when asked) and message boxes answered with OK and recorded.
#pragma once
#include "core/GisMain.h"
#include "foundation/error/GisError.h"
#include "foundation/resource/ResourceModule.h"
#include "platform/ui/MessageBox.h"

#include <QFile>
#include <QStringList>
#include <QTemporaryDir>
#include <gtest/gtest.h>
#include <memory>
#include <unistd.h>

namespace uitest {

class EngineUiFixture : public ::testing::Test {
protected:
    explicit EngineUiFixture(CGisMain::EStartup mode = CGisMain::EStartup::Bare, bool withSettings = true)
        : m_mode(mode), m_withSettings(withSettings)
    {
    }

    // Subclasses call it first and return when HasFatalFailure().
    void SetUp() override
    {
        oldXdg = qgetenv("XDG_DATA_HOME");
        qputenv("XDG_DATA_HOME", QFile::encodeName(xdg.path()));
        CGisError::SetConsoleDescriptor(-1);
        QString why;
        lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(lookpack) << why.toStdString();
        CResourceModule::SetDefault(lookpack.get());
        gis = std::make_unique<CGisMain>(m_mode);
        if (m_withSettings) gis->CreateSettings();
        plat::SetMessageBoxHook([this](QWidget* owner, const QString& text, const QString& caption, UINT type) {
            return OnMessageBox(owner, text, caption, type);
        });
    }
    // Subclasses free what refers to the engine first, then call it.
    void TearDown() override
    {
        plat::SetMessageBoxHook({});
        gis.reset();
        CResourceModule::SetDefault(nullptr);
        if (oldXdg.isNull()) qunsetenv("XDG_DATA_HOME");
        else qputenv("XDG_DATA_HOME", oldXdg);
        CGisError::SetConsoleDescriptor(STDOUT_FILENO);
    }
    virtual int OnMessageBox(QWidget*, const QString& text, const QString&, UINT)
    {
        messages << text;
        return plat::IDOK;
    }

    QTemporaryDir xdg;
    QByteArray oldXdg;
    std::unique_ptr<CResourceModule> lookpack;
    std::unique_ptr<CGisMain> gis;
    QStringList messages;

private:
    CGisMain::EStartup m_mode;
    bool m_withSettings;
};

}  // namespace uitest
