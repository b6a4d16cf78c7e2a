/*
 * Shows the temporary recordings held by a RecorderTempDataManager in a table and lets the user
 * save, delete, clear or preview them. The table is only a view: each manager signal connected in
 * setDataManager leads to a full rebuild through refreshList. Rows are tied to recordings by the
 * id stored in the user role of the first column, and the actions look that id up again when they
 * run. Saving and deleting go through the manager and are announced by a signal after they
 * succeed, while a preview is only requested by signal. A manager has to be set before the list
 * can show anything.
 */
#include "recorder/RecorderDataListWidget.h"

#include "foundation/DoneTexts.h"
#include "foundation/Logger.h"
#include "recorder/RecorderTempDataManager.h"

#include <QComboBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMessageBox>
#include <QPushButton>
#include <QTableWidget>
#include <QVBoxLayout>

namespace {
const QString kTag = QStringLiteral("[RecorderDataListWidget] ");
} // namespace

// With an empty table there is no current row, so the final call leaves save, delete and preview
// disabled until a row is chosen.
RecorderDataListWidget::RecorderDataListWidget(QWidget* parent) : QWidget(parent)
{
    setupUI();
    setupConnections();
    updateButtonStates();
}

void RecorderDataListWidget::setupUI()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* group = new QGroupBox(tr("录制数据列表"), this);
    auto* layout = new QVBoxLayout(group);
    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(6);
    // The lambda copies the group pointer, and each button becomes a child of the group, which
    // deletes it later.
    auto make = [group](const QString& text) {
        auto* button = new QPushButton(text, group);
        button->setFixedHeight(26);
        button->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; }"));
        return button;
    };
    m_saveButton = make(tr("保存选中"));
    m_deleteButton = make(tr("删除选中"));
    m_clearButton = make(tr("清空全部"));
    m_refreshButton = make(tr("刷新"));
    m_previewButton = make(tr("预览"));
    for (QPushButton* button : {m_saveButton, m_deleteButton, m_clearButton, m_refreshButton}) buttons->addWidget(button);
    buttons->addStretch();
    buttons->addWidget(m_previewButton);
    layout->addLayout(buttons);

    m_table = new QTableWidget(0, 5, group);
    m_table->setHorizontalHeaderLabels({tr("序号"), tr("录制时间"), tr("变量数"), tr("数据时长"), tr("状态")});
    m_table->horizontalHeader()->setSectionResizeMode(QHeaderView::Stretch);
    m_table->horizontalHeader()->setStretchLastSection(true);
    m_table->horizontalHeader()->setSectionsMovable(false);
    m_table->setSelectionBehavior(QAbstractItemView::SelectRows);
    // Single selection of whole rows lets the rest of the class treat the current row as the
    // selected recording.
    m_table->setSelectionMode(QAbstractItemView::SingleSelection);
    m_table->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Without this policy the table would not emit customContextMenuRequested, and the menu below
    // would never open.
    m_table->setContextMenuPolicy(Qt::CustomContextMenu);
    m_table->setAlternatingRowColors(true);
    m_table->verticalHeader()->setDefaultSectionSize(24);
    m_table->horizontalHeader()->setFixedHeight(28);
    QFont font = m_table->font();
    font.setPointSize(9);
    m_table->setFont(font);
    layout->addWidget(m_table);
    m_footer = new QLabel(tr("共 0 条记录"), group);
    layout->addWidget(m_footer);
    outer->addWidget(group);

    // The menu is built once and reused. Its actions trigger the same slots as the buttons, so
    // checks and confirmations are identical on both ways. m_saveAction is kept as a member
    // because onContextMenuRequested enables it before each popup.
    m_menu = new QMenu(this);
    m_saveAction = m_menu->addAction(tr("保存到工程"));
    QAction* preview = m_menu->addAction(tr("预览"));
    m_menu->addSeparator();
    QAction* remove = m_menu->addAction(tr("删除"));
    connect(m_saveAction, &QAction::triggered, this, &RecorderDataListWidget::onSaveSelectedClicked);
    connect(preview, &QAction::triggered, this, &RecorderDataListWidget::onPreviewClicked);
    connect(remove, &QAction::triggered, this, &RecorderDataListWidget::onDeleteSelectedClicked);
}

