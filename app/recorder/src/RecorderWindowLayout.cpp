// The recorder panel's widgets and their wiring.
#include "recorder/RecorderWindow.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QProgressBar>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

#include <algorithm>

namespace {

// Every button made by makeButton() gets this fixed height in pixels, so the two rows of the
// control group line up whatever their captions.
constexpr int kButtonHeight = 24;
const char* const kButtonStyle = "QPushButton { padding: 2px 8px; }";

// Takes the larger of the caller's width and the button's own size hint: asked for 65, a caption
// that needs 80 pixels gets 80 and one that needs 50 gets 65. A longer translation therefore
// widens its button instead of being cut.
QPushButton* makeButton(const QString& text, int minimumWidth, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setFixedHeight(kButtonHeight);
    // Must come before sizeHint() is read below: the hint then already counts the 8 pixels of
    // padding on each side.
    button->setStyleSheet(kButtonStyle);
    // An explicit minimum width lets a layout squeeze the button to it: never
    // below the width its text and padding need.
    button->setMinimumWidth(std::max(minimumWidth, button->sizeHint().width()));
    return button;
}

// Makes a new label on each call, since one widget can hold only one place in a layout.
QLabel* separator(QWidget* parent)
{
    auto* label = new QLabel(QStringLiteral("|"), parent);
    label->setStyleSheet(QStringLiteral("color: #ccc;"));
    return label;
}

} // namespace

// Has to run before setupConnections(), which hands the widget pointers set by the two group
// builders to connect(). Run it once: a widget accepts only one top-level layout.
void RecorderWindow::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(2);
    layout->setContentsMargins(2, 2, 2, 2);
    layout->addWidget(createConfigGroup(), 0);
    // With stretch 1 against 0 for the configuration group, spare height goes to the control
    // group, which passes it on to its table.
    layout->addWidget(createControlGroup(), 1);
    layout->addStretch();
}

// Puts two columns of equal stretch side by side: the configuration's name over its trigger and
// buffer settings on the left, the variable list on the right. The labels start with placeholder
// texts for the state in which no configuration is chosen.
QGroupBox* RecorderWindow::createConfigGroup()
{
    auto* group = new QGroupBox(tr("当前配置信息"), this);
    // The 8-pixel top margin makes room for the title, which the second rule places in the margin
    // area; change the two together.
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; margin-top: 8px; padding-top: 4px; } "
                                        "QGroupBox::title { subcontrol-origin: margin; left: 6px; padding: 0 3px; }"));
    auto* row = new QHBoxLayout(group);
    row->setSpacing(4);
    row->setContentsMargins(4, 2, 4, 4);

    // Has no parent yet: row->addLayout() adopts it below. The widgets get group as their parent
    // explicitly, so their ownership does not wait for that.
    auto* left = new QVBoxLayout();
    m_configNameLabel = new QLabel(tr("未选择配置"), group);
    m_configNameLabel->setStyleSheet(QStringLiteral("font-weight: bold; color: #2196F3; font-size: 12px;"));
    left->addWidget(m_configNameLabel);
    auto* settings = new QHBoxLayout();
    m_triggerModeLabel = new QLabel(tr("手动触发"), group);
    m_triggerModeLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
    m_triggerConfigButton = new QPushButton(tr("触发设置"), group);
    m_triggerConfigButton->setFixedHeight(18);
    m_triggerConfigButton->setStyleSheet(QStringLiteral("QPushButton { padding: 0px 4px; font-size: 9px; }"));
    m_triggerConfigButton->setToolTip(tr("配置触发条件和模式"));
    m_bufferLabel = new QLabel(tr("缓冲:"), group);
    m_bufferLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 10px;"));
    m_bufferCombo = new QComboBox(group);
    // Each entry carries its milliseconds as item data beside the text, so the number can be read
    // without parsing a label such as "200ms".
    for (int ms : {50, 100, 200, 500, 1000}) m_bufferCombo->addItem(QStringLiteral("%1ms").arg(ms), ms);
    // Index 1 is the 100 ms entry and matches the first text of m_activeDurationLabel; keep both
    // in step. Nothing is connected to the combo box yet, so this choice does not call
    // onBufferDurationChanged().
    m_bufferCombo->setCurrentIndex(1);
    m_bufferCombo->setFixedSize(55, 18);
    m_bufferCombo->setStyleSheet(
        QStringLiteral("QComboBox { padding: 0px 2px; font-size: 9px; }QComboBox::drop-down { width: 16px; }"));
    settings->addWidget(m_triggerModeLabel);
    settings->addWidget(m_triggerConfigButton);
    settings->addWidget(m_bufferLabel);
    settings->addWidget(m_bufferCombo);
    settings->addStretch();
    left->addLayout(settings);
    row->addLayout(left, 1);

    auto* right = new QVBoxLayout();
    m_variableCountLabel = new QLabel(tr("变量列表(0个):"), group);
    m_variableCountLabel->setStyleSheet(QStringLiteral("font-weight: bold; font-size: 9px;"));
    m_variableList = new QListWidget(group);
    // Inside the 1-pixel borders 48 pixels remain, enough for three whole rows of 14 pixels (42);
    // a longer list scrolls.
    m_variableList->setMaximumHeight(50);
    m_variableList->setAlternatingRowColors(false);
    m_variableList->setStyleSheet(
        QStringLiteral("QListWidget { border: 1px solid #ccc; background: white; color: #333; font-size: 9px; }"
                       "QListWidget::item { padding: 0px 2px; height: 14px; }"));
    right->addWidget(m_variableCountLabel);
    right->addWidget(m_variableList);
    row->addLayout(right, 1);
    return group;
}

