/*
 * Builds a Qt page that reads a device's versions, partition and link state, starts a firmware
 * rollback and looks up a crash address in a map file. Button slots send requests through the UDS
 * communicator; answers come back later as signals and are matched by request id, either to the
 * set m_pendingReads or to m_rollbackRequest, where 0 means no rollback is running. The serial
 * port, communicator and parser are handed in by setters and may be null, so the slots test them
 * before use. Log messages and crash results share one text view.
 */
#include "firmwareui/DebugAssistPage.h"

#include "firmwareui/FirmwareLog.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/ProgressWait.h"
#include "fwtools/MapFileParser.h"
#include "serialport/SerialPortManager.h"
#include "foundation/DoneTexts.h"

#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTextEdit>
#include <QVBoxLayout>

namespace {

// The data identifiers one refresh asks for. updateStatusDisplay looks the answers up by the same
// literal values, so an identifier added here is read and stored but shows nowhere until a label
// is filled from it there.
const quint16 kIdentifiers[] = {0xF180, 0xF181, 0xF182, 0xF183};
const char* const kBold = "font-weight: bold;";

QLabel* valueLabel(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("--"), parent);
    label->setStyleSheet(QString::fromLatin1(kBold));
    return label;
}

} // namespace

DebugAssistPage::DebugAssistPage(QWidget* parent)
    : QWidget(parent)
{
    // The widgets must exist before the wait can expire, because finishRollback uses
    // m_rollbackButton and m_partition without testing either pointer.
    setupUI();
    m_rollbackWait = new ProgressWait(ProgressWait::Kind::FirmwareRollback, this);
    // Expiry takes the same way out as an answer from the device, so the button and the request id
    // are reset in one place. Naming this as the context object drops the connection when the page
    // is destroyed.
    connect(m_rollbackWait, &ProgressWait::expired, this,
            [this] { finishRollback(done::Heard::NoAnswer, QStringLiteral("设备无响应")); });
}

