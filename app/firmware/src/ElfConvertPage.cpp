/*
 * Converts a firmware file into a BIN image and shows progress and result. The file suffix picks
 * the road: .hex goes to the Hex2Bin converter, anything else to the Elf2Bin one. onStartConvert
 * does the checks, asks about files to be replaced, sets m_converting and hands over a config; the
 * converter reports back through signals, and conversionEnded frees the page for the next run.
 * m_written keeps stamps of files written here, so a repeated conversion need not ask about them
 * again. binFileGenerated goes out after success, for HEX only if the image begins at the download
 * address.
 */
#include "firmwareui/ElfConvertPage.h"

#include "firmwareui/FirmwareImageCheck.h"
#include "firmwareui/FirmwareLog.h"
#include "firmwareui/FirmwarePrompter.h"
#include "fwtools/ImageOutput.h"
#include "foundation/DoneTexts.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDateTime>
#include <QDir>
#include <QFile>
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

#include <sys/stat.h>

namespace {

// Bounds the loop in resolvedPath: two links that point at each other would otherwise be followed
// without end. Once the hops are used up, the path reached last is returned cleaned.
constexpr int MAX_LINK_HOPS = 32;

// The path the system reaches a file by, without links and "..": the
// deepest part of the path that exists is resolved, the rest (a file or
// folders not made yet) appended; a link whose target is not there yet is
// followed.
QString resolvedPath(QString path)
{
    for (int hops = 0; hops < MAX_LINK_HOPS; ++hops) {
        if (QDir::isRelativePath(path)) path = QDir::currentPath() + QLatin1Char('/') + path;
        const QStringList parts = path.split(QLatin1Char('/'), Qt::SkipEmptyParts);
        QString linkTarget;
        // Tries the whole path first, then drops one part from the end each time. For
        // /tmp/out/new/a.bin, with /tmp/out a link to /data/out and new not made yet, four and
        // three parts do not exist, two do, and the answer is /data/out/new/a.bin. With no parts
        // left the head is the root.
        for (int kept = parts.size(); kept >= 0 && linkTarget.isEmpty(); --kept) {
            const QFileInfo head(QLatin1Char('/') + parts.mid(0, kept).join(QLatin1Char('/')));
            const QString rest = parts.mid(kept).join(QLatin1Char('/'));
            if (head.exists()) return QDir::cleanPath(head.canonicalFilePath() + QLatin1Char('/') + rest);
            // exists follows links, so a link that gets this far points at nothing yet. Its
            // target, with the rest appended, becomes the path of the next hop and is resolved
            // from the start, since it may lead through further links.
            if (head.isSymLink()) linkTarget = head.symLinkTarget() + QLatin1Char('/') + rest;
        }
        if (linkTarget.isEmpty()) break;
        path = linkTarget;
    }
    return QDir::cleanPath(path);
}

// Whether two paths name one file however they are spelled: "..", a linked
// folder, a link to the file, a second hard link of it.
bool sameFile(const QString& first, const QString& second)
{
    struct stat a {}, b {};
    // Device and inode numbers together identify a file, which catches hard links that no
    // comparison of paths can. stat fails for a file that is not there yet, such as an output not
    // written before; then the resolved paths decide.
    if (::stat(QFile::encodeName(first).constData(), &a) == 0 && ::stat(QFile::encodeName(second).constData(), &b) == 0)
        return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
    return resolvedPath(first) == resolvedPath(second);
}

QString upperHexLine(const QString& format, quint32 value)
{
    return format.arg(FirmwareImageCheck::hex8(value)).toUpper();
}

} // namespace

ElfConvertPage::ElfConvertPage(QWidget* parent)
    : QWidget(parent)
{
    setupUI();
}

