// The worker's run over one document: the preprocessor, the document tree, the choice of the
// template document and its interpretation.
#include "foundation/xml/XNodeEx.h"
#include "platform/file/TempFiles.h"
#include "platform/path/Path.h"
#include "platform/proc/Process.h"
#include "platform/text/Format.h"
#include "tools/cadastreload/RosreestrFile.h"

#include <QFile>

#include <climits>
#include <unistd.h>

namespace {

// The folder of the running program, where ProcessFile expects the preprocessor. Empty on failure.
QString ownFolder()
{
    char buf[PATH_MAX];
    const ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf));
    // readlink adds no terminating zero, so its length has to be used. A result that fills the
    // buffer may have been cut off and counts as a failure.
    if (n <= 0 || size_t(n) >= sizeof(buf)) return QString();
    return plat::FolderOf(QString::fromUtf8(buf, n));
}

// Deletes the preprocessor's output on every way out.
struct TempFileGuard {
    // Clearing the path disarms the guard.
    QString path;
    ~TempFileGuard()
    {
        if (!path.isEmpty()) QFile::remove(path);
    }
};

}  // namespace

// Returns an empty text on success, otherwise the message that main passes on to the engine. Each
// step needs the one before: the temporary file, the preprocessor that fills it, the document
// tree, the matching template document, and only then the interpretation.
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
    options.ownProcessGroup = false;  // the engine's cancel ends the worker's group, this with it
    if (!prep.Start({own + QStringLiteral("cadastreprep"), QStringLiteral("10485760"), documentPath, temp.path}, options))
        return QStringLiteral("Аварийное завершение функции CreateProcess");
    if (prep.Wait(-1) != plat::WaitResult::Exited) return QStringLiteral("Ошибка GetExitCodeProcess");
    // The output is used only after a normal exit with code 0, so a partly written file is never
    // parsed.
    if (prep.ExitCode() != 0 || prep.TermSignal() != 0) return QStringLiteral("Аварийное завершение процесса");

    std::unique_ptr<XNodeEx> document(XNodeEx::LoadFromFile(temp.path, 0));
    // The tree is in memory now, so the file need not stay on disk during the interpretation,
    // which may take long.
    QFile::remove(temp.path);
    temp.path.clear();
    if (!document) return QStringLiteral("Не удалось распарсить XML-файл");
    document->ParceNamespaces();

    XNodeEx* chosen = FindTemplateDocument(m_template.get(), document.get());
    if (!chosen) return QStringLiteral("Документ этого типа не описан в шаблоне");
    ExecuteTemplate(document.get(), chosen, nullptr);
    // ExecuteTemplate returns nothing, so a refused nesting level can only be seen from this flag
    // after the run.
    if (m_nestingExceeded)
        return plat::Format(u"Превышена допустимая глубина вложенности шаблона (%d)", kMaxNesting);
    return QString();
}

