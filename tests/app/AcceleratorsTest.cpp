// The frame's accelerator table: undo and redo texts, plug-in hot keys behind the frame's
// shortcuts, keys in edit fields of the bars, of modal dialogs and from the undo history.
#include "AppTestSupport.h"

#include "common/UiDriver.h"
#include "core/plugins/PluginInfo2.h"
#include "core/undo/Undo.h"
#include "platform/ui/Keys.h"

#include <QDialog>
#include <QKeyEvent>
#include <QLineEdit>
#include <QVBoxLayout>

using namespace Qt::StringLiterals;
using apptest::AppTest;

namespace {

// A plug-in living in the process that logs its commands.
class CLoggingPlugin : public CPluginInfo2 {
public:
    // The log is borrowed and must outlive the plug-in. Several plug-ins may share one, which then
    // shows the order in which they were called.
    CLoggingPlugin(CGisMain* gis, QString name, std::vector<QString>* log) : CPluginInfo2(gis, nullptr), m_tag(std::move(name)), m_log(log)
    {
        m_name = m_tag;
    }
    const plat::CommandTable* GetCommandTable() const override
    {
        // Built on the first call and shared by all instances, so the returned pointer stays
        // valid. The handler still runs on the instance that got the command, which is how the tag
        // tells the plug-ins apart.
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.OnRange<CLoggingPlugin>(900, 999, &CLoggingPlugin::OnAny);
            return table;
        }();
        return &t;
    }
    // Command 901 on plug-in A is logged as "A:901".
    void OnAny(UINT id) { m_log->push_back(m_tag + u':' + QString::number(id)); }
    QString m_tag;
    std::vector<QString>* m_log;
};

// Undo as the routing delivers it: a plug-in in front of the engine's undo that takes the
// command and keeps it enabled.
class CUndoWatcher : public CPluginInfo2 {
public:
    explicit CUndoWatcher(CGisMain* gis) : CPluginInfo2(gis, nullptr) {}
    const plat::CommandTable* GetCommandTable() const override
    {
        static const plat::CommandTable t = [] {
            plat::CommandTable table;
            table.On<CUndoWatcher>(57643, &CUndoWatcher::OnUndo, &CUndoWatcher::OnUpdateUndo);
            return table;
        }();
        return &t;
    }
    void OnUndo() { ++m_undos; }
    // Enabled without asking the engine, because these tests record no undo step and the command
    // would otherwise be disabled.
    void OnUpdateUndo(plat::CCmdUI* ui) { ui->Enable(true); }
    int m_undos = 0;
};

}  // namespace

// Two keys are bound to each command to check how the menu suffix is built: a tab, then the keys
// in table order joined by commas. The table is edited directly, so RebuildAccelerators has to
// follow each change before the texts are read.
TEST_F(AppTest, UndoAndRedoShortcutTexts)
{
    CMainFrame* f = start();
    auto& keys = f->GetSettings().shortcuts;
    keys.clear();
    keys.push_back({'Z', plat::HOTKEYF_CONTROL, 57643});
    keys.push_back({'Y', plat::HOTKEYF_CONTROL, 57644});
    keys.push_back({plat::VK_BACK, plat::HOTKEYF_ALT, 57643});
    keys.push_back({'Z', plat::HOTKEYF_CONTROL | plat::HOTKEYF_SHIFT, 57644});
    f->RebuildAccelerators();
    EXPECT_EQ(f->GetUndoShortcutText(), u"\t"_s + HotkeyToString(plat::HOTKEYF_CONTROL, 'Z') + u", "_s +
                                            HotkeyToString(plat::HOTKEYF_ALT, plat::VK_BACK));
    EXPECT_EQ(f->GetUndoShortcutText(), u"\tCtrl-Z, Alt-Backspace"_s);
    EXPECT_EQ(f->GetRedoShortcutText(), u"\tCtrl-Y, Ctrl-Shift-Z"_s);
    // The update goes through the dispatcher as it would for a menu item. The command is disabled
    // with an empty history but still gets its text and shortcut suffix.
    plat::CCmdUI undo(57643);
    f->GetDispatcher()->Update(undo);
    EXPECT_FALSE(undo.m_enabled) << "no undo step";
    EXPECT_EQ(undo.m_text, u"Отменить "_s + m_gis->GetUndo()->DescribeUndo() + u"\tCtrl-Z, Alt-Backspace"_s);
    plat::CCmdUI redo(57644);
    f->GetDispatcher()->Update(redo);
    EXPECT_TRUE(redo.m_text.startsWith(u"Вернуть "_s));
    EXPECT_TRUE(redo.m_text.endsWith(u"\tCtrl-Y, Ctrl-Shift-Z"_s));
    keys.clear();
    f->RebuildAccelerators();
    EXPECT_TRUE(f->GetUndoShortcutText().isEmpty());
    // No plug-in hot keys are registered here, so without frame shortcuts nothing remains in the
    // table.
    EXPECT_TRUE(f->GetAccelerators()->Entries().empty());
}

