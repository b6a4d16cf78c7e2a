// The firmware toolbox's debug assist page: the bootloader's status (four
// data identifiers read over UDS), the rollback to the other partition
// (reported only once the bootloader answered), and the lookup of a crash
// address in a parsed linker map file.
#pragma once

#include "firmware/UdsCommunicator.h"
#include "foundation/DoneTexts.h"

#include <QMap>
#include <QSet>
#include <QWidget>

class MapFileParser;
class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTextEdit;
class ProgressWait;
class SerialPortManager;

class DebugAssistPage : public QWidget {
    Q_OBJECT
public:
    static constexpr quint16 ROLLBACK_ROUTINE = 0x0201;

    explicit DebugAssistPage(QWidget* parent = nullptr);

    void setSerialPortManager(SerialPortManager* manager);
    void setUdsCommunicator(UdsCommunicator* communicator);
    void setMapFileParser(MapFileParser* parser);
    // How long the rollback waits for the bootloader's answer beyond the
    // communicator's own time-out and retries, counted from its last
    // response-pending answer.
    void setRollbackTimeoutMs(int ms) { m_rollbackTimeoutMs = ms; }

signals:
    void statusRefreshed();
    void rollbackTriggered();
    void crashAddressParsed(const QString& function, const QString& file, int line);

private slots:
    void onRefreshStatus();
    void onTriggerRollback();
    void onSelectMapFile();
    void onParseCrashAddress();
    void onMapParseCompleted(bool success, int symbolCount, int functionCount);
    void onMapParseError(const QString& error);
    void onDidResponseReceived(const UdsCommunicator::UdsResponse& response);
    void onRequestTimedOut(quint64 requestId);
    void onRequestFailed(quint64 requestId, const QString& error);
    void onResponsePending(quint8 serviceId, quint64 requestId);

private:
    void setupUI();
    void setupBusinessConnections();
    void updateStatusDisplay();
    void logMessage(const QString& text);
    bool portOpen() const;
    void finishRollback(done::Heard heard, const QString& reason);
    void onRequestEnded(quint64 requestId, done::Heard heard, const QString& reason);

    SerialPortManager* m_port = nullptr;
    UdsCommunicator* m_uds = nullptr;
    MapFileParser* m_parser = nullptr;
    QString m_parsedMapPath; // the file the parser holds, as chosen
    QMap<quint16, QString> m_values;
    QSet<quint64> m_pendingReads; // ids of this page's identifier reads
    quint64 m_rollbackRequest = 0; // id of the rollback awaiting its answer
    int m_rollbackTimeoutMs = 30000;
    ProgressWait* m_rollbackWait = nullptr; // counts from the bootloader's last pending answer

    QLabel* m_bootVersion = nullptr;
    QLabel* m_partition = nullptr;
    QLabel* m_firmwareVersion = nullptr;
    QLabel* m_commStatus = nullptr;
    QPushButton* m_refreshButton = nullptr;
    QPushButton* m_rollbackButton = nullptr;
    QLineEdit* m_mapEdit = nullptr;
    QLineEdit* m_addressEdit = nullptr;
    QTextEdit* m_resultView = nullptr;
    QProgressBar* m_signal = nullptr;
    QLabel* m_lossLabel = nullptr;
    QLabel* m_rateLabel = nullptr;
    QLabel* m_reconnectLabel = nullptr;
};