void RecorderDataListWidget::setupConnections()
{
    connect(m_saveButton, &QPushButton::clicked, this, &RecorderDataListWidget::onSaveSelectedClicked);
    connect(m_deleteButton, &QPushButton::clicked, this, &RecorderDataListWidget::onDeleteSelectedClicked);
    connect(m_clearButton, &QPushButton::clicked, this, &RecorderDataListWidget::onClearAllClicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &RecorderDataListWidget::onRefreshClicked);
    connect(m_previewButton, &QPushButton::clicked, this, &RecorderDataListWidget::onPreviewClicked);
    connect(m_table, &QTableWidget::itemSelectionChanged, this, &RecorderDataListWidget::onTableSelectionChanged);
    connect(m_table, &QTableWidget::cellDoubleClicked, this, &RecorderDataListWidget::onTableDoubleClicked);
    connect(m_table, &QTableWidget::customContextMenuRequested, this, &RecorderDataListWidget::onContextMenuRequested);
}

void RecorderDataListWidget::setDataManager(RecorderTempDataManager* manager)
{
    Logger::logDebug(kTag + QStringLiteral("setDataManager: 旧管理器=%1, 新管理器=%2")
                                .arg(quintptr(m_dataManager.data()), 0, 16)
                                .arg(quintptr(manager), 0, 16));
    // Drops the old links first. Otherwise a replaced manager could still trigger refreshes, and
    // setting the same manager twice would make each signal arrive twice.
    if (m_dataManager) disconnect(m_dataManager, nullptr, this, nullptr);
    m_dataManager = manager;
    if (!manager) return;
    connect(manager, &RecorderTempDataManager::tempDataCreated, this, &RecorderDataListWidget::onTempDataCreated);
    connect(manager, &RecorderTempDataManager::tempDataSaved, this, &RecorderDataListWidget::onTempDataSaved);
    connect(manager, &RecorderTempDataManager::tempDataDeleted, this, &RecorderDataListWidget::onTempDataDeleted);
    connect(manager, &RecorderTempDataManager::tempDataListChanged, this,
            &RecorderDataListWidget::onTempDataListChanged);
    Logger::logDebug(kTag + QStringLiteral("setDataManager: 已连接信号，临时数据数量=%1")
                                .arg(manager->getTempDataList().size()));
    // The signals only report later changes, so recordings that already exist have to be loaded
    // here.
    refreshList();
}

// The button update comes after the rebuild because populateTable removes the rows, and with them
// the current row that the buttons depend on.
void RecorderDataListWidget::refreshList()
{
    populateTable();
    updateButtonStates();
}

// The argument is ignored on purpose of the design that rows come from the manager; the call
// merely prompts a reload, and does nothing without a manager.
void RecorderDataListWidget::addRecordingData(const TempDataItem&)
{
    if (m_dataManager) refreshList();
}

// Rebuilds from zero rows, so repeated calls give the same table and no stale cells remain. The
// user's selection does not survive it.
void RecorderDataListWidget::populateTable()
{
    m_table->setRowCount(0);
    if (!m_dataManager) {
        m_footer->setText(tr("共 0 条记录"));
        Logger::logWarning(kTag + QStringLiteral("populateTable: m_dataManager为空"));
        return;
    }
    const QList<TempDataItem> items = m_dataManager->getTempDataList();
    Logger::logDebug(kTag + QStringLiteral("populateTable: 获取到 %1 条临时数据").arg(items.size()));
    // The rows must exist before setItem is called, as the table cannot place an item in a row
    // beyond its count.
    m_table->setRowCount(items.size());
    int saved = 0;
    for (int i = 0; i < items.size(); ++i) {
        const TempDataItem& item = items[i];
        saved += item.isSaved ? 1 : 0;
        // Pads the position to at least three digits: the first row shows "001", the twelfth
        // "012", and 1000 stays "1000". The number shifts when an earlier recording goes away, so
        // the id in the user role is what identifies the row.
        auto* index = new QTableWidgetItem(QStringLiteral("%1").arg(i + 1, 3, 10, QChar('0')));
        index->setData(Qt::UserRole, item.id);
        m_table->setItem(i, 0, index);
        m_table->setItem(i, 1, new QTableWidgetItem(item.recordTime.toString(QStringLiteral("MM-dd hh:mm:ss"))));
        m_table->setItem(i, 2, new QTableWidgetItem(QString::number(item.variableCount)));
        m_table->setItem(i, 3, new QTableWidgetItem(tr("%1 ms").arg(item.durationMs)));
        // Refused here says only that isSaved is false; no save need have been tried.
        QString statusText =
            done::say(done::Claim::RecordingListStatus, item.isSaved ? done::Heard::Confirmed : done::Heard::Refused);
        // Completeness is independent of saving, so the suffix can follow either status text.
        if (!item.isComplete) statusText += tr(" (不完整)");
        auto* status = new QTableWidgetItem(statusText);
        if (item.isSaved) status->setForeground(QColor(0, 128, 0));
        m_table->setItem(i, 4, status);
    }
    // The total comes first and the saved count second: five recordings with two saved pass "5"
    // and "2".
    m_footer->setText(done::say(done::Claim::RecordingListFooter, done::Heard::Confirmed,
                                {QString::number(items.size()), QString::number(saved)}));
}

