// The firmware toolbox: the conversion, download and debug assist pages in
// one dialog, the business objects they share (one serial port, UDS
// communicator and transfer manager, the converters, the map file parser),
// the hand-over of a converted image to the download page, and after a
// download the reload of the firmware's ELF file in the resource explorer.
// One toolbox per process, created on first use.
#pragma once

#include <QDialog>
#include <QPointer>

class DebugAssistPage;
class Elf2BinConverter;
class ElfConvertPage;
class FirmwareTransferManager;
class Hex2BinConverter;
class MapFileParser;
class QPushButton;
class QTabWidget;
class RemoteDownloadPage;
class ResourceExplorer;
class SerialPortManager;
class UdsCommunicator;

class FirmwareDownloadDialog : public QDialog {
    Q_OBJECT
public:
    static FirmwareDownloadDialog* instance(QWidget* parent);

    ~FirmwareDownloadDialog() override;

    void setResourceExplorer(ResourceExplorer* explorer);
    void setPythonPath(const QString& path);
    void setElf2BinScriptPath(const QString& path);
    // The bootloader's key constants (empty: "bootloader_keys.ini" beside the program).
    void setKeyConfigPath(const QString& path);

    ElfConvertPage* convertPage() const { return m_convertPage; }
    RemoteDownloadPage* downloadPage() const { return m_downloadPage; }
    DebugAssistPage* debugAssistPage() const { return m_debugPage; }
    FirmwareTransferManager* transferManager() const { return m_transfer; }
    UdsCommunicator* udsCommunicator() const { return m_uds; }

signals:
    void firmwareDownloadCompleted(const QString& elfPath);

private slots:
    void onCloseClicked();
    void onBinFileGenerated(const QString& binFilePath);
    void onDownloadFinished(bool success, const QString& message);
    void onElfConvertFinished(bool success, const QString& message);
    void onCrashAddressParsed(const QString& function, const QString& file, int line);

private:
    explicit FirmwareDownloadDialog(QWidget* parent);
    void setupUI();
    void initializeBusinessLogic();
    void injectDependencies();
    void setupConnections();

    static QPointer<FirmwareDownloadDialog> s_instance;

    QTabWidget* m_tabs = nullptr;
    QPushButton* m_closeButton = nullptr;
    ElfConvertPage* m_convertPage = nullptr;
    RemoteDownloadPage* m_downloadPage = nullptr;
    DebugAssistPage* m_debugPage = nullptr;
    SerialPortManager* m_port = nullptr;
    UdsCommunicator* m_uds = nullptr;
    FirmwareTransferManager* m_transfer = nullptr;
    Elf2BinConverter* m_elfConverter = nullptr;
    Hex2BinConverter* m_hexConverter = nullptr;
    MapFileParser* m_mapParser = nullptr;
    QPointer<ResourceExplorer> m_explorer;
    QString m_pythonPath;
    QString m_scriptPath;
};
