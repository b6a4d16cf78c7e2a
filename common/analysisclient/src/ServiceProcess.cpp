#include "ServiceProcess.h"

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

ServiceProcess::ServiceProcess(QObject* parent) : QProcess(parent), m_parentPid(::getpid()) {}

void ServiceProcess::setupChildProcess()
{
    // Runs in the child between fork and exec: system calls only.
    ::prctl(PR_SET_PDEATHSIG, SIGKILL);
    // The parent may have died before the request took effect.
    if (::getppid() != m_parentPid)
        ::_exit(127);
}
