// Child process for the platform tests. Modes:
//   args ...                    writes every further argument to stdout, each ended by a NUL
//   exit N                      exits with N
//   hang                        sleeps until killed
//   open PATH ACCESS SHARE      opens PATH (ACCESS r|w|rw, SHARE 0..3), prints "ok" or "err N",
//                               then holds the file until stdin ends
//   atomic PATH                 begins an atomic write of PATH, writes part of it, prints "ready",
//                               then sleeps until killed
//   lock FOLDER NAME            takes the instance lock, prints "first=1" or "first=0", holds it
//                               until stdin ends
//   fd N                        prints "open" when descriptor N is open in this process
#include "platform/file/File.h"
#include "platform/file/TempFiles.h"
#include "platform/sys/System.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

namespace {

void WaitForStdinEnd()
{
    char buf[64];
    while (read(0, buf, sizeof buf) > 0) {
    }
}

void Say(const char* text)
{
    std::fputs(text, stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2)
        return 64;
    const char* mode = argv[1];
    if (!std::strcmp(mode, "args")) {
        for (int i = 2; i < argc; ++i)
            fwrite(argv[i], 1, std::strlen(argv[i]) + 1, stdout);
        return 0;
    }
    if (!std::strcmp(mode, "exit") && argc > 2)
        return std::atoi(argv[2]);
    if (!std::strcmp(mode, "hang")) {
        for (;;)
            pause();
    }
    if (!std::strcmp(mode, "open") && argc > 4) {
        const uint32_t access = !std::strcmp(argv[3], "r") ? plat::kFileRead
                                : !std::strcmp(argv[3], "w") ? plat::kFileWrite
                                                             : plat::kFileReadWrite;
        plat::File f;
        const plat::FileError e = f.Open(QString::fromUtf8(argv[2]), access, uint32_t(std::atoi(argv[4])),
                                         plat::FileCreate::OpenExisting);
        char line[32];
        std::snprintf(line, sizeof line, e == plat::FileError::None ? "ok\n" : "err %d\n", int(e));
        Say(line);
        WaitForStdinEnd();
        return 0;
    }
    if (!std::strcmp(mode, "atomic") && argc > 2) {
        plat::AtomicFileWriter w;
        if (w.Begin(QString::fromUtf8(argv[2])) != plat::FileError::None)
            return 2;
        w.Write(QByteArray("NEW CONTENT, NOT COMPLETE"));
        Say("ready\n");
        for (;;)
            pause();
    }
    if (!std::strcmp(mode, "lock") && argc > 3) {
        plat::InstanceLock lock;
        if (!lock.Acquire(QString::fromUtf8(argv[3]), QString::fromUtf8(argv[2])))
            return 2;
        Say(lock.IsFirst() ? "first=1\n" : "first=0\n");
        WaitForStdinEnd();
        return 0;
    }
    if (!std::strcmp(mode, "fd") && argc > 2) {
        if (fcntl(std::atoi(argv[2]), F_GETFD) != -1)
            Say("open\n");
        return 0;
    }
    return 64;
}
