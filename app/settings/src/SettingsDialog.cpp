/*
 * Builds four tabs of form controls, fills them from the stores and writes them back on OK or
 * Apply. A combo box carries the stored value as item data beside its text, so loading looks up
 * the data and saving reads it, whatever the label says. loadSettings and saveSettings must use
 * the same keys, and a new setting needs a control, a line in each of them and one in
 * onRestoreDefaults. Until saveSettings runs, edits live in the controls alone.
 */
#include "settings/SettingsDialog.h"

#include "foundation/ConfigManager.h"
#include "foundation/Logger.h"
#include "theme/ThemeManager.h"

#include <QCheckBox>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPushButton>
#include <QSettings>
#include <QSpinBox>
#include <QTabWidget>
#include <QVBoxLayout>

namespace {

// Each of these serves three places: the control's first value, the fallback for a missing key in
// loadSettings, and the reset in onRestoreDefaults.
constexpr int DEFAULT_AUTO_SAVE_MIN = 5;
constexpr int DEFAULT_SAMPLE_PERIOD_MS = 10;
constexpr int DEFAULT_BUFFER_POINTS = 10000;

// The two names pick the store, so changing either leaves saved values behind. QSettings cannot be
// copied; returning the freshly built object works because C++17 constructs it directly in the
// caller's variable, and a named local here would not compile.
QSettings dialogScope()
{
    return QSettings(QString::fromLatin1(SettingsDialog::ORGANIZATION), QString::fromLatin1(SettingsDialog::APPLICATION));
}

// Item order matters: the first item is what selectData falls back to and what onRestoreDefaults
// selects in every box but the console level.
QComboBox* comboOf(QWidget* parent, std::initializer_list<std::pair<const char*, QVariant>> items)
{
    auto* box = new QComboBox(parent);
    for (const auto& [text, data] : items) box->addItem(QString::fromUtf8(text), data);
    return box;
}

// The numbers are saved and also cast to LogLevel in saveSettings, so they must keep matching that
// enum. onRestoreDefaults counts on the order too: index 1 (Info) for the console, 0 (Debug) for
// the file.
QComboBox* levelBox(QWidget* parent)
{
    return comboOf(parent, {{"调试 (Debug)", 0}, {"信息 (Info)", 1}, {"警告 (Warning)", 2}, {"错误 (Error)", 3}});
}

QSpinBox* spinOf(QWidget* parent, int minimum, int maximum, const char* suffix, int value)
{
    auto* box = new QSpinBox(parent);
    // The range has to come before the value: a new QSpinBox spans 0 to 99, so setting 10000 first
    // would leave 99.
    box->setRange(minimum, maximum);
    box->setSuffix(QString::fromUtf8(suffix));
    box->setValue(value);
    return box;
}

// The item whose data equals `value`; the first item when none does.
void selectData(QComboBox* box, const QVariant& value)
{
    // findData gives -1 for a value no item holds. A stored language "fr_FR" would thus show as
    // the first item, and the next save would write "zh_CN" over it.
    const int index = box->findData(value);
    box->setCurrentIndex(index >= 0 ? index : 0);
}

// A page of one or more groups of form rows, a grey hint and a stretch.
struct TabPage {
    // page must stay declared before layout: members are initialised in declaration order, and
    // layout is built on page.
    QWidget* page;
    QVBoxLayout* layout;

    explicit TabPage(QWidget* parent) : page(new QWidget(parent)), layout(new QVBoxLayout(page)) {}
    QFormLayout* group(const char* title)
    {
        auto* box = new QGroupBox(QString::fromUtf8(title), page);
        auto* form = new QFormLayout(box);
        layout->addWidget(box);
        return form;
    }
    // Called last, since later groups would land below the hint and the stretch. The helper itself
    // lives on the stack; the widgets outlive it through their Qt parents.
    QWidget* finish(const QString& hint)
    {
        auto* label = new QLabel(hint, page);
        label->setStyleSheet(QStringLiteral("color: gray; font-size: 10px;"));
        label->setWordWrap(true);
        layout->addWidget(label);
        layout->addStretch();
        return page;
    }
};

QPushButton* rowButton(const char* text, const char* minWidth, QWidget* parent)
{
    auto* button = new QPushButton(QString::fromUtf8(text), parent);
    button->setFixedHeight(26);
    button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: %1; }").arg(QLatin1String(minWidth)));
    return button;
}

} // namespace

// The stores are read once, here, and not when the dialog is shown again, so up-to-date values
// need a new instance. The controls must exist before loadSettings fills them.
SettingsDialog::SettingsDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    loadSettings();
}

SettingsDialog::~SettingsDialog() = default;

