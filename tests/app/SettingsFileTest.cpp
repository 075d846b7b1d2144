// "VeltaMainFrameSettings.xml": the written form read back by python3, the import rules, and the
// settings page "Общие" run through command 5032.
#include "AppTestSupport.h"

#include "common/UiDriver.h"
#include "foundation/xml/XmlNode.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QProcess>
#include <QPushButton>
#include <QTreeWidget>

using namespace Qt::StringLiterals;
using apptest::AppTest;

namespace {

// Prints what an independent reader finds in the file: BOM, then per child of the root its
// name, text and attributes in document order.
const char* kReader = R"PY(
import sys, xml.etree.ElementTree as ET
data = open(sys.argv[1], 'rb').read()
print('BOM' if data[:2] == b'\xff\xfe' else 'NOBOM')
root = ET.fromstring(data[2:].decode('utf-16-le'))
print(root.tag)
for child in root:
    attrs = ' '.join('%s=%s' % kv for kv in sorted(child.attrib.items()))
    print('%s|%s|%s' % (child.tag, (child.text or '').strip(), attrs))
    for s in child:
        print('  %s %s %s %s' % (s.tag, s.get('virtualKey'), s.get('modifiers'), s.get('command')))
)PY";

// The holder owns the tree, so the returned pointer is valid only as long as the holder keeps it.
// Text that does not parse gives null, although the holder still has a node.
_tagXMLNode* parse(const QString& text, std::unique_ptr<_tagXMLNode>& holder)
{
    holder = std::make_unique<_tagXMLNode>();
    return holder->Load(QStringView(text)) ? holder.get() : nullptr;
}

}  // namespace

TEST(MainFrameSettings, WrittenFileAsAnIndependentReaderSeesIt)
{
    QTemporaryDir dir;
    // Set before the engine and the settings path are used, so that the file lands in the
    // temporary folder.
    qputenv("XDG_DATA_HOME", QFile::encodeName(dir.path()));
    CGisMain gis(CGisMain::EStartup::Bare);
    SMainFrameOptions o;
    InitMainFrameSettings(&o);
    ASSERT_EQ(o.shortcuts.size(), 19u);
    o.showTaskbarThumbnails = false;
    o.updateBranch = u"beta"_s;
    o.useDefaultBranch = false;
    o.checkIntervalDays = 7;
    // The value needs more than 32 bits and has a leading zero digit, so a truncated or unpadded
    // number would show in the expected text.
    o.lastUpdateCheck = 0x01DB2A3B4C5D6E7Full;
    o.showCurrentVersion = true;
    // Keeps the first two defaults, which are the two Shortcut lines expected below.
    o.shortcuts.resize(2);
    ASSERT_TRUE(SaveMainFrameSettings(&o));

    QProcess py;
    py.start(u"/usr/bin/python3"_s, {u"-c"_s, QString::fromUtf8(kReader), MainFrameSettingsPath()});
    ASSERT_TRUE(py.waitForFinished(30000));
    ASSERT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();
    // Skipping empty parts drops the piece after the last newline.
    const QStringList lines = QString::fromUtf8(py.readAllStandardOutput()).split(u'\n', Qt::SkipEmptyParts);
    // The order of the elements is checked as written. The reader sorts the attributes by name, so
    // their order in the file does not matter.
    EXPECT_EQ(lines, (QStringList{
                         u"BOM"_s,
                         u"Settings"_s,
                         u"ShowStartupDialog|True|"_s,
                         u"ShowTaskbarThumbnails|False|"_s,
                         u"UpdateBranch|beta|default=False"_s,
                         u"CheckForUpdatesSchedule|0x01DB2A3B4C5D6E7F|enable=True interval=7 showCurrentVersion=True"_s,
                         u"Shortcuts||"_s,
                         u"  Shortcut 89 2 57644"_s,
                         u"  Shortcut 90 2 57643"_s,
                     }));

    // Starts from the 19 default shortcuts and must end with two, so loading has to replace the
    // list, not add to it.
    SMainFrameOptions back;
    InitMainFrameSettings(&back);
    LoadMainFrameSettings(&back);
    EXPECT_EQ(back.shortcuts, o.shortcuts);
    EXPECT_EQ(back.lastUpdateCheck, o.lastUpdateCheck);
    EXPECT_EQ(back.updateBranch, u"beta"_s);
    EXPECT_FALSE(back.useDefaultBranch);
    EXPECT_EQ(back.showTaskbarThumbnails, 0);
    EXPECT_TRUE(back.showCurrentVersion);
}