// Stacks the button rows, the status line, the error text and the table, and builds the table's
// context menu. The menu's actions are connected here because no member keeps them, while the
// buttons wait for setupConnections().
QGroupBox* RecorderWindow::createControlGroup()
{
    auto* group = new QGroupBox(tr("录制控制"), this);
    group->setStyleSheet(QStringLiteral("QGroupBox { font-weight: bold; }"));
    auto* layout = new QVBoxLayout(group);
    layout->setSpacing(4);
    layout->setContentsMargins(6, 8, 6, 6);

    // Two rows, each from the left: the recording's controls, then the
    // recordings' buttons. In one row they were wider than the dock column of
    // the default layout, and the last buttons lay beyond its edge.
    auto* recording = new QHBoxLayout();
    recording->setSpacing(6);
    auto* recordings = new QHBoxLayout();
    recordings->setSpacing(6);
    m_startButton = makeButton(tr("启动录制"), 65, group);
    m_startButton->setToolTip(tr("启动录制并激活配置"));
    m_stopButton = makeButton(tr("停止录制"), 65, group);
    m_stopButton->setToolTip(tr("停止当前录制"));
    m_stopButton->setEnabled(false);
    // This replaces the sheet set by makeButton(), so the padding is repeated. With the same
    // padding the minimum width worked out there still fits the caption.
    m_stopButton->setStyleSheet(QStringLiteral(
        "QPushButton:enabled { background-color: #f44336; color: white; padding: 2px 8px; }"
        "QPushButton:disabled { background-color: #cccccc; color: #666666; padding: 2px 8px; }"));
    m_triggerButton = makeButton(tr("手动触发"), 65, group);
    m_triggerButton->setToolTip(tr("手动触发录制"));
    m_triggerButton->setEnabled(false);
    m_saveButton = makeButton(tr("保存"), 50, group);
    m_deleteButton = makeButton(tr("删除"), 50, group);
    m_clearButton = makeButton(tr("清空全部"), 60, group);
    m_refreshButton = makeButton(tr("刷新"), 50, group);
    m_previewButton = makeButton(tr("预览"), 50, group);
    // The table starts without rows, so there is nothing to save, delete, clear or preview.
    // Refresh stays enabled because it needs no row.
    for (QPushButton* button : {m_saveButton, m_deleteButton, m_clearButton, m_previewButton}) button->setEnabled(false);
    for (QPushButton* button : {m_startButton, m_stopButton, m_triggerButton}) recording->addWidget(button);
    recording->addStretch();
    layout->addLayout(recording);
    // The order in this list is the order on screen, from left to right.
    for (QPushButton* button : {m_saveButton, m_deleteButton, m_clearButton, m_refreshButton, m_previewButton})
        recordings->addWidget(button);
    recordings->addStretch();
    layout->addLayout(recordings);

    auto* status = new QHBoxLayout();
    status->setSpacing(6);
    m_stateLabel = new QLabel(tr("未准备"), group);
    m_stateLabel->setMinimumWidth(60);
    m_progressBar = new QProgressBar(group);
    // With a range of 0 to 100 the "%p%" format shows the value itself: setValue(40) reads "40%".
    m_progressBar->setRange(0, 100);
    m_progressBar->setValue(0);
    m_progressBar->setFormat(QStringLiteral("%p%"));
    m_progressBar->setFixedSize(60, 16);
    m_triggerStatusLabel = new QLabel(tr("未触发"), group);
    m_triggerStatusLabel->setMinimumWidth(40);
    // Must name the same duration as the combo box's initial entry, index 1.
    m_activeDurationLabel = new QLabel(QStringLiteral("100ms"), group);
    m_activeDurationLabel->setStyleSheet(QStringLiteral("font-weight: bold;"));
    m_activeDurationLabel->setMinimumWidth(45);
    // The interval in force, once the target has told it.
    m_intervalLabel = new QLabel(group);
    // A hidden label takes no room in the layout, so the status line shows no gap until there is
    // an interval to show. The error label below relies on the same behaviour.
    m_intervalLabel->setVisible(false);
    m_recordCountLabel = new QLabel(tr("共 0 条记录"), group);
    m_recordCountLabel->setStyleSheet(QStringLiteral("color: #666; font-size: 11px;"));
    status->addWidget(m_stateLabel);
    status->addWidget(separator(group));
    status->addWidget(new QLabel(tr("缓冲:"), group));
    status->addWidget(m_progressBar);
    status->addWidget(separator(group));
    status->addWidget(new QLabel(tr("触发:"), group));
    status->addWidget(m_triggerStatusLabel);
    status->addWidget(separator(group));
    status->addWidget(m_activeDurationLabel);
    status->addWidget(m_intervalLabel);
    // Pushes the record count to the right edge and keeps the other status items together on the
    // left.
    status->addStretch();
    status->addWidget(m_recordCountLabel);
    layout->addLayout(status);

    // What went wrong with the last capture, until the next start.
    m_errorLabel = new QLabel(group);
    m_errorLabel->setWordWrap(true);
    m_errorLabel->setStyleSheet(QStringLiteral("color: #d32f2f; font-size: 11px;"));
    m_errorLabel->setVisible(false);
    layout->addWidget(m_errorLabel);

    // The five header texts are matched to columns by position, so their order has to follow the
    // column numbering behind ColumnCount.
    m_table = new QTableWidget(0, ColumnCount, group);
    m_table->setHorizontalHeaderLabels({tr("序号"), tr("录制时间"), tr("变量数"), tr("数据时长"), tr("状态")});
    // Shares the width equally among the columns; in this mode the user cannot drag them to
    // another size.
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Ctrl and Shift can select several rows, so code working on the selection must expect more
    // than one.
    m_table->setSelectionMode(QAbstractItemView::ExtendedSelection);
    // Without this policy the table would not emit customContextMenuRequested, on which
    // setupConnections() relies to open the menu.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setAlternatingRowColors(true);
    // Also leaves the double-click free for the preview, as no cell editor opens on it.
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    m_table->verticalHeader()->setDefaultSectionSize(20);
    m_table->horizontalHeader()->setFixedHeight(22);
    QFont font = m_table->font();
    font.setPointSize(7);
    m_table->setFont(font);
    m_table->horizontalHeader()->setFont(font);
    m_table->horizontalHeader()->setStyleSheet(QStringLiteral("QHeaderView::section { padding: 2px; }"));
    layout->addWidget(m_table, 1);

    m_contextMenu = new QMenu(this);
    // The flag tells the two uses of emitForSelection() apart: true for saving to the project,
    // false for deleting. The save and delete buttons pass the same values.
    connect(m_contextMenu->addAction(tr("保存到工程")), &QAction::triggered, this, [this] { emitForSelection(true); });
    connect(m_contextMenu->addAction(tr("删除")), &QAction::triggered, this, [this] { emitForSelection(false); });
    m_contextMenu->addSeparator();
    connect(m_contextMenu->addAction(tr("预览")), &QAction::triggered, this, [this] {
        const QString id = getSelectedDataId();
        // An empty id sends no preview request.
        if (!id.isEmpty()) emit previewDataRequested(m_projectName, id);
    });
    return group;
}

