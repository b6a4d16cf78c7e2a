// The power-on recorder window: its layout, the flow as the XCP session
// reports it, preparing, aborting, the pre-recording match and closing. The
// record files and the record table are in PoweronRecorderWindowRecords.cpp.
#include "recorder/PoweronRecorderWindow.h"

#include "acquisition/AcquisitionConfigInstance.h"
#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "project/Project.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QTimer>
#include <QVBoxLayout>

namespace {

// How each flow state shows: title, detail line, colour, progress (-1: unchanged).
struct StateView {
    // Title and detail hold UTF-8 bytes and must go through QString::fromUtf8, as updateUI does;
    // colour is plain ASCII and is put straight into a style sheet.
    const char* title;
    // May hold a %1, which updateUI fills with the connection attempt in state 1. Another row with
    // a placeholder would need its own arg call there.
    const char* detail;
    const char* color;
    // With -1 the bar keeps its last value: a flow that fails in state 6 goes to state 9 with the
    // bar still at 40, showing how far it came.
    int progress;
};
// The row index is the state number the session reports, so the order is fixed: m_state 7 picks
// the eighth row, the upload. A new state needs its row here and also a look at isRunning, isReady
// and the state numbers written out in updateUI and onUploadProgress.
const StateView STATE_VIEWS[] = {
    {"就绪", "点击「开始准备」，等待目标机上电", "#333", -1},
    {"正在连接目标机...", "第 %1 次尝试连接... 请给目标机上电", "#FF9800", -1},
    {"正在检测录制模式...", "正在检测目标机录制模式...", "#FF9800", 5},
    {"已连接，正在下发配置...", "正在将录制配置下发到目标机", "#2196F3", 10},
    {"预录制变量匹配...", "正在匹配预录制变量配置...", "#2196F3", 12},
    {"正在获取预录制数据...", "正在从目标机获取预录制数据...", "#2196F3", 15},
    {"录制中...", "目标机正在录制数据", "#4CAF50", 40},
    // The upload's own share of its bytes from here on.
    {"数据上传中...", "正在从目标机上传录制数据", "#4CAF50", 0},
    // Said through the catalog: the target's upload complete and every byte here.
    {"", "", "#4CAF50", 100},
    {"错误", "操作出错，请检查连接和配置后重试", "#f44336", -1},
};
// Ten rows give 10, so states 0 to 9 have a view. updateUI checks against this before it indexes
// the table.
constexpr int STATE_COUNT = int(sizeof(STATE_VIEWS) / sizeof(STATE_VIEWS[0]));

// Running covers everything from the first connection attempt (1) to the upload (7). It enables
// the abort button and makes closeEvent ask first.
bool isRunning(int state) { return state >= 1 && state <= 7; }
// Ready means idle (0), complete (8) or failed (9), the states from which a new flow may start.
// Together with isRunning this splits 0 to 9 without overlap; a number outside that range is
// neither, so both flow buttons and the parameters are disabled.
bool isReady(int state) { return state == 0 || state == 8 || state == 9; }

// The label colours carry a verdict. Green is a loaded configuration, none at all, or a full
// pre-recording match; orange is a match the user has to confirm; red is a refused configuration
// or a pre-recording that cannot be mapped.
const char* const GREEN_LABEL = "QLabel { background-color: #E8F5E9; border: 1px solid #81C784; border-radius: 4px; "
                                "padding: 4px 8px; color: #2E7D32; }";
const char* const NO_CONFIG_TEXT = "未加载配置 — 请在工程节点下「Power-on Recorder配置」中激活配置后打开窗口";
const char* const ORANGE_LABEL = "QLabel { background-color: #FFF3E0; border: 1px solid #FFB74D; border-radius: 4px; "
                                 "padding: 4px 8px; color: #E65100; }";
const char* const RED_LABEL = "QLabel { background-color: #FFEBEE; border: 1px solid #EF9A9A; border-radius: 4px; "
                              "padding: 4px 8px; color: #C62828; }";

// Pads to eight lower-case digits without a prefix, so 0x1000 becomes "00001000". Callers write
// the "0x" themselves.
QString hex8(quint32 value) { return QString("%1").arg(value, 8, 16, QChar('0')); }

// An address text: automatic base ("0x" hexadecimal, leading "0" octal,
// else decimal), else hexadecimal without prefix, else 0.
quint32 parseAddress(const QString& text)
{
    bool ok = false;
    // Base 0 lets the prefix choose. "0x20000010" is hexadecimal, and "2000A000" fails here
    // because of its letter and is read as hexadecimal below. "0900" fails as octal because of the
    // 9 and then becomes 0x900.
    const quint32 value = text.trimmed().toUInt(&ok, 0);
    if (ok) return value;
    if (text.trimmed().isEmpty()) return 0;
    const quint32 hex = text.trimmed().toUInt(&ok, 16);
    // Text that is no number, or one beyond 32 bits, ends as address 0 without an error to the
    // caller.
    return ok ? hex : 0;
}

// Guesses a size in bytes from the type's text when the configured size is unusable. The match is
// a case-sensitive substring search, so "uint8_t" gives 1, "unsigned short" gives 2, and names
// with none of the words, such as "float" or "uint32_t", give 4.
quint8 sizeFromType(const QString& type)
{
    for (const char* word : {"int8", "uint8", "char"})
        if (type.contains(QLatin1String(word))) return 1;
    for (const char* word : {"int16", "uint16", "short"})
        if (type.contains(QLatin1String(word))) return 2;
    return 4;
}

// Selects by the number stored with the entry, not by its text. A value the list does not offer
// leaves the selection as it was; showItemData adds the entry first to avoid that.
void selectItemData(QComboBox* combo, int value)
{
    const int index = combo->findData(value);
    if (index >= 0) combo->setCurrentIndex(index);
}

// A configuration's value the list does not offer (a hand-edited or imported
// file) is added, so the window shows and sends the configuration's value
// rather than the one a configuration before left selected.
void showItemData(QComboBox* combo, int value, const char* unit)
{
    // A period of 250 is appended as "250 μs" behind the standard entries and stays in the list
    // for later configurations. The findData check keeps it from being added twice.
    if (combo->findData(value) < 0) combo->addItem(QString("%1 %2").arg(value).arg(QString::fromUtf8(unit)), value);
    selectItemData(combo, value);
}

// What the parameters show without a configuration: the record's defaults.
constexpr int DEFAULT_PERIOD_US = 500;
constexpr int DEFAULT_DURATION_MS = 200;
constexpr int DEFAULT_STORAGE = 0;

} // namespace

