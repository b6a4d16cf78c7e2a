// device_dialog_probe <control-folder>: the workbench's side of the run
// script, as a test sees it. Opens the device dialog, prints its port list
// ("PORT <text>\t<value>"), connects the simulated target it offers through
// the project manager ("CONNECTED <port>" once the target answered, else
// "NOT CONNECTED"), then waits for a file in the control folder: "exit"
// ends it normally, "crash" kills it on the spot, "reconnect" connects the
// target once more and answers with the file "reconnected" (or
// "not-reconnected") in the folder, which outlives a killed launcher's pipe.
#include "devices/SerialDeviceConfigDialog.h"
#include "devices/SimulatedTarget.h"
#include "project/ProjectManager.h"

#include <QApplication>
#include <QComboBox>
#include <QDir>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QFile>
#include <QFileInfo>
#include <QLineEdit>
#include <QThread>
#include <QTimer>

#include <csignal>
#include <cstdio>
#include <unistd.h>

namespace {
const int CONNECT_TIMEOUT_MS = 20000;
const int CONTROL_TIMEOUT_MS = 120000;

void say(const QString& line)
{
    std::printf("%s\n", line.toUtf8().constData());
    std::fflush(stdout);
}

bool connectTarget(const SerialDeviceConfig& device)
{
    ProjectManager* manager = ProjectManager::instance();
    QEventLoop loop;
    QObject::connect(manager, &ProjectManager::serialDeviceConnectionChanged, &loop,
                     [&](const QString& name, bool connected) {
                         if (name == device.name) loop.exit(connected ? 0 : 1);
                     });
    QTimer::singleShot(CONNECT_TIMEOUT_MS, &loop, [&] { loop.exit(1); });
    if (!manager->connectSerialDevice(device)) return false;
    return manager->isSerialDeviceConnected(device.name) || loop.exec() == 0;
}
} // namespace

int main(int argc, char** argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    if (argc < 2) return 2;
    const QDir control(QString::fromLocal8Bit(argv[1]));
    say(QString("PID %1").arg(::getpid()));

    int result = 0;
    SerialDeviceConfig device;
    {
        SerialDeviceConfigDialog dialog;
        auto* ports = dialog.findChild<QComboBox*>("portCombo");
        int offered = -1;
        for (int i = 0; i < ports->count(); ++i) {
            say(QString("PORT %1\t%2").arg(ports->itemText(i), ports->itemData(i).toString()));
            if (offered < 0 && ports->itemData(i).toString() == SimulatedTarget::devicePath()) offered = i;
        }
        if (offered >= 0) ports->setCurrentIndex(offered);
        dialog.findChild<QLineEdit*>("deviceNameEdit")->setText("模拟目标机");
        device = dialog.getConfig();
        if (offered >= 0 && connectTarget(device)) {
            say("CONNECTED " + device.port);
        } else {
            say("NOT CONNECTED");
            result = 1;
        }
    }

    QElapsedTimer waited;
    waited.start();
    while (waited.elapsed() < CONTROL_TIMEOUT_MS) {
        if (QFileInfo::exists(control.filePath("crash"))) ::raise(SIGKILL);
        if (QFileInfo::exists(control.filePath("exit"))) break;
        if (QFile::remove(control.filePath("reconnect"))) {
            ProjectManager::instance()->disconnectSerialDevice(device.name);
            QFile answer(control.filePath(connectTarget(device) ? "reconnected" : "not-reconnected"));
            answer.open(QIODevice::WriteOnly);
        }
        QThread::msleep(20);
    }
    ProjectManager::instance()->disconnectSerialDevice("模拟目标机");
    delete ProjectManager::instance();
    return result;
}