void SettingsDialog::setupUI()
{
    setWindowTitle(QStringLiteral("设置"));
    setMinimumSize(500, 400);
    resize(600, 450);
    auto* layout = new QVBoxLayout(this);
    m_tabWidget = new QTabWidget(this);
    m_tabWidget->addTab(createAppearanceTab(), QStringLiteral("外观"));
    m_tabWidget->addTab(createGeneralTab(), QStringLiteral("通用"));
    m_tabWidget->addTab(createDaqTab(), QStringLiteral("数据采集"));
    m_tabWidget->addTab(createWaveformTab(), QStringLiteral("波形显示"));
    layout->addWidget(m_tabWidget);

    auto* buttons = new QHBoxLayout();
    m_restoreButton = rowButton("恢复默认", "70px", this);
    m_applyButton = rowButton("应用", "50px", this);
    m_cancelButton = rowButton("取消", "50px", this);
    m_okButton = rowButton("确定", "50px", this);
    m_okButton->setDefault(true);
    buttons->addStretch();
    for (QPushButton* button : {m_restoreButton, m_applyButton, m_cancelButton, m_okButton}) buttons->addWidget(button);
    layout->addLayout(buttons);

    // An explicit minimum size keeps the layout from raising it: never
    // smaller than the tabs' contents need, or their rows overlap.
    setMinimumSize(minimumSize().expandedTo(layout->minimumSize()));
    // expandedTo takes the larger of each dimension: with a hint of 640 x 430, 600 x 450 becomes
    // 640 x 450. The hint is complete only once the tabs and buttons are in the layout.
    resize(size().expandedTo(layout->sizeHint()));

    connect(m_restoreButton, &QPushButton::clicked, this, &SettingsDialog::onRestoreDefaults);
    connect(m_applyButton, &QPushButton::clicked, this, &SettingsDialog::onApply);
    connect(m_cancelButton, &QPushButton::clicked, this, &SettingsDialog::onReject);
    connect(m_okButton, &QPushButton::clicked, this, &SettingsDialog::onAccept);
}

QWidget* SettingsDialog::createAppearanceTab()
{
    TabPage tab(this);
    // These numbers are cast to ThemeType on saving and matched against the current theme on
    // loading. Picking an item changes nothing yet; the switch happens in saveSettings.
    m_themeBox = comboOf(tab.page, {{"浅色主题", 0}, {"深色主题", 1}, {"护眼主题", 2}});
    tab.group("主题设置")->addRow(QStringLiteral("主题:"), m_themeBox);
    return tab.finish(QStringLiteral("提示：主题更改将立即生效。"));
}

QWidget* SettingsDialog::createGeneralTab()
{
    TabPage tab(this);
    QFormLayout* general = tab.group("通用设置");
    m_languageBox = comboOf(tab.page, {{"简体中文", QStringLiteral("zh_CN")}, {"English", QStringLiteral("en_US")}});
    m_autoSaveBox = spinOf(tab.page, 0, 60, " 分钟", DEFAULT_AUTO_SAVE_MIN);
    // The special text replaces the number only at the minimum, so 0 reads "禁用" and the lower
    // bound must stay 0 for that.
    m_autoSaveBox->setSpecialValueText(QStringLiteral("禁用"));
    general->addRow(QStringLiteral("语言:"), m_languageBox);
    general->addRow(QStringLiteral("自动保存间隔:"), m_autoSaveBox);

    QFormLayout* logging = tab.group("日志设置");
    m_consoleLevelBox = levelBox(tab.page);
    m_fileLevelBox = levelBox(tab.page);
    logging->addRow(QStringLiteral("控制台输出级别:"), m_consoleLevelBox);
    logging->addRow(QStringLiteral("文件日志级别:"), m_fileLevelBox);

    QFormLayout* service = tab.group("算法服务");
    // The strings are what gets stored. Renaming one makes saved copies of it unknown, and they
    // would then load as the first item.
    m_serviceSourceBox = comboOf(tab.page, {{"自动（本地优先，云端回退）", QStringLiteral("auto")},
                                            {"强制本地（含本地服务进程）", QStringLiteral("local")},
                                            {"强制云端（核心算法仅此可达）", QStringLiteral("cloud")}});
    m_cloudAddressEdit = new QLineEdit(tab.page);
    m_cloudAddressEdit->setPlaceholderText(QStringLiteral("例如 https://analysis.example.com:8443（留空表示不使用云端）"));
    service->addRow(QStringLiteral("服务来源偏好:"), m_serviceSourceBox);
    service->addRow(QStringLiteral("云端服务地址:"), m_cloudAddressEdit);
    return tab.finish(QStringLiteral("提示：语言更改将在重启应用程序后生效。日志级别控制输出到控制台和文件的最低级别。\n"
                                     "算法服务来源决定算法执行位置：自动模式优先本地，本地不可用的算法（如核心算法）自动回退云端。"));
}