void DebugAssistPage::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(10, 10, 10, 10);

    auto* statusGroup = new QGroupBox(QStringLiteral("设备状态查询"), this);
    auto* statusGrid = new QGridLayout(statusGroup);
    statusGrid->setColumnStretch(1, 1);
    statusGrid->setColumnStretch(3, 1);
    m_bootVersion = valueLabel(statusGroup);
    m_partition = valueLabel(statusGroup);
    m_firmwareVersion = valueLabel(statusGroup);
    m_commStatus = valueLabel(statusGroup);
    // Object names let findChild and style sheets reach these labels, so renaming one breaks
    // whatever looks it up by that name.
    m_bootVersion->setObjectName(QStringLiteral("bootVersion"));
    m_partition->setObjectName(QStringLiteral("partition"));
    m_firmwareVersion->setObjectName(QStringLiteral("firmwareVersion"));
    m_commStatus->setObjectName(QStringLiteral("commStatus"));
    statusGrid->addWidget(new QLabel(QStringLiteral("BootLoader版本:"), statusGroup), 0, 0);
    statusGrid->addWidget(m_bootVersion, 0, 1);
    statusGrid->addWidget(new QLabel(QStringLiteral("运行分区:"), statusGroup), 0, 2);
    statusGrid->addWidget(m_partition, 0, 3);
    statusGrid->addWidget(new QLabel(QStringLiteral("固件版本:"), statusGroup), 1, 0);
    statusGrid->addWidget(m_firmwareVersion, 1, 1);
    statusGrid->addWidget(new QLabel(QStringLiteral("通信状态:"), statusGroup), 1, 2);
    statusGrid->addWidget(m_commStatus, 1, 3);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_refreshButton = new QPushButton(QStringLiteral("刷新状态"), statusGroup);
    m_refreshButton->setFixedWidth(100);
    m_rollbackButton = new QPushButton(QStringLiteral("触发回滚"), statusGroup);
    m_rollbackButton->setFixedWidth(100);
    buttons->addWidget(m_refreshButton);
    buttons->addWidget(m_rollbackButton);
    statusGrid->addLayout(buttons, 2, 0, 1, 4);
    layout->addWidget(statusGroup);

    auto* crashGroup = new QGroupBox(QStringLiteral("崩溃地址解析"), this);
    auto* crashLayout = new QVBoxLayout(crashGroup);
    auto* mapRow = new QHBoxLayout;
    mapRow->addWidget(new QLabel(QStringLiteral("映射文件:"), crashGroup));
    m_mapEdit = new QLineEdit(crashGroup);
    m_mapEdit->setPlaceholderText(QStringLiteral("选择映射文件路径"));
    mapRow->addWidget(m_mapEdit, 1);
    auto* mapButton = new QPushButton(QStringLiteral("选择文件"), crashGroup);
    mapButton->setFixedWidth(100);
    mapRow->addWidget(mapButton);
    crashLayout->addLayout(mapRow);
    auto* addressRow = new QHBoxLayout;
    addressRow->addWidget(new QLabel(QStringLiteral("崩溃地址:"), crashGroup));
    m_addressEdit = new QLineEdit(crashGroup);
    m_addressEdit->setPlaceholderText(QStringLiteral("输入崩溃地址，如: 0x80001234"));
    addressRow->addWidget(m_addressEdit, 1);
    auto* parseButton = new QPushButton(QStringLiteral("解析"), crashGroup);
    parseButton->setFixedWidth(80);
    addressRow->addWidget(parseButton);
    crashLayout->addLayout(addressRow);
    crashLayout->addWidget(new QLabel(QStringLiteral("解析结果:"), crashGroup));
    m_resultView = new QTextEdit(crashGroup);
    m_resultView->setObjectName(QStringLiteral("assistResult"));
    m_resultView->setReadOnly(true);
    m_resultView->setMaximumHeight(120);
    m_resultView->setPlaceholderText(QStringLiteral("解析结果将显示在这里..."));
    crashLayout->addWidget(m_resultView);
    layout->addWidget(crashGroup);

    auto* linkGroup = new QGroupBox(QStringLiteral("链路状态监控"), this);
    auto* linkGrid = new QGridLayout(linkGroup);
    linkGrid->setColumnStretch(1, 1);
    linkGrid->setColumnStretch(3, 1);
    m_signal = new QProgressBar(linkGroup);
    m_signal->setRange(0, 100);
    m_signal->setValue(0);
    m_signal->setFormat(QStringLiteral("%p%"));
    m_signal->setFixedWidth(150);
    m_lossLabel = new QLabel(QStringLiteral("--"), linkGroup);
    m_rateLabel = new QLabel(QStringLiteral("--"), linkGroup);
    m_reconnectLabel = new QLabel(QStringLiteral("--"), linkGroup);
    linkGrid->addWidget(new QLabel(QStringLiteral("信号强度:"), linkGroup), 0, 0);
    linkGrid->addWidget(m_signal, 0, 1);
    linkGrid->addWidget(new QLabel(QStringLiteral("丢包率:"), linkGroup), 0, 2);
    linkGrid->addWidget(m_lossLabel, 0, 3);
    linkGrid->addWidget(new QLabel(QStringLiteral("传输速率:"), linkGroup), 1, 0);
    linkGrid->addWidget(m_rateLabel, 1, 1);
    linkGrid->addWidget(new QLabel(QStringLiteral("重连次数:"), linkGroup), 1, 2);
    linkGrid->addWidget(m_reconnectLabel, 1, 3);
    layout->addWidget(linkGroup);
    layout->addStretch();

    connect(m_refreshButton, &QPushButton::clicked, this, &DebugAssistPage::onRefreshStatus);
    connect(m_rollbackButton, &QPushButton::clicked, this, &DebugAssistPage::onTriggerRollback);
    connect(mapButton, &QPushButton::clicked, this, &DebugAssistPage::onSelectMapFile);
    connect(parseButton, &QPushButton::clicked, this, &DebugAssistPage::onParseCrashAddress);
}

void DebugAssistPage::setSerialPortManager(SerialPortManager* manager)
{
    if (m_port) disconnect(m_port, nullptr, this, nullptr);
    m_port = manager;
    setupBusinessConnections();
}

void DebugAssistPage::setUdsCommunicator(UdsCommunicator* communicator)
{
    if (m_uds) disconnect(m_uds, nullptr, this, nullptr);
    m_uds = communicator;
    // These ids were handed out by the old communicator. Left in place, one could match an
    // unrelated answer of the new communicator and be taken for a status reply.
    m_pendingReads.clear();
    setupBusinessConnections();
}

void DebugAssistPage::setMapFileParser(MapFileParser* parser)
{
    if (m_parser) disconnect(m_parser, nullptr, this, nullptr);
    m_parser = parser;
    setupBusinessConnections();
}

