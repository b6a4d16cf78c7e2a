#pragma once

#include "project/SerialDeviceConfig.h"
#include "recorder/PoweronRecords.h"

#include <QByteArray>
#include <QList>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

class PoweronRecorderConfigInstance;
class Project;
class QCheckBox;
class QComboBox;
class QLabel;
class QListWidget;
class QProgressBar;
class QPushButton;
class QTableWidget;
class XcpData;

// "Power-on Recorder": drives the target's power-on recorder through the XCP
// session (prepare, start the upload of a pre-recording, abort), mirrors the
// session's flow state, keeps every upload as a record file of the project
// and asks the main window to show or save a record as a data set.
class PoweronRecorderWindow : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_VARIABLES = 10;
    static constexpr int AUTO_UPLOAD_DELAY_MS = 100;

    explicit PoweronRecorderWindow(QWidget* parent = nullptr);

    // Where the active serial device comes from (the resource explorer's
    // active device); without one, preparing asks for a device.
    void setSerialDeviceSource(std::function<SerialDeviceConfig()> source) { m_deviceSource = std::move(source); }

    void setProject(Project* project);
    void loadFromConfigInstance(PoweronRecorderConfigInstance* instance);
    // Back to no configuration: the label says so and nothing can be prepared.
    void unloadConfiguration();
    // The id of the configuration instance shown; empty when none is.
    QString configId() const { return m_configId; }
    // States 1 to 7: the session's flow is on its way.
    bool isFlowRunning() const;
    // Decodes a record into a new data set (owned by the caller); null when
    // nothing can be decoded. A record of this window is decoded with the
    // layout it was recorded with; other bytes with the loaded variables.
    XcpData* buildXcpData(const QByteArray& data, const QString& name, Project* project);

    QString poweronDataDir() const;
    bool saveDataRecord(PoweronRecDataRecord& record);
    void loadDataRecords();
    bool deleteDataRecordFile(const QString& name, QString* error = nullptr);

    Project* project() const;
    QString currentProjectName() const;
    int state() const { return m_state; }
    quint16 samplePeriodUs() const { return m_samplePeriodUs; }
    QList<PoweronVarEntry> variables() const { return m_variables; }
    QList<PoweronRecDataRecord> dataRecords() const { return m_dataRecords; }

    // The widgets as the user sees them (tests drive the window through them).
    QPushButton* prepareButton() const { return m_prepareButton; }
    QPushButton* abortButton() const { return m_abortButton; }
    QPushButton* continueUploadButton() const { return m_continueButton; }
    QLabel* statusLabel() const { return m_statusLabel; }
    QLabel* detailLabel() const { return m_detailLabel; }
    QLabel* configLabel() const { return m_configLabel; }
    QLabel* preRecLabel() const { return m_preRecLabel; }
    QLabel* connectCountLabel() const { return m_connectCountLabel; }
    QLabel* sampleCountLabel() const { return m_sampleCountLabel; }
    QLabel* dataSizeLabel() const { return m_dataSizeLabel; }
    QProgressBar* progressBar() const { return m_progressBar; }
    QTableWidget* dataTable() const { return m_dataTable; }
    QListWidget* variableList() const { return m_variableList; }
    QCheckBox* preRecCheckBox() const { return m_preRecCheck; }
    QComboBox* periodCombo() const { return m_periodCombo; }
    QComboBox* durationCombo() const { return m_durationCombo; }

signals:
    void windowClosed();
    void analysisRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel);
    void saveDataRequested(const QByteArray& data, const QString& projectName, const QString& dataLabel);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void onPrepareClicked();
    void onAbortClicked();
    void onContinueUploadClicked();
    void onDataTableDoubleClicked(int row, int column);
    void onDataTableContextMenu(const QPoint& pos);
    void onPoweronStateChanged(int state);
    void onPoweronConnecting(int attempt);
    void onPoweronDataReady(const QByteArray& data);
    void onPoweronUploadCut(const QByteArray& arrived, quint32 expected, int code);
    void onPoweronError(int errorCode);
    void onUploadProgress(int percentage);

private:
    enum class RecordRequest { Analysis, Save };

    void setupUI();
    void setupConnections();
    void updateUI();
    void reset();
    QList<int> getSelectedRows() const;
    void matchPreRecVariables();
    void updateDataTable();
    void deleteSelectedRecords();
    void requestRecord(int row, RecordRequest request);
    QString unitOf(const QString& channel) const;
    int uploadSampleSize() const;
    // An upload kept as a record file (`incomplete`: it ended early, before
    // the `expected` bytes came); false when the file could not be written.
    bool keepUpload(const QByteArray& data, bool incomplete, quint32 expected);

    // Its records are let go when the project goes.
    QPointer<Project> m_project;
    QString m_configId;
    QString m_configName;
    QList<PoweronVarEntry> m_variables;
    int m_state = 0;
    int m_connectAttempt = 0;
    quint16 m_samplePeriodUs = 500;
    QByteArray m_rawData;
    // What became of an upload that ended early, told beside the error.
    QString m_cutNote;
    // Why the last record file could not be written, in the user's words.
    QString m_recordSaveError;
    QList<PoweronRecDataRecord> m_dataRecords;
    std::function<SerialDeviceConfig()> m_deviceSource;

    QLabel* m_configLabel = nullptr;
    QComboBox* m_periodCombo = nullptr;
    QComboBox* m_durationCombo = nullptr;
    QComboBox* m_storageCombo = nullptr;
    QCheckBox* m_preRecCheck = nullptr;
    QListWidget* m_variableList = nullptr;
    QLabel* m_statusLabel = nullptr;
    QLabel* m_connectCountLabel = nullptr;
    QLabel* m_sampleCountLabel = nullptr;
    QLabel* m_dataSizeLabel = nullptr;
    QPushButton* m_prepareButton = nullptr;
    QPushButton* m_abortButton = nullptr;
    QProgressBar* m_progressBar = nullptr;
    QLabel* m_detailLabel = nullptr;
    QLabel* m_preRecLabel = nullptr;
    QPushButton* m_continueButton = nullptr;
    QTableWidget* m_dataTable = nullptr;
};
