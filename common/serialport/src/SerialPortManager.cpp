/*
 * Runs one QSerialPort and turns its events into the manager's own signals and status. Outgoing
 * data passes through Qt's buffer and then the driver's, and write blocks until both are empty or
 * its deadline passes. Incoming data is drained in onReadyRead and passed on as chunks. Device
 * errors arrive in onErrorOccurred, which closes the port only when the device is gone. The status
 * changes through setStatus alone, so listeners hear of real changes only.
 */
#include "serialport/SerialPortManager.h"

#include "LineDrain.h"

#include "foundation/Logger.h"

#include <QDeadlineTimer>
#include <QSerialPortInfo>
#include <QThread>

SerialPortManager::SerialPortManager(QObject* parent)
    : QObject(parent)
    , m_port(new QSerialPort(this))
{
    // Registered by name so that statusChanged can also travel over queued connections, which must
    // copy the value.
    qRegisterMetaType<SerialPortManager::ConnectionStatus>("SerialPortManager::ConnectionStatus");
    connect(m_port, &QSerialPort::readyRead, this, &SerialPortManager::onReadyRead);
    connect(m_port, &QSerialPort::errorOccurred, this, &SerialPortManager::onErrorOccurred);
}

SerialPortManager::~SerialPortManager()
{
    // Closed without signals: listeners may already be gone.
    m_port->disconnect(this);
    if (m_port->isOpen())
        m_port->close();
}

// The port is named by the portName argument; config.portName is not read.
bool SerialPortManager::openPort(const QString& portName, const PortConfig& config)
{
    if (m_port->isOpen())
        m_port->close(); // a re-open: no disconnected(), status unchanged
    m_port->setPortName(portName);
    m_port->setBaudRate(config.baudRate, QSerialPort::AllDirections);
    m_port->setDataBits(config.dataBits);
    m_port->setParity(config.parity);
    m_port->setStopBits(config.stopBits);
    m_port->setFlowControl(config.flowControl);
    setStatus(Connecting);
    if (m_port->open(QIODevice::ReadWrite)) {
        setStatus(Connected);
        m_lastError.clear();
        emit connected();
        return true;
    }
    setStatus(Error);
    setLastError(m_port->errorString());
    emit connectionError(m_lastError);
    return false;
}

bool SerialPortManager::openPort(const QString& portName, int baudRate)
{
    PortConfig config;
    config.portName = portName;
    config.baudRate = baudRate;
    return openPort(portName, config);
}

// Closing a port that is not open emits nothing.
void SerialPortManager::closePort()
{
    if (!m_port->isOpen())
        return;
    m_port->close();
    setStatus(Disconnected);
    emit disconnected();
}

bool SerialPortManager::isConnected() const
{
    return m_port->isOpen();
}

int SerialPortManager::writeWaitMs(qint64 bytes) const
{
    const qint64 baud = qMax(1, m_port->baudRate());
    // Ten bits a byte, rounded up to a whole millisecond. 16384 bytes at 57600 baud give 2845 ms;
    // 150 percent of that is 4267, and with the 2000 ms margin the wait is 6267 ms.
    const qint64 lineMs = (bytes * 10 * 1000 + baud - 1) / baud;
    // The cap of one day keeps the result within int at very low baud rates.
    return static_cast<int>(qBound<qint64>(0, m_writeWait.marginMs + lineMs * m_writeWait.lineTimePercent / 100,
                                           24 * 3600 * 1000));
}

// Waits in two stages under one shared deadline. On failure `pending` is the number of bytes left
// in the stage that did not empty.
bool SerialPortManager::waitUntilSent(int waitMs, qint64& pending)
{
    QDeadlineTimer deadline(waitMs);
    // First out of the program's own buffer into the driver ...
    while (m_port->bytesToWrite() > 0 && !deadline.hasExpired()) {
        // At least 1 ms, as the deadline may run out between the loop test and this call.
        if (!m_port->waitForBytesWritten(static_cast<int>(qMax<qint64>(1, deadline.remainingTime()))))
            break;
    }
    pending = m_port->bytesToWrite();
    if (pending > 0)
        return false;
    // ... then out of the driver onto the line.
    for (;;) {
        const qint64 inDriver = linedrain::driverPendingBytes(m_port->handle());
        // 0 means the driver is empty and -1 that it cannot tell; both end the wait, or a platform
        // without the query would time out on every write.
        if (inDriver <= 0)
            return true;
        // Tested after the query, so a driver that has just emptied counts as sent even at the
        // deadline.
        if (deadline.hasExpired()) {
            pending = inDriver;
            return false;
        }
        QThread::msleep(1);
    }
}

