/*
 * Lists the data sets being compared and the stored comparison schemes, and turns button clicks
 * into requests. Data comes in through setComparisonSources and refreshComparisonConfigs, each of
 * which rebuilds its list from scratch. The combo box is the only store of the schemes: the text
 * is the name and the item data is the id, which the load and delete handlers read back. The
 * handlers check the input, ask the user where needed and emit a signal; they never alter the
 * lists, so a saved or deleted scheme shows only after the next refresh.
 */
#include "analysisui/ComparisonSchemePanel.h"

#include "windowfit/ScrollingPanel.h"

#include <QComboBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 4;
constexpr int kSpacing = 4;
constexpr int kComboMinWidth = 150;
constexpr int kSourceListMinHeight = 60;
constexpr int kHandlePrefix = 8;
} // namespace

ComparisonSchemePanel::ComparisonSchemePanel(QWidget* parent) : QWidget(parent)
{
    setupUI();
    // Starts with the placeholder row, so the source list is not blank before the first data
    // arrives.
    setComparisonSources({}, {});
}

void ComparisonSchemePanel::setupUI()
{
    // The groups scroll in a short dock rather than hold the right column
    // (and the watch list above them) at their full height.
    QWidget* content = WindowFit::scrollingContent(this);
    // The layout belongs to the scrolled content, not to the panel itself, so both groups below
    // are created with content as parent.
    auto* outer = new QVBoxLayout(content);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->setSpacing(kSpacing);

    m_schemeGroup = new QGroupBox(QStringLiteral("对比方案管理"), content);
    auto* groupLayout = new QVBoxLayout(m_schemeGroup);
    groupLayout->setSpacing(kSpacing);
    auto* pickRow = new QHBoxLayout;
    pickRow->setSpacing(kSpacing);
    pickRow->addWidget(new QLabel(QStringLiteral("方案:"), m_schemeGroup));
    m_schemeCombo = new QComboBox(m_schemeGroup);
    m_schemeCombo->setMinimumWidth(kComboMinWidth);
    pickRow->addWidget(m_schemeCombo, 1);
    m_loadButton = new QPushButton(QStringLiteral("加载方案"), m_schemeGroup);
    pickRow->addWidget(m_loadButton);
    groupLayout->addLayout(pickRow);
    auto* editRow = new QHBoxLayout;
    editRow->setSpacing(kSpacing);
    m_saveButton = new QPushButton(QStringLiteral("保存当前对比为方案"), m_schemeGroup);
    m_deleteButton = new QPushButton(QStringLiteral("删除方案"), m_schemeGroup);
    editRow->addWidget(m_saveButton);
    editRow->addWidget(m_deleteButton);
    editRow->addStretch();
    groupLayout->addLayout(editRow);

    auto* sourceGroup = new QGroupBox(QStringLiteral("对比源"), content);
    auto* sourceLayout = new QVBoxLayout(sourceGroup);
    m_sourceList = new QListWidget(sourceGroup);
    m_sourceList->setMinimumHeight(kSourceListMinHeight);
    sourceLayout->addWidget(m_sourceList);

    outer->addWidget(m_schemeGroup);
    outer->addWidget(sourceGroup);
    outer->addStretch(1);

    connect(m_loadButton, &QPushButton::clicked, this, &ComparisonSchemePanel::onLoadComparisonClicked);
    connect(m_saveButton, &QPushButton::clicked, this, &ComparisonSchemePanel::onSaveComparisonAsClicked);
    connect(m_deleteButton, &QPushButton::clicked, this, &ComparisonSchemePanel::onDeleteComparisonClicked);
}

