#pragma once

#include <QByteArray>
#include <QList>
#include <QObject>
#include <QSerialPort>
#include <QString>

// One listed serial port of the machine.
struct SerialPortInfo
{
    QString portName;
    QString description;
    QString manufacturer;
    QString serialNumber;
    quint16 vendorId = 0;
    quint16 productId = 0;
};

// The wrapper of one serial port for everything that talks to the target
// outside the XCP library: it opens the port with a line configuration,
// writes synchronously until the bytes have left the machine (bounded by a
// wait that grows with the byte count and falls with the baud rate), hands
// every received chunk on by signal, and keeps a status and a last error.
//
// A write whose bytes do not leave within the wait is a failure (-1, last
// error set): a caller that starts a reply timer after `write` returns must
// never believe that a request went out when it still sits in a buffer.
class SerialPortManager : public QObject
{
    Q_OBJECT
public:
    enum ConnectionStatus { Disconnected, Connecting, Connected, Error };
    Q_ENUM(ConnectionStatus)

    struct PortConfig
    {
        QString portName;
        int baudRate = 115200;
        QSerialPort::DataBits dataBits = QSerialPort::Data8;
        QSerialPort::Parity parity = QSerialPort::NoParity;
        QSerialPort::StopBits stopBits = QSerialPort::OneStop;
        QSerialPort::FlowControl flowControl = QSerialPort::NoFlowControl;
    };

    // The bound of one write's wait for its bytes to leave: a fixed margin
    // plus the bytes' own time on the line at the port's baud rate (ten bit
    // times a byte), scaled in percent. 16 KiB at 57600 baud take 2.8 s.
    struct WriteWait
    {
        int marginMs = 2000;
        int lineTimePercent = 150;
    };

    explicit SerialPortManager(QObject* parent = nullptr);
    ~SerialPortManager() override;

    bool openPort(const QString& portName, const PortConfig& config);
    bool openPort(const QString& portName, int baudRate);
    void closePort();
    bool isConnected() const;
    ConnectionStatus status() const { return m_status; }

    qint64 write(const QByteArray& data);
    qint64 write(const char* data, qint64 size);
    bool flush();
    void clear();

    QString portName() const;
    int baudRate() const;
    QString lastError() const { return m_lastError; }

    void setWriteWait(const WriteWait& wait) { m_writeWait = wait; }
    WriteWait writeWait() const { return m_writeWait; }
    // The wait `write` allows for `bytes` at the current baud rate, in ms.
    int writeWaitMs(qint64 bytes) const;

    static QList<SerialPortInfo> scanPorts();

signals:
    void connected();
    void disconnected();
    void connectionError(const QString& error);
    void statusChanged(SerialPortManager::ConnectionStatus status);
    void dataReceived(const QByteArray& data);
    void dataSent(qint64 bytes);
    void readyRead();

private slots:
    void onReadyRead();
    void onErrorOccurred(QSerialPort::SerialPortError error);

private:
    void setStatus(ConnectionStatus status);
    void setLastError(const QString& text) { m_lastError = text; }
    bool waitUntilSent(int waitMs, qint64& pending);

    QSerialPort* m_port;
    ConnectionStatus m_status = Disconnected;
    QString m_lastError;
    WriteWait m_writeWait;
};

Q_DECLARE_METATYPE(SerialPortManager::ConnectionStatus)