// One connection per signal, however often and in whatever order the setters run.
void DebugAssistPage::setupBusinessConnections()
{
    // Runs after each setter, so connections made earlier are tried again here; a null
    // collaborator is skipped until its setter brings one. Qt::UniqueConnection recognises member
    // function slots but not lambdas, so these slots must stay member functions for the guard to
    // work.
    if (m_parser) {
        connect(m_parser, &MapFileParser::parseCompleted, this, &DebugAssistPage::onMapParseCompleted,
                Qt::UniqueConnection);
        connect(m_parser, &MapFileParser::parseError, this, &DebugAssistPage::onMapParseError, Qt::UniqueConnection);
    }
    if (m_uds) {
        connect(m_uds, &UdsCommunicator::responseReceived, this, &DebugAssistPage::onDidResponseReceived,
                Qt::UniqueConnection);
        connect(m_uds, &UdsCommunicator::requestTimedOut, this, &DebugAssistPage::onRequestTimedOut,
                Qt::UniqueConnection);
        connect(m_uds, &UdsCommunicator::requestFailed, this, &DebugAssistPage::onRequestFailed, Qt::UniqueConnection);
        connect(m_uds, &UdsCommunicator::responsePending, this, &DebugAssistPage::onResponsePending,
                Qt::UniqueConnection);
    }
}

// Log lines land in the view that also shows crash results, so the clear() in onParseCrashAddress
// wipes them too.
void DebugAssistPage::logMessage(const QString& text) { m_resultView->append(FirmwareLog::stamped(text)); }

bool DebugAssistPage::portOpen() const { return m_port && m_port->isConnected(); }

// Sends the reads and returns; updateStatusDisplay fills the labels when the last outstanding id
// has been answered, timed out or failed. Without a communicator or an open port nothing is sent
// and the labels are reset, so values from an earlier connection do not linger.
void DebugAssistPage::onRefreshStatus()
{
    if (!m_uds || !portOpen()) {
        logMessage(QStringLiteral("设备未连接，无法查询状态"));
        for (QLabel* label : {m_bootVersion, m_partition, m_firmwareVersion})
            label->setText(QStringLiteral("设备未连接"));
        m_commStatus->setText(QStringLiteral("未连接"));
        m_commStatus->setStyleSheet(QStringLiteral("font-weight: bold; color: red;"));
        m_signal->setValue(0);
        for (QLabel* label : {m_lossLabel, m_rateLabel, m_reconnectLabel}) label->setText(QStringLiteral("--"));
        return;
    }
    logMessage(QStringLiteral("正在查询设备状态..."));
    // Old values go first: an identifier that fails this time must show the failure text, not what
    // the last refresh read. Clearing the ids makes late answers to an earlier refresh drop out in
    // onDidResponseReceived.
    m_values.clear();
    m_pendingReads.clear();
    for (quint16 identifier : kIdentifiers) m_pendingReads.insert(m_uds->readDataByIdentifier(identifier, this));
    m_commStatus->setText(QStringLiteral("查询中..."));
    m_commStatus->setStyleSheet(QStringLiteral("font-weight: bold; color: orange;"));
}

// Only the answers to this page's own requests count: the transfer
// manager's replies on the same communicator are someone else's.
void DebugAssistPage::onDidResponseReceived(const UdsCommunicator::UdsResponse& response)
{
    if (response.requestId != 0 && response.requestId == m_rollbackRequest) {
        // A refusal carries its code as two uppercase hex digits, so an nrc of 0x7f is told as
        // 0x7F. The digits are uppercased on their own to keep the x small. One arg call fills
        // both placeholders, so text in errorMessage that looks like a placeholder is left alone.
        if (response.isPositive)
            finishRollback(done::Heard::Confirmed, QString());
        else
            finishRollback(done::Heard::Refused, QStringLiteral("NRC 0x%1 %2")
                                      .arg(QStringLiteral("%1").arg(uint(response.nrc), 2, 16, QLatin1Char('0')).toUpper(),
                                           response.errorMessage));
        return;
    }
    // remove reports whether the id was in the set, so one call both recognises the page's own
    // request and marks it answered; a second answer to the same id is dropped here.
    if (!m_pendingReads.remove(response.requestId)) return;
    if (response.isPositive && response.serviceId == UdsCommunicator::ReadDataByIdentifier) {
        if (response.data.size() < 2) {
            logMessage(QStringLiteral("DID响应数据长度不足"));
        } else {
            // The first two bytes echo the identifier, high byte first; the rest is its text.
            // Bytes F1 82 42 61 6E 6B 41 00 give 0xF1 << 8 | 0x82 = 0xF182 and, cut at the zero
            // byte, "BankA". Without the quint8 casts a signed char 82 would be sign-extended and
            // turn the identifier into 0xFF82.
            const quint16 identifier = quint16((quint8(response.data.at(0)) << 8) | quint8(response.data.at(1)));
            QByteArray text = response.data.mid(2);
            const int zero = text.indexOf('\0');
            if (zero >= 0) text.truncate(zero);
            m_values.insert(identifier, QString::fromUtf8(text));
        }
    }
    // With four reads out, the labels change once, at the fourth answer, whatever the order. A
    // negative or short answer counts too: it stores nothing, and its label falls back to the
    // failure text.
    if (m_pendingReads.isEmpty()) updateStatusDisplay();
}

