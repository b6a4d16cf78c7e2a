/*
 * Lets the user enter or edit one serial device record. The constructor builds the widgets and
 * fills the boxes, so setConfig() can then select among existing entries, and getConfig() reads
 * the widgets back into a new record. Port entries carry the bare port as user data next to a
 * longer display text, and PortChoice turns what is shown or typed into that port. A refresh scans
 * again but keeps the chosen port, and OK closes the dialog only with a name.
 */
#include "devices/SerialDeviceConfigDialog.h"

#include "devices/PortChoice.h"
#include "devices/SimulatedTarget.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QSerialPortInfo>
#include <QStyle>
#include <QToolButton>
#include <QVBoxLayout>

#include <iterator>

const char* const SerialDeviceConfigDialog::NO_PORT_TEXT = "无可用串口";
const char* const SerialDeviceConfigDialog::SIMULATED_TARGET_TEXT = "模拟目标机";
const char* const SerialDeviceConfigDialog::NOT_PRESENT_TEXT = "未检测到";

namespace {
const char* const BAUD_RATES[] = {"1200",  "2400",   "4800",   "9600",   "19200", "38400",
                                  "57600", "115200", "230400", "460800", "921600"};
const char* const DATA_BITS[] = {"5", "6", "7", "8"};
const char* const STOP_BITS[] = {"1", "2"};
// The position in this array and the next is the stored value: a parity of 1 shows the second
// text. Reordering them would change what existing records mean.
const char* const PARITY_TEXTS[] = {"无校验", "奇校验", "偶校验"};
const char* const FLOW_CONTROL_TEXTS[] = {"无流控", "硬件流控", "软件流控"};
const int REFRESH_BUTTON_SIZE = 28;
// Room for the padding that the theme gives the port box's line edit.
const int PORT_TEXT_SLACK = 24;

// Selects the entry whose text is the number; otherwise the box keeps its entry.
void selectNumber(QComboBox* box, int value)
{
    const int index = box->findText(QString::number(value), Qt::MatchExactly);
    if (index >= 0) box->setCurrentIndex(index);
}

// Selects the entry at the value's index; a value outside leaves no entry chosen.
void selectByIndex(QComboBox* box, int value)
{
    box->setCurrentIndex(value >= 0 && value < box->count() ? value : -1);
}
} // namespace

SerialDeviceConfigDialog::SerialDeviceConfigDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    setWindowTitle("添加串口设备");
    setModal(true);
    resize(400, 420);
}