// Replaces the whole list. Names pair with handles by position and may be fewer: for handles
// "a1b2c3d4e5" and "f6a7b8c9d0" with the single name "run1" the rows are "1. run1" and "2.
// f6a7b8c9". Surplus names are ignored.
void ComparisonSchemePanel::setComparisonSources(const QList<QString>& handles, const QStringList& names)
{
    m_sourceList->clear();
    if (handles.isEmpty()) {
        // Passing the list as parent appends the item and gives the list ownership, so no addItem
        // call follows.
        auto* placeholder = new QListWidgetItem(QString::fromUtf8(PLACEHOLDER_TEXT), m_sourceList);
        placeholder->setData(Qt::ForegroundRole, QBrush(Qt::gray));
        return;
    }
    for (int i = 0; i < handles.size(); ++i) {
        const QString name = i < names.size() ? names.at(i) : handles.at(i).left(kHandlePrefix);
        m_sourceList->addItem(QStringLiteral("%1. %2").arg(i + 1).arg(name));
    }
}

void ComparisonSchemePanel::refreshComparisonConfigs(const QList<DataAnalysisConfig>& configs)
{
    // Clearing and refilling changes the current index; the blocker keeps listeners on the exposed
    // combo box from seeing these passing states. The former choice is not restored: the first
    // scheme added becomes current.
    const QSignalBlocker blocker(m_schemeCombo);
    m_schemeCombo->clear();
    // The id goes into the item's user data, which is Qt::UserRole by default, the role the load
    // and delete handlers read.
    for (const DataAnalysisConfig& config : configs)
        if (config.isComparison()) m_schemeCombo->addItem(config.name, config.id);
}

int ComparisonSchemePanel::comparisonSourceCount() const
{
    if (!m_sourceList || m_sourceList->count() == 0) return 0;
    // The placeholder is a real list item and must not count as a source. A source row cannot be
    // mistaken for it, because each one starts with its number, as in "1. ".
    if (m_sourceList->count() == 1 && m_sourceList->item(0)->text() == QString::fromUtf8(PLACEHOLDER_TEXT)) return 0;
    return m_sourceList->count();
}

int ComparisonSchemePanel::comparisonConfigCount() const { return m_schemeCombo ? m_schemeCombo->count() : 0; }

void ComparisonSchemePanel::clear()
{
    {
        // The inner scope ends the blocking as soon as the combo box is empty.
        const QSignalBlocker blocker(m_schemeCombo);
        m_schemeCombo->clear();
    }
    setComparisonSources({}, {});
}

void ComparisonSchemePanel::onLoadComparisonClicked()
{
    if (m_schemeCombo->count() == 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("无对比方案可加载"));
        return;
    }
    // With no current item currentData is an invalid QVariant, which becomes an empty string and
    // ends in the warning below.
    const QString id = m_schemeCombo->currentData(Qt::UserRole).toString();
    if (id.isEmpty()) {
        QMessageBox::warning(this, QStringLiteral("错误"), QStringLiteral("请选择有效的对比方案"));
        return;
    }
    emit loadComparisonConfigRequested(id);
}

void ComparisonSchemePanel::onSaveComparisonAsClicked()
{
    bool ok = false;
    // Trimming happens before the check, so a name of blanks counts as empty. Cancelling leaves ok
    // false, and then nothing is sent.
    const QString name = QInputDialog::getText(this, QStringLiteral("保存对比方案"), QStringLiteral("方案名称:"),
                                               QLineEdit::Normal, QString::fromUtf8(DEFAULT_SCHEME_NAME), &ok)
                             .trimmed();
    if (ok && !name.isEmpty()) emit saveComparisonAsConfigRequested(name);
}

void ComparisonSchemePanel::onDeleteComparisonClicked()
{
    if (m_schemeCombo->count() == 0) {
        QMessageBox::information(this, QStringLiteral("提示"), QStringLiteral("无对比方案可删除"));
        return;
    }
    const QString id = m_schemeCombo->currentData(Qt::UserRole).toString();
    // Id and name are both taken before the question opens, so the scheme named in the text is the
    // one whose id is sent.
    const QString name = m_schemeCombo->currentText();
    if (id.isEmpty()) return;
    const auto answer = QMessageBox::question(this, QStringLiteral("确认删除"),
                                              QStringLiteral("确认删除对比方案 \"%1\" 吗?").arg(name),
                                              QMessageBox::Yes | QMessageBox::No, QMessageBox::NoButton);
    // Closing the box or answering No sends nothing.
    if (answer == QMessageBox::Yes) emit deleteComparisonConfigRequested(id);
}