qint64 SerialPortManager::write(const char* data, qint64 size)
{
    if (!m_port->isOpen()) {
        setLastError(tr("串口未打开"));
        return -1;
    }
    const qint64 n = size > 0 ? m_port->write(data, size) : 0;
    if (n <= 0) {
        setLastError(m_port->errorString());
        Logger::logWarning(QStringLiteral("[Serial] 写入失败: %1").arg(m_port->errorString()));
        return n;
    }
    // Starts the transfer now instead of waiting for the event loop, which does not run while this
    // call blocks.
    m_port->flush();
    qint64 pending = 0;
    if (!waitUntilSent(writeWaitMs(n), pending)) {
        Logger::logWarning(QStringLiteral("[Serial] waitForBytesWritten超时! bytesToWrite=%1").arg(pending));
        // What did not leave is withdrawn, so that it cannot reach the peer
        // later as a request nobody waits for any more.
        m_port->clear(QSerialPort::Output);
        setLastError(tr("写入超时: %1字节未发出").arg(pending));
        return -1;
    }
    if (n == size) {
        Logger::logInfo(QStringLiteral("[Serial] 写入%1字节, 物理发送%2 (pending=%3)").arg(n).arg("OK").arg(pending));
    } else {
        Logger::logWarning(QStringLiteral("[Serial] 写入不完整! 请求%1字节, 实际写入%2字节").arg(size).arg(n));
    }
    // Reached only after the wait succeeded, so listeners count bytes that were sent, not merely
    // queued.
    emit dataSent(n);
    return n;
}

qint64 SerialPortManager::write(const QByteArray& data)
{
    return write(data.constData(), data.size());
}

bool SerialPortManager::flush()
{
    return m_port->isOpen() && m_port->flush();
}

void SerialPortManager::clear()
{
    if (m_port->isOpen())
        m_port->clear(QSerialPort::AllDirections);
}

QString SerialPortManager::portName() const
{
    return m_port->portName();
}

int SerialPortManager::baudRate() const
{
    return m_port->baudRate();
}

QList<SerialPortInfo> SerialPortManager::scanPorts()
{
    QList<SerialPortInfo> result;
    const QList<QSerialPortInfo> ports = QSerialPortInfo::availablePorts();
    for (const QSerialPortInfo& port : ports) {
        SerialPortInfo info;
        info.portName = port.portName();
        info.description = port.description();
        info.manufacturer = port.manufacturer();
        info.serialNumber = port.serialNumber();
        info.vendorId = port.vendorIdentifier();
        info.productId = port.productIdentifier();
        result.append(info);
    }
    return result;
}

void SerialPortManager::onReadyRead()
{
    // Takes everything at once, so a slot on the readyRead signal below finds the data already
    // consumed; the bytes travel with dataReceived.
    const QByteArray data = m_port->readAll();
    if (data.isEmpty())
        return;
    emit dataReceived(data);
    emit readyRead();
}

void SerialPortManager::onErrorOccurred(QSerialPort::SerialPortError error)
{
    // Timeouts come from the bounded waits in waitUntilSent, and write reports those itself.
    if (error == QSerialPort::NoError || error == QSerialPort::TimeoutError)
        return;
    setLastError(m_port->errorString());
    // A read that ends without data on a hung-up device is the device going
    // away, whatever error code the platform reports for it.
    const bool gone = error == QSerialPort::ResourceError
                      || (error == QSerialPort::ReadError && linedrain::peerHungUp(m_port->handle()));
    // Other errors are kept as the last error, but the port stays open.
    if (!gone)
        return;
    if (error != QSerialPort::ResourceError)
        setLastError(tr("设备已断开: %1").arg(m_port->errorString()));
    setStatus(Error);
    emit connectionError(m_lastError);
    // Listeners therefore see the status go to Error and then to Disconnected, with
    // connectionError in between and disconnected last.
    closePort();
}

void SerialPortManager::setStatus(ConnectionStatus status)
{
    if (m_status == status)
        return;
    // Stored before the signal, so a slot that calls status() reads the new value.
    m_status = status;
    emit statusChanged(status);
}
