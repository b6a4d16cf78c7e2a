/*
 * Builds the firmware toolbox window: tabbed pages for converting an image, downloading it and
 * debugging, and the port, UDS, transfer, converter and map parser objects those pages work with.
 * The constructor makes the pages, then the objects, hands the objects to the pages and last
 * connects the signals. A converted BIN can pass from the convert page to the download page; a
 * successful download then leads to an ELF reload in the explorer and to
 * firmwareDownloadCompleted. The destructor takes pointers back from the pages before deleting
 * what they point to.
 */
#include "firmwareui/FirmwareDownloadDialog.h"

#include "explorer/ResourceExplorer.h"
#include "firmware/FirmwareTransferManager.h"
#include "firmware/UdsCommunicator.h"
#include "firmwareui/DebugAssistPage.h"
#include "firmwareui/ElfConvertPage.h"
#include "firmwareui/FirmwarePrompter.h"
#include "firmwareui/RemoteDownloadPage.h"
#include "foundation/Logger.h"
#include "fwtools/Elf2BinConverter.h"
#include "fwtools/Hex2BinConverter.h"
#include "fwtools/MapFileParser.h"
#include "project/ProjectManager.h"
#include "serialport/SerialPortManager.h"
#include "foundation/DoneTexts.h"

#include <QCoreApplication>
#include <QDebug>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QPushButton>
#include <QScrollArea>
#include <QTabWidget>
#include <QVBoxLayout>

QPointer<FirmwareDownloadDialog> FirmwareDownloadDialog::s_instance;

// The parent counts only in the call that creates the dialog; while that dialog lives, later calls
// return it whatever parent they pass.
FirmwareDownloadDialog* FirmwareDownloadDialog::instance(QWidget* parent)
{
    // Held weakly: once its parent is gone the next call makes a new one.
    if (!s_instance) s_instance = new FirmwareDownloadDialog(parent);
    return s_instance;
}

FirmwareDownloadDialog::FirmwareDownloadDialog(QWidget* parent)
    : QDialog(parent)
{
    setupUI();
    initializeBusinessLogic();
    // Passes on pointers made by the two calls above, so it cannot run before either of them.
    injectDependencies();
    setupConnections();
    setWindowTitle(QStringLiteral("固件工具箱"));
    // Its least height is what its pages' rows need, so none is drawn over
    // another; the opening size fits a 1366 x 768 screen.
    setMinimumWidth(900);
    resize(1000, 700);
}

FirmwareDownloadDialog::~FirmwareDownloadDialog()
{
    // The pages go with the children; they hold the objects only by pointer.
    m_convertPage->setElf2BinConverter(nullptr);
    m_debugPage->setMapFileParser(nullptr);
    // Deleting a child by hand also takes it off the dialog's child list, so QObject's own
    // clean-up does not delete it a second time.
    delete m_mapParser;
    delete m_elfConverter;
    m_downloadPage->setFirmwareTransferManager(nullptr);
    // The transfer manager was given both the UDS object and the port, and the UDS object was
    // built on the port, so they go in that order, users first and the port last.
    delete m_transfer;
    m_debugPage->setUdsCommunicator(nullptr);
    m_downloadPage->setUdsCommunicator(nullptr);
    delete m_uds;
    m_debugPage->setSerialPortManager(nullptr);
    m_downloadPage->setSerialPortManager(nullptr);
    delete m_port;
}

void FirmwareDownloadDialog::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(15, 15, 15, 15);
    m_tabs = new QTabWidget(this);
    m_tabs->setTabPosition(QTabWidget::North);
    m_convertPage = new ElfConvertPage(this);
    m_downloadPage = new RemoteDownloadPage(this);
    m_debugPage = new DebugAssistPage(this);
    // Each page keeps the height its rows need and scrolls where the screen
    // is lower, rather than being squeezed until its rows overlap.
    const auto scrolled = [this](QWidget* page) {
        auto* area = new QScrollArea(this);
        // Lets the page grow with the tab; without it the page would stay at its own preferred
        // size.
        area->setWidgetResizable(true);
        area->setFrameShape(QFrame::NoFrame);
        // The scroll area becomes the page's owner here, and addTab then takes in the area, so the
        // page is destroyed along with the tabs.
        area->setWidget(page);
        return area;
    };
    // The order of these calls fixes the tab indexes: 0 convert, 1 download, 2 debug.
    // onBinFileGenerated switches by number, so a tab inserted before the download page means
    // changing the index there too.
    m_tabs->addTab(scrolled(m_convertPage), QStringLiteral("固件转换"));
    m_tabs->addTab(scrolled(m_downloadPage), QStringLiteral("远程下载"));
    m_tabs->addTab(scrolled(m_debugPage), QStringLiteral("调试辅助"));
    layout->addWidget(m_tabs);
    auto* bottom = new QHBoxLayout;
    bottom->addStretch();
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setFixedWidth(100);
    bottom->addWidget(m_closeButton);
    layout->addLayout(bottom);
}