QWidget* SettingsDialog::createDaqTab()
{
    TabPage tab(this);
    QFormLayout* daq = tab.group("DAQ采集设置");
    m_samplePeriodBox = spinOf(tab.page, 1, 1000, " ms", DEFAULT_SAMPLE_PERIOD_MS);
    m_bufferSizeBox = spinOf(tab.page, 100, 100000, " 点", DEFAULT_BUFFER_POINTS);
    daq->addRow(QStringLiteral("默认采样周期:"), m_samplePeriodBox);
    daq->addRow(QStringLiteral("默认缓冲区大小:"), m_bufferSizeBox);
    // Only what a new project takes is promised: nothing counts a buffer in
    // points yet (the live view's own bound also limits what a run keeps).
    return tab.finish(QStringLiteral("提示：默认采样周期将作为新建工程的默认值；默认缓冲区大小目前只保存，尚未使用。"));
}

QWidget* SettingsDialog::createWaveformTab()
{
    TabPage tab(this);
    QFormLayout* display = tab.group("显示设置");
    m_displayModeBox = comboOf(tab.page, {{"全量数据模式", 0}, {"最新10000毫秒模式", 1}});
    m_zoomModeBox = comboOf(tab.page, {{"双轴缩放", 0}, {"仅X轴缩放", 1}, {"仅Y轴缩放", 2}});
    m_gridBox = new QCheckBox(QStringLiteral("显示网格"), tab.page);
    m_legendBox = new QCheckBox(QStringLiteral("显示图例"), tab.page);
    m_gridBox->setChecked(true);
    m_legendBox->setChecked(true);
    display->addRow(QStringLiteral("默认显示模式:"), m_displayModeBox);
    display->addRow(QStringLiteral("默认缩放模式:"), m_zoomModeBox);
    display->addRow(QString(), m_gridBox);
    display->addRow(QString(), m_legendBox);
    return tab.finish(QStringLiteral("提示：这些设置将作为波形图的默认显示选项。"));
}

void SettingsDialog::loadSettings()
{
    QSettings scope = dialogScope();
    ConfigManager* config = ConfigManager::instance();
    // The theme in force, not the one this dialog stored last: the View menu
    // switches themes too, and saving must not undo that behind the user's back.
    selectData(m_themeBox, static_cast<int>(ThemeManager::instance()->currentTheme()));
    selectData(m_languageBox, scope.value(QStringLiteral("General/Language"), QStringLiteral("zh_CN")).toString());
    // A stored number outside the spin box's range is clamped: an interval of 200 shows as 60, and
    // the next save writes 60.
    m_autoSaveBox->setValue(scope.value(QStringLiteral("General/AutoSaveInterval"), DEFAULT_AUTO_SAVE_MIN).toInt());
    selectData(m_consoleLevelBox, config->loadConsoleLogLevel());
    selectData(m_fileLevelBox, config->loadFileLogLevel());
    // The value is a period in milliseconds, whatever the key says: 10 means 100 samples per
    // second. Stored text that is no number converts to 0, which the range lifts to 1.
    m_samplePeriodBox->setValue(scope.value(QStringLiteral("DAQ/DefaultSampleRate"), DEFAULT_SAMPLE_PERIOD_MS).toInt());
    m_bufferSizeBox->setValue(scope.value(QStringLiteral("DAQ/DefaultBufferSize"), DEFAULT_BUFFER_POINTS).toInt());
    // Text-based stores hand numbers back as strings; toInt() gives the value the same type as the
    // item data it is looked up against.
    selectData(m_displayModeBox, scope.value(QStringLiteral("Waveform/DefaultDisplayMode"), 0).toInt());
    selectData(m_zoomModeBox, scope.value(QStringLiteral("Waveform/DefaultZoomMode"), 0).toInt());
    m_gridBox->setChecked(scope.value(QStringLiteral("Waveform/ShowGrid"), true).toBool());
    m_legendBox->setChecked(scope.value(QStringLiteral("Waveform/ShowLegend"), true).toBool());
    selectData(m_serviceSourceBox,
               scope.value(QStringLiteral("Analysis/ServiceSourcePreference"), QStringLiteral("auto")).toString());
    m_cloudAddressEdit->setText(scope.value(QStringLiteral("Analysis/CloudEndpoint")).toString());
    Logger::logInfo(QStringLiteral("[SettingsDialog] Settings loaded"));
}

