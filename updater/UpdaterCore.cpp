/*
 * Reads an XML install script, checks the ZIP packages it names and puts their files into the
 * program folder. ReadInstallScript fills the script structure: its folder is where the packages
 * lie, its programFolder where the files go. InstallPackages lets CheckPackage verify and unpack
 * each package into a staging folder, and moves files into place by renaming once all packages
 * have passed. Replaced files are kept aside until the end, so a failed move can be undone.
 * RemoveDownloads is a separate step for the caller.
 */
#include "UpdaterCore.h"

#include "foundation/xml/XmlNode.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>
#include <unzip.h>

using namespace Qt::StringLiterals;

namespace {

// Package names are appended to a folder path, so a name must be a plain file name: ASCII letters,
// digits, ".", "_" and "-", with no separator, and not "." or "..".
bool bareName(const QString& name)
{
    if (name.isEmpty() || name == u"."_s || name == u".."_s || name.size() > 255) return false;
    // The test against 128 is needed because isLetterOrNumber also accepts letters of other
    // alphabets.
    for (QChar c : name)
        if (!(c.unicode() < 128 && (c.isLetterOrNumber() || c == u'.' || c == u'_' || c == u'-'))) return false;
    return true;
}

QString withSlash(QString s)
{
    // Empty stays empty. Otherwise a script without a program folder would point at "/".
    if (!s.isEmpty() && !s.endsWith(u'/')) s += u'/';
    return s;
}

// A relative entry name without "..", ".", empty parts or a leading "/".
bool safeEntryName(const QString& name)
{
    if (name.isEmpty() || name.startsWith(u'/') || name.contains(u'\\') || name.contains(QChar(0))) return false;
    QString n = name;
    // One closing slash marks a folder entry and is allowed. "a//" still leaves an empty part
    // after the cut and is refused.
    if (n.endsWith(u'/')) n.chop(1);
    for (const QString& part : n.split(u'/'))
        if (part.isEmpty() || part == u"."_s || part == u".."_s) return false;
    return true;
}

}  // namespace

// Returns false only when the XML does not load; a script without packages gives true and an empty
// list. The packages keep their order in the document. The script's folder is not set here.
bool ParseInstallScript(const QByteArray& bytes, SUpdaterScript& script)
{
    std::unique_ptr<_tagXMLNode> root(_tagXMLNode::CreateNode());
    if (!root->LoadUtf8(bytes.constData(), bytes.size())) return false;
    script.packages.clear();
    if (const QString* p = root->GetChildValue(u"ProgramFolder")) script.programFolder = withSlash(p->trimmed());
    for (int i = 0; i < root->GetChildCount(); ++i) {
        const _tagXMLNode* d = root->GetChild(i);
        if (!d || d->m_name != u"Distribution"_s) continue;
        const QString* url = d->GetChildValue(u"DownloadURL");
        // A Distribution without this value is skipped and does not fail the script.
        if (!url) continue;
        SUpdaterPackage p;
        // The value is used as a file name next to the script. CheckPackage refuses it if it holds
        // a slash.
        p.file = url->trimmed();
        if (const QString* h = d->GetChildValue(u"SHA256")) {
            p.sha256 = QByteArray::fromHex(h->trimmed().toLatin1());
            // A SHA-256 is 32 bytes, 64 hex digits. A wrong value must not be left empty, because
            // CheckPackage takes an empty checksum as none given and would skip the comparison.
            if (p.sha256.size() != 32) p.sha256 = QByteArray(1, '\0');  // malformed: never matches
        }
        if (const QString* s = d->GetChildValue(u"Size")) {
            bool ok = false;
            p.size = s->trimmed().toLongLong(&ok);
            // -1 makes CheckPackage skip the size comparison, so a malformed size needs another
            // value that no file size can equal.
            if (!ok || p.size < 0) p.size = -2;  // malformed: never matches
        }
        if (const _tagXMLNode* flags = d->GetChild(u"InstallFlags"))
            p.silent = flags->GetChildValue(u"SilentInstall") &&
                       flags->GetChildValue(u"SilentInstall")->trimmed().compare(u"true"_s, Qt::CaseInsensitive) == 0;
        script.packages.push_back(p);
    }
    return true;
}

