// Workspaces, saved windows and the autosave: what is written (checked by python3 too), what
// a fresh engine reopens, what is refused, the messages, the autosave numbering, and files on
// the command line.
#include "raster/RasterTestSupport.h"
#include "FrameTestSupport.h"

#include "foundation/dialogs/ErrorPanelDialog.h"

#include <QProcess>
#include <QStandardPaths>

using namespace apptest;
using namespace Qt::StringLiterals;

namespace {

// Upper-cases and pads only the number, so 10 gives VeltaAutosave0000000A.geoProject. With eight
// digits throughout, sorting by name is also sorting by number, which the list comparisons below
// lean on.
QString autosaveName(uint32_t n)
{
    return u"VeltaAutosave"_s + QString::number(n, 16).toUpper().rightJustified(8, u'0') + u".geoProject"_s;
}

// The wildcard is wider than the names autosaveName() makes: it also lists
// VeltaAutosave1.geoProject. That lets the numbering test see whether such a near miss was left
// alone.
QStringList autosaves(const QString& folder)
{
    QStringList names = QDir(folder).entryList({u"VeltaAutosave*"_s}, QDir::Files, QDir::Name);
    return names;
}

}  // namespace

// Goes through three stages in order: save three windows and one plugin's settings, let python3
// read the file independently of the program's own XML code, then stop the engine and reopen the
// file in a new one. The second half therefore can only pass on what the file holds, not on
// objects still in memory.
TEST_F(FrameTest, WorkspaceRoundTripInAFreshEngine)
{
    CMainFrame* f = startWithFrames();
    CProjectPlugin plugin(m_gis.get(), u"Кадастр"_s);
    plugin.m_value = u"настройка 1"_s;
    ASSERT_TRUE(m_gis->PluginAddVirtual(&plugin));
    // This plugin is given no value to save. The python check expects exactly one Plugin element,
    // so a plugin without settings must leave no entry.
    CProjectPlugin quiet(m_gis.get(), u"quiet"_s);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&quiet));

    CMapChildFrame* first = newMap(u"первая"_s);
    first->GetGisFrame()->SetName(u"Карта A"_s);
    first->setGeometry(10, 20, 300, 200);
    CMapChildFrame* table = newTable(u"Дороги"_s);
    frameOf(table)->m_content = u"таблица"_s;
    table->setGeometry(40, 50, 250, 150);
    CMapChildFrame* second = newMap(u"вторая"_s);
    second->GetGisFrame()->SetName(u"Карта B"_s);
    // The geometry has to be set before showMaximized(), since it becomes the normal rectangle.
    // The file must then hold 5, 6, 325, 246, that is left, top, right and bottom (5 + 320, 6 +
    // 240), and not the maximised size.
    second->setGeometry(5, 6, 320, 240);
    second->showMaximized();
    f->GetMdiArea()->setActiveSubWindow(second);
    QApplication::processEvents();
    ASSERT_EQ(f->GetActiveChild(), second);

    const QString path = m_home.path() + u"/Работа.geoProject"_s;
    ASSERT_TRUE(f->SaveWorkspace(path, true));
    // Both plugins are locals registered by address, so they are taken out before stop() ends this
    // engine. The save has already happened, so their settings are in the file.
    ASSERT_TRUE(m_gis->PluginRemoveVirtual(&plugin));
    ASSERT_TRUE(m_gis->PluginRemoveVirtual(&quiet));

    // The file as an outside reader sees it.
    const char* check = R"(