bool SettingsDialog::saveSettings()
{
    QSettings scope = dialogScope();
    ConfigManager* config = ConfigManager::instance();
    const int theme = m_themeBox->currentData().toInt();
    scope.setValue(QStringLiteral("Appearance/Theme"), theme);
    // Takes effect before the stores are flushed: a failed write further down does not switch the
    // theme back, nor the log levels set below.
    ThemeManager::instance()->setTheme(static_cast<ThemeType>(theme));
    scope.setValue(QStringLiteral("General/Language"), m_languageBox->currentData().toString());
    scope.setValue(QStringLiteral("General/AutoSaveInterval"), m_autoSaveBox->value());

    const int consoleLevel = m_consoleLevelBox->currentData().toInt();
    const int fileLevel = m_fileLevelBox->currentData().toInt();
    config->saveConsoleLogLevel(consoleLevel);
    Logger::instance()->setConsoleLogLevel(static_cast<LogLevel>(consoleLevel));
    config->saveFileLogLevel(fileLevel);
    Logger::instance()->setFileLogLevel(static_cast<LogLevel>(fileLevel));

    scope.setValue(QStringLiteral("DAQ/DefaultSampleRate"), m_samplePeriodBox->value());
    scope.setValue(QStringLiteral("DAQ/DefaultBufferSize"), m_bufferSizeBox->value());
    scope.setValue(QStringLiteral("Waveform/DefaultDisplayMode"), m_displayModeBox->currentData().toInt());
    scope.setValue(QStringLiteral("Waveform/DefaultZoomMode"), m_zoomModeBox->currentData().toInt());
    scope.setValue(QStringLiteral("Waveform/ShowGrid"), m_gridBox->isChecked());
    scope.setValue(QStringLiteral("Waveform/ShowLegend"), m_legendBox->isChecked());
    scope.setValue(QStringLiteral("Analysis/ServiceSourcePreference"), m_serviceSourceBox->currentData().toString());
    // Trimming turns an address of blanks into an empty one, which the field's placeholder
    // describes as using no cloud.
    scope.setValue(QStringLiteral("Analysis/CloudEndpoint"), m_cloudAddressEdit->text().trimmed());

    // setValue may only reach memory, so write errors show up in status() after a sync; reading
    // the status earlier could miss them.
    scope.sync();
    config->save();
    const bool written = scope.status() == QSettings::NoError && config->status() == QSettings::NoError;
    if (!written) {
        // When both stores fail, the message names only the dialog scope's file.
        const QString where = scope.status() != QSettings::NoError ? scope.fileName() : config->fileName();
        Logger::logError(QStringLiteral("[SettingsDialog] Settings could not be written: %1").arg(where));
        QMessageBox::warning(this, QStringLiteral("保存设置失败"),
                             QStringLiteral("设置无法写入：\n%1\n\n请检查该文件的写入权限或磁盘空间。").arg(where));
        return false;
    }
    Logger::logInfo(QStringLiteral("[SettingsDialog] Settings saved"));
    return true;
}

void SettingsDialog::onAccept()
{
    // A store that could not be written keeps the dialog open, so the user
    // neither believes the values kept nor loses what was entered.
    if (saveSettings()) accept();
}

// The result needs no handling: saveSettings has already told the user of a failure, and the
// dialog stays open either way.
void SettingsDialog::onApply() { saveSettings(); }

// Drops only the unsaved edits in the controls; what an earlier Apply saved stays in force.
void SettingsDialog::onReject() { reject(); }

// Changes the controls and nothing else: stores, theme and log levels stay as they are until Apply
// or OK, so Cancel still undoes a reset. The values set here should agree with the fallbacks in
// loadSettings.
void SettingsDialog::onRestoreDefaults()
{
    const auto answer = QMessageBox::question(this, QStringLiteral("恢复默认设置"),
                                              QStringLiteral("确定要恢复所有设置为默认值吗？"),
                                              QMessageBox::Yes | QMessageBox::No);
    if (answer != QMessageBox::Yes) return;
    m_themeBox->setCurrentIndex(0);
    m_languageBox->setCurrentIndex(0);
    m_autoSaveBox->setValue(DEFAULT_AUTO_SAVE_MIN);
    m_consoleLevelBox->setCurrentIndex(1);
    m_fileLevelBox->setCurrentIndex(0);
    m_samplePeriodBox->setValue(DEFAULT_SAMPLE_PERIOD_MS);
    m_bufferSizeBox->setValue(DEFAULT_BUFFER_POINTS);
    m_displayModeBox->setCurrentIndex(0);
    m_zoomModeBox->setCurrentIndex(0);
    m_gridBox->setChecked(true);
    m_legendBox->setChecked(true);
    m_serviceSourceBox->setCurrentIndex(0);
    m_cloudAddressEdit->clear();
    Logger::logInfo(QStringLiteral("[SettingsDialog] Settings restored to defaults"));
}
