#pragma once

#include <QString>

// Crash reports of the service program. On a fatal signal (SIGSEGV,
// SIGBUS, SIGILL, SIGFPE, SIGABRT) the handler, running on an alternate
// stack so that a stack overflow is reported too, writes a text report into
// the crash folder with async-signal-safe calls only ("analysis_service_"
// + local time "yyyyMMdd_HHmmss" + "_" + pid + ".txt": signal, code, fault
// address, process and thread, time and a backtrace), then lets the signal
// take its default action, so the process still dies by it.
namespace CrashHandler {

// Installs the handler for the process and prepares the calling thread.
// False when the folder cannot be made private or a handler not installed.
bool install(const QString& crashFolder, QString* error);

// Gives the calling thread its own alternate signal stack; every thread
// that runs requests calls it once (the stack is freed when the thread ends).
void prepareThread();

} // namespace CrashHandler