// Call once, after setupUI(). A second call would add every connection again, and one click would
// then run its handler twice.
void RecorderWindow::setupConnections()
{
    connect(m_startButton, &QPushButton::clicked, this, &RecorderWindow::onStartButtonClicked);
    connect(m_stopButton, &QPushButton::clicked, this, &RecorderWindow::onStopButtonClicked);
    connect(m_triggerButton, &QPushButton::clicked, this, &RecorderWindow::onTriggerButtonClicked);
    connect(m_triggerConfigButton, &QPushButton::clicked, this, &RecorderWindow::onTriggerConfigButtonClicked);
    // QOverload picks the signal that carries the index; Qt 5 also has a currentIndexChanged that
    // carries the text, and the bare name would be ambiguous there.
    connect(m_bufferCombo, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
            &RecorderWindow::onBufferDurationChanged);
    connect(m_refreshButton, &QPushButton::clicked, this, &RecorderWindow::refreshDataList);
    connect(m_saveButton, &QPushButton::clicked, this, [this] { emitForSelection(true); });
    connect(m_deleteButton, &QPushButton::clicked, this, [this] { emitForSelection(false); });
    // Previews the current row, which is a single row even when several are selected. currentRow()
    // is -1 when the table has no current cell, so emitPreviewForRow() can be handed -1.
    connect(m_previewButton, &QPushButton::clicked, this, [this] { emitPreviewForRow(m_table->currentRow()); });
    connect(m_table, &QTableWidget::cellDoubleClicked, this, [this](int row, int) { emitPreviewForRow(row); });
    connect(m_clearButton, &QPushButton::clicked, this, &RecorderWindow::onClearAllClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RecorderWindow::updateRowButtons);
    connect(m_table, &QTableWidget::customContextMenuRequested, this, &RecorderWindow::onContextMenuRequested);
}