void FirmwareDownloadDialog::initializeBusinessLogic()
{
    m_port = new SerialPortManager(this);
    m_uds = new UdsCommunicator(m_port, this);
    m_uds->setRequestTimeout(5000);
    m_uds->setMaxRetryCount(3);
    m_transfer = new FirmwareTransferManager(this);
    m_transfer->setSerialPortManager(m_port);
    m_transfer->setUdsCommunicator(m_uds);
    // Starts from a default-built config, which setKeyConfigPath later reads back and changes in
    // one field.
    m_transfer->setTransferConfig(FirmwareTransferManager::TransferConfig());
    m_elfConverter = new Elf2BinConverter(this);
    m_hexConverter = new Hex2BinConverter(this);
    // Has to follow the creation of m_elfConverter, because the setter forwards the path to it.
    // The script is looked for beside the executable, not in the working directory.
    setElf2BinScriptPath(QCoreApplication::applicationDirPath() + QStringLiteral("/scripts/elf2bin.py"));
    const QString python = Elf2BinConverter::findPythonExecutable();
    // When nothing is found the setter is not called, so the converter keeps the Python setting it
    // started with.
    if (!python.isEmpty()) {
        setPythonPath(python);
        qDebug() << "Python path detected:" << python;
    } else {
        qWarning() << "Python not found automatically, will use system PATH";
    }
    m_mapParser = new MapFileParser(this);
    qDebug() << "Business logic components initialized";
}

void FirmwareDownloadDialog::injectDependencies()
{
    m_convertPage->setElf2BinConverter(m_elfConverter);
    m_convertPage->setHex2BinConverter(m_hexConverter);
    // The download and debug pages get the same port and UDS objects, so what one page does to the
    // port also holds for the other.
    m_downloadPage->setSerialPortManager(m_port);
    m_downloadPage->setUdsCommunicator(m_uds);
    m_downloadPage->setFirmwareTransferManager(m_transfer);
    m_debugPage->setSerialPortManager(m_port);
    m_debugPage->setUdsCommunicator(m_uds);
    m_debugPage->setMapFileParser(m_mapParser);
    qDebug() << "Dependencies injected into UI pages";
}

void FirmwareDownloadDialog::setupConnections()
{
    connect(m_closeButton, &QPushButton::clicked, this, &FirmwareDownloadDialog::onCloseClicked);
    connect(m_convertPage, &ElfConvertPage::convertFinished, this, &FirmwareDownloadDialog::onElfConvertFinished);
    connect(m_convertPage, &ElfConvertPage::binFileGenerated, this, &FirmwareDownloadDialog::onBinFileGenerated);
    connect(m_downloadPage, &RemoteDownloadPage::downloadFinished, this, &FirmwareDownloadDialog::onDownloadFinished);
    connect(m_debugPage, &DebugAssistPage::crashAddressParsed, this, &FirmwareDownloadDialog::onCrashAddressParsed);
}

// The dialog keeps the pointer for onDownloadFinished, which skips the ELF reload when it is null.
void FirmwareDownloadDialog::setResourceExplorer(ResourceExplorer* explorer)
{
    m_explorer = explorer;
    m_downloadPage->setResourceExplorer(explorer);
}

void FirmwareDownloadDialog::setPythonPath(const QString& path)
{
    m_pythonPath = path;
    m_elfConverter->setPythonPath(path);
}

void FirmwareDownloadDialog::setElf2BinScriptPath(const QString& path)
{
    m_scriptPath = path;
    m_elfConverter->setScriptPath(path);
}

// Reads the whole config, changes one field and writes it back, so the other transfer settings
// survive.
void FirmwareDownloadDialog::setKeyConfigPath(const QString& path)
{
    FirmwareTransferManager::TransferConfig config = m_transfer->transferConfig();
    config.keyConfigPath = path;
    m_transfer->setTransferConfig(config);
}

void FirmwareDownloadDialog::onCloseClicked()
{
    // During a transfer the click is dropped without a message and the window stays open.
    if (m_transfer->isTransferring()) return;
    close();
}

void FirmwareDownloadDialog::onBinFileGenerated(const QString& binFilePath)
{
    // The box names the kind of image that was converted.
    const QString type =
        ElfConvertPage::isHexImage(m_convertPage->getConvertOptions().elfFilePath) ? QStringLiteral("HEX") : QStringLiteral("ELF");
    // The last argument makes Yes the default button. On any other answer the download page keeps
    // the file it had.
    if (!FirmwarePrompter::question(this, done::say(done::Claim::FwImageConverted, done::Heard::Confirmed, {type}),
                                    done::say(done::Claim::FwConvertedAskDownload, done::Heard::Confirmed, {type}), true))
        return;
    m_tabs->setCurrentIndex(1); // the download page
    m_downloadPage->setBinFilePath(binFilePath);
}

void FirmwareDownloadDialog::onDownloadFinished(bool success, const QString& message)
{
    if (!success) {
        Logger::logWarning(done::say(done::Claim::FwDownloadedLog, done::Heard::Refused, {message}));
        return;
    }
    Logger::logInfo(done::say(done::Claim::FwDownloadedLog, done::Heard::Confirmed, {message}));
    // The image chosen on the convert page comes first. Only when that is empty and a project is
    // open does the project's first ELF file stand in, so the path can still be empty after this.
    QString elfPath = m_convertPage->getConvertOptions().elfFilePath;
    ProjectManager* projects = ProjectManager::instance();
    if (elfPath.isEmpty() && projects->currentProject()) {
        const QStringList files = projects->elfFiles();
        if (!files.isEmpty()) elfPath = files.first();
    }
    if (m_explorer && !elfPath.isEmpty() && m_explorer->checkAndReloadElf(elfPath))
        Logger::logInfo(QStringLiteral("[FirmwareDL] ELF %1 已自动重载以匹配新固件").arg(QFileInfo(elfPath).fileName()));
    // Sent after each successful download, with an empty path if no ELF was found, so receivers
    // must allow for that. A failed download has returned earlier and sends nothing.
    emit firmwareDownloadCompleted(elfPath);
}

void FirmwareDownloadDialog::onElfConvertFinished(bool, const QString&) {}

void FirmwareDownloadDialog::onCrashAddressParsed(const QString&, const QString&, int) {}
