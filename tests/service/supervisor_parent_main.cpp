// A stand-in workbench for the test of the service's life: it starts the
// service through ServiceSupervisor, prints the service's process id and
// then waits to be killed. Arguments: the service program to run.
#include "analysisclient/ServiceSupervisor.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    ServiceSupervisor supervisor;
    if (argc > 1)
        supervisor.setProgramPath(QString::fromLocal8Bit(argv[1]));
    if (!supervisor.ensureRunning()) {
        std::printf("FAILED %s\n", supervisor.lastError().toLocal8Bit().constData());
        return 1;
    }
    std::printf("SERVICE_PID %lld\n", static_cast<long long>(supervisor.processId()));
    std::fflush(stdout);
    return app.exec();
}
