#include "tools/cadastreload/RosreestrFile.h"

#include "foundation/xml/XNodeEx.h"
#include "platform/file/TempFiles.h"
#include "platform/path/Path.h"
#include "platform/proc/Process.h"
#include "tools/cadastreload/RosreestrChannel.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QFile>

#include <climits>
#include <unistd.h>

CRosreestrFile::ExecuteTemplateHook CRosreestrFile::sm_executeTemplate = nullptr;

CRosreestrFile::CRosreestrFile() = default;
CRosreestrFile::~CRosreestrFile() { Clear(); }

void CRosreestrFile::Clear()
{
    m_template.reset();
    m_layerStructure.clear();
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

QString ownFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
    if (n <= 0 || size_t(n) >= sizeof(buf)) return QString();
    return plat::FolderOf(QString::fromUtf8(buf, n));
}

// Deletes the preprocessor's output on every way out.
struct TempFileGuard {
    QString path;
    ~TempFileGuard()
    {
        if (!path.isEmpty()) QFile::remove(path);
    }
};

}  // namespace

XNodeEx* CRosreestrFile::FindTemplateDocument(const XNodeEx* templateRoot, const XNodeEx* documentRoot)
{
    if (!templateRoot || !documentRoot) return nullptr;
    for (XNodeEx* t : templateRoot->m_children)
        if (describes(t, documentRoot)) return t;
    return nullptr;
}

QString CRosreestrFile::ProcessFile(const QString& documentPath)
{
    const QString folder = plat::GetPrivateTempFolder();
    TempFileGuard temp;
    if (!folder.isEmpty()) temp.path = plat::CreateTempFile(folder, QString());
    if (temp.path.isEmpty()) return QStringLiteral("Ошибка запроса имени временного файла");
    const QString own = ownFolder();
    if (own.isEmpty()) return QStringLiteral("Ошибка запроса имени исполняемого файла");

    plat::Process prep;
    plat::ProcessOptions options;
    options.stderrMode = plat::StdStream::Inherit;
    if (!prep.Start({own + QStringLiteral("cadastreprep"), QStringLiteral("10485760"), documentPath, temp.path}, options))
        return QStringLiteral("Аварийное завершение функции CreateProcess");
    if (prep.Wait(-1) != plat::WaitResult::Exited) return QStringLiteral("Ошибка GetExitCodeProcess");
    if (prep.ExitCode() != 0 || prep.TermSignal() != 0) return QStringLiteral("Аварийное завершение процесса");

    std::unique_ptr<XNodeEx> document(XNodeEx::LoadFromFile(temp.path, 0));
    QFile::remove(temp.path);
    temp.path.clear();
    if (!document) return QStringLiteral("Не удалось распарсить XML-файл");
    document->ParceNamespaces();

    XNodeEx* chosen = FindTemplateDocument(m_template.get(), document.get());
    if (!chosen) return QStringLiteral("Документ этого типа не описан в шаблоне");
    ExecuteTemplate(document.get(), chosen, nullptr);
    return QString();
}

void CRosreestrFile::ExecuteTemplate(XNodeEx* document, XNodeEx* templ, SRosreestrObject* param)
{
    if (sm_executeTemplate) sm_executeTemplate(*this, document, templ, param);
}

void CRosreestrFile::CommitObject(const SRosreestrObject& object)
{
    if (!m_channel || m_channel->HasFailed()) return;
    const QByteArray record = object.Serialize();
    if (record.isEmpty()) return;  // too large for the record's int32 counts
    m_channel->Send(rosreestr::kMsgObject, record.constData(), record.size());
}

bool CRosreestrFile::IsStopped() const { return m_channel && m_channel->HasFailed(); }
