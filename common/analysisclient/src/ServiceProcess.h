#pragma once

#include <QProcess>

#include <sys/types.h>

// The service program's process, tied to the workbench's life: in the child,
// before the program starts, the kernel is asked to kill it when the thread
// that started it ends (PR_SET_PDEATHSIG), so it never outlives a workbench
// that crashed or was killed. Started from the workbench's main thread,
// which lives as long as the process does.
class ServiceProcess : public QProcess {
    Q_OBJECT
public:
    explicit ServiceProcess(QObject* parent = nullptr);

protected:
    void setupChildProcess() override;

private:
    pid_t m_parentPid;
};