PoweronRecorderWindow::PoweronRecorderWindow(QWidget* parent) : QWidget(parent)
{
    setObjectName(QStringLiteral("poweronRecorderWindow"));
    setWindowTitle(tr("Power-on Recorder"));
    // No least width of its own: in its dock the panel is as wide as its
    // rows need, and its buttons come first, so that they are in view
    // without scrolling sideways.
    setMinimumHeight(520);
    resize(720, 520);
    // The order matters: setupConnections and updateUI dereference the widgets that setupUI
    // creates, and updateUI then gives the empty status label and the buttons their first state.
    setupUI();
    setupConnections();
    updateUI();
}

// Builds the widgets from top to bottom: configuration label, parameters beside variables, run
// status, record table. Texts and enabled states that depend on the flow are left to updateUI.
void PoweronRecorderWindow::setupUI()
{
    auto* main = new QVBoxLayout(this);
    main->setSpacing(6);
    main->setContentsMargins(8, 8, 8, 8);
    // The groups share these margins so that their contents line up.
    auto groupLayout = [](QLayout* layout) {
        layout->setSpacing(4);
        layout->setContentsMargins(6, 10, 6, 6);
    };

    m_configLabel = new QLabel(QString::fromUtf8(NO_CONFIG_TEXT), this);
    m_configLabel->setWordWrap(true);
    m_configLabel->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    m_configLabel->setStyleSheet(QLatin1String(GREEN_LABEL));
    main->addWidget(m_configLabel);

    auto* top = new QHBoxLayout;
    top->setSpacing(6);
    auto* parameters = new QGroupBox(QStringLiteral("录制参数"), this);
    // As high as its rows need under the theme's paddings; the variable list
    // beside it takes the same height.
    parameters->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* form = new QFormLayout(parameters);
    groupLayout(form);
    form->setLabelAlignment(Qt::AlignRight);
    form->setFieldGrowthPolicy(QFormLayout::AllNonFixedFieldsGrow);
    m_periodCombo = new QComboBox(parameters);
    // The number is kept as item data beside the text. onPrepareClicked sends currentData, so the
    // texts can change without touching what the target gets.
    for (int us : {100, 200, 500, 1000, 2000, 5000}) m_periodCombo->addItem(QString("%1 μs").arg(us), us);
    selectItemData(m_periodCombo, DEFAULT_PERIOD_US);
    form->addRow(QStringLiteral("采样周期:"), m_periodCombo);
    m_durationCombo = new QComboBox(parameters);
    for (int ms : {50, 100, 200, 500, 1000}) m_durationCombo->addItem(QString("%1 ms").arg(ms), ms);
    selectItemData(m_durationCombo, DEFAULT_DURATION_MS);
    form->addRow(QStringLiteral("录制时长:"), m_durationCombo);
    m_storageCombo = new QComboBox(parameters);
    // The item data is the storage byte handed to the session: 0 for RAM, 1 for Flash. It has to
    // agree with storageMode in the configuration.
    m_storageCombo->addItem(QStringLiteral("RAM"), 0);
    m_storageCombo->addItem(QStringLiteral("Flash"), 1);
    form->addRow(QStringLiteral("存储模式:"), m_storageCombo);
    m_preRecCheck = new QCheckBox(QStringLiteral("使用预录制变量"), parameters);
    m_preRecCheck->setToolTip(QStringLiteral("勾选后，连接时自动获取Slave端预录制的数据\n变量清单仅用于数据解析，不下发配置"));
    form->addRow(QString(), m_preRecCheck);
    top->addWidget(parameters, 1);

    auto* variables = new QGroupBox(QStringLiteral("录制变量 (最多 %1 个)").arg(MAX_VARIABLES), this);
    auto* variablesLayout = new QVBoxLayout(variables);
    groupLayout(variablesLayout);
    m_variableList = new QListWidget(variables);
    m_variableList->setAlternatingRowColors(true);
    m_variableList->setMinimumHeight(60);
    m_variableList->setMaximumHeight(120);
    m_variableList->setStyleSheet(QStringLiteral("QListWidget::item { height: 22px; padding: 1px 4px; }"));
    variablesLayout->addWidget(m_variableList);
    auto* hint = new QLabel(QStringLiteral("提示：变量在工程节点下「Power-on Recorder配置」中编辑"), variables);
    hint->setStyleSheet(QStringLiteral("color: #888; font-size: 8pt;"));
    hint->setWordWrap(true);
    variablesLayout->addWidget(hint);
    top->addWidget(variables, 2);
    main->addLayout(top);

    auto* status = new QGroupBox(QStringLiteral("运行状态"), this);
    status->setSizePolicy(QSizePolicy::Preferred, QSizePolicy::Fixed);
    auto* statusLayout = new QVBoxLayout(status);
    groupLayout(statusLayout);
    auto* buttonRow = new QHBoxLayout;
    buttonRow->setSpacing(8);
    auto* row = new QHBoxLayout;
    row->setSpacing(8);
    m_statusLabel = new QLabel(status);
    m_connectCountLabel = new QLabel(QStringLiteral("0"), status);
    m_sampleCountLabel = new QLabel(QStringLiteral("0"), status);
    m_dataSizeLabel = new QLabel(QStringLiteral("0 bytes"), status);
    row->addWidget(new QLabel(QStringLiteral("状态:"), status));
    row->addWidget(m_statusLabel);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("连接次数:"), status));
    row->addWidget(m_connectCountLabel);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("采样数:"), status));
    row->addWidget(m_sampleCountLabel);
    row->addSpacing(16);
    row->addWidget(new QLabel(QStringLiteral("数据大小:"), status));
    row->addWidget(m_dataSizeLabel);
    row->addStretch();
    const QString buttonStyle = QStringLiteral("QPushButton { padding: 2px 8px; min-height: 24px; min-width: 60px; }");
    m_prepareButton = new QPushButton(QStringLiteral("开始准备"), status);
    m_abortButton = new QPushButton(QStringLiteral("终止"), status);
    for (QPushButton* button : {m_prepareButton, m_abortButton}) {
        button->setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
        button->setStyleSheet(buttonStyle);
        buttonRow->addWidget(button);
    }
    buttonRow->addStretch();
    statusLayout->addLayout(buttonRow);
    statusLayout->addLayout(row);
    m_progressBar = new QProgressBar(status);
    // The bar counts in percent, matching both the progress values of STATE_VIEWS and the upload
    // percentages.
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setTextVisible(true);
    m_progressBar->setFixedHeight(16);
    statusLayout->addWidget(m_progressBar);
    m_detailLabel = new QLabel(status);
    m_detailLabel->setWordWrap(true);
    m_detailLabel->setStyleSheet(QStringLiteral("color: #666;"));
    statusLayout->addWidget(m_detailLabel);
    m_preRecLabel = new QLabel(status);
    m_preRecLabel->setWordWrap(true);
    m_preRecLabel->setTextInteractionFlags(Qt::TextSelectableByMouse);
    m_preRecLabel->setStyleSheet(QLatin1String(ORANGE_LABEL));
    // Shown by updateUI in state 4 alone; matchPreRecVariables writes its text and colour.
    m_preRecLabel->hide();
    statusLayout->addWidget(m_preRecLabel);
    auto* continueRow = new QHBoxLayout;
    continueRow->setSpacing(8);
    m_continueButton = new QPushButton(QStringLiteral("继续上传"), status);
    m_continueButton->setStyleSheet(QStringLiteral(
        "QPushButton { padding: 2px 12px; min-height: 24px; background-color: #2196F3; color: white; border-radius: 3px; }"
        "QPushButton:hover { background-color: #1976D2; }"));
    m_continueButton->hide();
    continueRow->addWidget(m_continueButton);
    continueRow->addStretch();
    statusLayout->addLayout(continueRow);
    main->addWidget(status, 0);

    auto* records = new QGroupBox(QStringLiteral("已接收数据"), this);
    auto* recordsLayout = new QVBoxLayout(records);
    groupLayout(recordsLayout);
    m_dataTable = new QTableWidget(0, 4, records);
    m_dataTable->setHorizontalHeaderLabels(
        {QStringLiteral("序号"), QStringLiteral("采集时间"), QStringLiteral("采样点数"), QStringLiteral("数据大小")});
    m_dataTable->setSelectionBehavior(QAbstractItemView::SelectRows);
    m_dataTable->setSelectionMode(QAbstractItemView::ExtendedSelection);
    m_dataTable->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_dataTable->horizontalHeader()->setStretchLastSection(true);
    m_dataTable->verticalHeader()->hide();
    m_dataTable->setAlternatingRowColors(true);
    m_dataTable->setMinimumHeight(60);
    // Without this policy the table does not emit customContextMenuRequested, and
    // onDataTableContextMenu is never called.
    m_dataTable->setContextMenuPolicy(Qt::CustomContextMenu);
    m_dataTable->setStyleSheet(QStringLiteral("QTableWidget { font-size: 9pt; }QHeaderView::section { height: 24px; "
                                              "padding: 2px; font-size: 9pt; }"));
    recordsLayout->addWidget(m_dataTable);
    main->addWidget(records, 1);
}