TEST(MainFrameSettings, ImportRules)
{
    // Each case pairs a settings text with a check that runs after the text is imported over fresh
    // defaults.
    struct Case {
        const char16_t* xml;
        std::function<void(const SMainFrameOptions&)> check;
    } cases[] = {
        // Missing elements leave the defaults.
        {u"<Settings/>",
         [](const SMainFrameOptions& o) {
             EXPECT_EQ(o.showStartupDialog, 1);
             // A missing Shortcuts element keeps the 19 defaults, while an empty one, in the next
             // case, clears the list.
             EXPECT_EQ(o.shortcuts.size(), 19u);
             EXPECT_EQ(o.checkIntervalDays, 1);
         }},
        {u"<Settings><Shortcuts/></Settings>", [](const SMainFrameOptions& o) { EXPECT_TRUE(o.shortcuts.empty()); }},
        {u"<Settings><ShowStartupDialog>TRUE</ShowStartupDialog><ShowTaskbarThumbnails>yes</ShowTaskbarThumbnails>"
         u"</Settings>",
         [](const SMainFrameOptions& o) {
             // Capitals are accepted for true, while a word such as "yes" counts as false.
             EXPECT_EQ(o.showStartupDialog, 1);
             EXPECT_EQ(o.showTaskbarThumbnails, 0);
         }},
        {u"<Settings><CheckForUpdatesSchedule interval=\"4\">12345</CheckForUpdatesSchedule></Settings>",
         [](const SMainFrameOptions& o) {
             // The time is also read as plain decimal, not only in the 0x form that is written.
             // Without an enable attribute the check stays on.
             EXPECT_EQ(o.lastUpdateCheck, 12345u);
             EXPECT_EQ(o.checkIntervalDays, 4);
             EXPECT_TRUE(o.checkForUpdates);
         }},
        {u"<Settings><CheckForUpdatesSchedule enable=\"False\">0xzz</CheckForUpdatesSchedule></Settings>",
         [](const SMainFrameOptions& o) {
             // A malformed hex number gives 0, and the enable attribute beside it still takes
             // effect.
             EXPECT_EQ(o.lastUpdateCheck, 0u);
             EXPECT_FALSE(o.checkForUpdates);
         }},
        {u"<Settings><UpdateBranch>dev</UpdateBranch><Shortcuts><Shortcut virtualKey=\"113\" modifiers=\"0\" "
         u"command=\"5033\"/></Shortcuts></Settings>",
         [](const SMainFrameOptions& o) {
             EXPECT_EQ(o.updateBranch, u"dev"_s);
             // The branch text alone does not switch the default off; without a default attribute
             // the flag stays true.
             EXPECT_TRUE(o.useDefaultBranch);
             // Fatal, because the next line indexes the list. It leaves only this lambda, and the
             // loop goes on to the following case.
             ASSERT_EQ(o.shortcuts.size(), 1u);
             EXPECT_EQ(o.shortcuts[0], (SKeyboardShortcut{113, 0, 5033}));
         }},
    };
    for (const Case& c : cases) {
        // New options for every case, so that no case sees values imported by an earlier one.
        SMainFrameOptions o;
        InitMainFrameSettings(&o);
        std::unique_ptr<_tagXMLNode> holder;
        _tagXMLNode* root = parse(QString::fromUtf16(c.xml), holder);
        ASSERT_NE(root, nullptr);
        ImportMainFrameSettings(&o, root);
        c.check(o);
    }
    EXPECT_EQ(ClosestUpdateInterval(4), 2);  // "3 дня": the first of the tie with "5 дней"
    // The result is an index into the seven intervals, not a number of days. 100 is past the
    // largest and gives the last index, 6; a negative value gives the first.
    EXPECT_EQ(ClosestUpdateInterval(100), 6);
    EXPECT_EQ(ClosestUpdateInterval(-5), 0);
}

