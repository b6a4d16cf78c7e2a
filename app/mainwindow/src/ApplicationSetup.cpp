#include "mainwindow/ApplicationSetup.h"

#include "FileDialogLook.h"
#include "MainWindowResources.h"
#include "data/DataPacket.h"
#include "foundation/Logger.h"
#include "theme/FontSetup.h"
#include "theme/ThemeManager.h"

#include <QApplication>
#include <QIcon>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

void ApplicationSetup::setAttributes()
{
    QApplication::setAttribute(Qt::AA_EnableHighDpiScaling);
    QApplication::setAttribute(Qt::AA_UseHighDpiPixmaps);
}

void ApplicationSetup::prepare(QApplication& app)
{
    FontSetup::installSubstitutions();
    QApplication::setFont(FontSetup::applicationFont(9));
    registerDataBusMetaTypes();
    QApplication::setStyle(QStringLiteral("Fusion"));
    // The first use of the theme manager reads the stored theme.
    app.setStyleSheet(ThemeManager::instance()->getStyleSheet());
    QCoreApplication::setOrganizationName(QStringLiteral("Vorlan"));
    QCoreApplication::setApplicationName(QStringLiteral("KeltaStudio"));
    initMainWindowResources();
    QApplication::setWindowIcon(QIcon(QStringLiteral(":/res/app-icon.ico")));
}

bool ApplicationSetup::installQtTranslations(QCoreApplication& app)
{
    // The interface is Chinese whatever the system's locale is.
    const QLocale chinese(QLocale::Chinese, QLocale::China);
    // Qt's own dialogs format dates, sizes and day names by the default
    // locale: Chinese, as their translated texts. The file dialog's columns
    // follow the system's locale unless told.
    QLocale::setDefault(chinese);
    FileDialogLook::install(&app);
    const QString folder = QLibraryInfo::location(QLibraryInfo::TranslationsPath);
    auto* translator = new QTranslator(&app);
    if (!translator->load(chinese, QStringLiteral("qtbase"), QStringLiteral("_"), folder)) {
        delete translator;
        Logger::logWarning(QStringLiteral("[Startup] Qt translations (qtbase_zh_CN.qm) not found in %1").arg(folder));
        return false;
    }
    return app.installTranslator(translator);
}
