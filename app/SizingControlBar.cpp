/*
 * Remembers a separate size for each kind of place a docking bar can be in, and keeps these sizes
 * with the dock state in one XML file. A bar's numeric id, held as its object name, links it to
 * its element in the file. Saving first takes the current size of each visible bar. Loading fills
 * only the remembered sizes and hands the dock state back to the caller; the bars change on screen
 * when ApplySizeToCurrentPlace is called, after they are in their places.
 */
#include "app/SizingControlBar.h"

#include "core/GisMain.h"
#include "foundation/util/Base64.h"
#include "foundation/xml/XmlNode.h"
#include "platform/text/Format.h"

#include <QMainWindow>
#include <algorithm>
#include <memory>

using namespace Qt::StringLiterals;

CSizingControlBar::CSizingControlBar(const QString& title, QWidget* parent, uint32_t id) : QDockWidget(title, parent)
{
    // The saving and loading functions parse this name back into the id, so it must stay a plain
    // decimal number.
    setObjectName(QString::number(id));
    setFeatures(QDockWidget::DockWidgetClosable | QDockWidget::DockWidgetMovable | QDockWidget::DockWidgetFloatable);
}

void CSizingControlBar::RememberCurrentSize()
{
    // A hidden bar or an empty size would overwrite a useful value, so the pairs stay as they are.
    if (isHidden()) return;
    const QSize now = isFloating() ? geometry().size() : size();
    if (now.isEmpty()) return;
    if (isFloating()) {
        m_szFloat = now;
        return;
    }
    auto* frame = qobject_cast<QMainWindow*>(parentWidget());
    // Without a main window as parent the bar counts as docked at a side, and its size goes into
    // the vertical pair.
    const Qt::DockWidgetArea area = frame ? frame->dockWidgetArea(this) : Qt::LeftDockWidgetArea;
    if (area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea) m_szHorz = now;
    else m_szVert = now;
}

void CSizingControlBar::ApplySizeToCurrentPlace()
{
    if (isFloating()) {
        resize(m_szFloat);
        return;
    }
    auto* frame = qobject_cast<QMainWindow*>(parentWidget());
    if (!frame) return;
    const Qt::DockWidgetArea area = frame->dockWidgetArea(this);
    const bool horz = area == Qt::TopDockWidgetArea || area == Qt::BottomDockWidgetArea;
    const QSize s = horz ? m_szHorz : m_szVert;
    // One call sets sizes along one direction only, so width and height need a call each.
    frame->resizeDocks({this}, {s.width()}, Qt::Horizontal);
    frame->resizeDocks({this}, {s.height()}, Qt::Vertical);
}

void CSizingControlBar::SaveSizesToXML(_tagXMLNode* e)
{
    // Brings the pair of the current place up to date first; the other two pairs are written as
    // last remembered.
    RememberCurrentSize();
    e->AppendChild(u"SizeHorzCX"_s, QString::number(m_szHorz.width()));
    e->AppendChild(u"SizeHorzCY"_s, QString::number(m_szHorz.height()));
    e->AppendChild(u"SizeVertCX"_s, QString::number(m_szVert.width()));
    e->AppendChild(u"SizeVertCY"_s, QString::number(m_szVert.height()));
    e->AppendChild(u"SizeFloatCX"_s, QString::number(m_szFloat.width()));
    e->AppendChild(u"SizeFloatCY"_s, QString::number(m_szFloat.height()));
}

void CSizingControlBar::LoadSizesFromXML(const _tagXMLNode* e)
{
    // Missing or unreadable text becomes 0 and is then raised to the minimum: with the default
    // minimums "120" for SizeHorzCX gives 120, while "abc" gives 33 and not the earlier width.
    auto read = [e](QStringView name, int minimum) {
        int v = 0;
        if (const _tagXMLNode* c = e->GetChild(name)) {
            bool ok = false;
            v = c->m_value.trimmed().toInt(&ok);
            if (!ok) v = 0;
        }
        return std::max(v, minimum);
    };
    m_szHorz = QSize(read(u"SizeHorzCX", m_szMinHorz.width()), read(u"SizeHorzCY", m_szMinHorz.height()));
    m_szVert = QSize(read(u"SizeVertCX", m_szMinVert.width()), read(u"SizeVertCY", m_szMinVert.height()));
    m_szFloat = QSize(read(u"SizeFloatCX", m_szMinFloat.width()), read(u"SizeFloatCY", m_szMinFloat.height()));
}

namespace barlayout {

namespace {

std::vector<CSizingControlBar*> sizingBars(QMainWindow* frame)
{
    std::vector<CSizingControlBar*> bars;
    // Only direct children of the frame are looked at, and dock widgets of other classes are
    // passed over.
    for (QDockWidget* d : frame->findChildren<QDockWidget*>(Qt::FindDirectChildrenOnly))
        if (auto* b = dynamic_cast<CSizingControlBar*>(d)) bars.push_back(b);
    return bars;
}

}  // namespace

QString ToolbarsPath() { return CGisMain::GetApplicationDataPath() + u"Toolbars.xml"_s; }

void SaveBarSizes(QMainWindow* frame, _tagXMLNode* root)
{
    for (CSizingControlBar* b : sizingBars(frame)) {
        const uint32_t id = b->objectName().toUInt();
        // A name that is not a number parses as 0 and is skipped like the ids from 8 up, which
        // leaves 1 to 7 to be written.
        if (id == 0 || id >= kProgramBarLimit) continue;
        b->SaveSizesToXML(root->AppendChild(plat::Format(u"CSizingControlBar_%i", int(id))));
    }
}

void LoadBarSizes(QMainWindow* frame, const _tagXMLNode* root)
{
    for (CSizingControlBar* b : sizingBars(frame)) {
        const int id = b->objectName().toInt();
        if (const _tagXMLNode* e = root->GetChild(plat::Format(u"CSizingControlBar_%i", id))) b->LoadSizesFromXML(e);
    }
}

bool SaveToolbarsFile(QMainWindow* frame)
{
    _tagXMLNode root;
    root.m_name = u"ToolbarsState"_s;
    SaveBarSizes(frame, &root);
    CDockState state;
    state.ReadFrom(frame, kPluginBarFirst, kPluginBarLast);
    const QByteArray bytes = state.ToBytes();
    // The dock state is binary, and Base64 turns it into text that an XML element can hold.
    root.AppendChild(u"DockState"_s, Base64Encode(bytes.constData(), int(bytes.size())));
    return root.SaveToFile(ToolbarsPath());
}

bool LoadToolbarsFile(QMainWindow* frame, CDockState& state)
{
    // Cleared before the file is touched, so that a failed load cannot leave old records behind.
    state.m_arrBarInfo.clear();
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::LoadFromFile(ToolbarsPath()));
    if (!root) return false;
    LoadBarSizes(frame, root.get());
    if (const _tagXMLNode* dock = root->GetChild(u"DockState")) {
        QByteArray bytes;
        Base64Decode(dock->m_value, bytes);
        state.FromBytes(bytes);
        // Plug-in bars are never restored from this file.
        std::erase_if(state.m_arrBarInfo, [](const std::unique_ptr<CControlBarInfo>& i) {
            return i->m_nBarID >= kPluginBarFirst && i->m_nBarID <= kPluginBarLast;
        });
    }
    // A file without "DockState" still counts as loaded: the sizes are taken over and the state is
    // empty.
    return true;
}

}  // namespace barlayout