import sys, xml.etree.ElementTree as ET
raw = open(sys.argv[1], 'rb').read()
assert raw[:2] == b'\xff\xfe', raw[:2]
root = ET.fromstring(raw.decode('utf-16'))
assert root.tag == 'GisWorkspace', root.tag
frames = root.findall('GisFrame')
got = [(f.get('type'), f.get('name'), f.get('Active'), f.findtext('Content')) for f in frames]
want = [('CTestMap', 'Карта A', '0', 'первая'), ('CTestTable', 'Дороги', '0', 'таблица'), ('CTestMap', 'Карта B', '1', 'вторая')]
assert got == want, got
wp = frames[0].find('WindowPlacement')
assert wp.get('showCmd') == '1' and wp.findtext('NormalPosition') == '10, 20, 310, 220', ET.tostring(wp)
assert frames[2].find('WindowPlacement').get('showCmd') == '3'
assert frames[2].find('WindowPlacement').findtext('NormalPosition') == '5, 6, 325, 246'
plugins = root.findall('PluginsSettings/Plugin')
assert [(p.get('name'), p.findtext('Value')) for p in plugins] == [('Кадастр', 'настройка 1')], plugins
assert root[-1].tag == 'PluginsSettings'
)";
    QProcess py;
    // With -c the path arrives as sys.argv[1]. A failed assert ends python with a non-zero code
    // and a traceback on standard error, which the expectation below prints.
    py.start(u"python3"_s, {u"-c"_s, QString::fromUtf8(check), path});
    ASSERT_TRUE(py.waitForFinished(30000));
    EXPECT_EQ(py.exitCode(), 0) << py.readAllStandardError().toStdString();

    // A new process: engine and frame again, then the workspace.
    stop();
    // The main frame pointer is taken anew, as the old one belonged to the engine just stopped.
    // The frame factories and the plugin must be in place before OpenWorkspace(): a frame of an
    // unregistered type is skipped, and the plugin receives its saved value during the opening.
    f = start();
    installFactories();
    CProjectPlugin again(m_gis.get(), u"Кадастр"_s);
    ASSERT_TRUE(m_gis->PluginAddVirtual(&again));
    ASSERT_TRUE(f->OpenWorkspace(path, false));
    QApplication::processEvents();
    EXPECT_TRUE(m_messages.isEmpty()) << m_messages.join(u'\n').toStdString();
    EXPECT_EQ(f->m_projectName, u"Работа"_s);
    const QList<CMapChildFrame*> children = f->GetChildren();
    ASSERT_EQ(children.size(), 3);
    QStringList names, contents;
    for (CMapChildFrame* c : children) {
        names << c->GetGisFrame()->GetName();
        contents << frameOf(c)->m_content;
    }
    // The order matters as well as the names: windows come back in the order of the GisFrame
    // elements, which is the order they were made in.
    EXPECT_EQ(names, (QStringList{u"Карта A"_s, u"Дороги"_s, u"Карта B"_s}));
    EXPECT_EQ(contents, (QStringList{u"первая"_s, u"таблица"_s, u"вторая"_s}));
    EXPECT_EQ(children[0]->geometry(), QRect(10, 20, 300, 200));
    EXPECT_EQ(children[1]->GetGisFrame()->GetType(), CGisFrame::TYPE_ATTR_BROWSER);
    EXPECT_TRUE(children[2]->isMaximized());
    EXPECT_EQ(f->GetActiveChild(), children[2]);
    EXPECT_TRUE(children[2]->GetGisFrame()->IsActive());
    EXPECT_FALSE(children[0]->GetGisFrame()->IsActive());
    EXPECT_EQ(children[2]->GetPlacement().NormalRect(), QRect(5, 6, 320, 240)) << "the normal geometry is kept while maximised";
    EXPECT_EQ(again.m_loaded, u"настройка 1"_s);
    // Only a lower bound, because the exact number of redraws is not part of what is promised.
    for (CMapChildFrame* c : children) EXPECT_GE(frameOf(c)->m_redraws, 1);
    ASSERT_TRUE(m_gis->PluginRemoveVirtual(&again));
}

