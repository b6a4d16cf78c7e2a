#include "output/SerialTerminalWidget.h"

#include "devices/PortChoice.h"
#include "foundation/Logger.h"
#include "serialport/SerialPortManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QFile>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCodec>
#include <QTextCursor>
#include <QPlainTextEdit>
#include <QTime>
#include <QTimer>
#include <QVBoxLayout>

#include <algorithm>

namespace {

QStringList& extraPorts()
{
    static QStringList ports;
    return ports;
}

QString timeStamp() { return QTime::currentTime().toString(QStringLiteral("hh:mm:ss.zzz")); }

// A NUL would end the line in most viewers and a CR would start a new one in
// the display: both are shown as escapes ("\0", "\r"); the log keeps the bytes.
QString visible(QString text)
{
    text.replace(QChar(0), QStringLiteral("\\0"));
    text.replace(QLatin1Char('\r'), QStringLiteral("\\r"));
    return text;
}

} // namespace

SerialTerminalWidget::SerialTerminalWidget(QWidget* parent)
    : QWidget(parent), m_decoder(QTextCodec::codecForName("UTF-8")->makeDecoder())
{
    m_portManager = new SerialPortManager(this);
    m_flushTimer = new QTimer(this);
    setupUI();
    m_flushTimer->setSingleShot(true);
    m_flushTimer->setInterval(FLUSH_DELAY_MS);

    connect(m_connectButton, &QPushButton::clicked, this, &SerialTerminalWidget::onConnectClicked);
    connect(m_sendButton, &QPushButton::clicked, this, &SerialTerminalWidget::onSendClicked);
    connect(m_sendField, &QLineEdit::returnPressed, this, &SerialTerminalWidget::onSendClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &SerialTerminalWidget::onClearClicked);
    connect(m_autoScrollBox, &QCheckBox::toggled, this, [this](bool on) { m_autoScroll = on; });
    connect(m_flushTimer, &QTimer::timeout, this, &SerialTerminalWidget::flushLineBuffer);
    connect(m_portManager, &SerialPortManager::dataReceived, this, &SerialTerminalWidget::onSerialDataReceived);
    connect(m_portManager, &SerialPortManager::connectionError, this, &SerialTerminalWidget::onSerialError);
    connect(m_portManager, &SerialPortManager::connected, this, [this] {
        m_connectButton->setText(QStringLiteral("断开"));
        openSlaveLog();
        emit connectionChanged(true);
    });
    connect(m_portManager, &SerialPortManager::disconnected, this, [this] {
        m_connectButton->setText(QStringLiteral("连接"));
        closeSlaveLog();
        emit connectionChanged(false);
    });
}

SerialTerminalWidget::~SerialTerminalWidget()
{
    closeSlaveLog();
    // The port's own disconnect signal must not reach this half-destroyed widget.
    m_portManager->disconnect(this);
    m_portManager->closePort();
}

void SerialTerminalWidget::setExtraPorts(const QStringList& portNames) { extraPorts() = portNames; }

QString SerialTerminalWidget::logFilePath()
{
    // Beside the program's own log, so a user finds both in one folder.
    return Logger::userLogBaseDir() + QStringLiteral("/logs/slave.log");
}

bool SerialTerminalWidget::isConnected() const { return m_portManager->isConnected(); }