// Clear and refresh are left out because they need no row; onClearAllClicked handles an empty list
// itself.
void RecorderDataListWidget::updateButtonStates()
{
    const bool current = m_table->currentRow() >= 0;
    for (QPushButton* button : {m_saveButton, m_deleteButton, m_previewButton}) button->setEnabled(current);
    if (current) m_saveButton->setToolTip(QString());
}

// An empty string means that nothing is selected. It is also returned while a row has no first
// cell yet, which can happen between setRowCount and setItem during a rebuild.
QString RecorderDataListWidget::getSelectedDataId() const
{
    const int row = m_table->currentRow();
    const QTableWidgetItem* cell = row >= 0 ? m_table->item(row, 0) : nullptr;
    return cell ? cell->data(Qt::UserRole).toString() : QString();
}

// Returns null without a manager or a selection, and callers also handle a null from the manager's
// lookup. The pointer comes from the manager, so copy what is needed before anything that may
// change its list.
const TempDataItem* RecorderDataListWidget::getSelectedItem() const
{
    const QString id = getSelectedDataId();
    return m_dataManager && !id.isEmpty() ? m_dataManager->getTempDataItem(id) : nullptr;
}

// Linear search over the first column; returns -1 when no row carries the id.
int RecorderDataListWidget::findRowByDataId(const QString& id) const
{
    for (int row = 0; row < m_table->rowCount(); ++row) {
        const QTableWidgetItem* cell = m_table->item(row, 0);
        if (cell && cell->data(Qt::UserRole).toString() == id) return row;
    }
    return -1;
}

void RecorderDataListWidget::onTableSelectionChanged()
{
    updateButtonStates();
    const QString id = getSelectedDataId();
    // Losing the selection emits nothing, so listeners hear only of newly selected recordings.
    if (!id.isEmpty()) emit selectionChanged(id);
}

void RecorderDataListWidget::onTableDoubleClicked(int row, int)
{
    if (row < 0) return;
    // Takes the id from the row that was clicked rather than from the current row.
    const QTableWidgetItem* cell = m_table->item(row, 0);
    const QString id = cell ? cell->data(Qt::UserRole).toString() : QString();
    if (!id.isEmpty()) emit previewDataRequested(id);
}

void RecorderDataListWidget::onPreviewClicked()
{
    const QString id = getSelectedDataId();
    if (id.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择要预览的数据"));
        return;
    }
    emit previewDataRequested(id);
}

void RecorderDataListWidget::onContextMenuRequested(const QPoint& point)
{
    // The menu actions work on the current row, so the menu stays closed unless that row still
    // maps to a recording in the manager.
    if (getSelectedDataId().isEmpty() || !getSelectedItem()) return;
    m_saveAction->setEnabled(true);
    // popup() returns at once; the chosen action runs its slot later.
    m_menu->popup(m_table->mapToGlobal(point));
}

