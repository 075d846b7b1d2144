// Plug-in toolbars, toolbar command ids and the plug-in settings file.
#include "core/GisMain.h"
#include "core/plugins/DockState.h"
#include "core/plugins/PluginInfo2.h"
#include "foundation/resource/ResourceModule.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"

#include <QAction>
#include <QDockWidget>
#include <QMainWindow>
#include <QPixmap>
#include <QPointer>
#include <QToolBar>

using namespace Qt::StringLiterals;

namespace {

constexpr DWORD kWsVisible = 0x10000000;

// A toolbar or docking window of the main window already has that id.
bool barIdUsed(const QMainWindow* frame, uint32_t id)
{
    // Without a QMainWindow there is nothing to compare with, so every id counts as free.
    if (!frame) return false;
    if (FindToolBarById(frame, id)) return true;
    // Docking windows carry their id as a decimal object name, the same form CreateAndLoadToolbar
    // gives its bars.
    const QString name = QString::number(id);
    for (const QDockWidget* d : frame->findChildren<QDockWidget*>())
        if (d->objectName() == name) return true;
    return false;
}

QMainWindow* mainFrame(CGisMain* gis) { return gis ? qobject_cast<QMainWindow*>(gis->GetMainWindow()) : nullptr; }

std::unique_ptr<_tagXMLNode> readSettings(const QString& path)
{
    return std::unique_ptr<_tagXMLNode>(_tagXMLNode::LoadFromFile(path));
}

// Walks Toolbars, Toolbar<index>, DockState and decodes the text found there; a missing level at
// any point gives null, which callers take as "nothing saved".
std::unique_ptr<CControlBarInfo> toolbarInfoFrom(const _tagXMLNode* root, int index)
{
    if (!root) return nullptr;
    const _tagXMLNode* bars = root->GetChild(u"Toolbars");
    const _tagXMLNode* bar = bars ? bars->GetChild(plat::Format(u"Toolbar%i", index)) : nullptr;
    const _tagXMLNode* state = bar ? bar->GetChild(u"DockState") : nullptr;
    if (!state) return nullptr;
    QByteArray bytes;
    Base64Decode(state->m_value, bytes);
    return CControlBarInfo::FromBytes(bytes);
}

}  // namespace

// Builds the bar from the module's menu template and returns null, with nothing created, when the
// main window, the resources or the template is missing. The returned object stays owned by
// m_toolbars and dies in DeleteToolbars.
CPluginToolbarInfo* CPluginInfo2::CreateAndLoadToolbar(UINT resourceId, const QString& caption, DWORD controlStyle,
                                                       DWORD windowStyle)
{
    QWidget* main = m_pGisMain ? m_pGisMain->GetMainWindow() : nullptr;
    if (!main) return nullptr;
    QMainWindow* frame = qobject_cast<QMainWindow*>(main);
    CResourceModule* resources = GetResourceModule();
    const res::MenuTemplate* tmpl = resources ? resources->FindMenu(resourceId) : nullptr;
    if (!tmpl) return nullptr;

    uint32_t id = 0;
    // The new bar is not in m_toolbars yet, so the size is its future index and matches the
    // Toolbar<index> name used by SaveSettings. Toolbars therefore have to be created in the same
    // order in each session to get their own saved ids back.
    if (auto saved = LoadToolbarInfo(int(m_toolbars.size()))) {
        id = saved->m_nBarID;
        if (barIdUsed(frame, id)) id = 0;
    }
    // Zero means no usable saved id. The counter moves past ids already taken, and the loop runs
    // until one is free.
    if (id == 0) {
        do id = sm_freeToolbarID++;
        while (barIdUsed(frame, id));
    }

    auto* info = new CPluginToolbarInfo;
    info->m_resourceId = resourceId;
    auto* bar = new QToolBar(caption, main);
    info->m_pToolbar = bar;
    bar->setObjectName(QString::number(id));
    bar->setWindowTitle(caption);

    QPixmap strip;
    int imageWidth = 0;
    if (const res::ImageEntry* img = resources->FindImage(res::RK_IMAGELIST, resourceId)) {
        // An image list without a cell width is cut into square cells, as wide as the strip is
        // high. If the image fails to load, the width stays 0 and the buttons get text only.
        if (img->png && strip.loadFromData(img->png, img->size)) imageWidth = img->cx > 0 ? img->cx : strip.height();
    }
    int image = 0;
    for (uint32_t i = 0; i < tmpl->count; ++i) {
        const res::MenuItem& item = tmpl->items[i];
        if (item.depth != 0) continue;
        if ((item.flags & res::MF_SEPARATOR_) || item.id == 0) {
            bar->addSeparator();
            // addSeparator also adds an action, so the 0 keeps m_commandIds in step with the bar's
            // action list; ProcessToolbarCommandIds pairs the two by position.
            info->m_commandIds.push_back(0);
            continue;
        }
        QString text = item.text ? QString::fromUtf16(item.text) : QString();
        // Menu text such as "Open\tCtrl+O" is cut at the tab, leaving "Open" for the button and
        // its tool tip.
        const qsizetype tab = text.indexOf(u'\t');
        if (tab >= 0) text.truncate(tab);
        QAction* action = bar->addAction(text);
        action->setToolTip(text);
        action->setData(item.id);
        action->setObjectName(QString::number(item.id));
        // With a strip 48 wide and cells of 16, images 0 to 2 fit; a fourth button would need 64,
        // so it gets no icon.
        if (imageWidth > 0 && (image + 1) * imageWidth <= strip.width())
            action->setIcon(QIcon(strip.copy(image * imageWidth, 0, imageWidth, strip.height())));
        ++image;
        QPointer<QAction> guard(action);
        // The id is read from the action at click time, not captured here, because
        // ProcessToolbarCommandIds later replaces it with an engine id.
        QObject::connect(action, &QAction::triggered, action, [guard] {
            CGisMain* gis = CGisMain::GetGisMain();
            if (guard && gis) gis->ExecuteCommand(guard->data().toUInt());
        });
        info->m_commandIds.push_back(item.id);
    }
    if (frame) {
        bar->setAllowedAreas(Qt::AllToolBarAreas);
        frame->addToolBar(Qt::TopToolBarArea, bar);
    }
    // A style of 0x40000000 hides the bar, while 0x50000000 or 0 shows it.
    if (windowStyle != 0 && !(windowStyle & kWsVisible)) bar->hide();
    else bar->show();
    m_toolbars.push_back(info);
    return info;
}