void ElfConvertPage::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(10, 10, 10, 10);
    // Spacing and the result box's least height keep the page's rows whole
    // within a dialog that fits a 768-pixel-high screen.
    layout->setSpacing(6);

    auto* inputGroup = new QGroupBox(QStringLiteral("输入文件"), this);
    auto* inputRow = new QHBoxLayout(inputGroup);
    inputRow->addWidget(new QLabel(QStringLiteral("固件文件:"), inputGroup));
    m_elfEdit = new QLineEdit(inputGroup);
    m_elfEdit->setObjectName(QStringLiteral("firmwarePath"));
    m_elfEdit->setPlaceholderText(QStringLiteral("选择ELF或HEX文件..."));
    inputRow->addWidget(m_elfEdit, 1);
    auto* elfButton = new QPushButton(QStringLiteral("选择文件"), inputGroup);
    elfButton->setFixedWidth(100);
    inputRow->addWidget(elfButton);
    layout->addWidget(inputGroup);

    auto* outputGroup = new QGroupBox(QStringLiteral("输出文件"), this);
    auto* outputRow = new QHBoxLayout(outputGroup);
    outputRow->addWidget(new QLabel(QStringLiteral("BIN文件:"), outputGroup));
    m_binEdit = new QLineEdit(outputGroup);
    m_binEdit->setPlaceholderText(QStringLiteral("选择输出BIN文件路径..."));
    outputRow->addWidget(m_binEdit, 1);
    auto* binButton = new QPushButton(QStringLiteral("选择目录"), outputGroup);
    binButton->setFixedWidth(100);
    outputRow->addWidget(binButton);
    layout->addWidget(outputGroup);

    auto* optionGroup = new QGroupBox(QStringLiteral("转换选项"), this);
    auto* options = new QGridLayout(optionGroup);
    m_crcCheck = new QCheckBox(QStringLiteral("写入CRC32校验"), optionGroup);
    m_crcCheck->setChecked(true);
    m_offsetEdit = new QLineEdit(QStringLiteral("0x1FFFC"), optionGroup);
    m_offsetEdit->setPlaceholderText(QStringLiteral("0x..."));
    m_offsetEdit->setFixedWidth(120);
    options->addWidget(m_crcCheck, 0, 0);
    options->addWidget(new QLabel(QStringLiteral("偏移地址:"), optionGroup), 0, 1);
    options->addWidget(m_offsetEdit, 0, 2);
    m_mapCheck = new QCheckBox(QStringLiteral("生成映射文件"), optionGroup);
    m_mapCheck->setChecked(true);
    m_mapEdit = new QLineEdit(optionGroup);
    m_mapEdit->setPlaceholderText(QStringLiteral("默认与BIN文件同目录"));
    m_mapEdit->setMinimumWidth(200);
    options->addWidget(m_mapCheck, 1, 0);
    options->addWidget(new QLabel(QStringLiteral("输出路径:"), optionGroup), 1, 1);
    options->addWidget(m_mapEdit, 1, 2, 1, 4);
    m_encryptCheck = new QCheckBox(QStringLiteral("加密固件"), optionGroup);
    m_algorithm = new QComboBox(optionGroup);
    // The second argument is the data getConvertOptions returns and setConvertOptions searches
    // for, so AES-128 on screen is AES128 in the options. If that text changes, options that carry
    // the old one no longer match.
    m_algorithm->addItem(QStringLiteral("SM4"), QStringLiteral("SM4"));
    m_algorithm->addItem(QStringLiteral("AES-128"), QStringLiteral("AES128"));
    m_algorithm->addItem(QStringLiteral("AES-256"), QStringLiteral("AES256"));
    m_algorithm->setFixedWidth(100);
    m_keyEdit = new QLineEdit(optionGroup);
    m_keyEdit->setPlaceholderText(QStringLiteral("选择密钥文件..."));
    m_keyEdit->setMinimumWidth(150);
    m_keyButton = new QPushButton(QStringLiteral("选择"), optionGroup);
    m_keyButton->setMinimumWidth(60);
    options->addWidget(m_encryptCheck, 2, 0);
    options->addWidget(new QLabel(QStringLiteral("算法:"), optionGroup), 2, 1);
    options->addWidget(m_algorithm, 2, 2);
    options->addWidget(new QLabel(QStringLiteral("密钥文件:"), optionGroup), 2, 3);
    options->addWidget(m_keyEdit, 2, 4);
    options->addWidget(m_keyButton, 2, 5);
    layout->addWidget(optionGroup);
    // A box that starts unchecked sends no stateChanged, so the slot is called by hand once to
    // disable the algorithm and key fields.
    onEncryptChanged(Qt::Unchecked);

    auto* progressGroup = new QGroupBox(QStringLiteral("转换进度"), this);
    auto* progressLayout = new QVBoxLayout(progressGroup);
    m_progress = new QProgressBar(progressGroup);
    m_progress->setTextVisible(true);
    m_progress->setFormat(QStringLiteral("%p%"));
    m_progress->setValue(0);
    progressLayout->addWidget(m_progress);
    layout->addWidget(progressGroup);

    auto* resultGroup = new QGroupBox(QStringLiteral("转换结果"), this);
    auto* resultLayout = new QVBoxLayout(resultGroup);
    m_resultView = new QTextEdit(resultGroup);
    m_resultView->setObjectName(QStringLiteral("convertResult"));
    m_resultView->setReadOnly(true);
    m_resultView->setMinimumHeight(48);
    m_resultView->setPlaceholderText(QStringLiteral("转换结果将显示在这里..."));
    resultLayout->addWidget(m_resultView);
    layout->addWidget(resultGroup, 1);

    auto* bottom = new QHBoxLayout;
    m_status = new QLabel(QStringLiteral("就绪"), this);
    m_status->setStyleSheet(QStringLiteral("color: gray;"));
    bottom->addWidget(m_status);
    bottom->addStretch();
    m_startButton = new QPushButton(QStringLiteral("开始转换"), this);
    m_startButton->setFixedWidth(120);
    m_startButton->setEnabled(false);
    bottom->addWidget(m_startButton);
    layout->addLayout(bottom);

    connect(elfButton, &QPushButton::clicked, this, &ElfConvertPage::onSelectElfFile);
    connect(binButton, &QPushButton::clicked, this, &ElfConvertPage::onSelectBinDir);
    connect(m_keyButton, &QPushButton::clicked, this, &ElfConvertPage::onSelectKeyFile);
    connect(m_startButton, &QPushButton::clicked, this, &ElfConvertPage::onStartConvert);
    connect(m_encryptCheck, &QCheckBox::stateChanged, this, &ElfConvertPage::onEncryptChanged);
    // textChanged also fires for setText, so a path set by the file dialog or by setConvertOptions
    // enables the button just as typed text does.
    connect(m_elfEdit, &QLineEdit::textChanged, this, &ElfConvertPage::updateConvertButtonState);
}

