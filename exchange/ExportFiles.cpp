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
            const QString why = f.LastErrorText();
            Abort();
            return CGisError::Error(102, u"%s: %s", e.target, why);
        }
    }
    QString folder;
    while (!m_entries.empty()) {
        const SEntry e = m_entries.front();
        const plat::FileError moved = plat::MoveFile(e.temp, e.target, true);
        if (moved != plat::FileError::None) {
            Abort();
            return CGisError::Error(102, u"%s: %s", e.target, plat::FileErrorText(moved));
        }
        m_entries.erase(m_entries.begin());
        folder = plat::FolderOf(e.target);
    }
    for (const QString& path : m_removed)
        if (plat::FileExists(path)) plat::DeleteFile(path);
    m_removed.clear();
    if (!folder.isEmpty()) {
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