// Two sets of connections: the window's own buttons and table, then the session's reports.
// Requests go out from the click handlers, and results come back through these signals.
void PoweronRecorderWindow::setupConnections()
{
    connect(m_prepareButton, &QPushButton::clicked, this, &PoweronRecorderWindow::onPrepareClicked);
    connect(m_abortButton, &QPushButton::clicked, this, &PoweronRecorderWindow::onAbortClicked);
    connect(m_continueButton, &QPushButton::clicked, this, &PoweronRecorderWindow::onContinueUploadClicked);
    connect(m_dataTable, &QTableWidget::cellDoubleClicked, this, &PoweronRecorderWindow::onDataTableDoubleClicked);
    connect(m_dataTable, &QTableWidget::customContextMenuRequested, this, &PoweronRecorderWindow::onDataTableContextMenu);
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    // The session's signals are connected while the window is built, so the session has to exist
    // by then. Without one the buttons still work, and onPrepareClicked tells the user that the
    // XCP master is missing.
    if (!session) return;
    connect(session, &XcpMasterWrapper::poweronRecorderStateChanged, this, &PoweronRecorderWindow::onPoweronStateChanged);
    connect(session, &XcpMasterWrapper::poweronRecorderConnecting, this, &PoweronRecorderWindow::onPoweronConnecting);
    connect(session, &XcpMasterWrapper::poweronRecorderDataReady, this, &PoweronRecorderWindow::onPoweronDataReady);
    connect(session, &XcpMasterWrapper::poweronRecorderUploadCut, this, &PoweronRecorderWindow::onPoweronUploadCut);
    connect(session, &XcpMasterWrapper::poweronRecorderError, this, &PoweronRecorderWindow::onPoweronError);
    connect(session, &XcpMasterWrapper::poweronPreRecConfigReceived, this, &PoweronRecorderWindow::matchPreRecVariables);
    connect(session, &XcpMasterWrapper::poweronUploadProgress, this, &PoweronRecorderWindow::onUploadProgress);
}