void SerialTerminalWidget::setupUI()
{
    // The tab must not set the width of the main window: its rows may be
    // clipped in a narrow output panel rather than widen the window.
    setMinimumWidth(MINIMUM_WIDTH);
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->setSpacing(2);

    auto* top = new QHBoxLayout();
    top->setSpacing(4);
    m_portBox = new QComboBox(this);
    m_portBox->setObjectName(QStringLiteral("terminalPortBox"));
    // A port that no scan lists (a pseudo-terminal) can be typed.
    PortChoice::acceptTypedPort(m_portBox);
    m_portBox->setMinimumWidth(100);
    // Port descriptions can be long: they must not widen the whole window.
    m_portBox->setSizeAdjustPolicy(QComboBox::AdjustToMinimumContentsLengthWithIcon);
    m_portBox->setMinimumContentsLength(12);
    refreshPortList();
    m_baudBox = new QComboBox(this);
    for (const char* rate : {"9600", "19200", "38400", "57600", "115200", "230400", "460800", "921600"})
        m_baudBox->addItem(QString::fromLatin1(rate));
    m_baudBox->setCurrentText(QStringLiteral("115200"));
    m_baudBox->setMinimumWidth(90);
    m_connectButton = new QPushButton(QStringLiteral("连接"), this);
    m_clearButton = new QPushButton(QStringLiteral("清空"), this);
    m_autoScrollBox = new QCheckBox(QStringLiteral("自动滚动"), this);
    m_autoScrollBox->setChecked(true);
    m_hexBox = new QCheckBox(QStringLiteral("HEX显示"), this);
    top->addWidget(m_portBox);
    top->addWidget(m_baudBox);
    top->addWidget(m_connectButton);
    top->addWidget(m_clearButton);
    top->addStretch();
    top->addWidget(m_autoScrollBox);
    top->addWidget(m_hexBox);
    layout->addLayout(top);

    m_display = new QPlainTextEdit(this);
    m_display->setReadOnly(true);
    // A plain-text view: lines are never read as markup, and it drops its
    // oldest line beyond the limit without laying the others out again.
    m_display->setMaximumBlockCount(MAX_DISPLAY_LINES);
    QFont font(QStringLiteral("Consolas"), 9);
    font.setStyleHint(QFont::Monospace);
    m_display->setFont(font);
    m_display->setStyleSheet(
        QStringLiteral("QPlainTextEdit {  background-color: #1E1E1E;  color: #D4D4D4;  border: 1px solid #3C3C3C;}"));
    layout->addWidget(m_display, 1);

    auto* bottom = new QHBoxLayout();
    bottom->setSpacing(4);
    m_sendField = new QLineEdit(this);
    m_sendButton = new QPushButton(QStringLiteral("发送"), this);
    bottom->addWidget(new QLabel(QStringLiteral("发送:"), this));
    bottom->addWidget(m_sendField, 1);
    bottom->addWidget(m_sendButton);
    layout->addLayout(bottom);
}

// Listed once, when the terminal is built: a port plugged in later is
// offered by the next terminal.
void SerialTerminalWidget::refreshPortList()
{
    const QString remembered = m_portBox->currentData().toString();
    m_portBox->clear();
    for (const SerialPortInfo& port : SerialPortManager::scanPorts()) {
        QString text = port.portName;
        if (!port.description.isEmpty()) text += QStringLiteral(" - ") + port.description;
        if (!port.manufacturer.isEmpty()) text += QStringLiteral(" (") + port.manufacturer + QLatin1Char(')');
        m_portBox->addItem(text, port.portName);
    }
    for (const QString& name : extraPorts()) PortChoice::offerPort(m_portBox, name, name);
    // The simulated target first: without serial hardware it is the console there is.
    PortChoice::offerSimulatedTarget(m_portBox, 0);
    if (m_portBox->count() > 0) m_portBox->setCurrentIndex(0);
    const int index = m_portBox->findData(remembered);
    if (!remembered.isEmpty() && index >= 0) m_portBox->setCurrentIndex(index);
}

void SerialTerminalWidget::onConnectClicked()
{
    if (m_portManager->isConnected()) {
        m_portManager->closePort();
        return;
    }
    const QString portName = PortChoice::chosenPort(m_portBox);
    if (portName.isEmpty()) {
        appendDisplayData(QStringLiteral("[错误] 未选择串口"));
        return;
    }
    connectSerial(portName, m_baudBox->currentText().toInt());
}

bool SerialTerminalWidget::connectSerial(const QString& portName, int baudRate)
{
    if (m_portManager->isConnected()) m_portManager->closePort();
    if (m_portManager->openPort(portName, baudRate)) return true;
    appendDisplayData(QStringLiteral("[错误] 无法连接 %1: %2").arg(portName, m_portManager->lastError()));
    return false;
}

void SerialTerminalWidget::onSerialError(const QString& error)
{
    appendDisplayData(QStringLiteral("[串口错误] %1").arg(error));
}

void SerialTerminalWidget::onSerialDataReceived(const QByteArray& data)
{
    if (data.isEmpty()) return;
    m_lineBuffer += data;
    QList<QByteArray> lines;
    int lineFeed;
    while ((lineFeed = m_lineBuffer.indexOf('\n')) >= 0) {
        QByteArray line = m_lineBuffer.left(lineFeed);
        if (line.endsWith('\r')) line.chop(1);
        m_lineBuffer.remove(0, lineFeed + 1);
        lines << line;
    }
    // A console that never ends its line must not grow the buffer without bound.
    while (m_lineBuffer.size() >= MAX_LINE_BYTES) {
        lines << m_lineBuffer.left(MAX_LINE_BYTES);
        m_lineBuffer.remove(0, MAX_LINE_BYTES);
    }
    showLines(lines);
    if (m_lineBuffer.isEmpty())
        m_flushTimer->stop();
    else
        m_flushTimer->start();
}