void DebugAssistPage::onRequestTimedOut(quint64 requestId)
{
    onRequestEnded(requestId, done::Heard::NoAnswer, QStringLiteral("设备无响应"));
}

// A request that could not be sent never reached the bootloader.
void DebugAssistPage::onRequestFailed(quint64 requestId, const QString& error)
{
    onRequestEnded(requestId, done::Heard::Refused, error);
}

void DebugAssistPage::onRequestEnded(quint64 requestId, done::Heard heard, const QString& reason)
{
    if (requestId != 0 && requestId == m_rollbackRequest) {
        finishRollback(heard, reason);
        return;
    }
    // Both halves are needed: ids of requests made by others can arrive here, and with an empty
    // set an unknown id would otherwise redraw the labels.
    if (m_pendingReads.remove(requestId) && m_pendingReads.isEmpty()) updateStatusDisplay();
}

void DebugAssistPage::updateStatusDisplay()
{
    const QString failed = QStringLiteral("查询失败");
    // The second argument of value is the text for an identifier that has no entry, so a partly
    // answered refresh shows the values it got beside the failures.
    m_bootVersion->setText(m_values.value(0xF180, failed));
    m_firmwareVersion->setText(m_values.value(0xF181, failed));
    m_partition->setText(m_values.value(0xF182, failed));
    // The colour follows whether 0xF183 was answered, not what the answer says.
    const bool haveStatus = m_values.contains(0xF183);
    m_commStatus->setText(m_values.value(0xF183, failed));
    m_commStatus->setStyleSheet(haveStatus ? QStringLiteral("font-weight: bold; color: green;")
                                           : QStringLiteral("font-weight: bold; color: red;"));
    logMessage(done::say(done::Claim::FwStatusQueried, done::Heard::Confirmed));
    emit statusRefreshed();
}

void DebugAssistPage::onTriggerRollback()
{
    if (m_rollbackRequest != 0) return; // one rollback at a time
    if (!FirmwarePrompter::question(this, QStringLiteral("确认回滚"),
                                    QStringLiteral("确定要触发固件回滚吗？\n设备将从当前分区切换回备份分区运行。"), false))
        return;
    // Tested after the question, so a port that closed while the question was open is noticed.
    if (!m_uds || !portOpen()) {
        logMessage(QStringLiteral("设备未连接，无法触发回滚"));
        return;
    }
    logMessage(QStringLiteral("正在触发固件回滚..."));
    // Disabled until finishRollback enables it again; the id kept below is what ties a later
    // answer, timeout or failure to this rollback.
    m_rollbackButton->setEnabled(false);
    m_rollbackRequest = m_uds->routineControl(UdsCommunicator::StartRoutine, ROLLBACK_ROUTINE, QByteArray(), this);
    m_rollbackWait->setTimeoutMs(m_rollbackTimeoutMs);
    m_rollbackWait->start();
}

// The bootloader works on the rollback: its wait counts from this answer.
void DebugAssistPage::onResponsePending(quint8, quint64 requestId)
{
    if (requestId != 0 && requestId == m_rollbackRequest) m_rollbackWait->progress();
}

// Done only on the bootloader's positive answer; without one the partition
// it runs is not known.
void DebugAssistPage::finishRollback(done::Heard heard, const QString& reason)
{
    // Answer, timeout, send failure and expired wait can each lead here, and the first one wins.
    // If the wait expires and a positive answer follows, the id is already 0, so
    // onDidResponseReceived does not match it and the reported outcome stands.
    if (m_rollbackRequest == 0) return;
    m_rollbackRequest = 0;
    m_rollbackWait->stop();
    m_rollbackButton->setEnabled(true);
    if (heard != done::Heard::Confirmed) {
        logMessage(done::say(done::Claim::FwRolledBack, heard, {m_partition->text(), reason}));
        return;
    }
    m_partition->setText(m_partition->text() == QLatin1String("BankA") ? QStringLiteral("BankB")
                                                                       : QStringLiteral("BankA"));
    // Reads the label after the change, so the message names the new partition; the failure
    // message above carries the one shown before.
    logMessage(done::say(done::Claim::FwRolledBack, done::Heard::Confirmed, {m_partition->text()}));
    emit rollbackTriggered();
}

