// Test-only fault injection for the file layer: every write, sync, truncation and rename of
// plat::File, plat::MoveFile and plat::WriteFd asks the hook first. Unset (the default) costs one
// relaxed atomic load per call and changes nothing.
#pragma once
#include <QString>
#include <cstdint>
#include <functional>

namespace plat {

enum class FileOp { Write, Sync, Truncate, Rename };
enum class FileFault {
    None,     // the call goes through
    Error,    // fails with EIO, nothing written
    NoSpace,  // fails with ENOSPC, nothing written
    Short,    // half of the bytes are written, then ENOSPC
};

struct SFileOpInfo {
    FileOp op;
    int fd = -1;         // -1 for a rename
    int64_t count = 0;   // bytes of a write
    QString from, to;    // a rename's names
};

using FileFaultHook = std::function<FileFault(const SFileOpInfo&)>;
// Null switches the injection off.
void SetFileFaultHook(FileFaultHook hook);

// A descriptor write of exactly count bytes (retried over EINTR and partial writes); the count
// written, or -1 with errno set when nothing was. Used by code that holds bare descriptors.
int64_t WriteFd(int fd, const void* buffer, int64_t count);
// Starts writing a range of a descriptor's file out to the disk without waiting for it, so that a
// later sync has less to wait for. A hint only: nothing is reported.
void StartWriteBack(int fd, int64_t offset, int64_t count);

namespace detail {
// The hook's answer, None while none is set.
FileFault AskFileFault(const SFileOpInfo& info);
bool FileFaultsOn();
}  // namespace detail

}  // namespace plat
