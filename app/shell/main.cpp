#include "acquisition/ProjectBinding.h"
#include "foundation/ConsoleOutput.h"
#include "foundation/Logger.h"
#include "mainwindow/ApplicationSetup.h"
#include "mainwindow/MainWindow.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QTimer>

#include <csignal>

int main(int argc, char* argv[])
{
    // The log also goes to standard error: when whatever reads it goes away
    // (a closed terminal pipe), a write fails with EPIPE and is dropped
    // instead of ending the program with the user's unsaved work; when it
    // stays open unread, lines are dropped instead of holding the window up.
    ::signal(SIGPIPE, SIG_IGN);
    ConsoleOutput::install();
    ApplicationSetup::setAttributes();
    QApplication app(argc, argv);
    ApplicationSetup::prepare(app);
    QCoreApplication::setApplicationVersion(QStringLiteral(KELTA_VERSION));

    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Kelta Studio"));
    parser.addHelpOption();
    parser.addVersionOption();
    const QCommandLineOption autoOption(QStringList{QStringLiteral("a"), QStringLiteral("auto")},
                                        QStringLiteral("Run in automatic mode without user interaction"));
    const QCommandLineOption workspaceOption(QStringList{QStringLiteral("w"), QStringLiteral("workspace")},
                                             QStringLiteral("Open the specified workspace on startup"),
                                             QStringLiteral("path"));
    parser.addOption(autoOption);
    parser.addOption(workspaceOption);
    // Help, version, an unknown option or a missing value end the process here.
    parser.process(app);
    // After the command line: its messages stay in the English of its help text.
    ApplicationSetup::installQtTranslations(app);
    const bool autoMode = parser.isSet(autoOption);
    const QString workspacePath = parser.value(workspaceOption);

    Logger::instance();
    // Before the first project exists: projects own the real configuration managers.
    AcquisitionProjectBinding::install();

    MainWindow window(autoMode, workspacePath);
    window.show();
    // Restores the previous session once the event loop runs, after the window is shown.
    QTimer::singleShot(0, [&window] { window.loadWorkStateAsync(); });
    return app.exec();
}
