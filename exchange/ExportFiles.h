// The files of one export, written beside their targets under temporary names. Commit puts them
// in place only after every one of them was written; until then, and after any failure, the
// files that stood at the targets stay as they were and the temporary files are removed.
#pragma once
#include "platform/file/File.h"

#include <QString>
#include <vector>

class CGisError;

class CExportFiles {
public:
    CExportFiles() = default;
    ~CExportFiles() { Abort(); }
    CExportFiles(const CExportFiles&) = delete;
    CExportFiles& operator=(const CExportFiles&) = delete;

    // A temporary file for target, open for writing in file (closed when file is null); its
    // path, or empty when none can be made.
    QString Create(const QString& target, plat::File* file);
    // A file that goes when the others are put in place (an old part the new set does not have).
    void RemoveOnCommit(const QString& path) { m_removed.push_back(path); }
    // Every temporary file (closed by its writer by now) to the disk, then renamed over its target.
    // Error 102 naming the target when a sync or a rename fails.
    CGisError* Commit();
    // Removes the temporary files not yet put in place.
    void Abort();
    bool IsEmpty() const { return m_entries.empty(); }

private:
    struct SEntry {
        QString target, temp;
    };
    std::vector<SEntry> m_entries;
    std::vector<QString> m_removed;
};