void SerialDeviceConfigDialog::setupUI()
{
    // Widgets get the dialog or a group box as parent and are deleted with it, so the class needs
    // no clean-up of its own.
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(10);
    layout->setContentsMargins(20, 20, 20, 20);

    auto* configGroup = new QGroupBox("设备配置", this);
    auto* grid = new QGridLayout(configGroup);

    m_nameEdit = new QLineEdit(configGroup);
    m_nameEdit->setObjectName("deviceNameEdit");
    m_nameEdit->setPlaceholderText("例如：串口设备A");
    grid->addWidget(new QLabel("设备名称:", configGroup), 0, 0);
    grid->addWidget(m_nameEdit, 0, 1);

    // Editable: a port that no scan lists (a pseudo-terminal) can be typed.
    m_portCombo = new QComboBox(configGroup);
    m_portCombo->setObjectName("portCombo");
    m_portCombo->setEditable(true);
    // With insertion on, Return would add the typed text as an entry without user data, and
    // chosenPort() would then read that entry as an empty port.
    m_portCombo->setInsertPolicy(QComboBox::NoInsert);
    // A port path is read from its start: the box is as wide as its longest
    // entry (the dialog grows with it), and a chosen entry is shown from its
    // first character.
    m_portCombo->setSizeAdjustPolicy(QComboBox::AdjustToContents);
    // Connected before populateSerialPorts() runs below, so the first fill already goes through
    // it. The lambda needs lineEdit(), which exists only because the box was made editable above.
    connect(m_portCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this, [this] {
        // The box's own hint leaves out the padding a style sheet gives its line edit.
        m_portCombo->setMinimumWidth(m_portCombo->sizeHint().width() + PORT_TEXT_SLACK);
        m_portCombo->lineEdit()->setCursorPosition(0);
    });
    m_refreshButton = new QToolButton(configGroup);
    m_refreshButton->setObjectName("refreshPortsButton");
    m_refreshButton->setIcon(QApplication::style()->standardIcon(QStyle::SP_BrowserReload));
    m_refreshButton->setToolTip("刷新串口列表");
    m_refreshButton->setFixedSize(REFRESH_BUTTON_SIZE, REFRESH_BUTTON_SIZE);
    auto* portRow = new QHBoxLayout;
    portRow->addWidget(m_portCombo, 1);
    portRow->addWidget(m_refreshButton);
    grid->addWidget(new QLabel("串口:", configGroup), 1, 0);
    grid->addLayout(portRow, 1, 1);

    m_baudRateCombo = new QComboBox(configGroup);
    m_baudRateCombo->setObjectName("baudRateCombo");
    m_baudRateCombo->setEditable(false);
    m_dataBitsCombo = new QComboBox(configGroup);
    m_dataBitsCombo->setObjectName("dataBitsCombo");
    m_stopBitsCombo = new QComboBox(configGroup);
    m_stopBitsCombo->setObjectName("stopBitsCombo");
    m_parityCombo = new QComboBox(configGroup);
    m_parityCombo->setObjectName("parityCombo");
    m_flowControlCombo = new QComboBox(configGroup);
    m_flowControlCombo->setObjectName("flowControlCombo");
    const std::pair<const char*, QComboBox*> rows[] = {{"波特率:", m_baudRateCombo},
                                                       {"数据位:", m_dataBitsCombo},
                                                       {"停止位:", m_stopBitsCombo},
                                                       {"校验位:", m_parityCombo},
                                                       {"流控制:", m_flowControlCombo}};
    // Grid rows 0 and 1 hold the name and the port, so the plain boxes start at 2.
    int row = 2;
    for (const auto& [label, box] : rows) {
        grid->addWidget(new QLabel(label, configGroup), row, 0);
        grid->addWidget(box, row, 1);
        ++row;
    }
    layout->addWidget(configGroup);

    auto* usageGroup = new QGroupBox("用途", this);
    auto* usageLayout = new QHBoxLayout(usageGroup);
    m_xcpCheck = new QCheckBox("XCP通信", usageGroup);
    m_downloadCheck = new QCheckBox("固件下载", usageGroup);
    m_terminalCheck = new QCheckBox("串口终端", usageGroup);
    for (QCheckBox* check : {m_xcpCheck, m_downloadCheck, m_terminalCheck}) {
        // A new device starts with all three uses; setConfig() replaces this with the record's
        // flags.
        check->setChecked(true);
        usageLayout->addWidget(check);
    }
    usageLayout->addStretch();
    layout->addWidget(usageGroup);

    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Goes through onOkClicked() instead of straight to accept(), so that an empty name can keep
    // the dialog open.
    connect(buttons, &QDialogButtonBox::accepted, this, &SerialDeviceConfigDialog::onOkClicked);
    connect(buttons, &QDialogButtonBox::rejected, this, &SerialDeviceConfigDialog::onCancelClicked);
    connect(m_refreshButton, &QToolButton::clicked, this, &SerialDeviceConfigDialog::onRefreshPorts);
    layout->addWidget(buttons);

    populateSerialPorts();
    populateBaudRates();
    for (const char* bits : DATA_BITS) m_dataBitsCombo->addItem(bits);
    // Without this the box would stay on its first entry, "5". The stop bits box needs no such
    // call, because its first entry, "1", is the default.
    m_dataBitsCombo->setCurrentText("8");
    for (const char* bits : STOP_BITS) m_stopBitsCombo->addItem(bits);
    populateParityOptions();
    populateFlowControlOptions();
}

// Rebuilds the list from a new scan and ends on the first entry. The earlier choice and typed text
// are lost here, so a caller that wants to keep them must read them first and select them again.
void SerialDeviceConfigDialog::populateSerialPorts()
{
    m_portCombo->clear();
    // The simulated target first: on a machine without serial hardware it is
    // what a newcomer connects to.
    const QString simulated = SimulatedTarget::devicePath();
    if (!simulated.isEmpty())
        m_portCombo->addItem(QString("%1 (%2)").arg(simulated, SIMULATED_TARGET_TEXT), simulated);
    for (const QSerialPortInfo& port : QSerialPortInfo::availablePorts()) {
        const QString description = port.description();
        const QString text = description.isEmpty() ? port.portName()
                                                   : QString("%1 (%2)").arg(port.portName(), description);
        // The text may carry a description, as in "COM3 (USB Serial)", while the data is just
        // "COM3". Lookups and the saved record use the data.
        m_portCombo->addItem(text, port.portName());
    }
    // The placeholder carries an empty port, so currentPort() returns an empty string while it is
    // selected, not the placeholder's words.
    if (m_portCombo->count() == 0) m_portCombo->addItem(NO_PORT_TEXT, QString(""));
    m_portCombo->setCurrentIndex(0);
}

void SerialDeviceConfigDialog::populateBaudRates()
{
    m_baudRateCombo->clear();
    for (const char* rate : BAUD_RATES) m_baudRateCombo->addItem(rate);
    m_baudRateCombo->setCurrentText("115200");
}

void SerialDeviceConfigDialog::populateParityOptions()
{
    m_parityCombo->clear();
    for (int value = 0; value < int(std::size(PARITY_TEXTS)); ++value)
        m_parityCombo->addItem(PARITY_TEXTS[value], value);
    m_parityCombo->setCurrentIndex(0);
}