void ElfConvertPage::setElf2BinConverter(Elf2BinConverter* converter)
{
    // Disconnecting first matters even if the same converter is set again: these connects are not
    // unique, and a second set would run each slot twice per signal. Null is accepted;
    // onStartConvert then reports the missing converter.
    if (m_elf) disconnect(m_elf, nullptr, this, nullptr);
    m_elf = converter;
    if (!m_elf) return;
    connect(m_elf, &Elf2BinConverter::conversionStarted, this, &ElfConvertPage::onConversionStarted);
    connect(m_elf, &Elf2BinConverter::conversionProgress, this, &ElfConvertPage::onConversionProgress);
    connect(m_elf, &Elf2BinConverter::conversionCompleted, this, &ElfConvertPage::onConversionCompleted);
    connect(m_elf, &Elf2BinConverter::conversionError, this, &ElfConvertPage::onConversionError);
}

void ElfConvertPage::setHex2BinConverter(Hex2BinConverter* converter)
{
    // The HEX converter has its own slots because its result and error types are separate from
    // those of the ELF one; progress has the same form and is passed on to the ELF slot.
    if (m_hex) disconnect(m_hex, nullptr, this, nullptr);
    m_hex = converter;
    if (!m_hex) return;
    connect(m_hex, &Hex2BinConverter::conversionStarted, this, &ElfConvertPage::onHexConversionStarted);
    connect(m_hex, &Hex2BinConverter::conversionProgress, this, &ElfConvertPage::onHexConversionProgress);
    connect(m_hex, &Hex2BinConverter::conversionCompleted, this, &ElfConvertPage::onHexConversionCompleted);
    connect(m_hex, &Hex2BinConverter::conversionError, this, &ElfConvertPage::onHexConversionError);
}

ElfConvertPage::ConvertOptions ElfConvertPage::getConvertOptions() const
{
    ConvertOptions options;
    options.elfFilePath = m_elfEdit->text().trimmed();
    options.binFilePath = m_binEdit->text().trimmed();
    options.mapFilePath = m_mapEdit->text().trimmed();
    options.crcEnabled = m_crcCheck->isChecked();
    QString offset = m_offsetEdit->text().trimmed();
    // The prefix is cut whatever its case, and the rest is read as hex: 0x1FFFC gives 131068. Text
    // that is not a number, or is too large for 32 bits, gives 0, so a caller that must tell a bad
    // offset from a real 0 has to check the text itself, as onStartConvert does.
    if (offset.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) offset = offset.mid(2);
    bool ok = false;
    options.crcOffset = offset.toUInt(&ok, 16);
    if (!ok) options.crcOffset = 0;
    options.generateMap = m_mapCheck->isChecked();
    options.encryptEnabled = m_encryptCheck->isChecked();
    options.encryptAlgorithm = m_algorithm->currentData().toString();
    options.keyFilePath = m_keyEdit->text().trimmed();
    return options;
}