// The hot keys overlap on purpose: one collides with a frame shortcut, two plug-ins share plain
// F9, and a third entry differs from these only by Shift.
TEST_F(AppTest, PluginHotKeysComeAfterTheFrameShortcuts)
{
    CMainFrame* f = start();
    std::vector<QString> log;
    CLoggingPlugin first(m_gis.get(), u"A"_s, &log), second(m_gis.get(), u"B"_s, &log);
    first.GetHotKeys()->push_back({'L', plat::HOTKEYF_CONTROL, 900});  // the frame's Ctrl+L: layers bar
    first.GetHotKeys()->push_back({0x78, 0, 901});                     // F9
    second.GetHotKeys()->push_back({0x78, 0, 902});
    second.GetHotKeys()->push_back({0x78, plat::HOTKEYF_SHIFT, 903});
    ASSERT_TRUE(m_gis->PluginAddVirtual(&first));
    ASSERT_TRUE(m_gis->PluginAddVirtual(&second));
    f->RebuildAccelerators();
    const auto& entries = f->GetAccelerators()->Entries();
    // 19 frame shortcuts followed by the 4 hot keys pushed above, which gives indexes 19 to 22.
    // Those entries all carry command 118 instead of the plug-in's own id, so the id that reaches
    // the plug-in cannot be read from the entry.
    ASSERT_EQ(entries.size(), 23u);
    for (size_t i = 19; i < 23; ++i) EXPECT_EQ(entries[i].command, 118u);

    f->activateWindow();
    f->setFocus();
    QApplication::processEvents();
    const bool layersShown = !f->GetBar(1)->isHidden();
    QTest::keyClick(f, Qt::Key_L, Qt::ControlModifier);
    // The old shown state is compared with the new hidden state, so equality means the bar was
    // toggled: shown before gives true, and it must now be hidden.
    EXPECT_EQ(f->GetBar(1)->isHidden(), layersShown) << "the frame's shortcut ran";
    EXPECT_TRUE(log.empty());
    // F9: every plug-in hot key on that key, in order; Shift+F9 only the one with Shift.
    QTest::keyClick(f, Qt::Key_F9);
    EXPECT_EQ(log, (std::vector<QString>{u"A:901"_s, u"B:902"_s}));
    QTest::keyClick(f, Qt::Key_F9, Qt::ShiftModifier);
    EXPECT_EQ(log.back(), u"B:903"_s);
    // The plug-ins live on this test's stack while the engine lasts until TearDown, so they are
    // unregistered before they go out of scope.
    m_gis->PluginRemoveVirtual(&second);
    m_gis->PluginRemoveVirtual(&first);
}

// Checks who gets a key when an edit field has the focus: a field in a bar gives up Ctrl+Z and F2
// to the frame, while a field in a modal dialog keeps Ctrl+Z for itself.
TEST_F(AppTest, EditFieldsOfBarsDialogsAndTheUndoHistory)
{
    CMainFrame* f = start();
    auto& keys = f->GetSettings().shortcuts;
    keys.push_back({plat::VK_F1 + 1, 0, 5033});  // F2: errors bar
    f->RebuildAccelerators();
    CUndoWatcher watcher(m_gis.get());
    ASSERT_TRUE(m_gis->PluginAddVirtual(&watcher));

    auto* edit = new QLineEdit(f->GetPanel(1));
    edit->setGeometry(0, 0, 150, 24);
    edit->show();
    f->activateWindow();
    QApplication::processEvents();
    for (bool floating : {false, true}) {
        SCOPED_TRACE(floating ? "floating bar" : "docked bar");
        // The same field is tried in both states of the bar. Events are processed before the focus
        // is set so that the change of state has taken effect.
        f->GetBar(1)->setFloating(floating);
        f->GetBar(1)->show();
        QApplication::processEvents();
        edit->clear();
        edit->setFocus();
        // The watcher's counter runs on through both passes, so each one compares against its own
        // starting value.
        const int undos = watcher.m_undos;
        QTest::keyClicks(edit, u"ab"_s);
        QTest::keyClick(edit, 'C', Qt::ShiftModifier);
        EXPECT_EQ(edit->text(), u"abC"_s) << "plain and Shift keys stay in the field";
        QTest::keyClick(edit, Qt::Key_Z, Qt::ControlModifier);
        EXPECT_EQ(watcher.m_undos, undos + 1) << "Ctrl+Z is the undo command";
        // QLineEdit has its own undo on Ctrl+Z; the unchanged text shows that it did not run as
        // well.
        EXPECT_EQ(edit->text(), u"abC"_s);
        const bool errorsShown = !f->GetBar(4)->isHidden();
        QTest::keyClick(edit, Qt::Key_F2);
        // Only a change of state is checked, since F2 toggles the bar and the second pass starts
        // from what the first one left.
        EXPECT_NE(!f->GetBar(4)->isHidden(), errorsShown) << "an F-key shortcut fires";
    }

    // A modal dialog keeps its own keys: Ctrl+Z undoes what was typed in its edit.
    QDialog dialog(f);
    auto* own = new QLineEdit(&dialog);
    (new QVBoxLayout(&dialog))->addWidget(own);
    const int before = watcher.m_undos;
    QString after;
    // Registered before exec, which blocks until the callback accepts the dialog. The text is
    // copied out there and checked afterwards.
    uitest::OnModal([&](QWidget* dlg) {
        own->setFocus();
        QTest::keyClicks(own, u"xy"_s);
        QTest::keyClick(own, Qt::Key_Z, Qt::ControlModifier);
        after = own->text();
        static_cast<QDialog*>(dlg)->accept();
    });
    dialog.exec();
    EXPECT_TRUE(after.isEmpty()) << after.toStdString();
    // The frame's undo must not have run in addition to the field's own.
    EXPECT_EQ(watcher.m_undos, before);

    // Keys the undo history list hands on to the frame run its accelerators.
    QApplication::postEvent(f, new QKeyEvent(QEvent::KeyPress, Qt::Key_Z, Qt::ControlModifier));
    QApplication::processEvents();
    EXPECT_EQ(watcher.m_undos, before + 1);
    m_gis->PluginRemoveVirtual(&watcher);
}
