// The first-instance lock, the user's name and id, environment-variable expansion and the XDG
// folders.
#pragma once
#include <QString>
#include <cstdint>

namespace plat {

// A lock file named `name` in XDG_RUNTIME_DIR (else the private temporary folder). Acquire tries
// the exclusive lock: IsFirst() tells whether it was had, i.e. no other process held the lock.
// The lock is then held shared for the life of the object, so every later process sees false
// while any holder runs. A gate lock beside it makes try-and-downgrade one step for other starters.
class InstanceLock {
public:
    InstanceLock() = default;
    ~InstanceLock() { Release(); }
    InstanceLock(const InstanceLock&) = delete;
    InstanceLock& operator=(const InstanceLock&) = delete;

    // False (with ErrorText()) when the lock file cannot be opened or locked at all.
    bool Acquire(const QString& name, const QString& folder = QString());
    void Release();
    bool IsHeld() const { return m_fd >= 0; }
    bool IsFirst() const { return m_first; }
    const QString& Path() const { return m_path; }
    const QString& ErrorText() const { return m_error; }

private:
    int m_fd = -1;
    bool m_first = false;
    QString m_path;
    QString m_error;
};

// The login name of the process's user (passwd entry, else USER / LOGNAME); empty when unknown.
QString GetUserName();
uint32_t GetUserId();

// Replaces %NAME%, $NAME and ${NAME} by the variable's value. Undefined variables, a lone "%" or
// "$" stay as written. Nothing else is interpreted (no commands, no quoting, no "~").
QString ExpandEnvironmentStrings(const QString& text);

// XDG base folders with a trailing "/": the variable when it holds a full path, else the
// defaults ~/.local/share and ~/.config. The runtime folder is empty when XDG_RUNTIME_DIR is
// unset or not a full path.
QString GetHomeFolder();
QString GetXdgDataHome();
QString GetXdgConfigHome();
QString GetXdgRuntimeDir();

}  // namespace plat