// Frames that cannot be made are skipped; the later of two "Active" frames wins; the refused
// ones leave nothing behind.
TEST_F(FrameTest, WorkspaceRefusalsAndTheLastActive)
{
    CMainFrame* f = startWithFrames();
    const QString path = m_home.path() + u"/mixed.geoProject"_s;
    // Of the six GisFrame elements directly under the root, "one", "two" and "three" open. The
    // frame inside the comment and the one nested in Other are not looked at. "three" opens last
    // but has Active 0, so it must not take the activation from "two".
    writeFile(path, R"(<GisWorkspace>
  <GisFrame type="CTestMap" name="one" Active="1"><Content>a</Content></GisFrame>
  <GisFrame type="CPlainMapX" name="unregistered" Active="1"/>
  <!-- <GisFrame type="CTestMap" name="comment"/> -->
  <GisFrame type="CTestMap" name="refused" Active="1"><Content>refuse</Content></GisFrame>
  <GisFrame name="no type"/>
  <Other><GisFrame type="CTestMap" name="nested"/></Other>
  <GisFrame type="CTestTable" name="two" Active="1"><WindowPlacement flags="x" showCmd="junk"><NormalPosition>1, 2, 3</NormalPosition></WindowPlacement></GisFrame>
  <GisFrame type="CTestMap" name="three" Active="0"/>
</GisWorkspace>)");
    // Only the differences count, since the counters are static and may already be non-zero. The
    // number of live frames must grow by exactly 3, so the frame that refuses its content has to
    // be destroyed again if it was created.
    const int created = CTestFrame::sm_created, deleted = CTestFrame::sm_deleted;
    ASSERT_TRUE(f->OpenWorkspace(path, false));
    QApplication::processEvents();
    QStringList names;
    for (CMapChildFrame* c : f->GetChildren()) names << c->GetGisFrame()->GetName();
    EXPECT_EQ(names, (QStringList{u"one"_s, u"two"_s, u"three"_s}));
    EXPECT_EQ(m_gis->GetFramesCount(), 3);
    EXPECT_EQ(CTestFrame::sm_created - CTestFrame::sm_deleted, created - deleted + 3);
    ASSERT_TRUE(f->GetActiveChild());
    EXPECT_EQ(f->GetActiveChild()->GetGisFrame()->GetName(), u"two"_s);
    // Frame "two" has a word for its flags, another for showCmd and three numbers where a
    // rectangle needs four. None of this stops the window from opening.
    EXPECT_FALSE(f->GetActiveChild()->isMaximized()) << "unreadable placement parts keep the defaults";
    EXPECT_TRUE(m_messages.isEmpty());
}

// The second argument of OpenWorkspace() silences the messages but does not change the result. A
// file that cannot be parsed returns false; a readable one from which no window opens still
// returns true and only warns.
TEST_F(FrameTest, WorkspaceMessages)
{
    CMainFrame* f = startWithFrames();
    const QString broken = m_home.path() + u"/broken.geoProject"_s;
    writeFile(broken, "<GisWorkspace><GisFrame");
    const QString empty = m_home.path() + u"/empty.geoProject"_s;
    writeFile(empty, "<GisWorkspace><GisFrame type=\"Unknown\"/></GisWorkspace>");
    // A marker value: if the failed opening below touched the project name, this text would be
    // gone.
    f->m_projectName = u"до"_s;

    EXPECT_FALSE(f->OpenWorkspace(broken, false));
    EXPECT_EQ(m_messages, QStringList{u"Невозможно открыть файл проекта "_s + broken});
    EXPECT_EQ(f->m_projectName, u"до"_s) << "nothing changes";
    m_messages.clear();
    EXPECT_TRUE(f->OpenWorkspace(empty, false));
    EXPECT_EQ(m_messages, QStringList{u"Внимание, ни одного окна открыто не было!"_s});
    m_messages.clear();
    EXPECT_FALSE(f->OpenWorkspace(broken, true));
    EXPECT_TRUE(f->OpenWorkspace(empty, true));
    EXPECT_FALSE(f->OpenWorkspace(m_home.path() + u"/missing.geoProject"_s, true));
    EXPECT_TRUE(m_messages.isEmpty());
    EXPECT_TRUE(f->GetChildren().isEmpty());
}

