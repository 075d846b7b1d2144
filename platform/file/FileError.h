// Result of the file, mapping and process calls of the platform layer.
#pragma once
#include <QString>

namespace plat {

enum class FileError {
    None = 0,
    NotFound,          // ENOENT, ENOTDIR
    Exists,            // EEXIST (create-new on an existing name)
    AccessDenied,      // EACCES, EPERM, EROFS
    SharingViolation,  // another open of the file holds a conflicting share mode
    IsDirectory,       // EISDIR
    SymlinkRefused,    // ELOOP with no-follow
    NoSpace,           // ENOSPC, EDQUOT
    ShortRead,         // fewer bytes than asked
    ShortWrite,
    BeyondEnd,         // a window or read past the current end of the file
    FileShrunk,        // the file became shorter while a window was in use
    InvalidArgument,
    Other,
};

// errno to the kind above.
FileError FileErrorFromErrno(int err);

// A readable text: the kind, and strerror when an errno is given.
QString FileErrorText(FileError kind, int err = 0);

// The sharing violation and access denied are what callers retry.
inline bool IsRetryableOpenError(FileError e)
{
    return e == FileError::SharingViolation || e == FileError::AccessDenied;
}

}  // namespace plat