// Derives the look of the controls from m_state, m_variables and a few texts. It keeps no state of
// its own, so callers change those fields first and then call it. It rewrites the detail line each
// time, so text set there directly lasts until the next call.
void PoweronRecorderWindow::updateUI()
{
    // Needs variables as well as a ready state: after reset, unloadConfiguration or a refused
    // configuration the list is empty and the button stays disabled.
    m_prepareButton->setEnabled(isReady(m_state) && !m_variables.isEmpty());
    m_abortButton->setEnabled(isRunning(m_state));
    // The parameters are locked during a flow. uploadSampleSize relies on this when it reads the
    // pre-recording box in the middle of an upload.
    for (QWidget* w : std::initializer_list<QWidget*>{m_periodCombo, m_durationCombo, m_storageCombo, m_preRecCheck})
        w->setEnabled(isReady(m_state));
    // State 4 is the pre-recording match. This shows the button whatever the match found, so
    // matchPreRecVariables has to run after the change to state 4 for its hide() to hold.
    m_continueButton->setVisible(m_state == 4);
    m_preRecLabel->setVisible(m_state == 4);
    QString title;
    QString detail;
    QString color = QStringLiteral("#333");
    // An unknown state number leaves title and detail empty and the colour at its default instead
    // of reading past the table.
    if (m_state >= 0 && m_state < STATE_COUNT) {
        const StateView& view = STATE_VIEWS[m_state];
        title = QString::fromUtf8(view.title);
        detail = QString::fromUtf8(view.detail);
        if (m_state == 1) detail = detail.arg(m_connectAttempt);
        // The note on a cut upload says more than the general error text of the table, so it takes
        // its place while the window is in state 9.
        if (m_state == 9 && !m_cutNote.isEmpty()) detail = m_cutNote;
        if (m_state == 8) {
            // The session reaches state 8 only when the target reported the
            // upload complete and every announced byte arrived.
            title = QStringLiteral("录制完毕 ✓");
            detail = done::say(done::Claim::PoweronUploadComplete, done::Heard::Confirmed);
        }
        color = QString::fromLatin1(view.color);
        if (view.progress >= 0) m_progressBar->setValue(view.progress);
    }
    m_statusLabel->setText(title);
    m_detailLabel->setText(detail);
    // After a finished or failed flow the button offers to prepare again. In running states
    // neither branch applies and the text stays, as the button is disabled then.
    if (m_state == 8 || m_state == 9) m_prepareButton->setText(QStringLiteral("重新准备"));
    else if (m_state == 0) m_prepareButton->setText(QStringLiteral("开始准备"));
    m_statusLabel->setStyleSheet(QString("font-weight: bold; font-size: 14px; color: %1;").arg(color));
}

