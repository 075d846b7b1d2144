// Workspaces (".geoProject"), saved windows (".geoFrame"), the autosave of the close and the
// file-type dispatcher of the command line.
#include "app/ChildFrame.h"
#include "app/MainFrame.h"

#include "app/AppResources.h"
#include "core/GisMain.h"
#include "core/GisFrameXMLParams.h"
#include "core/frames/GisFrame.h"
#include "foundation/error/GisError.h"
#include "foundation/xml/XmlNode.h"
#include "layers/GeoLayer.h"
#include "layers/VectorGeoLayer.h"
#include "model/store/VectorLayerStorage.h"
#include "platform/text/Format.h"
#include "platform/ui/FileDialog.h"
#include "platform/ui/MessageBox.h"

#include <QDir>
#include <QFileInfo>
#include <QMdiArea>
#include <memory>

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace Qt::StringLiterals;

namespace {

// The name pattern in Autosave, the offset of the digits there and nameOf all build on this
// prefix; change it and older autosaves are neither counted nor pruned.
const QString kAutosavePrefix = u"VeltaAutosave"_s;
const QString kWorkspaceExt = u".geoProject"_s;

// The name without folder and its last extension.
QString nameWithoutExtension(const QString& path)
{
    const QString name = QFileInfo(path).fileName();
    const qsizetype dot = name.lastIndexOf(u'.');
    // A dot in first place does not start an extension here: ".geoProject" stays whole, while
    // "a.b.geoProject" gives "a.b".
    return dot > 0 ? name.left(dot) : name;
}

bool isLink(const QString& path)
{
    // lstat looks at the link itself rather than its target. A path that does not exist yet makes
    // it fail, which counts as "no link", so new files can be written.
    struct stat st {};
    return ::lstat(QFile::encodeName(path).constData(), &st) == 0 && S_ISLNK(st.st_mode);
}

// A document written atomically, never through a link.
bool saveDocument(_tagXMLNode* root, const QString& path)
{
    if (isLink(path)) return false;
    return root->SaveToFile(path);
}

// The leading hexadecimal digits of the text; 0 when there are none.
uint32_t readHex(QStringView text)
{
    uint32_t v = 0;
    for (QChar c : text) {
        // isDigit also accepts digits of other scripts, hence the ASCII bound before subtracting
        // '0'.
        const int d = c.isDigit() && c.unicode() < 0x80 ? c.unicode() - '0'
                      : (c.unicode() >= 'a' && c.unicode() <= 'f') ? c.unicode() - 'a' + 10
                      : (c.unicode() >= 'A' && c.unicode() <= 'F') ? c.unicode() - 'A' + 10
                                                                   : -1;
        if (d < 0) break;
        // Eight digits fill the 32 bits exactly, and Autosave passes no more than eight; further
        // digits would push the leading ones out. "0000001F" gives 31.
        v = v * 16 + uint32_t(d);
    }
    return v;
}

}  // namespace

