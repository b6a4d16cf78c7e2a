#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <QWidget>

#include <memory>

class QCheckBox;
class QComboBox;
class QFile;
class QLineEdit;
class QPushButton;
class QTextDecoder;
class QPlainTextEdit;
class QTimer;
class SerialPortManager;

// A plain terminal for the target's text console on a serial port of its
// own, beside the XCP link: received text line by line with time stamps,
// typed text sent as is, every received line also appended to "slave.log"
// between a connect and a disconnect marker.
//
// Received bytes are split into lines on the bytes themselves and each line
// is decoded by one decoder that keeps its state, so a character split over
// two reads or a NUL inside a line loses nothing; the log holds the very
// bytes received. A line that never ends is shown 500 ms after the last
// read, or at once when it reaches MAX_LINE_BYTES.
class SerialTerminalWidget : public QWidget {
    Q_OBJECT
public:
    static constexpr int MAX_DISPLAY_LINES = 10000;
    static constexpr int FLUSH_DELAY_MS = 500;
    static constexpr int MAX_LINE_BYTES = 4096;
    static constexpr int MINIMUM_WIDTH = 320;

    explicit SerialTerminalWidget(QWidget* parent = nullptr);
    ~SerialTerminalWidget() override;

    // Port names offered after the ones the system lists (pseudo-terminals
    // are not listed); read when a terminal is built.
    static void setExtraPorts(const QStringList& portNames);
    static QString logFilePath();

    QComboBox* portBox() const { return m_portBox; }
    QComboBox* baudBox() const { return m_baudBox; }
    QPushButton* connectButton() const { return m_connectButton; }
    QPushButton* clearButton() const { return m_clearButton; }
    QCheckBox* autoScrollBox() const { return m_autoScrollBox; }
    QCheckBox* hexBox() const { return m_hexBox; }
    QPlainTextEdit* display() const { return m_display; }
    QLineEdit* sendField() const { return m_sendField; }
    QPushButton* sendButton() const { return m_sendButton; }
    int displayedLines() const { return m_displayedLines; }
    // Received bytes of a line not shown yet.
    int pendingLineBytes() const { return int(m_lineBuffer.size()); }
    bool isConnected() const;

signals:
    void connectionChanged(bool connected);

private slots:
    void onConnectClicked();
    void onSendClicked();
    void onClearClicked();
    void onSerialDataReceived(const QByteArray& data);
    void onSerialError(const QString& error);

private:
    void setupUI();
    void refreshPortList();
    bool connectSerial(const QString& portName, int baudRate);
    void appendDisplayData(const QString& text);
    void appendDisplayLines(const QStringList& lines);
    void appendData(const QByteArray& data, const QString& direction);
    void showLines(const QList<QByteArray>& lines);
    void flushLineBuffer();
    void openSlaveLog();
    void closeSlaveLog();

    QComboBox* m_portBox = nullptr;
    QComboBox* m_baudBox = nullptr;
    QPushButton* m_connectButton = nullptr;
    QPushButton* m_clearButton = nullptr;
    QCheckBox* m_autoScrollBox = nullptr;
    QCheckBox* m_hexBox = nullptr;
    QPlainTextEdit* m_display = nullptr;
    QLineEdit* m_sendField = nullptr;
    QPushButton* m_sendButton = nullptr;
    SerialPortManager* m_portManager = nullptr;
    QByteArray m_lineBuffer; // received bytes after the last line feed
    std::unique_ptr<QTextDecoder> m_decoder;
    QTimer* m_flushTimer = nullptr;
    std::unique_ptr<QFile> m_logFile;
    bool m_autoScroll = true;
    int m_displayedLines = 0;
};