// Empties the variables, the received bytes and the counters and returns to state 0. The
// configuration's id, name and label are not touched, and preparing stays disabled until a
// configuration fills the variables again.
void PoweronRecorderWindow::reset()
{
    m_variables.clear();
    m_variableList->clear();
    m_rawData.clear();
    m_connectAttempt = 0;
    m_connectCountLabel->clear();
    m_sampleCountLabel->setText(QStringLiteral("0"));
    m_dataSizeLabel->setText(QStringLiteral("0 bytes"));
    m_progressBar->setValue(0);
    // Must be set before updateUI, which reads it to choose the view.
    m_state = 0;
    updateUI();
}

// Switches the window to another project, or to none with null. The flow display is reset before
// the records are loaded, so nothing of the previous project's variables remains.
void PoweronRecorderWindow::setProject(Project* project)
{
    // The nullptr slot removes whatever this window connected to the old project's destroyed
    // signal. Otherwise deleting that project later would clear the records of the one shown now.
    if (m_project && m_project != project) disconnect(m_project.data(), &QObject::destroyed, this, nullptr);
    // The comparison with m_project keeps a repeated call with the same project from connecting
    // the lambda a second time.
    if (project && project != m_project)
        connect(project, &QObject::destroyed, this, [this] {
            // The records of a project that was deleted or closed are not offered any more.
            m_dataRecords.clear();
            updateDataTable();
        });
    m_project = project;
    reset();
    loadDataRecords();
}

Project* PoweronRecorderWindow::project() const { return m_project.data(); }

bool PoweronRecorderWindow::isFlowRunning() const { return isRunning(m_state); }

// The configuration shown is gone (deleted, or its project): the window
// shows none again, and nothing can be prepared from it.
void PoweronRecorderWindow::unloadConfiguration()
{
    m_configId.clear();
    m_configName.clear();
    m_variables.clear();
    m_variableList->clear();
    // A configuration refused before may have left the label red.
    m_configLabel->setStyleSheet(QLatin1String(GREEN_LABEL));
    m_configLabel->setText(QString::fromUtf8(NO_CONFIG_TEXT));
    // Nothing of the configuration shown before stays: not its parameters.
    m_samplePeriodUs = DEFAULT_PERIOD_US;
    // The three defaults are among the entries setupUI adds, so selectItemData finds them.
    selectItemData(m_periodCombo, DEFAULT_PERIOD_US);
    selectItemData(m_durationCombo, DEFAULT_DURATION_MS);
    selectItemData(m_storageCombo, DEFAULT_STORAGE);
    m_preRecCheck->setChecked(false);
    updateUI();
}

QString PoweronRecorderWindow::currentProjectName() const { return m_project ? m_project->name() : QString(); }

