// The debugger tab of the program-load dialog: flashing through a debug
// probe with OpenOCD, with the image's addresses checked against the chosen
// flash region before anything is written.
#include "firmwareui/QuickLoadDialog.h"

#include "firmwareui/FirmwareImageCheck.h"
#include "firmwareui/FirmwarePrompter.h"
#include "foundation/Logger.h"
#include "foundation/DoneTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QFileInfo>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QSettings>
#include <QVBoxLayout>

namespace {

const char* const kAbortStyle = "QPushButton { background-color: #d32f2f; color: white; }";
// The dialog opens with the first entry, which is why that one lists all the image kinds together.
const QString kFileFilter = QStringLiteral(
    "固件文件 (*.bin *.hex *.elf *.out *.axf);;BIN文件 (*.bin);;HEX文件 (*.hex);;ELF文件 (*.elf *.out *.axf);;所有文件 (*.*)");

} // namespace

// Fills the members that the other debugger methods read. setDebugControlsEnabled,
// onDebugTargetChanged and onDebugFileChanged each test a pointer first and do nothing while it is
// null.
QWidget* QuickLoadDialog::createDebuggerTab()
{
    auto* tab = new QWidget(this);
    auto* layout = new QVBoxLayout(tab);
    layout->setContentsMargins(4, 8, 4, 4);
    auto* grid = new QGridLayout;
    grid->setHorizontalSpacing(12);
    grid->setColumnStretch(2, 1);

    m_debuggerType = new QComboBox(tab);
    // The enum value travels as item data, so reading the choice back does not depend on the order
    // or wording of the list.
    m_debuggerType->addItem(QStringLiteral("CMSIS-DAP"), int(DebuggerFlashManager::CmsisDap));
    m_debuggerType->addItem(QStringLiteral("ST-Link"), int(DebuggerFlashManager::StLink));
    m_debuggerType->addItem(QStringLiteral("J-Link"), int(DebuggerFlashManager::JLink));
    m_debuggerType->setMinimumWidth(160);
    m_flashTarget = new QComboBox(tab);
    m_flashTarget->addItem(QStringLiteral("APP → BankA (0x08020000)"), int(DebuggerFlashManager::Application));
    m_flashTarget->addItem(QStringLiteral("kelboot → 0x08000000"), int(DebuggerFlashManager::Bootloader));
    m_flashTarget->setMinimumWidth(220);
    // Matches the first target in the list, BankA; onDebugTargetChanged overwrites it when another
    // target is chosen.
    m_addressEdit = new QLineEdit(QStringLiteral("0x08020000"), tab);
    m_addressEdit->setMaximumWidth(140);
    m_addressEdit->setToolTip(QStringLiteral("仅BIN格式需要指定地址，HEX/ELF/AXF地址信息内嵌于文件"));
    grid->addWidget(new QLabel(QStringLiteral("调试器类型:"), tab), 0, 0);
    grid->addWidget(m_debuggerType, 0, 1);
    grid->addWidget(new QLabel(QStringLiteral("烧写目标:"), tab), 1, 0);
    grid->addWidget(m_flashTarget, 1, 1);
    grid->addWidget(new QLabel(QStringLiteral("固件地址:"), tab), 2, 0);
    grid->addWidget(m_addressEdit, 2, 1);
    layout->addLayout(grid);

    auto* fileRow = new QHBoxLayout;
    m_debugFileEdit = new QLineEdit(tab);
    m_debugFileEdit->setPlaceholderText(QStringLiteral("选择BIN/HEX/ELF固件文件..."));
    m_debugFileButton = new QPushButton(QStringLiteral("选择"), tab);
    m_debugFileButton->setFixedWidth(80);
    fileRow->addWidget(m_debugFileEdit, 1);
    fileRow->addWidget(m_debugFileButton);
    layout->addLayout(fileRow);

    m_eraseOption = new QCheckBox(QStringLiteral("烧写后擦除分区状态区 (0x08010000)"), tab);
    m_eraseOption->setChecked(true);
    m_eraseOption->setToolTip(QStringLiteral("擦除分区状态后，kelboot按首次部署流程自动标记BankA有效并跳转APP"));
    layout->addWidget(m_eraseOption);

    auto* loadRow = new QHBoxLayout;
    m_debugLoadButton = new QPushButton(QStringLiteral("加载"), tab);
    m_debugLoadButton->setObjectName(QStringLiteral("debugLoadButton"));
    m_debugLoadButton->setFixedWidth(80);
    loadRow->addWidget(m_debugLoadButton);
    loadRow->addStretch();
    layout->addLayout(loadRow);
    layout->addStretch();
    return tab;
}

void QuickLoadDialog::setDebugControlsEnabled(bool enabled)
{
    if (!m_debuggerType) return;
    for (QWidget* control : std::initializer_list<QWidget*>{m_debuggerType, m_flashTarget, m_debugFileButton,
                                                            m_debugFileEdit, m_debugLoadButton})
        control->setEnabled(enabled);
    // Two controls need more than enabled: the erase box also needs the application target, and
    // the address field a .bin file. Otherwise the end of a load would switch them on for the
    // wrong target or file kind.
    const bool application = m_flashTarget->currentData().toInt() == DebuggerFlashManager::Application;
    m_eraseOption->setEnabled(enabled && application);
    m_addressEdit->setEnabled(enabled &&
                              QFileInfo(m_debugFileEdit->text().trimmed()).suffix().toLower() == QLatin1String("bin"));
}

