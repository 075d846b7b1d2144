// The engine's last word on a crash: a fatal signal on any thread writes one log line (and its
// console copy) with only async-signal-safe calls, then ends the process with exit code 1.
#pragma once
#include <QString>

namespace crash_log {

// Opens a descriptor of its own on the log file (appending; no file: console only) and
// installs the handlers of SIGSEGV, SIGBUS, SIGILL, SIGFPE and SIGABRT, with an alternate stack
// for the calling thread. mainThreadId is the kernel id of the UI thread.
void Install(const QString& logFile, int mainThreadId);
// Restores the previous handlers and closes the descriptor.
void Uninstall();
bool IsInstalled();

// The Windows exception code standing for a signal (0xC0000005 access violation, ...).
unsigned ExceptionCodeForSignal(int signal, int siCode, bool fromTerminate);

// The line text, without date and prefix, into out (at most cap - 1 characters and a 0); the
// handler's own formatting, kept callable for tests. Returns the length.
int FormatCrashText(char* out, int cap, bool mainThread, unsigned threadId, unsigned code, unsigned long long address);

}  // namespace crash_log