void DebugAssistPage::onSelectMapFile()
{
    const QString current = m_mapEdit->text();
    const QString folder = FirmwarePrompter::folderOf(current);
    const QString chosen = FirmwarePrompter::openFile(this, QStringLiteral("选择映射文件"), folder,
                                                      QStringLiteral("映射文件 (*.map);;所有文件 (*.*)"));
    if (chosen.isEmpty()) return;
    m_mapEdit->setText(chosen);
    logMessage(QStringLiteral("已选择映射文件: %1").arg(chosen));
    if (!m_parser) {
        logMessage(QStringLiteral("警告: 映射文件解析器未设置"));
        return;
    }
    logMessage(QStringLiteral("正在解析映射文件..."));
    // Remembering the path only on success ties the parsed symbols to one file. After a failed
    // parse it is empty, and onParseCrashAddress, whose own path is not empty by then, refuses the
    // lookup.
    m_parsedMapPath = m_parser->parse(chosen) ? chosen : QString();
}

void DebugAssistPage::onMapParseCompleted(bool success, int symbolCount, int functionCount)
{
    logMessage(done::say(done::Claim::FwMapParsed, success ? done::Heard::Confirmed : done::Heard::Refused,
                         {QString::number(symbolCount), QString::number(functionCount)}));
}

void DebugAssistPage::onMapParseError(const QString& error) { logMessage(QStringLiteral("解析错误: %1").arg(error)); }

void DebugAssistPage::onParseCrashAddress()
{
    const QString mapPath = m_mapEdit->text().trimmed();
    const QString address = m_addressEdit->text().trimmed();
    const auto refuse = [this](const QString& text) { FirmwarePrompter::warning(this, QStringLiteral("错误"), text); };
    if (mapPath.isEmpty()) return refuse(QStringLiteral("请先选择映射文件"));
    if (address.isEmpty()) return refuse(QStringLiteral("请输入崩溃地址"));
    if (!QFileInfo::exists(mapPath)) return refuse(QStringLiteral("映射文件不存在"));
    // Cleared after the guards, so a missing path or address leaves the previous result readable.
    m_resultView->clear();
    // The parse must be of the file the field names: one typed over the
    // field after the parse (a HEX image, another build's map) is not it.
    if (!m_parser || !m_parser->isParsed() || mapPath != m_parsedMapPath) {
        // No made-up answer: a crash is looked up in a real map or not at all.
        m_resultView->append(QStringLiteral("尚未解析映射文件，无法解析崩溃地址"));
        logMessage(QStringLiteral("请先通过\"选择文件\"解析映射文件"));
        return;
    }
    const MapFileParser::CrashInfo info = m_parser->resolveAddress(address);
    // A hit without a function name counts as no match, yet the section is still shown if there is
    // one, which tells roughly where the address lies.
    if (!info.found || info.functionName.isEmpty()) {
        m_resultView->append(QStringLiteral("未找到匹配的函数"));
        m_resultView->append(QString());
        m_resultView->append(QStringLiteral("地址: %1").arg(MapFileParser::formatAddress(info.address)));
        if (!info.section.isEmpty()) m_resultView->append(QStringLiteral("所在段: %1").arg(info.section));
        logMessage(QStringLiteral("未找到匹配的函数"));
        return;
    }
    // A value below 1 is no line number and is shown as a question mark in the advice.
    const QString line = info.lineNumber >= 1 ? QString::number(info.lineNumber) : QStringLiteral("?");
    m_resultView->append(QStringLiteral("函数名: %1").arg(info.functionName));
    m_resultView->append(QStringLiteral("源文件: %1").arg(info.sourceFile));
    // Padded to at least four digits: an offset of 0x1a is shown as 0x001A, while longer ones keep
    // their digits.
    m_resultView->append(QStringLiteral("函数内偏移: 0x%1").arg(QStringLiteral("%1").arg(info.offset, 4, 16, QLatin1Char('0')).toUpper()));
    m_resultView->append(QStringLiteral("段: %1").arg(info.section));
    m_resultView->append(QString());
    m_resultView->append(QStringLiteral("建议: 检查 %1:%2 附近的代码").arg(info.sourceFile, line));
    logMessage(QStringLiteral("崩溃地址解析完成"));
    emit crashAddressParsed(info.functionName, info.sourceFile, int(info.lineNumber));
}