void ElfConvertPage::setConvertOptions(const ConvertOptions& options)
{
    m_elfEdit->setText(options.elfFilePath);
    m_binEdit->setText(options.binFilePath);
    m_mapEdit->setText(options.mapFilePath);
    m_crcCheck->setChecked(options.crcEnabled);
    m_mapCheck->setChecked(options.generateMap);
    m_encryptCheck->setChecked(options.encryptEnabled);
    m_offsetEdit->setText(QStringLiteral("0x%1").arg(FirmwareImageCheck::hex8(options.crcOffset)));
    m_keyEdit->setText(options.keyFilePath);
    // findData gives -1 for an algorithm the list does not hold; the choice then stays as it was.
    const int index = m_algorithm->findData(options.encryptAlgorithm);
    if (index >= 0) m_algorithm->setCurrentIndex(index);
}

void ElfConvertPage::logMessage(const QString& text) { m_resultView->append(text); }

QString ElfConvertPage::formatSize(quint64 bytes) { return FirmwareLog::formatSize(bytes); }

void ElfConvertPage::updateConvertButtonState()
{
    // Testing m_converting keeps an edit of the path during a run from enabling the button early.
    m_startButton->setEnabled(!m_elfEdit->text().trimmed().isEmpty() && !m_converting);
}

void ElfConvertPage::onEncryptChanged(int state)
{
    const bool on = state == Qt::Checked;
    m_algorithm->setEnabled(on);
    m_keyEdit->setEnabled(on);
    m_keyButton->setEnabled(on);
}

void ElfConvertPage::onSelectElfFile()
{
    const QString current = m_elfEdit->text();
    const QString folder = FirmwarePrompter::folderOf(current);
    const QString chosen = FirmwarePrompter::openFile(
        this, QStringLiteral("选择固件文件"), folder,
        QStringLiteral("固件文件 (*.elf *.out *.hex);;ELF文件 (*.elf *.out);;HEX文件 (*.hex);;所有文件 (*.*)"));
    if (chosen.isEmpty()) return;
    m_elfEdit->setText(chosen);
    const QFileInfo info(chosen);
    // completeBaseName drops just the last suffix: /fw/app.v2.elf gives /fw/app.v2, and from it
    // app.v2.bin and app.v2.map. Paths entered earlier in the two fields are overwritten.
    const QString stem = info.absolutePath() + QLatin1Char('/') + info.completeBaseName();
    m_binEdit->setText(stem + QStringLiteral(".bin"));
    m_mapEdit->setText(stem + QStringLiteral(".map"));
    m_fileType = info.suffix().toLower();
    if (m_fileType != QLatin1String("hex")) {
        logMessage(QStringLiteral("已选择ELF文件: %1").arg(chosen));
        logMessage(Elf2BinConverter::validateElfFile(chosen) ? QStringLiteral("ELF文件验证通过")
                                                             : QStringLiteral("警告: 文件可能不是有效的ELF格式"));
    } else {
        logMessage(QStringLiteral("已选择HEX文件: %1").arg(chosen));
        logMessage(QStringLiteral("HEX文件将在转换时自动解析为BIN格式"));
        logMessage(Hex2BinConverter::validateHexFile(chosen) ? QStringLiteral("HEX文件验证通过")
                                                             : QStringLiteral("警告: 文件可能不是有效的HEX格式"));
    }
}

void ElfConvertPage::onSelectBinDir()
{
    const QString current = m_binEdit->text();
    const QString chosen =
        FirmwarePrompter::saveFile(this, QStringLiteral("选择BIN文件保存位置"), current.isEmpty() ? FirmwarePrompter::startFolder() : current,
                                   QStringLiteral("BIN文件 (*.bin);;所有文件 (*.*)"));
    if (chosen.isEmpty()) return;
    // The save dialog asked its own question before it gave a file that is there.
    m_dialogBinPath = chosen;
    // onStartConvert compares the field with m_dialogBinPath, so the dialog's consent covers just
    // this path; typing the path of another existing file brings the page's own question back.
    m_binEdit->setText(chosen);
}

void ElfConvertPage::onSelectKeyFile()
{
    const QString chosen = FirmwarePrompter::openFile(this, QStringLiteral("选择密钥文件"), FirmwarePrompter::startFolder(),
                                                      QStringLiteral("密钥文件 (*.key);;所有文件 (*.*)"));
    if (!chosen.isEmpty()) m_keyEdit->setText(chosen);
}