// Choosing a target replaces any address typed by hand with the base of that target's region.
void QuickLoadDialog::onDebugTargetChanged(int)
{
    if (!m_flashTarget || !m_addressEdit) return;
    const auto target = DebuggerFlashManager::FlashTarget(m_flashTarget->currentData().toInt());
    m_addressEdit->setText(QStringLiteral("0x%1").arg(FirmwareImageCheck::hex8(DebuggerFlashManager::defaultBaseAddress(target))));
    const bool application = target == DebuggerFlashManager::Application;
    m_eraseOption->setEnabled(application && !m_loading);
    // onDebugLoadClicked reads the tick and not whether the box is enabled, so greying it out is
    // not enough: the tick has to go when the bootloader is chosen.
    m_eraseOption->setChecked(application);
}

void QuickLoadDialog::onDebugFileChanged(const QString& text)
{
    if (!m_addressEdit) return;
    // Lower-casing makes "FW.BIN" count as a BIN too. For other kinds the field is disabled, since
    // checkDebugImage takes their addresses from the file.
    m_addressEdit->setEnabled(QFileInfo(text.trimmed()).suffix().toLower() == QLatin1String("bin"));
}

void QuickLoadDialog::onSelectDebugFile()
{
    QSettings settings;
    const QString current = m_debugFileEdit->text();
    // Tries the folder of the file already in the field, then the one remembered from the last
    // choice, then the general start folder.
    const QString folder = !current.isEmpty()
                               ? QFileInfo(current).absolutePath()
                               : settings.value(QStringLiteral("DebuggerFlash/lastFileDir"), FirmwarePrompter::startFolder()).toString();
    const QString chosen = FirmwarePrompter::openFile(this, QStringLiteral("选择固件文件"), folder, kFileFilter);
    if (chosen.isEmpty()) return;
    m_debugFileEdit->setText(chosen);
    // Only a file picked in the dialog is remembered; a path typed into the field does not change
    // the stored folder.
    settings.setValue(QStringLiteral("DebuggerFlash/lastFileDir"), QFileInfo(chosen).absolutePath());
    appendLog(QStringLiteral("已选择固件文件: %1").arg(QFileInfo(chosen).fileName()));
}

// Whether the image fits the chosen region: a BIN from its address to its
// end, a HEX or ELF by the addresses its data carry. Refusals are shown.
bool QuickLoadDialog::checkDebugImage(const QString& path, const QString& suffix,
                                      DebuggerFlashManager::FlashTarget target, quint32& address)
{
    const quint32 base = DebuggerFlashManager::defaultBaseAddress(target);
    // One past the region's last byte, kept in 64 bits so that a region ending at the top of the
    // address space does not wrap.
    const quint64 end = quint64(base) + DebuggerFlashManager::targetRegionSize(target);
    const auto refuse = [this](const QString& text) {
        FirmwarePrompter::warning(this, QStringLiteral("错误"), text);
        return false;
    };
    // Stays 0 for HEX and ELF, whose data carry their own addresses; only the BIN branch sets it,
    // and only after all its checks have passed.
    address = 0;
    if (suffix == QLatin1String("bin")) {
        QString text = m_addressEdit->text().trimmed();
        if (text.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) text = text.mid(2);
        bool ok = false;
        // Base 16 is fixed, so "08020000" and "0x08020000" mean the same. Text that is not
        // hexadecimal or needs more than 32 bits clears ok.
        const quint32 value = text.toUInt(&ok, 16);
        if (!ok || value == 0)
            return refuse(QStringLiteral("固件地址格式无效，请输入十六进制地址(如0x08020000)"));
        if (value < base || value >= end)
            return refuse(QStringLiteral("固件地址0x%1超出目标分区范围[0x%2, 0x%3)")
                              .arg(FirmwareImageCheck::hex8(value), FirmwareImageCheck::hex8(base),
                                   FirmwareImageCheck::hex8(end)));
        const quint64 size = quint64(QFileInfo(path).size());
        // A file that does not exist also reports size 0 and is refused here.
        if (size == 0) return refuse(QStringLiteral("固件文件为空: %1").arg(path));
        // Ending exactly at the region's end is allowed. In a region [0x08020000, 0x08040000), a
        // BIN at 0x08030000 may hold 0x10000 bytes, and one byte more is refused. The sum is
        // 64-bit, so it cannot wrap and slip under end.
        if (value + size > end)
            return refuse(QStringLiteral("固件数据[0x%1, 0x%2)超出目标分区范围[0x%3, 0x%4)")
                              .arg(FirmwareImageCheck::hex8(value), FirmwareImageCheck::hex8(value + size),
                                   FirmwareImageCheck::hex8(base), FirmwareImageCheck::hex8(end)));
        address = value;
        return true;
    }
    QList<FirmwareImageCheck::Range> ranges;
    QString error;
    // Whatever is neither bin nor hex is read as ELF, which covers elf, out and axf alike; a file
    // of another kind fails on the ELF signature and is refused below.
    const bool read = suffix == QLatin1String("hex") ? FirmwareImageCheck::hexRanges(path, ranges, error)
                                                     : FirmwareImageCheck::elfRanges(path, ranges, error);
    if (!read) return refuse(QStringLiteral("无法读取固件文件的地址信息: %1").arg(error));
    // Needs its own test, because outsideRegion finds nothing wrong with an empty list.
    if (ranges.isEmpty()) return refuse(QStringLiteral("固件文件不含可烧写的数据: %1").arg(path));
    const QString outside = FirmwareImageCheck::outsideRegion(ranges, base, end);
    if (!outside.isEmpty()) return refuse(outside);
    return true;
}

