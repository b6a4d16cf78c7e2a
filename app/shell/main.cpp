#include "acquisition/ProjectBinding.h"
#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"

#include <QApplication>
#include <QLabel>
#include <QMainWindow>

int main(int argc, char* argv[])
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication app(argc, argv);
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlan"));
    QCoreApplication::setApplicationName(QStringLiteral("KeltaStudio"));

    Logger* logger = Logger::instance();
    logger->setConsoleLogLevel(static_cast<LogLevel>(ConfigManager::instance()->loadConsoleLogLevel()));
    logger->setFileLogLevel(static_cast<LogLevel>(ConfigManager::instance()->loadFileLogLevel()));
    logInfo(QStringLiteral("[Main] KeltaStudio started"));
    // Before the first project exists: projects own the real configuration managers.
    AcquisitionProjectBinding::install();

    QMainWindow window;
    window.setWindowTitle(QStringLiteral("KeltaStudio"));
    window.setCentralWidget(new QLabel(QStringLiteral("KeltaStudio"), &window));
    window.resize(1024, 700);
    window.show();
    return app.exec();
}