void CPluginInfo2::DeleteToolbars()
{
    // Pointers handed out by CreateAndLoadToolbar are dangling after this.
    for (CPluginToolbarInfo* info : m_toolbars) delete info;
    m_toolbars.clear();
}

void CPluginInfo2::ShowControlBar(QToolBar* bar, bool show)
{
    if (bar) bar->setVisible(show);
}

// Gives each button the next engine id and maps it back to the plug-in's own. From 0xD800, buttons
// {101, 0, 102} become 0xD800 and 0xD801, and nextId ends at 0xD802. The own ids come from
// m_commandIds rather than the actions, so a repeated pass still maps to the right commands.
void CPluginInfo2::ProcessToolbarCommandIds(DWORD& nextId)
{
    for (CPluginToolbarInfo* info : m_toolbars) {
        if (!info->m_pToolbar) continue;
        const QList<QAction*> actions = info->m_pToolbar->actions();
        for (qsizetype j = 0; j < actions.size() && j < qsizetype(info->m_commandIds.size()); ++j) {
            const uint32_t own = info->m_commandIds[size_t(j)];
            if (own == 0) continue;
            m_menuItemIdsMap[nextId] = own;
            actions[j]->setData(uint(nextId));
            actions[j]->setObjectName(QString::number(nextId));
            ++nextId;
        }
    }
}

void CPluginInfo2::SaveSettings()
{
    _tagXMLNode root;
    root.m_name = u"PluginSettings"_s;
    if (!m_toolbars.empty()) {
        QMainWindow* frame = mainFrame(m_pGisMain);
        _tagXMLNode* bars = root.AppendChild(u"Toolbars"_s);
        for (size_t i = 0; i < m_toolbars.size(); ++i) {
            QToolBar* tb = m_toolbars[i]->m_pToolbar;
            // An entry is written even when the bar's window is gone, so that later toolbars keep
            // their index.
            _tagXMLNode* bar = bars->AppendChild(plat::Format(u"Toolbar%i", int(i)));
            bar->AppendAttr(u"name"_s, tb ? tb->windowTitle() : QString());
            const QByteArray bytes = CControlBarInfo::Read(frame, tb).ToBytes();
            bar->AppendChild(u"DockState"_s, Base64Encode(bytes.constData(), int(bytes.size())));
        }
    }
    m_hotKeys.ExportAsXML(root.AppendChild(u"HotKeys"_s));
    AppendUserSettings(&root);
    if (root.GetChildCount() > 0) root.SaveToFile(GetSettingsFileName());
}

std::unique_ptr<CControlBarInfo> CPluginInfo2::LoadToolbarInfo(int index)
{
    // The settings file is read anew on each call; LoadSettings parses it once and shares the tree
    // among all bars.
    return toolbarInfoFrom(readSettings(GetSettingsFileName()).get(), index);
}

// Create the toolbars first: only those already in m_toolbars get their saved placement added to
// the dock state. A null dockState skips placement but still loads hot keys and user settings.
bool CPluginInfo2::LoadSettings(CDockState* dockState)
{
    std::unique_ptr<_tagXMLNode> root = readSettings(GetSettingsFileName());
    if (!root) return false;
    if (dockState) {
        for (size_t i = 0; i < m_toolbars.size(); ++i) {
            std::unique_ptr<CControlBarInfo> info = toolbarInfoFrom(root.get(), int(i));
            if (!info || !m_toolbars[i]->m_pToolbar) continue;
            // The bar may have received a different id than the saved one, when that was taken, so
            // the record is pointed at the live bar.
            info->m_nBarID = m_toolbars[i]->m_pToolbar->objectName().toUInt();
            dockState->m_arrBarInfo.push_back(std::move(info));
        }
    }
    // Without a HotKeys node the current shortcuts stay as they are.
    if (const _tagXMLNode* keys = root->GetChild(u"HotKeys")) m_hotKeys.ImportFromXML(keys);
    return LoadUserSettings(root.get());
}