bool ReadInstallScript(const QString& path, SUpdaterScript& script)
{
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return false;
    if (!ParseInstallScript(f.readAll(), script)) return false;
    // The packages are looked for beside the script, wherever it lies. Set after parsing, so a
    // failed read leaves the folder alone.
    script.folder = withSlash(QFileInfo(path).absolutePath());
    return true;
}

// Checks the name, size and checksum, then walks through the archive. With an empty unpackInto
// nothing is written, but every entry is still read to its end to test its data. Both entries and
// error may be null. A failure partway leaves the files unpacked so far, and the caller has to
// remove them.
bool CheckPackage(const QString& path, const SUpdaterPackage& package, const QString& unpackInto,
                  std::vector<SPackageEntry>* entries, QString* error)
{
    const auto fail = [error](const QString& why) {
        if (error) *error = why;
        return false;
    };
    if (!bareName(package.file)) return fail(u"недопустимое имя пакета"_s);
    QFile f(path);
    if (!f.open(QIODevice::ReadOnly)) return fail(u"пакет не найден"_s);
    if (package.size != -1 && f.size() != package.size) return fail(u"размер пакета не совпадает"_s);
    if (!package.sha256.isEmpty()) {
        QCryptographicHash hash(QCryptographicHash::Sha256);
        if (!hash.addData(&f) || hash.result() != package.sha256) return fail(u"контрольная сумма пакета не совпадает"_s);
    }
    f.close();
    unzFile zip = unzOpen64(QFile::encodeName(path).constData());
    if (!zip) return fail(u"пакет не является архивом ZIP"_s);
    // From here on the archive is open, so each refusal inside the walk has to go through this and
    // not through fail.
    const auto closeFail = [&](const QString& why) {
        unzClose(zip);
        return fail(why);
    };
    int r = unzGoToFirstFile(zip);
    if (r != UNZ_OK) return closeFail(u"пустой или поврежденный архив"_s);
    std::vector<char> buffer(64 * 1024);
    for (; r == UNZ_OK; r = unzGoToNextFile(zip)) {
        unz_file_info64 info{};
        char name[1024];
        if (unzGetCurrentFileInfo64(zip, &info, name, sizeof name, nullptr, 0, nullptr, 0) != UNZ_OK)
            return closeFail(u"поврежденный архив"_s);
        // minizip reports the full name length even when the name was cut to fit the buffer, so a
        // length of 1024 or more means an incomplete name. The text is then built by length, which
        // keeps an embedded zero character for safeEntryName to refuse.
        if (info.size_filename >= sizeof name) return closeFail(u"слишком длинное имя в архиве"_s);
        const QString entry = QString::fromUtf8(name, qsizetype(info.size_filename));
        if (!safeEntryName(entry)) return closeFail(u"недопустимое имя в архиве: "_s + entry);
        // The high byte of the "made by" version is the host system, and 3 is Unix. Then the upper
        // 16 bits of the external attributes are the file mode: 0x81ED0000 gives 0x81ED, octal
        // 100755, a regular file with rights 755. For other hosts the mode is taken as 0, unknown.
        const unsigned host = unsigned(info.version >> 8);
        const unsigned mode = host == 3 ? unsigned(info.external_fa >> 16) : 0u;
        const bool folder = entry.endsWith(u'/');
        // With a known mode only regular files pass, and folders if the name ends in a slash.
        // Links and devices are refused, and so is a mode that has rights but no file type.
        if (mode && !S_ISREG(mode) && !(folder && S_ISDIR(mode)))
            return closeFail(u"ссылка или устройство в архиве: "_s + entry);
        // Folders are created as files need them, so an empty folder in a package is not
        // installed.
        if (folder) continue;
        // Rights are reduced to two cases: any execute bit gives 755, otherwise 644. So 744
        // becomes 755 and 600 becomes 644, and special bits are dropped.
        const unsigned fileMode = (mode & 0111) ? 0755u : 0644u;
        if (unzOpenCurrentFile(zip) != UNZ_OK) return closeFail(u"поврежденный архив"_s);
        std::unique_ptr<QFile> out;
        if (!unpackInto.isEmpty()) {
            const QString target = unpackInto + entry;
            QFileInfo existing(target);
            if (existing.exists() && existing.isDir()) {
                unzCloseCurrentFile(zip);
                return closeFail(u"папка на месте файла: "_s + entry);
            }
            if (!QDir().mkpath(QFileInfo(target).absolutePath())) {
                unzCloseCurrentFile(zip);
                return closeFail(u"невозможно создать папку для "_s + entry);
            }
            out = std::make_unique<QFile>(target);
            // Truncating lets a later package replace a file of the same name that an earlier one
            // has put into staging.
            if (!out->open(QIODevice::WriteOnly | QIODevice::Truncate)) {
                unzCloseCurrentFile(zip);
                return closeFail(u"невозможно записать "_s + entry);
            }
        }
        int n = 0;
        // The data is read even with no output file, because minizip compares the checksum over
        // the bytes read.
        while ((n = unzReadCurrentFile(zip, buffer.data(), unsigned(buffer.size()))) > 0)
            if (out && out->write(buffer.data(), n) != n) {
                unzCloseCurrentFile(zip);
                return closeFail(u"невозможно записать "_s + entry);
            }
        // A wrong entry checksum shows up in this result, after the last read has returned 0, so
        // the result must be tested.
        const int closed = unzCloseCurrentFile(zip);
        if (n < 0 || closed != UNZ_OK) return closeFail(u"поврежденный архив (контрольная сумма): "_s + entry);
        if (out) {
            out->close();
            ::chmod(QFile::encodeName(out->fileName()).constData(), fileMode);
        }
        if (entries) entries->push_back({entry, fileMode});
    }
    unzClose(zip);
    // The walk ends well only with the end-of-list code; any other means that the archive's
    // directory could not be read to its end.
    if (r != UNZ_END_OF_LIST_OF_FILE) return fail(u"поврежденный архив"_s);
    return true;
}