// Copies what the window needs out of the instance and does not keep the pointer. Variables become
// PoweronVarEntry records with a numeric address and a size of 1, 2 or 4, the form that preparing
// and matching work with.
void PoweronRecorderWindow::loadFromConfigInstance(PoweronRecorderConfigInstance* instance)
{
    // Null leaves the window as it is; unloadConfiguration is the way to show none.
    if (!instance) return;
    m_configId = instance->id;
    m_configName = instance->name;
    m_samplePeriodUs = instance->samplePeriodUs;
    // Cleared before the limit check below, so a refused configuration ends with an empty list and
    // preparing disabled, not with the variables of the one before.
    m_variables.clear();
    m_variableList->clear();
    const int count = instance->variables.size();
    const QString summary = QString("当前配置: %1 | 变量数: %2 | 录制时长: %3ms | 采样周期: %4μs | 存储模式: %5")
                                .arg(m_configName)
                                .arg(count)
                                .arg(instance->durationMs)
                                .arg(instance->samplePeriodUs)
                                .arg(instance->storageMode != 0 ? QStringLiteral("Flash") : QStringLiteral("RAM"));
    if (count > MAX_VARIABLES) {
        // The target records at most ten variables: such a configuration is
        // refused here instead of being cut or sent.
        m_configLabel->setStyleSheet(QLatin1String(RED_LABEL));
        m_configLabel->setText(summary + QString("\n变量数超过上限 %1 个，请先在配置中减少变量").arg(MAX_VARIABLES));
        Logger::logWarning(QString("[PoweronRec] loadConfig: 变量数 %1 超过上限 %2，配置未加载").arg(count).arg(MAX_VARIABLES));
        updateUI();
        return;
    }
    m_configLabel->setStyleSheet(QStringLiteral("QLabel { background-color: #E8F5E9; border: 1px solid #81C784; "
                                                "border-radius: 4px; padding: 6px 10px; color: #2E7D32; }"));
    m_configLabel->setText(summary);
    // Period and duration may hold values outside the standard lists, so they use showItemData;
    // the storage mode has its fixed two entries.
    showItemData(m_periodCombo, instance->samplePeriodUs, "μs");
    showItemData(m_durationCombo, instance->durationMs, "ms");
    selectItemData(m_storageCombo, instance->storageMode);
    m_preRecCheck->setChecked(instance->usePreRec);
    for (const PoweronRecorderVariable& variable : instance->variables) {
        PoweronVarEntry entry;
        entry.name = variable.name;
        entry.displayName = variable.name;
        // The key identifies the variable when baseTypeNameOf looks up its type, so it has to be
        // set before the type is.
        entry.key = variable.key();
        // Read by the type behind its typedefs: a real32_t is a float.
        entry.type = baseTypeNameOf(entry.key, variable.type);
        entry.address = parseAddress(variable.address);
        // The arg calls must keep this order, because each fills the lowest-numbered placeholders
        // still open: %1 and %2, then %3, then %4 and %5.
        Logger::logInfo(QString("[PoweronRec] loadConfig: var='%1', type='%2', size=%3, addr=0x%4, symbolName='%5'")
                            .arg(variable.name, variable.type)
                            .arg(variable.size)
                            .arg(hex8(entry.address), variable.symbolName));
        entry.size = variable.size;
        // The upload is split by these sizes, so a wrong one would shift every variable after it
        // in the sample. A size of 0 with type "uint16_t" is replaced by 2, and with "real32_t" by
        // 4.
        if (entry.size != 1 && entry.size != 2 && entry.size != 4) {
            entry.size = sizeFromType(variable.type);
            Logger::logWarning(QString("[PoweronRec] loadConfig: var '%1' size=%2 invalid, correcting to %3 based on type '%4'")
                                   .arg(variable.name)
                                   .arg(variable.size)
                                   .arg(entry.size)
                                   .arg(variable.type));
        }
        m_variables.append(entry);
        m_variableList->addItem(QString("%1  @0x%2  %3B").arg(variable.name, hex8(entry.address)).arg(variable.size));
    }
    // Runs last, as it enables the prepare button from the filled variable list.
    updateUI();
}

// Checks variables, project, session and serial port in turn, each with its own message, and then
// hands the whole setup to the session. m_state is not changed here: it follows when the session
// reports its first state.
void PoweronRecorderWindow::onPrepareClicked()
{
    if (m_variables.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("无变量"), QStringLiteral("请先在工程节点下「Power-on Recorder配置」中配置变量。"));
        return;
    }
    if (!m_project) {
        QMessageBox::warning(this, QStringLiteral("无工程"), QStringLiteral("请先选择工程。"));
        return;
    }
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("XCP Master未初始化。"));
        return;
    }
    // The last run's bytes, note and counters go before the session is called, so that its reports
    // write onto empty fields.
    m_rawData.clear();
    m_cutNote.clear();
    m_sampleCountLabel->setText(QStringLiteral("0"));
    m_dataSizeLabel->setText(QStringLiteral("0 bytes"));
    m_progressBar->setValue(0);
    // Two parallel lists: the entry at index i in both describes variable i. Their order is the
    // order of the values in a sample, and matchPreRecVariables compares by the same positions.
    QList<unsigned int> addresses;
    QList<unsigned char> sizes;
    for (const PoweronVarEntry& var : m_variables) {
        addresses << var.address;
        sizes << var.size;
        Logger::logDebug(QString("[PoweronRec] onPrepare: var='%1', addr=0x%2, size=%3").arg(var.name, hex8(var.address)).arg(var.size));
    }
    // Duration and period travel as 16-bit numbers, so a value has to be at most 65535 to arrive
    // unchanged. The standard entries end at 1000 ms and 5000 μs.
    const auto duration = static_cast<unsigned short>(m_durationCombo->currentData().toUInt());
    const auto storage = static_cast<unsigned char>(m_storageCombo->currentData().toUInt());
    const auto period = static_cast<unsigned short>(m_periodCombo->currentData().toUInt());
    // Taken from the list and not from the configuration, as the user may have picked another
    // period since loading.
    m_samplePeriodUs = period;
    const bool preRecord = m_preRecCheck && m_preRecCheck->isChecked();
    // The device comes from a callback at the moment of the click, so a device activated after the
    // window was opened is used.
    const SerialDeviceConfig device = m_deviceSource ? m_deviceSource() : SerialDeviceConfig();
    if (device.port.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("未配置设备"), QStringLiteral("未配置串口设备，请先在资源浏览器中添加并激活设备。"));
        return;
    }
    // The count is passed as one byte, hence the cap at 255; MAX_VARIABLES already keeps loaded
    // configurations far below it. A false return means the flow did not start, and the user is
    // told.
    if (!session->poweronRecorderPrepare(device.port, device.baudRate, addresses, sizes,
                                         static_cast<unsigned char>(qMin(m_variables.size(), 255)), duration, storage,
                                         period, preRecord))
        QMessageBox::warning(this, QStringLiteral("启动失败"), QStringLiteral("无法启动Power-on Recorder流程。"));
}

