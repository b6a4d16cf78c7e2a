#pragma once

#include "foundation/UserFile.h"
#include "project/SerialDeviceConfig.h"

#include <QDialog>
#include <QList>

class QListWidget;
class QPushButton;

// "设备管理": the user's own list of serial devices, kept in "devices.json"
// in the application data folder, below the workspace's devices of the
// resource tree ("连接设置"), which it lists first so that the devices the
// tree shows are here too. Those rows are edited in the tree: here they are
// only connected. The own list is read when the dialog opens and written on
// OK (crash-safely); a list that cannot be written is reported and the dialog
// stays open. Cancel leaves the file as it was.
class DeviceManagerDialog : public QDialog {
    Q_OBJECT
public:
    static const char* const DEVICE_LIST_FILE_NAME;

    explicit DeviceManagerDialog(QWidget* parent = nullptr);

    QString deviceListPath() const { return m_filePath; }
    // The workspace's devices (the tree's), listed before the own list.
    void setWorkspaceDevices(const QList<SerialDeviceConfig>& devices);
    // The device chosen with "连接" (the list was saved first); a null name
    // when the dialog closed any other way. Connecting it is the caller's.
    SerialDeviceConfig deviceToConnect() const { return m_deviceToConnect; }
    // Whether that device is one of the workspace's.
    bool connectsWorkspaceDevice() const { return m_connectsWorkspaceDevice; }

private slots:
    void onAddDevice();
    void onEditDevice();
    void onDeleteDevice();
    void onConnectDevice();
    void onDeviceSelectionChanged();
    void onOkClicked();

private:
    void setupUI();
    void loadDeviceConfigs();
    // False (after an error box naming the file and the disk's reason) when
    // the file was not written.
    bool saveDeviceConfigs();
    void updateDeviceList();
    void populateDeviceList();
    // The row's index in the own list; -1 for no row or a workspace row.
    int currentDeviceRow() const;
    // The row's index in the workspace's devices; -1 for no row or an own row.
    int currentWorkspaceRow() const;

    QList<SerialDeviceConfig> m_workspaceDevices;
    QList<SerialDeviceConfig> m_devices;
    QString m_filePath;
    // The list file as read here: written over only while it is so; one
    // that could not be read as a list is never written over.
    userfile::Stamp m_fileStamp;
    QString m_unreadable;
    SerialDeviceConfig m_deviceToConnect;
    bool m_connectsWorkspaceDevice = false;
    QListWidget* m_deviceList = nullptr;
    QPushButton* m_addButton = nullptr;
    QPushButton* m_editButton = nullptr;
    QPushButton* m_deleteButton = nullptr;
    QPushButton* m_connectButton = nullptr;
};