// The autosave's numbering: the next number after the largest, the 15 newest old files kept.
TEST_F(FrameTest, AutosaveNumbering)
{
    CMainFrame* f = startWithFrames();
    const QString folder = CMainFrame::AutosaveFolder();
    struct Case {
        uint32_t existing;   // files 1..existing
        uint32_t expected;   // number of the new file
        uint32_t firstKept;  // lowest number left
    };
    // Written in hexadecimal like the file names. With 0x10 old files the new one is 0x11 and file
    // 1 goes, leaving 2 to 0x10, which is 15 old ones. With 0x20 the new one is 0x21 and 0x12 to
    // 0x20 stay, again 15. With 0xA there are fewer than 15, so nothing is deleted.
    const Case cases[] = {{0, 1, 1}, {0xA, 0xB, 1}, {0x10, 0x11, 2}, {0x20, 0x21, 0x12}};
    // No window: no file, nothing deleted.
    writeFile(folder + autosaveName(3), "old");
    // The early exit matters for the old files too: a session without windows must not push out an
    // earlier autosave.
    f->Autosave();
    EXPECT_EQ(autosaves(folder), QStringList{autosaveName(3)});
    QFile::remove(folder + autosaveName(3));

    // The single window stays open for all the cases, which is why each saved file must hold
    // exactly one GisFrame.
    newMap();
    for (const Case& c : cases) {
        QDir(folder).removeRecursively();
        QDir().mkpath(folder);
        for (uint32_t n = 1; n <= c.existing; ++n) writeFile(folder + autosaveName(n), "old");
        // Names that are not autosaves stay.
        writeFile(folder + u"VeltaAutosave1.geoProject"_s, "x");
        writeFile(folder + u"notes.txt"_s, "x");
        f->Autosave();
        QStringList expected;
        for (uint32_t n = c.firstKept; n <= c.expected; ++n) expected << autosaveName(n);
        expected << u"VeltaAutosave1.geoProject"_s;
        expected.sort();
        EXPECT_EQ(autosaves(folder), expected) << c.existing;
        QFile::remove(folder + u"notes.txt"_s);
        // The loaded tree belongs to the caller, hence the unique_ptr.
        std::unique_ptr<_tagXMLNode> saved(_tagXMLNode::LoadFromFile(folder + autosaveName(c.expected)));
        ASSERT_TRUE(saved);
        EXPECT_EQ(saved->GetChildren(u"GisFrame").size(), 1u);
    }

    // A file that appeared with the next number after the folder was read: the one after it.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // Stands for a folder listing that has gone out of date: it ends at 0xA, while 0xB and 0xC are
    // put into the folder without being added to it.
    std::vector<uint32_t> found;
    for (uint32_t n = 1; n <= 0xA; ++n) {
        writeFile(folder + autosaveName(n), "old");
        found.push_back(n);
    }
    writeFile(folder + autosaveName(0xB), "someone else's");
    // A link where the number after it would go is never written through.
    const QString victim = m_home.path() + u"/victim"_s;
    writeFile(victim, "keep");
    ASSERT_TRUE(QFile::link(victim, folder + autosaveName(0xC)));
    // The largest listed number is 0xA, so 0xB is tried first and is taken, 0xC is a link and is
    // passed over too, and 0xD is written. The returned path tells which number was used.
    EXPECT_EQ(f->AutosaveInFolder(folder, found), folder + autosaveName(0xD));
    QFile other(folder + autosaveName(0xB));
    ASSERT_TRUE(other.open(QIODevice::ReadOnly));
    EXPECT_EQ(other.readAll(), QByteArray("someone else's"));
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));

    // A stray last number: the count goes round to 0 and steps past the taken ones.
    QDir(folder).removeRecursively();
    QDir().mkpath(folder);
    // 0xFFFFFFFF is the largest uint32_t, so adding one wraps to 0.
    writeFile(folder + autosaveName(0xFFFFFFFFu), "stray");
    f->Autosave();
    EXPECT_EQ(autosaves(folder), (QStringList{autosaveName(0), autosaveName(0xFFFFFFFFu)}));
    f->Autosave();
    f->Autosave();
    // The stray file remains the largest, so every call starts again from 0: the second finds 0
    // taken and uses 1, the third steps past 0 and 1 and uses 2.
    EXPECT_EQ(autosaves(folder),
              (QStringList{autosaveName(0), autosaveName(1), autosaveName(2), autosaveName(0xFFFFFFFFu)}));
    QFile stray(folder + autosaveName(0xFFFFFFFFu));
    ASSERT_TRUE(stray.open(QIODevice::ReadOnly));
    EXPECT_EQ(stray.readAll(), QByteArray("stray"));

    // The close writes the autosave; with no window open it leaves none.
    QDir(folder).removeRecursively();
    // The map from newMap() is still open here, so closing has something to save.
    EXPECT_TRUE(f->OnClose());
    EXPECT_EQ(autosaves(folder).size(), 1);
    stop();
    // Without the autosave, the next start shows no start-up dialog.
    QDir(folder).removeRecursively();
    f = startWithFrames();
    EXPECT_TRUE(f->OnClose());
    EXPECT_TRUE(autosaves(folder).isEmpty());
}