// Sends the request and leaves the display alone; buttons and texts change when the session
// reports the new state.
void PoweronRecorderWindow::onAbortClicked()
{
    if (XcpMasterWrapper* session = XcpMasterWrapper::instance()) session->poweronRecorderAbort();
}

// Reached in two ways: by the button after a partial match, and by the timer in
// matchPreRecVariables after a full one. A failed start is logged and shown, and m_state stays as
// it is.
void PoweronRecorderWindow::onContinueUploadClicked()
{
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) return;
    Logger::logInfo("[PoweronRec] 用户确认继续上传预录制数据");
    if (!session->poweronRecorderStartUpload()) {
        Logger::logError(QStringLiteral("[PoweronRec] 发送START_UPLOAD命令失败: %1").arg(session->poweronFailure()));
        QMessageBox::warning(this, QStringLiteral("上传失败"),
                             QStringLiteral("无法启动预录制数据上传：%1").arg(session->poweronFailure()));
    }
}

// The target's pre-recorded variables against the window's, position by
// position: a pre-recording is decoded with the window's variables, so an
// address or size that differs would give wrong values without a word. The
// upload starts by itself only when every pre-recorded variable matches.
void PoweronRecorderWindow::matchPreRecVariables()
{
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) return;
    // The signal carries no data, so the target's list is fetched from the session here.
    const PoweronPreRecConfig config = session->preRecConfig();
    const int p = config.vars.size();
    const int u = m_variables.size();
    // The number of positions both sides have. With 5 pre-recorded variables and 3 in the window
    // it is 3, and positions 4 and 5 are listed as unassigned.
    const int m = qMin(u, p);
    // Nothing to compare: the message goes into the red label, and the return leaves out the
    // automatic upload.
    if (p == 0) {
        const QString text = QStringLiteral("目标机无预录制变量数据，将回退到标准录制模式");
        m_preRecLabel->setText(text);
        m_preRecLabel->setStyleSheet(QLatin1String(RED_LABEL));
        m_continueButton->hide();
        Logger::logWarning(QString("[PoweronRec] %1").arg(text));
        return;
    }
    QStringList lines;
    int mismatched = 0;
    for (int i = 0; i < p; ++i) {
        const PoweronPreRecVarInfo& target = config.vars[i];
        // Positions beyond the window's list have no entry in m_variables, so this check must come
        // before it is indexed. They are not counted as mismatched; the comparison of u and p
        // covers them.
        if (i >= m) {
            lines << QString("#%1: (未分配UI变量) (0x%2, %3B)").arg(i + 1).arg(hex8(target.address)).arg(target.size);
            continue;
        }
        const PoweronVarEntry& mine = m_variables[i];
        // The name is the window's, the address and size are the target's. The window's own values
        // are added behind it when they differ.
        QString line = tr("#%1: %2 (0x%3, %4B)").arg(i + 1).arg(mine.name, hex8(target.address)).arg(target.size);
        if (mine.address != target.address || mine.size != target.size) {
            ++mismatched;
            line += QString("  ≠ 本地配置 (0x%1, %2B)").arg(hex8(mine.address)).arg(mine.size);
        }
        lines << line;
    }
    QString text = QString("预录制变量映射: Slave端%1个, UI端%2个, 映射%3个").arg(p).arg(u).arg(m);
    if (u < p) text += QStringLiteral("\n注意: UI变量数少于预录制变量数，多余变量数据将被忽略");
    else if (u > p) text += QStringLiteral("\n注意: UI变量数多于预录制变量数，多余UI变量无数据");
    if (mismatched > 0) text += QString("\n注意: %1 个变量的地址或大小与预录制不一致，数据将按本地配置解析").arg(mismatched);
    text += "\n" + lines.join('\n');
    m_preRecLabel->setText(text);
    // Equal counts are needed too. With 3 on each side and no difference the upload starts by
    // itself; with 4 in the window against 3 it does not, even if the first three agree.
    const bool allMatched = m > 0 && u == p && mismatched == 0;
    if (allMatched) {
        m_preRecLabel->setStyleSheet(QLatin1String(GREEN_LABEL));
        m_continueButton->hide();
    } else if (m == 0) {
        // The target has pre-recorded variables but the window has none, so nothing could be
        // decoded and continuing is not offered.
        m_preRecLabel->setStyleSheet(QLatin1String(RED_LABEL));
        m_continueButton->hide();
    } else {
        m_preRecLabel->setStyleSheet(QLatin1String(ORANGE_LABEL));
        // Counts, addresses or sizes differ, but at least one position is shared: the user reads
        // the list above and decides.
        m_continueButton->show();
    }
    Logger::logInfo(QString("[PoweronRec] 预录制变量映射: prerecVars=%1, uiVars=%2, mapped=%3, allMatched=%4")
                        .arg(p)
                        .arg(u)
                        .arg(m)
                        .arg(allMatched ? "true" : "false"));
    if (!allMatched) return;
    Logger::logInfo("[PoweronRec] 全部变量与预录制一致，自动开始上传预录制数据");
    // Uses the same handler as the button, so failures are reported alike. With this window as
    // context the call is dropped if the window is destroyed during the delay.
    QTimer::singleShot(AUTO_UPLOAD_DELAY_MS, this, &PoweronRecorderWindow::onContinueUploadClicked);
}

