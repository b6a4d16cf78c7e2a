// Test helper: rewrites a JSON document with ConfigBackup::safeWriteJson.
//   json_rewriter loop <file> <first-seq> [--limit BYTES]
//        rewrite for ever, sequence numbers from <first-seq> on, lengths from
//        rewriterEntries; prints "wrote <seq> <1|0>" after every write
//   json_rewriter once <file> <seq> <entries> [--limit BYTES] [--die before|after doc|bak]
//        one write; exit 0 when it reported success, 1 when not
// --limit sets a file-size limit (RLIMIT_FSIZE), as a full disk would stop a
// write. --die kills the process (SIGKILL) just before or just after the
// rename that puts the document (doc) or its ".bak" copy (bak) in place.
#include "DieAtRename.h"
#include "foundation/ConfigBackup.h"
#include "foundation/Logger.h"

#include <QCoreApplication>
#include <QFileInfo>

#include <cstdio>
#include <csignal>
#include <string>
#include <sys/resource.h>

#include "JsonRewriterDocument.h"

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    const QStringList args = app.arguments();
    if (args.size() < 4)
        return 2;
    Logger::instance()->enableConsoleLogging(false);
    Logger::instance()->enableFileLogging(false);
    const QString path = args[2];
    for (int i = 4; i < args.size(); ++i) {
        if (args[i] == QLatin1String("--limit") && i + 1 < args.size()) {
            std::signal(SIGXFSZ, SIG_IGN); // a write past the limit fails with EFBIG instead
            const rlim_t limit = args[++i].toULongLong();
            const rlimit rl{limit, limit};
            setrlimit(RLIMIT_FSIZE, &rl);
        } else if (args[i] == QLatin1String("--die") && i + 2 < args.size()) {
            const dieatrename::When when =
                args[++i] == QLatin1String("before") ? dieatrename::When::Before : dieatrename::When::After;
            const QString name = QFileInfo(path).fileName();
            dieatrename::arm((args[++i] == QLatin1String("bak") ? name + QStringLiteral(".bak")
                                                                 : QStringLiteral("/") + name)
                                 .toStdString(),
                             when);
        }
    }
    if (args[1] == QLatin1String("loop")) {
        for (int seq = args[3].toInt();; ++seq) {
            const bool ok = ConfigBackup::safeWriteJson(path, rewriterDocument(seq, rewriterEntries(seq)), userfile::Leave::confirmed()).ok();
            std::printf("wrote %d %d\n", seq, ok ? 1 : 0);
            std::fflush(stdout);
        }
    }
    if (args[1] == QLatin1String("once") && args.size() >= 5)
        return ConfigBackup::safeWriteJson(path, rewriterDocument(args[3].toInt(), args[4].toInt()), userfile::Leave::confirmed()).ok() ? 0 : 1;
    return 2;
}
