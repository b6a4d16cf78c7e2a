#include "foundation/Logger.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <QDir>

int main(int argc, char* argv[])
{
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("KeltaAnalysisService"));
    QCoreApplication::setApplicationVersion(QStringLiteral(PROJECT_VERSION_TEXT));

    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addVersionOption();
    QCommandLineOption verbose(QStringLiteral("verbose"), QStringLiteral("Log debug lines to the console"));
    parser.addOption(verbose);
    parser.process(app);

    Logger* logger = Logger::instance();
    const QString dir = QDir::tempPath() + QStringLiteral("/KeltaStudio");
    QDir().mkpath(dir);
    logger->setLogFilePath(dir + QStringLiteral("/analysis_service.log"));
    logger->enableFileLogging(true);
    logger->enableConsoleLogging(true);
    logger->setConsoleLogLevel(parser.isSet(verbose) ? DEBUG : INFO);
    logInfo(QStringLiteral("[Service] KeltaAnalysisService %1 started").arg(app.applicationVersion()));
    return 0;
}