QString workspace::ExtensionOf(const QString& path)
{
    const qsizetype dot = path.lastIndexOf(u'.');
    const qsizetype slash = std::max(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    // The result keeps its dot. A dot inside a folder name does not count: in "/a.b/c" the dot is
    // at 2 and the last slash at 4, so the result is empty. With neither present both are -1 and
    // it is empty too.
    return dot > slash ? path.mid(dot) : QString();
}

QString workspace::WithoutExtension(const QString& path) { return path.left(path.size() - ExtensionOf(path).size()); }

// ---- Reading ------------------------------------------------------------------------------------

int workspace::ReadFrames(_tagXMLNode* root, bool savedWindow, SGisFrameXMLParams* params, const FrameSink& made)
{
    if (!root) return 0;
    int count = 0;
    const auto one = [&](_tagXMLNode* element) {
        CGisFrame* frame = CGisFrame::CreateGisFrameFromXML(element, params);
        if (!frame) return;
        // Counts frames made from XML, before the sink decides their fate; OpenWorkspace therefore
        // keeps its own count of the windows that really opened.
        ++count;
        if (made) made(frame, element);
    };
    if (savedWindow) {
        // In a saved window the root element is itself the frame; in a workspace the frames are
        // its "GisFrame" children.
        one(root);
        return count;
    }
    for (_tagXMLNode* element : root->GetChildren(u"GisFrame"))
        if (element->m_type == XNODE_ELEMENT) one(element);
    return count;
}

// ---- Saving ------------------------------------------------------------------------------------

bool CMainFrame::SaveWorkspace(const QString& path, bool userSave)
{
    if (!m_pGisMain) return false;
    SGisFrameXMLParams params;
    params.m_workspacePath = path;
    params.m_flag = userSave;
    auto root = std::make_unique<_tagXMLNode>();
    root->m_name = u"GisWorkspace"_s;
    CMapChildFrame* active = GetActiveChild();
    bool any = false;
    for (int i = 0; i < m_pGisMain->GetFramesCount(); ++i) {
        CGisFrame* frame = m_pGisMain->GetFrame(i);
        // Frames without a child window of their own are left out of the workspace.
        CMapChildFrame* child = frame ? CMapChildFrame::FromWidget(frame->GetSafeHwnd()) : nullptr;
        if (!child) continue;
        _tagXMLNode* node = child->ExportToXML(&params);
        if (!node) continue;
        // At most one window gets 1; OpenWorkspace reads the attribute back to choose the window
        // to activate.
        node->AppendAttr(u"Active"_s, QString::number(child == active ? 1 : 0));
        root->AppendChild(node);
        any = true;
    }
    // Leaves before the file is touched, so an existing project is not replaced by an empty one.
    // The caller gets the same false as for a failed write and has to tell the two apart itself.
    if (!any) return false;
    m_pGisMain->PluginAppendProjectSettings(root.get(), &params);
    return saveDocument(root.get(), path);
}

// ---- Opening -----------------------------------------------------------------------------------

bool CMainFrame::OpenWorkspace(const QString& path, bool silent)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) {
        if (!silent)
            plat::MessageBox(this, plat::Format(u"Невозможно открыть файл проекта %s", path),
                             velta::String(velta::IDR_MAINFRAME), plat::MB_OK | plat::MB_ICONERROR);
        return false;
    }
    // Set only once the document has loaded, so a failed open keeps the former name, which
    // OnSaveProject offers as the file name.
    m_projectName = nameWithoutExtension(path);
    SGisFrameXMLParams params;
    params.m_workspacePath = QFileInfo(path).absoluteFilePath();
    CMapChildFrame* toMaximise = nullptr;
    CMapChildFrame* toActivate = nullptr;
    int created = 0;
    workspace::ReadFrames(root.get(), false, &params, [&](CGisFrame* frame, const _tagXMLNode* element) {
        CMapChildFrame* child = CreateChild(frame);
        if (!child) {
            // No window took the frame over, so it is removed through the list of new frames
            // before the later steps over that list run.
            params.m_newFrames.DeleteFrame(frame);
            return;
        }
        ++created;
        // When several windows ask to be maximised, the last one in the file wins.
        if (child->ImportFromXML(element)) toMaximise = child;
        if (element->GetAttrValueInt(u"Active") != 0) toActivate = child;
    });
    // Waits until ReadFrames has gone through the whole file, so that every frame is there when
    // references between them are adjusted.
    params.AdjustFrameRefGuids();
    params.RedrawNewFrames();
    if (toMaximise) toMaximise->showMaximized();
    if (toActivate && m_mdiArea) {
        // Comes after maximising, so the saved active window has the last word even when another
        // one was maximised.
        m_mdiArea->setActiveSubWindow(toActivate);
        onSubWindowActivated(toActivate);
    }
    if (m_pGisMain) m_pGisMain->PluginLoadProjectSettings(root.get(), &params);
    root.reset();
    if (!created && !silent)
        plat::MessageBox(this, u"Внимание, ни одного окна открыто не было!"_s, velta::String(velta::IDR_MAINFRAME),
                         plat::MB_OK | plat::MB_ICONINFORMATION);
    // False means only that the document could not be loaded; a workspace that opened no window
    // still counts as opened.
    return true;
}

void CMainFrame::OpenFrameFile(const QString& path)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(path));
    if (!root) return;
    SGisFrameXMLParams params;
    params.m_workspacePath = QFileInfo(path).absoluteFilePath();
    workspace::ReadFrames(root.get(), true, &params, [this](CGisFrame* frame, const _tagXMLNode* element) {
        if (CMapChildFrame* child = CreateChild(frame))
            if (child->ImportFromXML(element)) child->showMaximized();
    });
}

bool CMainFrame::OpenFileByExtension(const QString& path)
{
    const QString ext = workspace::ExtensionOf(path);
    if (ext.compare(u".geoind"_s, Qt::CaseInsensitive) == 0) {
        if (!m_pGisMain) return false;
        CVectorLayerStorageFile storage(workspace::WithoutExtension(path));
        CVectorGeoLayer* layer = nullptr;
        // The engine returns an error object, so null means success.
        return m_pGisMain->OpenVectorLayer(storage, &layer) == nullptr;
    }
    if (ext.compare(kWorkspaceExt, Qt::CaseInsensitive) == 0) {
        OpenWorkspace(path, false);
        // True says that the file type was handled; OpenWorkspace has already reported a failed
        // load to the user.
        return true;
    }
    if (ext.compare(u".geoFrame"_s, Qt::CaseInsensitive) == 0) {
        OpenFrameFile(path);
        return true;
    }
    CGeoLayer* layer = nullptr;
    if (Hooks().openRasterLayer) return Hooks().openRasterLayer(m_pGisMain, path, &layer) == nullptr;
    CGisError::Error(1004, u"CGisMain::CreateRasterBaseForFileExtension, %ls", path);
    return false;
}