void SerialDeviceConfigDialog::populateFlowControlOptions()
{
    m_flowControlCombo->clear();
    for (int value = 0; value < int(std::size(FLOW_CONTROL_TEXTS)); ++value)
        m_flowControlCombo->addItem(FLOW_CONTROL_TEXTS[value], value);
    m_flowControlCombo->setCurrentIndex(0);
}

void SerialDeviceConfigDialog::setEditMode(bool editMode)
{
    // Only the flag and the title change here; the fields are filled by setConfig().
    m_editMode = editMode;
    setWindowTitle(editMode ? "编辑串口设备" : "添加串口设备");
}

QString SerialDeviceConfigDialog::currentPort() const { return PortChoice::chosenPort(m_portCombo); }

void SerialDeviceConfigDialog::selectPort(const QString& port)
{
    // Searched by data because the visible text may include a description. For a stored "COM7"
    // that is unplugged the search gives -1, and an entry "COM7 (未检测到)" with data "COM7" is
    // appended and selected.
    int index = m_portCombo->findData(port, Qt::UserRole, Qt::MatchExactly | Qt::MatchCaseSensitive);
    if (index < 0) {
        // Kept, not replaced by whatever is present: OK must return the stored port.
        m_portCombo->addItem(QString("%1 (%2)").arg(port, NOT_PRESENT_TEXT), port);
        index = m_portCombo->count() - 1;
    }
    m_portCombo->setCurrentIndex(index);
}

void SerialDeviceConfigDialog::setConfig(const SerialDeviceConfig& config)
{
    m_nameEdit->setText(config.name);
    // With real ports listed, an empty port would match no entry and be added as a nameless
    // missing one. Skipping it leaves the box on its present entry.
    if (!config.port.isEmpty()) selectPort(config.port);
    selectNumber(m_baudRateCombo, config.baudRate);
    selectNumber(m_dataBitsCombo, config.dataBits);
    selectNumber(m_stopBitsCombo, config.stopBits);
    // Parity and flow control are matched by position, unlike the three numbers above, which are
    // matched by their text.
    selectByIndex(m_parityCombo, config.parity);
    selectByIndex(m_flowControlCombo, config.flowControl);
    m_xcpCheck->setChecked(config.usageFlags & SerialDeviceConfig::XcpCommunication);
    m_downloadCheck->setChecked(config.usageFlags & SerialDeviceConfig::FirmwareDownload);
    m_terminalCheck->setChecked(config.usageFlags & SerialDeviceConfig::SerialTerminal);
}

SerialDeviceConfig SerialDeviceConfigDialog::getConfig() const
{
    SerialDeviceConfig config;
    // The dialog has no field for this, so the result has it empty whatever setConfig() was given.
    config.lastUsedFor = QString("");
    config.name = getDeviceName();
    config.port = currentPort();
    config.baudRate = m_baudRateCombo->currentText().toInt();
    config.dataBits = m_dataBitsCombo->currentText().toInt();
    config.stopBits = m_stopBitsCombo->currentText().toInt();
    // No entry is chosen after setConfig() got a value out of range: with three parities, a stored
    // 5 selects index -1 and comes back as 0, the first entry's value.
    config.parity = m_parityCombo->currentIndex() >= 0 ? m_parityCombo->currentData().toInt() : 0;
    config.flowControl = m_flowControlCombo->currentIndex() >= 0 ? m_flowControlCombo->currentData().toInt() : 0;
    // Each ticked box adds its bit; with none ticked the flags are 0.
    config.usageFlags = (m_xcpCheck->isChecked() ? SerialDeviceConfig::XcpCommunication : 0)
                        | (m_downloadCheck->isChecked() ? SerialDeviceConfig::FirmwareDownload : 0)
                        | (m_terminalCheck->isChecked() ? SerialDeviceConfig::SerialTerminal : 0);
    return config;
}

// Trimmed here, so the check in onOkClicked() and the record from getConfig() see the same name: "
// A " becomes "A", and blanks alone count as empty.
QString SerialDeviceConfigDialog::getDeviceName() const { return m_nameEdit->text().trimmed(); }

void SerialDeviceConfigDialog::onOkClicked()
{
    if (getDeviceName().isEmpty()) {
        m_nameEdit->setFocus();
        // Returning without accept() leaves the dialog open with the cursor in the name field. The
        // name is the only field checked here.
        return;
    }
    accept();
}

void SerialDeviceConfigDialog::onCancelClicked() { reject(); }

void SerialDeviceConfigDialog::onRefreshPorts()
{
    // Must be read before the list is rebuilt, since that clears the box. A typed "/dev/pts/5"
    // that the scan does not list comes back through selectPort() as an entry marked not present.
    // If nothing was chosen, the first entry of the new list stays selected.
    const QString remembered = currentPort();
    populateSerialPorts();
    // A port that went away stays chosen, marked, rather than silently replaced.
    if (!remembered.isEmpty()) selectPort(remembered);
}
