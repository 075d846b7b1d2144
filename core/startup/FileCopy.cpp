// The upgrade and user-file copy: patterns relative to a source folder, newer files copied over
// older ones, the old file kept as "NAME.bak" while it is replaced.
#include "core/GisMain.h"
#include "platform/file/File.h"
#include "platform/path/Path.h"
#include "platform/time/Time.h"

#include <sys/stat.h>

using namespace Qt::StringLiterals;

namespace {

enum class EntryKind { Missing, File, Folder, Other };

// Never follows a link: a link is "Other" whatever it points at.
EntryKind kindOf(const QString& path)
{
    struct stat st {};
    if (::lstat(plat::EncodePath(path).constData(), &st) != 0) return EntryKind::Missing;
    if (S_ISREG(st.st_mode)) return EntryKind::File;
    if (S_ISDIR(st.st_mode)) return EntryKind::Folder;
    return EntryKind::Other;
}

// The pattern's sub-folder ("Plugins/", "" for none) when it stays inside the folder it is
// relative to: no full path, no "." or ".." part.
bool safeSubFolder(const QString& subFolder)
{
    if (subFolder.isEmpty()) return true;
    if (plat::IsFullPath(subFolder)) return false;
    for (const QString& part : subFolder.split(u'/', Qt::SkipEmptyParts))
        if (part == u"." || part == u"..") return false;
    return true;
}

// Every folder of the sub-folder below base is a real folder (no link on the way).
bool realFolders(const QString& base, const QString& subFolder)
{
    if (kindOf(base) != EntryKind::Folder) return false;
    QString path = base;
    for (const QString& part : subFolder.split(u'/', Qt::SkipEmptyParts)) {
        path += part + u'/';
        if (kindOf(path) != EntryKind::Folder) return false;
    }
    return true;
}

int64_t fileTime(const QString& path)
{
    FILETIME ft{};
    if (!plat::GetFileLastWriteTime(path, ft)) return 0;
    return int64_t((uint64_t(ft.dwHighDateTime) << 32) | ft.dwLowDateTime);
}

}  // namespace

int CGisMain::DoFileCopy(const QString& source, const QString& target, const QStringList& patterns, int flags)
{
    const QString src = plat::WithTrailingSlash(source);
    const QString dst = plat::WithTrailingSlash(target);
    int copied = 0;
    for (const QString& stored : patterns) {
        const QString pattern = plat::FromStoredPath(stored);
        const QString subFolder = plat::FolderOf(pattern);
        const QString namePattern = plat::FileNameOf(pattern);
        if (namePattern.isEmpty() || !safeSubFolder(subFolder) || !realFolders(src, subFolder)) continue;
        const QStringList matches = plat::FindFilesWildcard(src + subFolder, namePattern);
        if (matches.isEmpty()) continue;
        if (flags & COPY_CREATE_SUBFOLDER) {
            // One level, as the folder above must exist already.
            const QStringList parts = subFolder.split(u'/', Qt::SkipEmptyParts);
            QString above;
            for (int i = 0; i + 1 < parts.size(); ++i) above += parts[i] + u'/';
            if (!parts.isEmpty() && realFolders(dst, above)) plat::CreateFolder(dst + above + parts.last());
        }
        // Nothing is written through a link or outside the target folder.
        if (!realFolders(dst, subFolder)) continue;
        for (const QString& name : matches) {
            const QString from = src + subFolder + name;
            const QString to = dst + subFolder + name;
            if (kindOf(from) != EntryKind::File) continue;
            const EntryKind targetKind = kindOf(to);
            if (targetKind != EntryKind::Missing && targetKind != EntryKind::File) continue;
            const bool exists = targetKind == EntryKind::File;
            // Newer by at least 2 s (FILETIME units of 100 ns).
            if (exists && fileTime(from) - fileTime(to) < 20000000) continue;
            const QString backup = to + u".bak"_s;
            bool backedUp = false;
            if ((flags & COPY_KEEP_BACKUP) && exists) {
                if (kindOf(backup) == EntryKind::Other) continue;
                const plat::FileError e = plat::MoveFile(to, backup, true);
                if (e == plat::FileError::AccessDenied) return COPY_ACCESS_DENIED;
                backedUp = e == plat::FileError::None;
            }
            const plat::FileError e = plat::CopyFile(from, to, true);
            if (e == plat::FileError::None) {
                ++copied;
                continue;
            }
            if (backedUp && plat::MoveFile(backup, to, true) == plat::FileError::AccessDenied) return COPY_ACCESS_DENIED;
            if (e == plat::FileError::AccessDenied) return COPY_ACCESS_DENIED;
        }
    }
    return copied ? COPY_COPIED : COPY_NOTHING;
}