// Refusals come first: the inputs, then combinations of options, then the questions about
// replacing files, so that up to there a return needs no clean-up. After that the page is marked
// busy and the job handed over. The conversion goes on by itself and ends in the completed or
// error slots.
void ElfConvertPage::onStartConvert()
{
    const QString firmware = m_elfEdit->text().trimmed();
    const QString bin = m_binEdit->text().trimmed();
    const auto refuse = [this](const QString& text) { FirmwarePrompter::warning(this, QStringLiteral("错误"), text); };
    if (firmware.isEmpty()) return refuse(QStringLiteral("请选择固件文件"));
    if (bin.isEmpty()) return refuse(QStringLiteral("请指定BIN文件输出路径"));
    if (!QFileInfo::exists(firmware)) return refuse(QStringLiteral("固件文件不存在: %1").arg(firmware));
    // Second guard beside the disabled button: two runs would share m_converting, the progress bar
    // and the result box.
    if (m_converting) return refuse(QStringLiteral("转换正在进行中"));
    // The road follows the path as it stands, typed or chosen.
    const bool hexRoad = isHexImage(firmware);
    m_fileType = QFileInfo(firmware).suffix().toLower();
    QString offsetText = m_offsetEdit->text().trimmed();
    if (offsetText.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) offsetText = offsetText.mid(2);
    // getConvertOptions turns a bad offset into 0, which would send the CRC to offset 0 without a
    // word. The text is parsed here for its validity alone; with the CRC box off a bad offset does
    // not matter.
    bool offsetOk = false;
    offsetText.toUInt(&offsetOk, 16);
    if (m_crcCheck->isChecked() && !offsetOk)
        return refuse(QStringLiteral("CRC32偏移地址无效: %1").arg(m_offsetEdit->text()));
    // The conversion script writes no encrypted image; an unencrypted one
    // must never pass for encrypted.
    if (!hexRoad && m_encryptCheck->isChecked())
        return refuse(QStringLiteral("转换脚本不支持%1加密，请取消“加密固件”后再转换").arg(m_algorithm->currentText()));
    // A HEX conversion makes no map, so the box is ignored on that road and
    // onHexConversionCompleted tells the user; mapPath stays empty.
    const bool writeMap = !hexRoad && m_mapCheck->isChecked();
    const QString mapPath = writeMap ? mapPathFor(bin) : QString();
    // One path for both would leave the map where the image should be.
    if (writeMap && sameFile(mapPath, bin))
        return refuse(QStringLiteral("映射文件路径不能与BIN文件相同: %1").arg(mapPath));
    // Each file the conversion writes is replaced only with the user's
    // leave, asked before anything runs.
    const std::optional<userfile::Leave> binLeave = leaveFor(bin, bin == m_dialogBinPath, QStringLiteral("BIN文件"));
    if (!binLeave) return;
    userfile::Leave mapLeave = userfile::Leave::newFile();
    if (writeMap) {
        // The map path is typed or derived and does not come from a save dialog, hence false: an
        // existing map needs the page's own question unless this page wrote it and it is
        // unchanged.
        const std::optional<userfile::Leave> leave = leaveFor(mapPath, false, QStringLiteral("映射文件"));
        if (!leave) return;
        mapLeave = *leave;
    }

    m_startButton->setEnabled(false);
    // From here on a return must clear m_converting and send convertFinished, as the two
    // missing-converter branches do; otherwise the page stays busy. In a normal run the completion
    // and error slots see to both.
    m_converting = true;
    m_progress->setValue(0);
    emit convertStarted();
    const QString type = hexRoad ? QStringLiteral("HEX") : QStringLiteral("ELF");
    logMessage(QString());
    logMessage(QStringLiteral("=== 开始%1转换 ===").arg(type));
    logMessage(QStringLiteral("时间: %1").arg(QDateTime::currentDateTime().toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"))));
    logMessage(QStringLiteral("%1文件: %2").arg(type, firmware));
    logMessage(QStringLiteral("BIN文件: %1").arg(bin));
    if (m_crcCheck->isChecked()) {
        logMessage(QStringLiteral("CRC32校验: 启用 (偏移: %1)").arg(m_offsetEdit->text()));
    }
    if (writeMap) logMessage(QStringLiteral("映射文件: %1").arg(mapPath));
    logMessage(QString());

    if (hexRoad) {
        if (!m_hex) {
            logMessage(QStringLiteral("错误: 未设置HEX转换器"));
            m_converting = false;
            m_startButton->setEnabled(true);
            emit convertFinished(false, QStringLiteral("未设置HEX转换器"));
            return;
        }
        Hex2BinConverter::ConversionConfig config;
        config.inputPath = firmware;
        config.outputPath = bin;
        config.baseAddress = DOWNLOAD_START_ADDRESS;
        config.calculateCrc = m_crcCheck->isChecked();
        config.stampCrc = m_crcCheck->isChecked();
        config.crcOffset = getConvertOptions().crcOffset;
        config.outputLeave = *binLeave;
        config.timeoutMs = 60000;
        m_hex->convertAsync(config);
        return;
    }
    if (!m_elf) {
        logMessage(QStringLiteral("错误: 未设置ELF转换器"));
        m_converting = false;
        m_startButton->setEnabled(true);
        emit convertFinished(false, QStringLiteral("未设置ELF转换器"));
        return;
    }
    Elf2BinConverter::ConversionConfig config;
    config.inputPath = firmware;
    config.outputPath = bin;
    config.mapPath = mapPath;
    config.baseAddress = DOWNLOAD_START_ADDRESS;
    config.maxSize = 0;
    config.generateMap = writeMap;
    config.calculateCrc = m_crcCheck->isChecked();
    config.stampCrc = m_crcCheck->isChecked();
    config.crcOffset = getConvertOptions().crcOffset;
    config.outputLeave = *binLeave;
    config.mapLeave = mapLeave;
    // The box cannot be ticked at this point: encryption on this road was refused above.
    config.encrypt = false;
    config.timeoutMs = 60000;
    m_elf->convertAsync(config);
}

void ElfConvertPage::onConversionStarted()
{
    m_status->setText(QStringLiteral("转换中..."));
    m_status->setStyleSheet(QStringLiteral("color: blue;"));
    logMessage(QStringLiteral("转换进程已启动..."));
}

void ElfConvertPage::onHexConversionStarted()
{
    m_status->setText(QStringLiteral("转换中..."));
    m_status->setStyleSheet(QStringLiteral("color: blue;"));
    logMessage(QStringLiteral("HEX转换进程已启动..."));
}

void ElfConvertPage::onConversionProgress(int percentage, const QString& stage)
{
    // An empty stage moves the bar without a log line. 40 with the stage link is logged as [40%]
    // link; the stage is filled in last, so a percent sign inside it is left alone.
    m_progress->setValue(percentage);
    if (!stage.isEmpty()) logMessage(QStringLiteral("[%1%] %2").arg(percentage).arg(stage));
}

void ElfConvertPage::onHexConversionProgress(int percentage, const QString& stage)
{
    onConversionProgress(percentage, stage);
}

// Common end of both roads, for success and failure; the first argument goes unused, so text and
// style carry the outcome. It must run before convertFinished is sent, so that a listener finds
// the page free to start again.
void ElfConvertPage::conversionEnded(bool, const QString& statusText, const char* statusStyle)
{
    m_converting = false;
    m_startButton->setEnabled(true);
    m_status->setText(statusText);
    m_status->setStyleSheet(QString::fromLatin1(statusStyle));
}

// Used by the two error slots. Unlike a completion that reports failure, it leaves the bar at the
// percentage reached and logs a single line with no block around it.
void ElfConvertPage::failConversion(const QString& errorLine, const QString& message)
{
    conversionEnded(false, done::say(done::Claim::FwConverted, done::Heard::Refused), "color: red;");
    logMessage(errorLine);
    emit convertFinished(false, message);
}

void ElfConvertPage::onConversionError(Elf2BinConverter::ConversionError error, const QString& message)
{
    failConversion(QStringLiteral("错误: %1").arg(message), message);
    // A write problem gets a dialog as well, while other errors stay in the result box. The dialog
    // comes last, when the page is already free and listeners have been told.
    if (error == Elf2BinConverter::WriteError) FirmwarePrompter::warning(this, QStringLiteral("转换失败"), message);
}

// A BIN the disk refused or could not take is told at once, with its reason.
void ElfConvertPage::onHexConversionError(Hex2BinConverter::ConversionError error, const QString& message)
{
    failConversion(QStringLiteral("HEX转换错误: %1").arg(message), message);
    if (error == Hex2BinConverter::WriteError) FirmwarePrompter::warning(this, QStringLiteral("转换失败"), message);
}

void ElfConvertPage::logCompletion(const QString& title, const QStringList& detailLines)
{
    logMessage(QString());
    logMessage(title);
    for (const QString& line : detailLines) logMessage(line);
    logMessage(QString());
}

// The map file asked for: the path in the field, or, left empty, the BIN's
// own name with ".map" in the BIN's folder, as the field's placeholder says.
QString ElfConvertPage::mapPathFor(const QString& binPath) const
{
    const QString typed = m_mapEdit->text().trimmed();
    if (!typed.isEmpty()) return typed;
    const QFileInfo bin(binPath);
    return bin.absolutePath() + QLatin1Char('/') + bin.completeBaseName() + QStringLiteral(".map");
}

bool ElfConvertPage::isHexImage(const QString& path)
{
    // Goes by the last suffix alone and does not open the file: APP.HEX is taken as HEX,
    // app.hex.bak is not.
    return QFileInfo(path.trimmed()).suffix().compare(QLatin1String("hex"), Qt::CaseInsensitive) == 0;
}

// The leave to write at `path`: the save dialog asked already for a file it
// gave; a file this page wrote and nobody changed since is its own; any
// other file there is replaced only when the user says yes to the question
// naming it. A path nothing can be written at (a folder in the way) is
// told at once. Empty when nothing may be written.
std::optional<userfile::Leave> ElfConvertPage::leaveFor(const QString& path, bool chosenInDialog, const QString& what)
{
    // Starts from the strictest leave, one for a path with no file, and widens it only on
    // evidence. The order counts: the dialog's consent is taken before the stamps are looked at.
    userfile::Leave leave = userfile::Leave::newFile();
    // Keys are absolute paths, so a file written as out/a.bin is found again under its full path,
    // provided the working folder is the same. A stamp that differs shows the file was changed
    // since; the leave then stays at new file and the question below is asked.
    const auto own = m_written.constFind(QFileInfo(path).absoluteFilePath());
    if (chosenInDialog) leave = userfile::Leave::confirmed();
    else if (own != m_written.constEnd() && userfile::stampOf(path) == *own) leave = userfile::Leave::document(*own);
    // Tested before the conversion runs, so that a path that cannot be written does not cost a
    // whole run.
    const userfile::Result free = userfile::check(path, leave);
    if (free.ok()) return leave;
    // A file in the way can be settled by asking; another problem, such as a folder at the path,
    // cannot, and falls through to the message below.
    if (free.problem == userfile::Problem::Exists || free.problem == userfile::Problem::Changed) {
        if (FirmwarePrompter::askReplace(this, path)) return userfile::Leave::confirmed();
        logMessage(QStringLiteral("已取消转换: 未替换 %1").arg(path));
        return std::nullopt;
    }
    logMessage(QStringLiteral("错误: %1").arg(fwtools::notWritten(what, free)));
    FirmwarePrompter::tellFailure(this, what, free);
    return std::nullopt;
}

void ElfConvertPage::rememberWritten(const QString& path, const userfile::Stamp& stamp)
{
    // Must build the key just as leaveFor does. A run without a map passes an empty path, which is
    // skipped; a later write of the same file replaces the old stamp.
    if (!path.isEmpty()) m_written.insert(QFileInfo(path).absoluteFilePath(), stamp);
}

// What the BIN holds, as written: its size, and the CRC-32 stamped in (or
// that none was).
QStringList ElfConvertPage::fileLines(const QString& path, quint32 size, bool crcStamped, quint32 crc, bool unchanged) const
{
    QStringList lines{QStringLiteral("BIN文件: %1").arg(path), QStringLiteral("BIN大小: %1").arg(formatSize(size))};
    if (unchanged) lines << QStringLiteral("BIN文件内容与原文件相同，未重写");
    if (crcStamped) {
        lines << done::say(done::Claim::FwCrcWritten, done::Heard::Confirmed,
                           {FirmwareImageCheck::hex8(getConvertOptions().crcOffset).toUpper(),
                            FirmwareImageCheck::hex8(crc).toUpper(), formatSize(size)});
    }
    return lines;
}

QString ElfConvertPage::crcLine(bool crcStamped, quint32 crc)
{
    return crcStamped ? upperHexLine(QStringLiteral("CRC32: 0x%1"), crc) : QStringLiteral("CRC32: 未写入");
}

void ElfConvertPage::onConversionCompleted(const Elf2BinConverter::ConversionResult& result)
{
    // The completed signal also carries failures, so success has to be tested first. A failed run
    // records no stamps, so a file it changed on the way no longer counts as the page's own.
    if (!result.success) {
        conversionEnded(false, done::say(done::Claim::FwConverted, done::Heard::Refused), "color: red;");
        m_progress->setValue(0);
        logCompletion(done::say(done::Claim::FwConversionDone, done::Heard::Refused, {QString()}), {QStringLiteral("错误: %1").arg(result.errorMessage)});
        emit convertFinished(false, result.errorMessage);
        if (result.error == Elf2BinConverter::WriteError)
            FirmwarePrompter::warning(this, QStringLiteral("转换失败"), result.errorMessage);
        return;
    }
    // The BIN's stamp comes with the result, while the map's is taken from disk at this moment.
    // These stamps let the next run replace both files without asking, as long as nobody changes
    // them in between.
    rememberWritten(result.outputPath, result.file.stamp);
    rememberWritten(result.mapPath, userfile::stampOf(result.mapPath));
    conversionEnded(true, done::say(done::Claim::FwConverted, done::Heard::Confirmed), "color: green;");
    m_progress->setValue(100);
    QStringList details = fileLines(result.outputPath, result.binSize, result.crcStamped, result.crc32,
                                    result.file.status == userfile::Status::Unchanged);
    details << crcLine(result.crcStamped, result.crc32);
    if (!result.mapPath.isEmpty()) details << QStringLiteral("映射文件: %1").arg(result.mapPath);
    // 1530 ms is shown as 1.53; dividing as double keeps the fraction.
    details << QStringLiteral("耗时: %1秒").arg(double(result.elapsedMs) / 1000.0, 0, 'f', 2);
    logCompletion(done::say(done::Claim::FwConversionDone, done::Heard::Confirmed, {QString()}), details);
    // Sent after the page is free and the result is logged; the BIN is offered to listeners last,
    // once the run has been reported finished.
    emit convertFinished(true, done::say(done::Claim::FwConverted, done::Heard::Confirmed));
    emit binFileGenerated(result.outputPath);
}

void ElfConvertPage::onHexConversionCompleted(const Hex2BinConverter::ConversionResult& result)
{
    if (!result.success) {
        conversionEnded(false, done::say(done::Claim::FwConverted, done::Heard::Refused), "color: red;");
        m_progress->setValue(0);
        logCompletion(done::say(done::Claim::FwConversionDone, done::Heard::Refused, {QStringLiteral("HEX")}), {QStringLiteral("错误: %1").arg(result.errorMessage)});
        emit convertFinished(false, result.errorMessage);
        return;
    }
    rememberWritten(result.outputPath, result.file.stamp);
    conversionEnded(true, done::say(done::Claim::FwConverted, done::Heard::Confirmed), "color: green;");
    m_progress->setValue(100);
    QStringList details = fileLines(result.outputPath, result.binSize, result.crcStamped, result.crc32,
                                    result.file.status == userfile::Status::Unchanged);
    details << upperHexLine(QStringLiteral("起始地址: 0x%1"), result.baseAddress)
            << QStringLiteral("段数量: %1").arg(result.sectionCount) << crcLine(result.crcStamped, result.crc32);
    // A ticked map box has no effect for HEX, and saying so keeps the user from looking for a file
    // that is not there.
    if (m_mapCheck->isChecked()) details << QStringLiteral("映射文件: 未生成（HEX文件不生成映射文件）");
    details << QStringLiteral("耗时: %1秒").arg(double(result.elapsedMs) / 1000.0, 0, 'f', 2);
    logCompletion(done::say(done::Claim::FwConversionDone, done::Heard::Confirmed, {QStringLiteral("HEX")}), details);
    // Reported as a success even if the address test below fails, because the file itself has been
    // written.
    emit convertFinished(true, done::say(done::Claim::FwConverted, done::Heard::Confirmed));
    // The download sends the image from its fixed start address: an image
    // that begins elsewhere is kept as a file but never offered for download.
    if (result.baseAddress != DOWNLOAD_START_ADDRESS) {
        logMessage(QStringLiteral("映像起始地址0x%1与下载起始地址0x%2不符，不能直接下载")
                       .arg(FirmwareImageCheck::hex8(result.baseAddress), FirmwareImageCheck::hex8(DOWNLOAD_START_ADDRESS)));
        return;
    }
    // Reached only by an image that begins at DOWNLOAD_START_ADDRESS.
    emit binFileGenerated(result.outputPath);
}