// The one place where the session's state reaches m_state. States 8 and 9 keep the cut note, so a
// flow that ends in 9 after a cut can still show it.
void PoweronRecorderWindow::onPoweronStateChanged(int state)
{
    if (isRunning(state)) m_cutNote.clear(); // a new flow: the last one's cut is history
    m_state = state;
    updateUI();
}

void PoweronRecorderWindow::onPoweronConnecting(int attempt)
{
    // Stored as well as shown, so that a later updateUI in state 1 builds the same line with the
    // same number.
    m_connectAttempt = attempt;
    m_connectCountLabel->setText(QString::number(attempt));
    m_detailLabel->setText(QString("第 %1 次尝试连接... 请给目标机上电").arg(attempt));
}

// The error number is not used; the text comes from the session, with a general one if it has
// none. A cut note goes first. The state is not changed here, and a later updateUI replaces this
// line, so the reason stays only if state 9 was reported before.
void PoweronRecorderWindow::onPoweronError(int)
{
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    const QString reason = session ? session->poweronFailure() : QString();
    m_detailLabel->setText(!m_cutNote.isEmpty() ? m_cutNote
                                                : QStringLiteral("错误：%1").arg(reason.isEmpty() ? QStringLiteral("操作失败")
                                                                                                 : reason));
}

// The bytes of a sample as the upload is read: the target's pre-recorded
// layout when one is used, else the window's variables.
int PoweronRecorderWindow::uploadSampleSize() const
{
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    int size = 0;
    // The box alone is not enough: a target without pre-recorded variables falls back to standard
    // recording, and then the window's own variables set the sample size.
    if (session && m_preRecCheck->isChecked() && !session->preRecConfig().vars.isEmpty()) {
        for (const PoweronPreRecVarInfo& var : session->preRecConfig().vars) size += var.size;
        return size;
    }
    for (const PoweronVarEntry& var : m_variables) size += var.size;
    return size;
}

// The upload's share of its bytes, with the whole samples and bytes that
// came so far beside it.
void PoweronRecorderWindow::onUploadProgress(int percentage)
{
    // A progress report that arrives outside the upload is dropped, so it cannot pull the bar back
    // from 100 after completion.
    if (m_state != 7) return;
    // Held at 99 even when the session says 100, because the full bar belongs to state 8, where
    // the upload is confirmed complete.
    m_progressBar->setValue(qBound(0, percentage, 99));
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) return;
    const quint32 received = session->poweronUploadReceived();
    const int sample = uploadSampleSize();
    // Integer division counts whole samples: with sizes 4, 2 and 1 a sample has 7 bytes, so 100
    // received bytes show 14. A sample size of 0 shows 0 instead of dividing by it.
    m_sampleCountLabel->setText(QString::number(sample > 0 ? received / quint32(sample) : 0));
    m_dataSizeLabel->setText(QStringLiteral("%1 bytes").arg(received));
}

// Asks before closing during a flow. On No the event is ignored and the flow goes on; otherwise
// the abort is sent before windowClosed is emitted, so listeners hear of the closing after the
// request to stop.
void PoweronRecorderWindow::closeEvent(QCloseEvent* event)
{
    if (isRunning(m_state)) {
        const auto answer = QMessageBox::question(this, QStringLiteral("确认"), QStringLiteral("录制流程正在进行中。确定要终止并关闭吗？"),
                                                  QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
        if (answer == QMessageBox::No) {
            event->ignore();
            return;
        }
        if (XcpMasterWrapper* session = XcpMasterWrapper::instance()) session->poweronRecorderAbort();
    }
    emit windowClosed();
    event->accept();
}