// One button both starts and stops: while the flash manager is busy a click asks it to cancel,
// otherwise it checks the image, builds the config and starts.
void QuickLoadDialog::onDebugLoadClicked()
{
    if (m_flashManager->isFlashing()) {
        m_flashManager->cancelFlash();
        appendLog(QStringLiteral("正在取消烧写..."));
        // The controls are left as they are here; onFlashFinished restores them once the run has
        // ended.
        return;
    }
    // Has to come after the cancel branch: m_loading is true during a flash, so testing it first
    // would swallow the click meant to stop it.
    if (m_loading || m_stage != LoadStage::Idle) return;
    const QString path = m_debugFileEdit->text().trimmed();
    if (!loadCanStart(path)) return;
    const auto target = DebuggerFlashManager::FlashTarget(m_flashTarget->currentData().toInt());
    const auto type = DebuggerFlashManager::DebuggerType(m_debuggerType->currentData().toInt());
    const QString suffix = QFileInfo(path).suffix().toLower();
    quint32 address = 0;
    // The refusal has already been shown, and no control or flag has changed yet, so a plain
    // return leaves the dialog ready for another try.
    if (!checkDebugImage(path, suffix, target, address)) return;

    DebuggerFlashManager::FlashConfig config;
    config.debuggerType = type;
    config.flashTarget = target;
    config.firmwarePath = path;
    config.baseAddress = address;
    config.eraseStateSector = m_eraseOption->isChecked();
    // Empty when the setting has never been stored.
    config.openocdPath = QSettings().value(QStringLiteral("DebuggerFlash/openocdPath")).toString();

    // Set before startFlash, so that a finish reported during that very call can still clear it;
    // set afterwards, it would stay true and block the next load.
    m_loading = true;
    setControlsEnabled(false);
    m_debugLoadButton->setText(QStringLiteral("中断"));
    m_debugLoadButton->setStyleSheet(QString::fromLatin1(kAbortStyle));
    // Comes after the controls are switched off, because this button must stay usable to cancel
    // the run.
    m_debugLoadButton->setEnabled(true);
    appendLog(QString());
    appendLog(QStringLiteral("=== 开始调试器烧写 ==="));
    appendLog(QStringLiteral("文件: %1 (%2)").arg(QFileInfo(path).fileName(), suffix.toUpper()));
    appendLog(QStringLiteral("大小: %1 字节").arg(QFileInfo(path).size()));
    appendLog(QStringLiteral("调试器: %1").arg(m_debuggerType->currentText()));
    appendLog(QStringLiteral("目标: %1").arg(m_flashTarget->currentText()));
    Logger::logInfo(QStringLiteral("[调试器加载] 开始烧写: %1 目标=%2 调试器=%3 eraseState=%4")
                        .arg(QFileInfo(path).fileName(), m_flashTarget->currentText(), m_debuggerType->currentText())
                        .arg(config.eraseStateSector ? 1 : 0));
    m_flashManager->startFlash(config);
}

void QuickLoadDialog::onFlashLog(const QString& message) { appendLog(message); }

void QuickLoadDialog::onFlashStageChanged(const QString& stage) { appendLog(stage); }

void QuickLoadDialog::onFlashFinished(const DebuggerFlashManager::FlashResult& result)
{
    m_loading = false;
    setControlsEnabled(true);
    resetLoadButton(m_debugLoadButton);
    appendLog(QString());
    // Tested before success, so a cancelled run is logged as cancelled and not as an error.
    if (result.cancelled) {
        appendLog(QStringLiteral("=== 烧写已取消 ==="));
        return;
    }
    if (result.success) {
        appendLog(done::say(done::Claim::FwFlashed, done::Heard::Confirmed));
        appendLog(done::say(done::Claim::FwFlashVerified, done::Heard::Confirmed));
        // Reconnecting follows only a successful flash with the option ticked; the cancelled and
        // failed paths never start it.
        if (m_autoConnect->isChecked()) startAutoReconnect(m_debugLoadButton);
        return;
    }
    appendLog(done::say(done::Claim::FwFlashed, done::Heard::Refused));
    appendLog(QStringLiteral("错误: %1").arg(result.message));
}
