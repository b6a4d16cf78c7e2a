// Test helper: saves a plot model of two channels as MDF4 into a project, in
// a process of its own so that it can run under a file-size limit (as on a
// full disk).
//   mdf4_saver <project folder> <name> <records> <file-size limit, 0: none>
// Prints "ERROR: <message>" for every error the saver reports and "NODES: <n>"
// for the project's data nodes afterwards; exit 0 when the save returned an
// id, 1 when it failed.
#include "Mdf4IoSupport.h"
#include "foundation/Logger.h"

#include <QCoreApplication>

#include <cmath>
#include <csignal>
#include <cstdio>
#include <sys/resource.h>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    const QStringList args = app.arguments();
    if (args.size() < 5)
        return 2;
    const int records = args[3].toInt();
    const rlim_t limit = args[4].toULongLong();
    if (limit > 0) {
        std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
        const rlimit rl{limit, limit};
        setrlimit(RLIMIT_FSIZE, &rl);
    }

    mdf4io::ProjectWithRegistry project(args[1]);
    TPlotModel model;
    QVector<double> x(records), a(records), b(records);
    for (int i = 0; i < records; ++i) {
        x[i] = i * 0.1;
        a[i] = std::sin(i * 0.001);
        b[i] = -i;
    }
    model.channels.insert(QStringLiteral("a"), mdf4io::plotChannel(x, a));
    model.channels.insert(QStringLiteral("b"), mdf4io::plotChannel(x, b));
    QObject::connect(DataService::instance(), &DataService::errorOccurred, [](const QString& message) {
        std::printf("ERROR: %s\n", message.toUtf8().constData());
    });
    const QString id = DataService::instance()->saveAsMdf4Format(&project.project, args[2], 0.0, 1e12, model, {},
                                                                 {QStringLiteral("a"), QStringLiteral("b")},
                                                                 1700000000000);
    std::printf("NODES: %d\n", project.project.nodes.size());
    return id.isEmpty() ? 1 : 0;
}