// The lines one read completed: shown as text, logged as the bytes that
// came. They were completed together, so they share one time stamp, one edit
// of the view and one write of the log: a chatty console costs one edit per
// read, not one re-layout and one log flush per line.
void SerialTerminalWidget::showLines(const QList<QByteArray>& lines)
{
    if (lines.isEmpty()) return;
    const QString stamp = timeStamp();
    const QByteArray logPrefix = QStringLiteral("[%1] ").arg(stamp).toUtf8();
    QStringList shown;
    QByteArray logged;
    for (const QByteArray& bytes : lines) {
        // Every line goes through the decoder, in order: it keeps its state.
        shown << QStringLiteral("[%1] %2").arg(stamp, visible(m_decoder->toUnicode(bytes)));
        logged += logPrefix + bytes + '\n';
    }
    appendDisplayLines(shown);
    if (m_logFile && m_logFile->isOpen()) {
        m_logFile->write(logged);
        m_logFile->flush();
    }
}

void SerialTerminalWidget::flushLineBuffer()
{
    if (m_lineBuffer.isEmpty()) return;
    const QByteArray line = m_lineBuffer;
    m_lineBuffer.clear();
    showLines({line});
}

void SerialTerminalWidget::appendDisplayData(const QString& text) { appendDisplayLines({text}); }

// Appended as plain text: a target line holding a tag or an entity must
// show as written, never as markup. The lines go in as one edit, so the view
// lays out and drops its oldest lines beyond MAX_DISPLAY_LINES once per call;
// lines a call would drop at once are not inserted at all.
void SerialTerminalWidget::appendDisplayLines(const QStringList& lines)
{
    if (lines.isEmpty()) return;
    const QStringList kept = lines.mid(std::max(0, int(lines.size()) - MAX_DISPLAY_LINES));
    QScrollBar* bar = m_display->verticalScrollBar();
    const bool atBottom = bar->value() == bar->maximum();
    QTextCursor cursor(m_display->document());
    cursor.movePosition(QTextCursor::End);
    cursor.beginEditBlock();
    if (m_displayedLines > 0) cursor.insertBlock();
    // Each line feed becomes a block of its own, as insertBlock() makes it.
    cursor.insertText(kept.join(QLatin1Char('\n')));
    cursor.endEditBlock();
    m_displayedLines = std::min(m_displayedLines + int(kept.size()), MAX_DISPLAY_LINES);
    if (m_autoScroll || atBottom) bar->setValue(bar->maximum());
}

void SerialTerminalWidget::onClearClicked()
{
    m_display->clear();
    m_displayedLines = 0;
}

void SerialTerminalWidget::onSendClicked()
{
    const QString text = m_sendField->text();
    if (text.isEmpty()) return;
    if (!m_portManager->isConnected()) {
        appendDisplayData(QStringLiteral("[错误] 串口未连接"));
        return;
    }
    const QByteArray bytes = text.toUtf8();
    if (m_portManager->write(bytes) <= 0) {
        appendDisplayData(QStringLiteral("[错误] 发送数据失败"));
        return;
    }
    appendData(bytes, QStringLiteral("TX"));
    m_sendField->clear();
}

void SerialTerminalWidget::appendData(const QByteArray& data, const QString& direction)
{
    if (data.isEmpty()) return;
    QString shown;
    if (m_hexBox->isChecked()) {
        shown = QString::fromLatin1(data.toHex(' ').toUpper());
    } else {
        const int nul = data.indexOf('\0');
        shown = QString::fromUtf8(nul >= 0 ? data.left(nul) : data);
    }
    appendDisplayData(QStringLiteral("[%1] %2: %3").arg(timeStamp(), direction, shown));
}

void SerialTerminalWidget::openSlaveLog()
{
    closeSlaveLog();
    const QString path = logFilePath();
    QDir().mkpath(QFileInfo(path).absolutePath());
    auto file = std::make_unique<QFile>(path);
    if (!file->open(QIODevice::WriteOnly | QIODevice::Append)) {
        appendDisplayData(QStringLiteral("[警告] 无法打开日志文件: %1").arg(QFileInfo(path).absoluteFilePath()));
        return;
    }
    file->write(QStringLiteral("[%1] === 串口连接已建立 ===\n").arg(timeStamp()).toUtf8());
    file->flush();
    m_logFile = std::move(file);
}

void SerialTerminalWidget::closeSlaveLog()
{
    if (!m_logFile) return;
    if (m_logFile->isOpen()) {
        flushLineBuffer();
        m_logFile->write(QStringLiteral("[%1] === 串口连接已断开 ===\n").arg(timeStamp()).toUtf8());
        m_logFile->flush();
        m_logFile->close();
    }
    m_logFile.reset();
}
