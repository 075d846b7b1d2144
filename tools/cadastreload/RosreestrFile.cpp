/*
 * Loads an import template, picks the part of it that fits a given document, and passes finished
 * objects to the channel. ReadTemplate has to succeed first, since it sets both the template tree
 * and the channel that CommitObject sends through. FindTemplateDocument works on the nodes it is
 * given and needs no instance. IsStopped combines the conditions that end a run.
 */
#include "tools/cadastreload/RosreestrFile.h"

#include "foundation/xml/XNodeEx.h"
#include "platform/path/Path.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrIO.h"

CRosreestrFile::CRosreestrFile() = default;
CRosreestrFile::~CRosreestrFile() { Clear(); }

// Functions are raw pointers into the template tree and commands are keyed by node address, so
// both must go together with the tree; a new tree could reuse an address and match a stale
// command. The step count and step limit are kept.
void CRosreestrFile::Clear()
{
    m_template.reset();
    m_vars.Reset();
    m_result.Reset();
    m_functions.clear();
    m_commands.clear();
    m_dicts.clear();
    m_layerStructure.clear();
    m_nesting = 0;
    m_nestingExceeded = false;
}

QString CRosreestrFile::ReadTemplate(const QString& path, CRosreestrIO* channel)
{
    Clear();
    m_templateFolder = plat::FolderOf(path);
    m_template.reset(XNodeEx::LoadFromFile(path, 0));
    if (!m_template) return QStringLiteral("Ошибка чтения шаблона");
    if (m_template->m_name != u"RosreestrTemplate") {
        Clear();
        return QStringLiteral("В шаблоне отсутствует секция \"RosreestrTemplate\"");
    }
    const XNodeEx* layers = m_template->GetChild(u"LayerStructure");
    if (layers) {
        const QString* type = layers->GetAttrValue(u"type");
        // A missing or differently typed LayerStructure is no error; the column list just stays
        // empty.
        if (type && *type == u"layerStructure") {
            for (const XNodeEx* f : layers->m_children) {
                if (f->m_type != XNODE_ELEMENT || f->m_name != u"Field") continue;
                SLayerField field;
                if (const QString* v = f->GetAttrValue(u"name")) field.m_name = *v;
                if (const QString* v = f->GetAttrValue(u"desc")) field.m_desc = *v;
                field.m_ro = f->GetAttrValueBool(u"ro");
                field.m_source = f->GetAttrValueBool(u"source");
                m_layerStructure.push_back(field);
            }
        }
    }
    m_templatePath = path;
    m_channel = channel;
    return QString();
}

namespace {

QString attrText(const XNodeEx* node, QStringView name)
{
    const QString* v = node->GetAttrValue(name);
    return v ? *v : QString();
}

// The first child element of that name.
const XNodeEx* childElement(const XNodeEx* node, QStringView name)
{
    for (const XNodeEx* c : node->m_children)
        if (c->m_type == XNODE_ELEMENT && c->m_name == name) return c;
    return nullptr;
}

// After the element name and the "stream" type, a non-empty defaultnamespace decides alone.
// Otherwise atributeName is compared, on the root or on its first child named childName; without
// atributeName the element name is enough. A missing attribute reads as empty text, so it equals
// an empty atributeValue.
bool describes(const XNodeEx* t, const XNodeEx* root)
{
    if (t->m_type != XNODE_ELEMENT || t->m_name != root->m_name) return false;
    const QString* type = t->GetAttrValue(u"type");
    if (!type || *type != u"stream") return false;
    const QString ns = attrText(t, u"defaultnamespace");
    if (!ns.isEmpty()) return ns == root->GetNamespaceURI();
    const QString attrName = attrText(t, u"atributeName");
    if (attrName.isEmpty()) return true;
    const XNodeEx* subject = root;
    const QString childName = attrText(t, u"childName");
    if (!childName.isEmpty()) subject = childElement(root, childName);
    if (!subject) return false;
    return attrText(subject, attrName) == attrText(t, u"atributeValue");
}

}  // namespace

XNodeEx* CRosreestrFile::FindTemplateDocument(const XNodeEx* templateRoot, const XNodeEx* documentRoot)
{
    if (!templateRoot || !documentRoot) return nullptr;
    // The first match wins, so an entry that matches by name alone hides more specific ones after
    // it. The node returned still belongs to the template tree.
    for (XNodeEx* t : templateRoot->m_children)
        if (describes(t, documentRoot)) return t;
    return nullptr;
}

void CRosreestrFile::CommitObject(const SRosreestrObject& object)
{
    if (!m_channel || m_channel->HasFailed()) return;
    const QByteArray record = object.Serialize();
    // The object is skipped without marking the channel as failed, so the run goes on.
    if (record.isEmpty()) return;  // too large for the record's int32 counts
    m_channel->Send(rosreestr::kMsgObject, record.constData(), record.size());
}

bool CRosreestrFile::IsStopped() const
{
    // The limit itself is still allowed: with a limit of 100, the run stops once the count is 101.
    return m_nestingExceeded || (m_stepLimit && m_steps > m_stepLimit) || (m_channel && m_channel->HasFailed());
}
