// An engine with undo, the resource module and settings: the object operations take their
// dialogs and texts from lookpack.
#pragma once
#include "core/UndoTestSupport.h"
#include "foundation/resource/ResourceModule.h"

#include <memory>

class ResourceEngineTest : public UndoEngineTest {
protected:
    void SetUp() override
    {
        UndoEngineTest::SetUp();
        QString why;
        m_lookpack = CResourceModule::Load(QStringLiteral(VELTA_BIN_DIR "/lookpack.so"), &why);
        ASSERT_TRUE(m_lookpack) << why.toStdString();
        CResourceModule::SetDefault(m_lookpack.get());
        m_gis->CreateSettings();
    }
    void TearDown() override
    {
        UndoEngineTest::TearDown();
        CResourceModule::SetDefault(nullptr);
    }
    std::unique_ptr<CResourceModule> m_lookpack;
};
