// Test helper: writes a report of <bytes> characters with the report
// generator under a file-size limit, as a disk that fills up during the
// write would stop it.
//   report_writer <path> <bytes> <limit>
// Exit 0 when the write reported success, 1 when it reported failure.
#include "reports/ReportGenerator.h"

#include <QCoreApplication>

#include <csignal>
#include <cstdlib>
#include <sys/resource.h>

int main(int argc, char** argv)
{
    QCoreApplication app(argc, argv);
    if (argc != 4) return 2;
    // Past the limit a write fails with EFBIG instead of killing the process.
    std::signal(SIGXFSZ, SIG_IGN);
    rlimit limit{};
    getrlimit(RLIMIT_FSIZE, &limit);
    limit.rlim_cur = rlim_t(std::atoll(argv[3]));
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) return 2;
    const QString content(std::atoi(argv[2]), QLatin1Char('x'));
    return ReportGenerator::writeToFile(content, QString::fromLocal8Bit(argv[1]), userfile::Leave::confirmed()).ok() ? 0 : 1;
}