void RecorderDataListWidget::onDeleteSelectedClicked()
{
    const QString id = getSelectedDataId();
    if (id.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择要删除的数据"));
        return;
    }
    const TempDataItem* item = getSelectedItem();
    if (!item) return;
    // The wording depends on isSaved, since for an unsaved recording this removes the only copy
    // the user is told about. The item is read before the question box opens; afterwards only the
    // copied id is used.
    const QString text = item->isSaved
                             ? tr("确定要从列表中移除 '%1' 吗?\n(已保存到工程的数据不会被删除，仅从此列表中移除)").arg(item->name)
                             : tr("确定要删除临时数据 '%1' 吗?\n(未保存的数据将被永久删除，无法恢复)").arg(item->name);
    if (QMessageBox::question(this, tr("确认删除"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    // Despite its name, the signal reports a deletion that has already succeeded. The table is not
    // touched here; it follows the manager's signals.
    if (m_dataManager && m_dataManager->deleteTempData(id)) emit deleteDataRequested(id);
}

void RecorderDataListWidget::onClearAllClicked()
{
    if (!m_dataManager) return;
    // Works on a local list, so deleting from the manager does not change what the loop below
    // walks over. The counts in the question come from the same list.
    const QList<TempDataItem> items = m_dataManager->getTempDataList();
    if (items.isEmpty()) {
        QMessageBox::information(this, tr("提示"), tr("列表中没有数据"));
        return;
    }
    int saved = 0;
    for (const TempDataItem& item : items) saved += item.isSaved ? 1 : 0;
    // Five recordings with two saved give three unsaved and the mixed text. The last branch needs
    // no test of its own: the list is not empty, so with no unsaved entries all are saved.
    const int unsaved = items.size() - saved;
    QString text;
    if (unsaved > 0 && saved > 0)
        text = tr("确定要清空列表中的所有 %1 条数据吗?\n\n其中:\n- %2 条未保存数据将被永久删除\n- %3 条已保存数据仅从列表移除(工程中的数据不会被删除)")
                   .arg(items.size())
                   .arg(unsaved)
                   .arg(saved);
    else if (unsaved > 0)
        text = tr("确定要清空所有 %1 条未保存的临时数据吗?\n(未保存的数据将被永久删除，无法恢复)").arg(unsaved);
    else
        text = tr("确定要清空列表中的所有 %1 条已保存数据吗?\n(工程中的数据不会被删除，仅从此列表中移除)").arg(saved);
    if (QMessageBox::question(this, tr("确认清空"), text, QMessageBox::Yes | QMessageBox::No) != QMessageBox::Yes) return;
    int removed = 0;
    // A failed deletion does not stop the loop. With four of five removed, the box reports one
    // failure together with the manager's last error text.
    for (const TempDataItem& item : items) removed += m_dataManager->deleteTempData(item.id) ? 1 : 0;
    const int failed = items.size() - removed;
    if (failed > 0)
        QMessageBox::warning(this, tr("清空列表"),
                             tr("已从列表中移除 %1 条数据，%2 条未能删除：%3").arg(removed).arg(failed).arg(m_dataManager->lastError()));
    else
        QMessageBox::information(this, tr("清空列表"), tr("已从列表中移除 %1 条数据").arg(removed));
}

void RecorderDataListWidget::onSaveSelectedClicked()
{
    const QString id = getSelectedDataId();
    if (id.isEmpty()) {
        QMessageBox::warning(this, tr("警告"), tr("请先选择要保存的数据"));
        return;
    }
    const TempDataItem* item = getSelectedItem();
    if (!item) return;
    // Copied before the dialog opens, because exec() runs an event loop in which the manager's
    // list may change and leave the item pointer stale.
    const QString itemName = item->name;
    QDialog dialog(this);
    dialog.setWindowTitle(tr("保存数据到工程"));
    dialog.setMinimumWidth(400);
    auto* layout = new QVBoxLayout(&dialog);
    auto* nameRow = new QHBoxLayout();
    nameRow->addWidget(new QLabel(tr("数据名称:"), &dialog));
    auto* nameEdit = new QLineEdit(itemName, &dialog);
    nameRow->addWidget(nameEdit);
    layout->addLayout(nameRow);
    auto* formatRow = new QHBoxLayout();
    formatRow->addWidget(new QLabel(tr("保存格式:"), &dialog));
    auto* format = new QComboBox(&dialog);
    // The second argument is the format key handed to saveToProject, so the visible label can be
    // translated freely.
    format->addItem(tr("XCPData格式 (*.xcpdata)"), QStringLiteral("xcpdata"));
    format->addItem(tr("MDF4格式 (*.mf4)"), QStringLiteral("mdf4"));
    formatRow->addWidget(format);
    layout->addLayout(formatRow);
    auto* box = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    connect(box, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    connect(box, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(box);
    if (dialog.exec() != QDialog::Accepted) return;
    // A name of only blanks falls back to the recording's own name; otherwise surrounding blanks
    // are trimmed.
    const QString name = nameEdit->text().trimmed().isEmpty() ? itemName : nameEdit->text().trimmed();
    // The manager is tested again after the dialog, and the failure message below covers its
    // absence as well. saveDataRequested is emitted only once the save has succeeded.
    if (m_dataManager && m_dataManager->saveToProject(id, format->currentData().toString(), name)) {
        Logger::logInfo(QStringLiteral("[Recorder] ") + done::say(done::Claim::RecorderSavedToProject, done::Heard::Confirmed, {name}));
        emit saveDataRequested(id);
        return;
    }
    QMessageBox::critical(this, tr("保存失败"),
                          done::say(done::Claim::RecorderSavedToProject, done::Heard::Refused,
                                    {name, m_dataManager ? m_dataManager->lastError() : tr("临时数据管理器未初始化")}));
}

// Refresh and the manager's notifications share one full reload. Several signals for one change
// cost extra rebuilds but leave the same rows.
void RecorderDataListWidget::onRefreshClicked() { refreshList(); }
void RecorderDataListWidget::onTempDataCreated() { refreshList(); }
void RecorderDataListWidget::onTempDataSaved() { refreshList(); }
void RecorderDataListWidget::onTempDataDeleted() { refreshList(); }
void RecorderDataListWidget::onTempDataListChanged() { refreshList(); }
