// The workbench's list of opened data sets with its three buttons.
#include "workbench/DataBrowserPanel.h"

#include "analysiscontract/IAnalysisService.h"
#include "foundation/Logger.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace {

// Keeps one list row per opened data set, and the rows themselves are the store: each carries its
// handle id and file path in item data, and lookups scan the list. The buttons and double clicks
// mostly just emit signals, so closing a data set is only a request here and its row stays until
// removeDataset is called. Selection and m_currentId are separate: a single click moves the
// selection, while a double click, addDataset or setCurrentDataset also sets the id.
constexpr int kMargin = 4;
constexpr int kSpacing = 4;

// A null item gives an empty string, so callers need one isEmpty test for both "no row" and "no
// id".
QString handleOf(const QListWidgetItem* item) { return item ? item->data(DataBrowserPanel::HANDLE_ROLE).toString() : QString(); }

} // namespace

DataBrowserPanel::DataBrowserPanel(IAnalysisService* service, QWidget* parent) : QWidget(parent), m_service(service)
{
    setupUI();
}

void DataBrowserPanel::setupUI()
{
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    layout->setSpacing(kSpacing);

    auto* title = new QLabel(QStringLiteral("已加载数据集"), this);
    QFont bold = title->font();
    bold.setBold(true);
    title->setFont(bold);
    layout->addWidget(title);

    m_list = new QListWidget(this);
    m_list->setSelectionMode(QAbstractItemView::SingleSelection);
    m_list->setAlternatingRowColors(true);
    layout->addWidget(m_list, 1);

    auto* buttons = new QHBoxLayout();
    buttons->setSpacing(kSpacing);
    m_openButton = new QPushButton(QStringLiteral("打开..."), this);
    m_openButton->setToolTip(QStringLiteral("打开数据文件（.mf4/.csv/.xcpdata）"));
    m_closeButton = new QPushButton(QStringLiteral("关闭"), this);
    m_closeButton->setToolTip(QStringLiteral("关闭选中的数据集"));
    // The list starts empty, so there is nothing to close until onItemSelectionChanged finds a
    // current row.
    m_closeButton->setEnabled(false);
    m_refreshButton = new QPushButton(QStringLiteral("刷新"), this);
    m_refreshButton->setToolTip(QStringLiteral("重新查询数据集元信息"));
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_closeButton);
    buttons->addWidget(m_refreshButton);
    layout->addLayout(buttons);

    connect(m_openButton, &QPushButton::clicked, this, &DataBrowserPanel::onOpenClicked);
    connect(m_closeButton, &QPushButton::clicked, this, &DataBrowserPanel::onCloseClicked);
    connect(m_refreshButton, &QPushButton::clicked, this, &DataBrowserPanel::refreshTexts);
    connect(m_list, &QListWidget::itemDoubleClicked, this, &DataBrowserPanel::onItemDoubleClicked);
    connect(m_list, &QListWidget::itemSelectionChanged, this, &DataBrowserPanel::onItemSelectionChanged);
}

// Builds the text from the path and whatever the service knows: "run.csv" with format "CSV" and 12
// channels becomes "run.csv [CSV] [12ch]". An empty format or a channel count below 1 drops its
// tag, and without a service the file name stands alone.
QString DataBrowserPanel::formatItemText(const TDataHandle& handle, const QString& filePath) const
{
    QString text = QFileInfo(filePath).fileName();
    if (!m_service) return text;
    const TDatasetInfo info = m_service->getDatasetInfo(handle);
    if (!info.format.isEmpty()) text += QStringLiteral(" [%1]").arg(info.format);
    if (info.channelCount >= 1) text += QStringLiteral(" [%1ch]").arg(info.channelCount);
    return text;
}

QListWidgetItem* DataBrowserPanel::findItem(const TDataHandle& handle) const
{
    for (int row = 0; row < m_list->count(); ++row)
        if (handleOf(m_list->item(row)) == handle.id) return m_list->item(row);
    return nullptr;
}

void DataBrowserPanel::addDataset(const TDataHandle& handle, const QString& filePath)
{
    // An empty id is what handleOf returns for "no row", so a row stored under it could be neither
    // closed nor opened by double click.
    if (handle.id.isEmpty()) {
        logWarning(QStringLiteral("DataBrowserPanel::addDataset: invalid handle"));
        return;
    }
    // Ids are unique in the list. A repeated handle keeps its first row and path, and the
    // selection does not move to it.
    if (findItem(handle)) {
        logDebug(QStringLiteral("DataBrowserPanel::addDataset: handle %1 already exists").arg(handle.id));
        return;
    }
    auto* item = new QListWidgetItem(formatItemText(handle, filePath));
    item->setData(HANDLE_ROLE, handle.id);
    // The path is stored because refreshTexts rebuilds the file name from it; the tags alone come
    // from the service.
    item->setData(PATH_ROLE, filePath);
    item->setToolTip(filePath);
    m_list->addItem(item);
    m_list->setCurrentItem(item);
    m_currentId = handle.id;
    onItemSelectionChanged();
}

void DataBrowserPanel::removeDataset(const TDataHandle& handle)
{
    QListWidgetItem* item = findItem(handle);
    if (!item) return;
    // Deleting a QListWidgetItem also takes it out of its list, so no separate removal is needed.
    // Only the id in the handle may be used from here on.
    delete item;
    if (m_currentId == handle.id) {
        // The id stays empty even though another row gets selected below, until a data set is
        // added, double clicked or set from outside.
        m_currentId.clear();
        // Only the selection moves: nothing is displayed by it.
        if (m_list->count() > 0) m_list->setCurrentRow(0);
    }
    onItemSelectionChanged();
}

// Moves the selection and the id together without emitting currentDatasetChanged, so a receiver of
// that signal can call back here without a loop. An unknown handle changes nothing.
void DataBrowserPanel::setCurrentDataset(const TDataHandle& handle)
{
    QListWidgetItem* item = findItem(handle);
    if (!item) return;
    m_list->setCurrentItem(item);
    m_currentId = handle.id;
}

void DataBrowserPanel::onOpenClicked() { emit openFileRequested(); }

void DataBrowserPanel::onCloseClicked()
{
    // Acts on the highlighted row, not on m_currentId, as the two differ after a single click.
    const QString id = handleOf(m_list->currentItem());
    if (!id.isEmpty()) emit closeRequested(TDataHandle{id});
}

void DataBrowserPanel::onItemDoubleClicked(QListWidgetItem* item)
{
    const QString id = handleOf(item);
    if (id.isEmpty()) return;
    m_currentId = id;
    emit currentDatasetChanged(TDataHandle{id});
}

// Tests the same current item that onCloseClicked reads, so the button is enabled just when there
// is a row to act on.
void DataBrowserPanel::onItemSelectionChanged() { m_closeButton->setEnabled(m_list->currentItem() != nullptr); }

// Rewrites the texts in place, so rows, order and selection survive a refresh.
void DataBrowserPanel::refreshTexts()
{
    for (int row = 0; row < m_list->count(); ++row) {
        QListWidgetItem* item = m_list->item(row);
        item->setText(formatItemText(TDataHandle{handleOf(item)}, item->data(PATH_ROLE).toString()));
    }
}
