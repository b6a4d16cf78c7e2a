// The settings dialog, the help browser, the demo guide, the maker's support
// page and the About box, as the Tools and Help menus open them; and the
// automatic mode's overrides for unattended runs.
#include "mainwindow/MainWindow.h"

#include "analysisclient/AnalysisServiceRouter.h"
#include "foundation/Logger.h"
#include "helpbrowser/HelpDialog.h"
#include "helpbrowser/SupportContacts.h"
#include "settings/SettingsDialog.h"

#include <QCoreApplication>
#include <QDesktopServices>
#include <QFileInfo>
#include <QMessageBox>
#include <QStatusBar>
#include <QUrl>

void MainWindow::onSettings()
{
    {
        SettingsDialog dialog(this);
        dialog.exec();
    }
    // The service source and address are read again whether or not the user
    // kept the changes: "应用" may have stored them before "取消".
    if (m_analysisRouter) m_analysisRouter->reloadSettings();
}

void MainWindow::onHelpUserGuide() { HelpDialog::showHelp(this); }

void MainWindow::onHelpQuickStart() { HelpDialog::showHelp(this); }

void MainWindow::onHelpDemoGuide()
{
    const QString path = QFileInfo(QCoreApplication::applicationDirPath()
                                   + QStringLiteral("/../help/quickstart/demo_project_guide.md"))
                             .absoluteFilePath();
    if (QFileInfo::exists(path)) {
        HelpDialog::showMarkdownFile(this, path, QStringLiteral("Demo演示指南"));
        return;
    }
    QMessageBox::information(this, QStringLiteral("Demo演示指南"),
                             QStringLiteral("Demo演示指南文档不存在。\n\n请确保文档文件位于：\n") + path);
}

void MainWindow::onHelpOnlineSupport()
{
    if (QDesktopServices::openUrl(QUrl(QString::fromLatin1(SupportContacts::SUPPORT_PAGE)))) return;
    QMessageBox::information(this, QStringLiteral("在线支持"),
                             QStringLiteral("无法打开浏览器。\n\n请访问我们的官方网站获取支持：\n")
                                 + QString::fromLatin1(SupportContacts::WEB_SITE) + QStringLiteral("\n\n技术支持邮箱：")
                                 + QString::fromLatin1(SupportContacts::SUPPORT_EMAIL));
}

void MainWindow::onHelpAbout() { HelpDialog::showAbout(this); }

void MainWindow::onWaveformStatusMessageChanged(const QString& message) { statusBar()->showMessage(message, 0); }

int MainWindow::autoModeLimitMs()
{
    bool ok = false;
    const int limit = qEnvironmentVariableIntValue(AUTO_MODE_LIMIT_ENV, &ok);
    return ok && limit > 0 ? limit : AUTO_MODE_LIMIT_MS;
}

QString MainWindow::autoModeDevicePort()
{
    const QString port = qEnvironmentVariable(AUTO_MODE_PORT_ENV).trimmed();
    return port.isEmpty() ? QStringLiteral("COM1") : port;
}