TEST_F(AppTest, GeneralPageThroughTheSettingsCommand)
{
    startEngine();
    apptest::writeFile(dataFile(u"VeltaMainFrameSettings.xml"_s),
                       QByteArray("<Settings><CheckForUpdatesSchedule enable=\"True\" interval=\"4\">0x0</"
                                  "CheckForUpdatesSchedule><Shortcuts><Shortcut virtualKey=\"113\" modifiers=\"0\" "
                                  "command=\"5033\"/></Shortcuts></Settings>"));
    CMainFrame* f = startFrame();
    // The import keeps 4 as it is, although the page offers no such interval.
    EXPECT_EQ(f->GetSettings().checkIntervalDays, 4);
    ASSERT_EQ(f->GetAccelerators()->Entries().size(), 1u);

    // A fatal assertion inside the callback leaves only the callback, so this flag tells the test
    // whether the page and its controls were reached.
    bool sawPage = false;
    // Registered before the command is dispatched, because the dialog runs modally inside
    // Dispatch.
    uitest::OnModal([&](QWidget* dlg) {
        auto* tree = dlg->findChild<QTreeWidget*>();
        ASSERT_NE(tree, nullptr);
        QList<QTreeWidgetItem*> found = tree->findItems(u"Общие"_s, Qt::MatchExactly | Qt::MatchRecursive);
        ASSERT_EQ(found.size(), 1);
        // A top-level item has no parent and gives an empty string, so the comparison fails
        // cleanly without a null access.
        ASSERT_EQ(found[0]->parent() ? found[0]->parent()->text(0) : QString(), u"Оболочка"_s);
        tree->setCurrentItem(found[0]);
        // Lets the page change finish before its controls are looked up.
        QApplication::processEvents();
        auto* interval = uitest::Ctl<QComboBox>(dlg, 1010);
        auto* branch = uitest::Ctl<QLineEdit>(dlg, 1023);
        auto* defaultBranch = uitest::Ctl<QCheckBox>(dlg, 5079);
        auto* thumbnails = uitest::Ctl<QCheckBox>(dlg, 5077);
        ASSERT_TRUE(interval && branch && defaultBranch && thumbnails);
        sawPage = true;
        EXPECT_EQ(interval->count(), 7);
        // The stored 4 is equally far from 3 and 5 days, and the first of them is shown.
        EXPECT_EQ(interval->currentText(), u"3 дня"_s);
        EXPECT_TRUE(interval->isEnabled());
        EXPECT_FALSE(thumbnails->isEnabled());
        // The settings file has no UpdateBranch element, so the default branch is in use and its
        // edit is locked.
        EXPECT_FALSE(branch->isEnabled());
        // click() emits clicked as a user's press does, which setChecked() would not.
        defaultBranch->click();
        EXPECT_TRUE(branch->isEnabled()) << "unticking 5079 enables the branch edit at once";
        branch->setText(u"next"_s);
        uitest::Ctl<QPushButton>(dlg, 1)->click();
    });
    f->GetDispatcher()->Dispatch(5032);
    ASSERT_TRUE(sawPage);
    // The interval was never touched on the page, yet accepting it stores the choice shown, so 4
    // becomes 3.
    EXPECT_EQ(f->GetSettings().checkIntervalDays, 3);
    EXPECT_FALSE(f->GetSettings().useDefaultBranch);
    EXPECT_EQ(f->GetSettings().updateBranch, u"next"_s);
    EXPECT_EQ(f->GetAccelerators()->Entries().size(), 1u) << "the accelerators are rebuilt from the edited table";

    // Cancel keeps the block as it was.
    uitest::OnModal([](QWidget* dlg) { uitest::Ctl<QPushButton>(dlg, 2)->click(); });
    // Runs the page a second time and leaves through button 2; the branch accepted earlier must
    // still be there.
    f->GetDispatcher()->Dispatch(5032);
    EXPECT_EQ(f->GetSettings().updateBranch, u"next"_s);
}
