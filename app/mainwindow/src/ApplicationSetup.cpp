#include "mainwindow/ApplicationSetup.h"

#include "MainWindowResources.h"
#include "data/DataPacket.h"
#include "theme/FontSetup.h"
#include "theme/ThemeManager.h"

#include <QApplication>
#include <QIcon>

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
