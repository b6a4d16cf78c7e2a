// Test helper: rewrites a JSON document with ConfigBackup::safeWriteJson.
//   json_rewriter loop <file>            rewrite forever with growing sequence numbers
//   json_rewriter once <file> <seq> [<file-size-limit>]
//                                        one write (under a file-size limit, as on a
//                                        full disk); exit 0 when it reported success
// Each document is {"seq": n, "payload": <text derived from n>} so that a reader
// can tell a complete document from a torn one.
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>

#include <csignal>
#include <sys/resource.h>

#include "JsonRewriterDocument.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 3)
        return 2;
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    const QString path = args[2];
    if (args[1] == QLatin1String("loop")) {
        for (int seq = 1;; ++seq)
            ConfigBackup::safeWriteJson(path, rewriterDocument(seq));
    }
    if (args[1] == QLatin1String("once") && args.size() >= 4) {
        if (args.size() >= 5) {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlim_t limit = args[4].toULongLong();
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        }
        return ConfigBackup::safeWriteJson(path, rewriterDocument(args[3].toInt())) ? 0 : 1;
    }
    return 2;
}