// "Сохранить активное окно..." and the saved window reopened; a file that cannot be written
// is reported with its name.
TEST_F(FrameTest, SavedWindowRoundTrip)
{
    CMainFrame* f = startWithFrames();
    CMapChildFrame* map = newMap(u"содержимое"_s);
    map->GetGisFrame()->SetName(u"Окно 1"_s);
    map->setGeometry(30, 40, 200, 100);
    const QString path = m_home.path() + u"/окно.geoFrame"_s;
    QString offered;
    // The hook takes the place of the user: it sees the dialog as the program prepared it, puts in
    // the path and answers OK. Its checks run while the command is being handled.
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        offered = d.GetPathName();
        EXPECT_EQ(d.m_defaultExt, u"geoFrame"_s);
        d.SetPathName(path);
        return plat::IDOK;
    });
    f->WindowProc(WM_COMMAND, 5019, 0);
    // The suggested name is the window's own name plus the extension, even though m_defaultExt is
    // given without a dot.
    EXPECT_EQ(offered, u"Окно 1.geoFrame"_s);
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    ASSERT_TRUE(root);
    EXPECT_EQ(root->m_name, u"GisFrame"_s);
    EXPECT_TRUE(root->GetChild(u"WindowPlacement"));
    // Active says which window of a workspace is in front, so it has no place in a file holding a
    // single window.
    EXPECT_FALSE(root->GetAttr(u"Active"));

    // The original window has to go first, so that the one child found after OpenFrameFile() is
    // surely the reopened one.
    delete map;
    f->OpenFrameFile(path);
    ASSERT_EQ(f->GetChildren().size(), 1);
    CMapChildFrame* back = f->GetChildren().front();
    EXPECT_EQ(back->GetGisFrame()->GetName(), u"Окно 1"_s);
    EXPECT_EQ(frameOf(back)->m_content, u"содержимое"_s);
    EXPECT_EQ(back->geometry(), QRect(30, 40, 200, 100));

    // Unwritable targets: a missing folder, and a link (never written through).
    const QString nowhere = m_home.path() + u"/нет/окно.geoFrame"_s;
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        d.SetPathName(nowhere);
        return plat::IDOK;
    });
    f->WindowProc(WM_COMMAND, 5019, 0);
    EXPECT_EQ(m_messages, QStringList{u"Не удалось записать файл "_s + nowhere});
    m_messages.clear();
    const QString victim = m_home.path() + u"/victim"_s;
    writeFile(victim, "keep");
    const QString link = m_home.path() + u"/link.geoProject"_s;
    ASSERT_TRUE(QFile::link(victim, link));
    plat::CFileDialog::SetHook([&](plat::CFileDialog& d) {
        d.SetPathName(link);
        return plat::IDOK;
    });
    f->WindowProc(WM_COMMAND, 5022, 0);
    EXPECT_EQ(m_messages, QStringList{u"Не удалось записать файл "_s + link});
    // The project name follows the chosen file, without its extension, even when the write is
    // refused.
    EXPECT_EQ(f->m_projectName, u"link"_s);
    QFile kept(victim);
    ASSERT_TRUE(kept.open(QIODevice::ReadOnly));
    EXPECT_EQ(kept.readAll(), QByteArray("keep"));
    // Nothing to save is silent.
    delete back;
    m_messages.clear();
    // The last hook is still set and would offer the link again, so an attempt to write would show
    // up as the message seen above.
    f->WindowProc(WM_COMMAND, 5022, 0);
    EXPECT_TRUE(m_messages.isEmpty());
    // The hooks capture locals of this test by reference, so none may stay set after it returns.
    plat::CFileDialog::SetHook({});
}

// Files on the command line by extension, without regard to case.
TEST_F(FrameTest, FilesByExtension)
{
    CMainFrame* f = startWithFrames();
    const QString base = m_home.path() + u"/Участки"_s;
    makeLayerFiles(m_gis.get(), base, true);
    EXPECT_TRUE(f->OpenFileByExtension(base + u".GEOIND"_s));
    ASSERT_EQ(m_gis->GetLayersCount(), 1);
    EXPECT_TRUE(f->GetChildren().isEmpty()) << "no map is made";
    EXPECT_FALSE(f->OpenFileByExtension(m_home.path() + u"/missing.geoind"_s));

    const QString tif = m_home.path() + u"/photo.tif"_s;
    // Only the start of a TIFF header, too little to make a raster from. The failure must reach
    // the error panel's log with the path in it.
    writeFile(tif, "II*\0");
    EXPECT_FALSE(f->OpenFileByExtension(tif));
    EXPECT_TRUE(f->GetErrorPanel()->GetLogText().contains(u"CGisMain::CreateRasterBaseForFileExtension, "_s + tif));
    // An extension with no handling of its own ends up at the raster opening too, so the same
    // message is logged, here for a file that was never created.
    EXPECT_FALSE(f->OpenFileByExtension(m_home.path() + u"/notes.txt"_s));
    EXPECT_TRUE(f->GetErrorPanel()->GetLogText().contains(u"CGisMain::CreateRasterBaseForFileExtension, "_s + m_home.path() + u"/notes.txt"_s));

    const QString ws = m_home.path() + u"/w.GeoProject"_s;
    writeFile(ws, "<GisWorkspace><GisFrame type=\"CTestMap\" name=\"w\"/></GisWorkspace>");
    EXPECT_TRUE(f->OpenFileByExtension(ws));
    const QString frame = m_home.path() + u"/w.GEOFRAME"_s;
    writeFile(frame, "<GisFrame type=\"CTestTable\" name=\"t\"/>");
    EXPECT_TRUE(f->OpenFileByExtension(frame));
    // One map from the workspace and one table from the frame file: opening the second adds to the
    // windows already there.
    EXPECT_EQ(f->GetChildren().size(), 2);
}

