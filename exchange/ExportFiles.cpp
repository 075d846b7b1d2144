/*
 * Replaces a set of files as a group. Create records a target and temporary path pair for each
 * file; Commit syncs them all, gives the old files backup names, renames the new ones into place
 * and only then deletes the backups and the outdated parts. Abort shares the same list, so an
 * entry left in it is one whose temporary file still has to be deleted.
 */
#include "exchange/ExportFiles.h"

#include "foundation/error/GisError.h"
#include "platform/file/TempFiles.h"
#include "platform/path/Path.h"

#include <fcntl.h>
#include <unistd.h>

QString CExportFiles::Create(const QString& target, plat::File* file)
{
    plat::File f;
    const QString temp = plat::CreateTempFileBeside(target, &f, plat::kFileReadWrite, plat::kShareNone);
    if (temp.isEmpty()) return temp;
    m_entries.push_back(SEntry{target, temp});
    if (file) *file = std::move(f);
    return temp;
}

CGisError* CExportFiles::Commit()
{
    for (const SEntry& e : m_entries) {
        plat::File f;
        const bool synced = f.Open(e.temp, plat::kFileRead, plat::kShareRead, plat::FileCreate::OpenExisting) ==
                                plat::FileError::None &&
                            f.Flush();
        if (!synced) {
            // Both texts are copied first: Abort clears the list that e refers to.
            const QString target = e.target, why = f.LastErrorText();
            f.Close();
            Abort();
            return CGisError::Error(102, u"%s: %s", target, why);
        }
    }
    // The files standing at the targets keep a second name until every new file is in place, so
    // that a rename that fails halfway can put the old set back.
    std::vector<QString> backups(m_entries.size());
    std::vector<bool> existed(m_entries.size());
    for (size_t i = 0; i < m_entries.size(); ++i) {
        existed[i] = plat::PathExists(m_entries[i].target);
        if (!existed[i]) continue;
        QString name = plat::CreateTempFileBeside(m_entries[i].target, nullptr);
        if (name.isEmpty()) continue;
        // The temporary file only reserved an unused name; a link cannot be created over an
        // existing file.
        plat::DeleteFile(name);
        if (plat::LinkFile(m_entries[i].target, name) == plat::FileError::None) backups[i] = name;
    }
    auto dropBackups = [&] {
        for (const QString& b : backups)
            if (!b.isEmpty()) plat::DeleteFile(b);
    };
    for (size_t i = 0; i < m_entries.size(); ++i) {
        const plat::FileError moved = plat::MoveFile(m_entries[i].temp, m_entries[i].target, true);
        if (moved == plat::FileError::None) continue;
        // Undoes the renames already made: when the third of three fails (i = 2), targets 0 and 1
        // get their backup back, or are deleted where nothing stood before.
        for (size_t k = 0; k < i; ++k) {
            if (!backups[k].isEmpty()) {
                if (plat::MoveFile(backups[k], m_entries[k].target, true) == plat::FileError::None) backups[k].clear();
            } else if (!existed[k]) {
                plat::DeleteFile(m_entries[k].target);
            }
        }
        // Dropping the first i entries leaves the failed one at the front for the message and
        // keeps Abort to temporary files not yet renamed.
        m_entries.erase(m_entries.begin(), m_entries.begin() + qsizetype(i));
        dropBackups();
        const QString target = m_entries.front().target;
        Abort();
        return CGisError::Error(102, u"%s: %s", target, plat::FileErrorText(moved));
    }
    dropBackups();
    const QString folder = m_entries.empty() ? QString() : plat::FolderOf(m_entries.front().target);
    m_entries.clear();
    for (const QString& path : m_removed)
        if (plat::FileExists(path)) plat::DeleteFile(path);
    m_removed.clear();
    if (!folder.isEmpty()) {
        // A rename changes the directory, not the file, so the folder needs its own sync for the
        // new names to survive a power loss.
        const int dir = ::open(plat::EncodePath(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            ::fsync(dir);
            ::close(dir);
        }
    }
    return nullptr;
}

void CExportFiles::Abort()
{
    for (const SEntry& e : m_entries) plat::DeleteFile(e.temp);
    m_entries.clear();
    m_removed.clear();
}