bool CheckPackageBytes(const QByteArray& zip, QString* error)
{
    // One temporary folder serves the whole process and each call overwrites the same file in it,
    // so calls must not overlap.
    static QTemporaryDir scratch;
    const QString path = scratch.path() + u"/p.zip"_s;
    QFile f(path);
    if (!f.open(QIODevice::WriteOnly | QIODevice::Truncate)) return false;
    f.write(zip);
    f.close();
    SUpdaterPackage p;
    p.file = u"p.zip"_s;
    return CheckPackage(path, p, {}, nullptr, error);
}

// Works in stages: unpack all packages, look for conflicts, move the files, and on a failed move
// undo the moves. log starts a new line, and appendLog adds to the line begun last.
bool InstallPackages(const SUpdaterScript& script, const std::function<void(const QString&)>& log,
                     const std::function<void(const QString&)>& appendLog)
{
    const QString program = withSlash(script.programFolder);
    const QString tag = QString::number(::getpid());
    // Both folders lie inside the program folder, so the moves stay within one file system where
    // rename normally works without copying. The process id keeps two updaters from sharing them.
    const QString staging = program + u".velta-staging-"_s + tag + u'/';
    const QString aside = program + u".velta-old-"_s + tag + u'/';
    const auto cleanup = [&] {
        QDir(staging).removeRecursively();
        QDir(aside).removeRecursively();
    };
    // The cleanup also deletes the folder with the replaced files, so they must be back in place
    // before this is called.
    const auto failed = [&](const QString& why) {
        appendLog(u"Ошибка: "_s + why);
        cleanup();
        log(u"Обновление не установлено, программа осталась без изменений."_s);
        return false;
    };
    if (program.isEmpty() || !QFileInfo(program).isDir()) {
        log(u"Папка программы не найдена: "_s + program);
        log(u"Обновление не установлено, программа осталась без изменений."_s);
        return false;
    }
    // mkdir fails if the folder already exists, so leftovers of another run cannot mix with the
    // new files.
    if (::mkdir(QFile::encodeName(staging).constData(), 0755) != 0) {
        log(u"Невозможно создать папку "_s + staging);
        log(u"Обновление не установлено, программа осталась без изменений."_s);
        return false;
    }
    std::vector<SPackageEntry> files;
    const int count = int(script.packages.size());
    for (int i = 0; i < count; ++i) {
        const SUpdaterPackage& p = script.packages[size_t(i)];
        log(QString(u"Установка пакета %1 из %2: %3... "_s).arg(i + 1).arg(count).arg(p.file));
        QString error;
        std::vector<SPackageEntry> entries;
        if (!CheckPackage(script.folder + p.file, p, staging, &entries, &error)) return failed(error);
        appendLog(u"OK"_s);
        for (const SPackageEntry& e : entries) {
            bool seen = false;
            // Staging holds one file per name, with the content of the last package that has it. A
            // name listed twice would be moved twice, and the second rename would find no source.
            for (const SPackageEntry& f : files) seen = seen || f.name == e.name;
            if (!seen) files.push_back(e);
        }
    }
    // Nothing is moved while a folder stands in a file's place or a file in a folder's.
    for (const SPackageEntry& e : files) {
        const QFileInfo target(program + e.name);
        // A link to a folder is let through, because rename moves the link itself and not the
        // folder behind it.
        if (target.exists() && target.isDir() && !target.isSymLink()) return failed(u"папка на месте файла: "_s + e.name);
        QString parent = QFileInfo(e.name).path();
        // For "a/b/c.txt" this looks at "a/b" and then "a"; path() gives "." at the top, which
        // ends the loop.
        while (!parent.isEmpty() && parent != u"."_s) {
            const QFileInfo p(program + parent);
            if (p.exists() && !p.isDir()) return failed(u"файл на месте папки: "_s + parent);
            parent = QFileInfo(parent).path();
        }
    }
    struct Moved {
        QString name;
        bool replaced;
    };
    std::vector<Moved> moved;
    QStringList madeFolders;
    bool ok = true;
    QString why;
    for (const SPackageEntry& e : files) {
        const QString target = program + e.name;
        // Folders that do not exist yet, outermost first.
        QStringList missing;
        for (QString parent = QFileInfo(e.name).path(); !parent.isEmpty() && parent != u"."_s;
             parent = QFileInfo(parent).path())
            if (!QFileInfo::exists(program + parent)) missing.prepend(program + parent);
        for (const QString& m : missing) {
            if (!QDir().mkdir(m)) {
                ok = false;
                why = u"невозможно создать папку "_s + m;
                break;
            }
            // Put in front, so the innermost folder comes first and the undo can remove the
            // folders in list order.
            madeFolders.prepend(m);
        }
        if (!ok) break;
        // exists() follows links and is false for a link whose target is gone, so links are asked
        // for separately; they have to be moved aside too.
        const bool replaced = QFileInfo(target).exists() || QFileInfo(target).isSymLink();
        if (replaced) {
            // The result is not tested here: without the folder the rename below fails and reports
            // the error.
            QDir().mkpath(QFileInfo(aside + e.name).absolutePath());
            if (::rename(QFile::encodeName(target).constData(), QFile::encodeName(aside + e.name).constData()) != 0) {
                ok = false;
                why = u"невозможно заменить "_s + e.name;
                break;
            }
        }
        if (::rename(QFile::encodeName(staging + e.name).constData(), QFile::encodeName(target).constData()) != 0) {
            // This file is not in the moved list yet, so the undo below would miss it; its old
            // version is put back right here.
            if (replaced) ::rename(QFile::encodeName(aside + e.name).constData(), QFile::encodeName(target).constData());
            ok = false;
            why = u"невозможно записать "_s + e.name;
            break;
        }
        // Recorded after both renames have succeeded, so the undo touches just the files that are
        // really in place.
        moved.push_back({e.name, replaced});
    }
    if (!ok) {
        // If "a" was replaced, "b" was new and the third file failed, then "b" is deleted, and
        // after it the new "a", whose old version is renamed back.
        for (auto it = moved.rbegin(); it != moved.rend(); ++it) {
            const QByteArray target = QFile::encodeName(program + it->name);
            ::unlink(target.constData());
            if (it->replaced) ::rename(QFile::encodeName(aside + it->name).constData(), target.constData());
        }
        // Comes after the files are gone, since rmdir removes only empty folders.
        for (const QString& m : madeFolders) QDir().rmdir(m);
        return failed(why);
    }
    // Deletes the replaced files as well, so from here on there is no way back to them.
    cleanup();
    return true;
}

void RemoveDownloads(const SUpdaterScript& script, const QString& scriptPath)
{
    // The name test keeps the deletion to files directly in the script's folder, even for a script
    // whose packages were not checked.
    for (const SUpdaterPackage& p : script.packages)
        if (bareName(p.file)) QFile::remove(script.folder + p.file);
    if (!scriptPath.isEmpty()) QFile::remove(scriptPath);
    // The folder goes last and only if it is empty by then; other files in it keep it in place.
    if (!script.folder.isEmpty()) QDir().rmdir(script.folder);
}
