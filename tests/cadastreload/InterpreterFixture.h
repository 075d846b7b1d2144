// An interpreter run inside the test process: the template from text, the document parsed as
// the worker parses it, and the objects it commits received by an engine stand-in thread.
#pragma once
#include "CadastreTestUtil.h"
#include "foundation/xml/XNodeEx.h"
#include "tools/cadastreload/RosreestrFile.h"
#include "tools/cadastreload/RosreestrIO.h"

#include <QTemporaryDir>

#include <fcntl.h>
#include <memory>
#include <thread>
#include <unistd.h>

namespace cadastretest {

// "<RosreestrTemplate>" with the fields, one document template "Doc" with `body`, and `more`.
inline QString makeTemplate(const QStringList& fields, const QString& body, const QString& more = QString())
{
    QString t = QStringLiteral("<RosreestrTemplate><LayerStructure type=\"layerStructure\">");
    for (const QString& f : fields) t += QStringLiteral("<Field name=\"%1\"/>").arg(f);
    return t + QStringLiteral("</LayerStructure><Doc type=\"stream\">") + body + QStringLiteral("</Doc>") + more +
           QStringLiteral("</RosreestrTemplate>");
}

class InterpreterRun {
public:
    InterpreterRun()
    {
        m_nullFd = open("/dev/null", O_WRONLY | O_CLOEXEC);
        rosreestr::SetConsoleFd(m_nullFd);
        m_socket = m_dir.filePath(QStringLiteral("GisVeltaPipe5"));
        m_listen = rosreestr::ListenChannel(m_socket);
        m_engine = std::thread([this] {
            pid_t pid = 0;
            int fd = rosreestr::AcceptChannel(m_listen, 10000, &pid);
            if (fd < 0) return;
            m_messages = serveMessages(fd, &m_broken);
            rosreestr::CloseChannel(fd);
        });
        m_io.InitClient(QStringLiteral("r"), QStringLiteral("w"), m_socket);
    }
    ~InterpreterRun()
    {
        finish();
        rosreestr::SetConsoleFd(STDOUT_FILENO);
        if (m_nullFd >= 0) close(m_nullFd);
        rosreestr::CloseChannel(m_listen);
    }

    QString folder() const { return m_dir.path() + u'/'; }

    // Reads the template and runs its document template over `document`. False when the
    // template is not read or does not describe the document.
    bool run(const QString& templ, const QString& document)
    {
        const QString path = m_dir.filePath(QStringLiteral("template.xml"));
        writeUtf16(path, templ);
        if (!m_file.ReadTemplate(path, &m_io).isEmpty()) return false;
        m_doc = std::make_unique<XNodeEx>();
        if (!m_doc->Load(reinterpret_cast<const char16_t*>(document.utf16()))) return false;
        m_doc->ParceNamespaces();
        XNodeEx* chosen = CRosreestrFile::FindTemplateDocument(m_file.TemplateTree(), m_doc.get());
        if (!chosen) return false;
        m_file.ExecuteTemplate(m_doc.get(), chosen, nullptr);
        return true;
    }

    // Closes the worker's end and collects what the engine received.
    void finish()
    {
        m_io.Close();
        if (m_engine.joinable()) m_engine.join();
    }
    std::vector<DecodedObject> objects()
    {
        finish();
        std::vector<DecodedObject> out;
        for (const Message& m : m_messages)
            if (m.code == 1) out.push_back(decodeRecord(m.payload));
        return out;
    }

    CRosreestrFile& file() { return m_file; }
    CRosreestrIO& io() { return m_io; }
    QString var(const QString& name) const { return const_cast<CRosreestrFile&>(m_file).Variables().GetText(name); }

private:
    QTemporaryDir m_dir;
    QString m_socket;
    int m_listen = -1;
    int m_nullFd = -1;
    std::thread m_engine;
    std::vector<Message> m_messages;
    bool m_broken = false;
    CRosreestrIO m_io;
    CRosreestrFile m_file;
    std::unique_ptr<XNodeEx> m_doc;
};

}  // namespace cadastretest