// ---- Autosave ----------------------------------------------------------------------------------

QString CMainFrame::AutosaveFolder() { return CGisMain::GetApplicationDataPath() + u"Autosave/"_s; }

void CMainFrame::Autosave()
{
    const QString folder = AutosaveFolder();
    if (!QDir().mkpath(folder)) return;
    std::vector<uint32_t> found;
    const QStringList names =
        QDir(folder).entryList({kAutosavePrefix + u"????????"_s + kWorkspaceExt}, QDir::Files | QDir::Hidden | QDir::System);
    // A name without leading hexadecimal digits reads as 0. Pruning rebuilds names from these
    // numbers, so it does not delete such a file under its own name.
    for (const QString& name : names) found.push_back(readHex(QStringView(name).mid(kAutosavePrefix.size(), 8)));
    AutosaveInFolder(folder, found);
}

QString CMainFrame::AutosaveInFolder(const QString& folder, const std::vector<uint32_t>& found)
{
    // With nothing found the numbering starts at 1; with 3 and 7 found the next file is number 8.
    uint32_t m = 0;
    for (uint32_t n : found) m = std::max(m, n);
    const auto nameOf = [&folder](uint32_t n) {
        return folder + kAutosavePrefix + QString::number(n, 16).toUpper().rightJustified(8, u'0') + kWorkspaceExt;
    };
    QString path;
    uint32_t n = 0;
    // Unsigned arithmetic: 0 follows 0xFFFFFFFF; the loop ends once every number was tried.
    const uint32_t first = m + 1;
    for (;;) {
        n = m + 1;
        // The path is still empty on the first pass, where n equals first by definition; without
        // that test the loop would end before trying a single name.
        if (n == first && path.size()) return QString();
        path = nameOf(n);
        // Made exclusively: an existing file or a link there is never written through.
        const int fd = ::open(QFile::encodeName(path).constData(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
        if (fd >= 0) {
            ::close(fd);
            break;
        }
        // Only a taken name is worth another number; any other error, such as a folder without
        // write access, would meet the next name as well.
        if (errno != EEXIST) return QString();
        m = n;
    }
    if (!SaveWorkspace(path, false)) {
        // The empty file made above only reserved the name; it must go when there was no window to
        // save or the write failed.
        QFile::remove(path);
        return QString();
    }
    // Keeps the newest sixteen numbers: for n = 20 the limit is 4, so 1 to 4 go and 5 to 20 stay.
    // The test also guards the unsigned subtraction: with n = 5 the limit would wrap to a huge
    // value and every found autosave would be deleted.
    if (n > 15) {
        const uint32_t limit = n - 1 - 15;
        for (uint32_t old : found)
            if (old <= limit) QFile::remove(nameOf(old));
    }
    return path;
}

// ---- Save commands -----------------------------------------------------------------------------

void CMainFrame::OnSaveActiveWindow()
{
    CMapChildFrame* child = GetActiveChild();
    if (!child) return;
    plat::CFileDialog dialog(false, u"geoFrame"_s, child->windowTitle() + u".geoFrame"_s,
                             plat::OFN_OVERWRITEPROMPT | plat::OFN_ENABLESIZING | plat::OFN_EXPLORER,
                             u"Фреймы ГИС (*.geoFrame)|*.geoFrame||"_s, this);
    if (dialog.DoModal() != plat::IDOK) return;
    const QString path = dialog.GetPathName();
    SGisFrameXMLParams params;
    params.m_workspacePath = path;
    // The exported node has no parent to own it here, unlike in SaveWorkspace, where it joins the
    // root; the pointer frees it on return.
    std::unique_ptr<_tagXMLNode> node(child->ExportToXML(&params));
    if (node && !saveDocument(node.get(), path))
        plat::MessageBox(this, plat::Format(u"Не удалось записать файл %s", path), velta::String(velta::IDR_MAINFRAME),
                         plat::MB_OK | plat::MB_ICONERROR);
}

void CMainFrame::OnSaveProject()
{
    plat::CFileDialog dialog(false, u"geoProject"_s, m_projectName,
                             plat::OFN_OVERWRITEPROMPT | plat::OFN_ENABLESIZING | plat::OFN_EXPLORER,
                             u"Проект ГИС Вельта (*.geoProject)|*.geoProject||"_s, this);
    if (dialog.DoModal() != plat::IDOK) return;
    const QString path = dialog.GetPathName();
    m_projectName = nameWithoutExtension(path);
    // Nothing to save is no failure; a file that could not be written is.
    if (!SaveWorkspace(path, true) && !GetChildren().isEmpty())
        plat::MessageBox(this, plat::Format(u"Не удалось записать файл %s", path), velta::String(velta::IDR_MAINFRAME),
                         plat::MB_OK | plat::MB_ICONERROR);
}
