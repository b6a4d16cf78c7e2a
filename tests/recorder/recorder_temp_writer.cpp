// Test helper: writes temporary recordings through RecorderTempDataManager.
//   recorder_temp_writer <folder> [--die before|after]
// Writes recordings of three channels into <folder> for ever, printing
// "created <id>" after each. --die kills the process (SIGKILL) just before
// or just after the first recording's file is put in place (before: the
// save is cut short; after: the index never names it).
#include "DieAtRename.h"
#include "RecorderTestSupport.h"
#include "foundation/Logger.h"

#include <QCoreApplication>

#include <cstdio>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 2)
        return 2;
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    if (args.size() >= 4 && args[2] == QLatin1String("--die"))
        dieatrename::arm(".xcpdata", args[3] == QLatin1String("after") ? dieatrename::When::After : dieatrename::When::Before);
    RecorderTempDataManager::setTemporaryRootOverride(args[1]);
    RecorderTempDataManager manager(nullptr);
    const QStringList channels{QStringLiteral("speed"), QStringLiteral("current"), QStringLiteral("voltage")};
    const RecordingResult result = rectest::capture(channels, 20000, 100, 10, QDateTime::currentDateTime());
    for (;;) {
        const TempDataItem item = manager.createTempData(result, rectest::infos(channels));
        std::printf("created %s\n", qPrintable(item.id));
        std::fflush(stdout);
    }
}