// The program itself: "-console FILE... -quit" opens each file, reports on standard output the
// ones that do not open, and ends with 0.
TEST(VeltaProgram, ConsoleFilesAndQuit)
{
    QTemporaryDir home;
    ASSERT_TRUE(home.isValid());
    QDir().mkpath(home.path() + u"/data"_s);
    // The child process gets a home, data and configuration folder inside the temporary directory,
    // so the tester's own settings neither influence the run nor get changed. The offscreen
    // platform lets it run without a display.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    env.insert(u"HOME"_s, home.path());
    env.insert(u"XDG_DATA_HOME"_s, home.path() + u"/data"_s);
    env.insert(u"XDG_CONFIG_HOME"_s, home.path() + u"/config"_s);
    env.insert(u"QT_QPA_PLATFORM"_s, u"offscreen"_s);
    // A grey image with a tie point and a pixel scale, and the same image without them.
    const auto write = [&](const QString& name, bool geo) {
        // Sixteen bytes of value 9, one for each pixel of the 4 by 4 image.
        CTiffWriter t = GrayTiff(4, 4, QByteArray(16, 9));
        if (geo) {
            // The tie point puts pixel (0, 0) at 500000, 6000000 and the scale makes each pixel 10
            // by 10 units, so the image covers 40 by 40. Tags 33922 and 33550 are the GeoTIFF tie
            // point and pixel scale, and type 12 is a TIFF double, hence the raw copies of the
            // arrays.
            const double tie[6] = {0, 0, 0, 500000, 6000000, 0}, scale[3] = {10, 10, 0};
            t.Raw(33922, 12, 6, QByteArray(reinterpret_cast<const char*>(tie), sizeof tie));
            t.Raw(33550, 12, 3, QByteArray(reinterpret_cast<const char*>(scale), sizeof scale));
        }
        QFile f(home.path() + u"/"_s + name);
        EXPECT_TRUE(f.open(QIODevice::WriteOnly));
        f.write(t.Bytes());
        // The local QFile closes as the lambda returns, so the image is completely on disk before
        // the program is started.
        return f.fileName();
    };
    const QString geo = write(u"план.tif"_s, true);
    const QString raster = write(u"снимок.tif"_s, false);
    QProcess p;
    p.setProcessEnvironment(env);
    p.start(QStringLiteral(VELTA_BIN_DIR "/velta"), {u"-console"_s, geo, raster, u"-quit"_s});
    // Nothing else ends the program, so this wait also checks that -quit is obeyed after the files
    // were handled.
    ASSERT_TRUE(p.waitForFinished(120000));
    const QString out = QString::fromUtf8(p.readAllStandardOutput());
    EXPECT_EQ(p.exitStatus(), QProcess::NormalExit);
    EXPECT_EQ(p.exitCode(), 0) << out.toStdString();
    // The image without the tags is reported by its full path, yet the exit code above stays 0: a
    // file that does not open is not a failure of the run.
    EXPECT_TRUE(out.contains(u"COpenGeoreferencingFile::OpenRasterFile, \""_s + raster + u"\" no geo-referencing"_s))
        << out.toStdString();
    EXPECT_FALSE(out.contains(geo)) << out.toStdString();
    // Both images must be recognised as rasters. The plain one may fail only later, for want of
    // geo-referencing, and not with the message that a broken or unknown file gives.
    EXPECT_FALSE(out.contains(u"CreateRasterBaseForFileExtension"_s)) << out.toStdString();
}
