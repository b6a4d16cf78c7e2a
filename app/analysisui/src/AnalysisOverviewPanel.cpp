/*
 * Shows the state of one analysis as six label rows, or a grey placeholder when there is nothing
 * to show. The constructor builds all widgets once; afterwards setSnapshot, setConfig and clear
 * only change texts and flip between the two views through setPlaceholderMode. m_currentConfigId
 * is the shared state behind the buttons: those three calls set or clear it, and a click emits a
 * request signal carrying it. The panel runs no analysis and edits no configuration itself;
 * whoever is connected to the signals does that.
 */
#include "analysisui/AnalysisOverviewPanel.h"

#include <QFormLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
constexpr int kMargin = 4;
constexpr int kSpacing = 4;
constexpr int kContentMargin = 2;
constexpr int kContentSpacing = 6;
const char* const kEmpty = "-";
// Read with the same index as m_values, so the order here must follow the Row enum; a swapped
// entry would label another row's value.
const char* const kRowLabels[AnalysisOverviewPanel::ROW_COUNT] = {"配置:", "算法:", "数据源:", "状态:", "执行时间:", "匹配:"};

QString orDash(const QString& text) { return text.isEmpty() ? QString::fromLatin1(kEmpty) : text; }
} // namespace

// Takes a plain int, so a value other than the three named cases falls to the default text instead
// of failing.
QString TAnalysisOverviewSnapshot::statusTextOf(int status)
{
    // Signs of the bundled CJK font (and of the Latin one before it): an
    // emoji such as U+2705 is in neither and would show as an empty box.
    switch (status) {
    case Success: return QStringLiteral("\u2714 计算成功");        // heavy check mark
    case PartialFailure: return QStringLiteral("\u25B2 部分失败"); // black up-pointing triangle
    case Failure: return QStringLiteral("\u2716 计算失败");        // heavy multiplication x
    default: return QStringLiteral("未执行");
    }
}

AnalysisOverviewPanel::AnalysisOverviewPanel(QWidget* parent) : QWidget(parent)
{
    // The widgets must exist first, because setPlaceholderMode dereferences them without a check.
    setupUI();
    setPlaceholderMode(true);
}

void AnalysisOverviewPanel::setupUI()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(kMargin, kMargin, kMargin, kMargin);
    outer->setSpacing(kSpacing);

    m_placeholder = new QLabel(QString::fromUtf8(PLACEHOLDER_TEXT), this);
    m_placeholder->setAlignment(Qt::AlignCenter);
    // Little padding: on a small screen this dock shares its column with four others.
    m_placeholder->setStyleSheet(QStringLiteral("color: gray; padding: 4px;"));
    outer->addWidget(m_placeholder);

    m_scroll = new QScrollArea(this);
    m_scroll->setWidgetResizable(true);
    m_scroll->setFrameShape(QFrame::NoFrame);
    m_content = new QWidget(m_scroll);
    auto* contentLayout = new QVBoxLayout(m_content);
    contentLayout->setContentsMargins(kContentMargin, kContentMargin, kContentMargin, kContentMargin);
    contentLayout->setSpacing(kContentSpacing);
    auto* group = new QGroupBox(QStringLiteral("分析状态"), m_content);
    auto* form = new QFormLayout(group);
    for (int row = 0; row < ROW_COUNT; ++row) {
        m_values[row] = new QLabel(QString::fromLatin1(kEmpty), group);
        form->addRow(QString::fromUtf8(kRowLabels[row]), m_values[row]);
    }
    m_values[RowMatch]->setWordWrap(true);
    m_values[RowMatch]->setStyleSheet(QStringLiteral("color: #b8860b; font-weight: bold;"));
    contentLayout->addWidget(group);
    // The stretch takes the spare height, so the group stays at the top of a tall dock.
    contentLayout->addStretch(1);
    // The scroll area takes ownership of the content here and, being resizable, fits it to the
    // viewport width, which lets the wrapped match text break into lines.
    m_scroll->setWidget(m_content);
    outer->addWidget(m_scroll, 1);

    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    m_editButton = new QPushButton(QStringLiteral("编辑配置"), this);
    m_applyButton = new QPushButton(QStringLiteral("应用配置"), this);
    buttons->addWidget(m_editButton);
    buttons->addWidget(m_applyButton);
    outer->addLayout(buttons);
    connect(m_editButton, &QPushButton::clicked, this, &AnalysisOverviewPanel::onEditClicked);
    connect(m_applyButton, &QPushButton::clicked, this, &AnalysisOverviewPanel::onApplyClicked);
}

// Changes only the id the buttons send and leaves the placeholder view; the row texts and
// m_snapshot stay as they were until setSnapshot fills them.
void AnalysisOverviewPanel::setConfig(const DataAnalysisConfig& config)
{
    m_currentConfigId = config.id;
    setPlaceholderMode(false);
}

// The id in the snapshot replaces the one from setConfig, so the buttons then act on the
// configuration the rows describe.
void AnalysisOverviewPanel::setSnapshot(const TAnalysisOverviewSnapshot& snapshot)
{
    applySnapshotToUI(snapshot);
    setPlaceholderMode(false);
}

void AnalysisOverviewPanel::clear()
{
    m_currentConfigId.clear();
    // The rows are reset although they are about to be hidden, since rowText and the other getters
    // read the labels directly.
    for (QLabel* value : m_values) value->setText(QString::fromLatin1(kEmpty));
    m_snapshot = TAnalysisOverviewSnapshot();
    setPlaceholderMode(true);
}

QString AnalysisOverviewPanel::dataSourceText() const { return m_values[RowDataSource]->text(); }
QString AnalysisOverviewPanel::matchWarningText() const { return m_values[RowMatch]->text(); }
QString AnalysisOverviewPanel::rowText(Row row) const { return m_values[row]->text(); }
// Asks isHidden rather than isVisible: a child of a window not yet shown is never visible, while
// isHidden reflects just the explicit setVisible call.
bool AnalysisOverviewPanel::isPlaceholderShown() const { return !m_placeholder->isHidden(); }

void AnalysisOverviewPanel::applySnapshotToUI(const TAnalysisOverviewSnapshot& snapshot)
{
    m_snapshot = snapshot;
    m_currentConfigId = snapshot.configId;
    m_values[RowConfig]->setText(orDash(snapshot.configName));
    m_values[RowAlgorithm]->setText(orDash(snapshot.algorithmId));
    m_values[RowDataSource]->setText(snapshot.hasDataInfo ? QStringLiteral("%1 (%2点@%3Hz, %4通道)")
                                                                .arg(snapshot.dataSourceName)
                                                                .arg(snapshot.pointCount)
                                                                .arg(snapshot.sampleRate, 0, 'f', 1)
                                                                .arg(snapshot.channelCount)
                                                          : QString::fromLatin1(kEmpty));
    m_values[RowStatus]->setText(orDash(snapshot.statusText));
    m_values[RowExecutedAt]->setText(snapshot.executedAt.isValid()
                                         ? snapshot.executedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))
                                         : QString::fromLatin1(kEmpty));
    m_values[RowMatch]->setText(orDash(snapshot.matchWarning));
}

// The placeholder and the scroll area are always switched as opposites, and a hidden widget takes
// no room in the layout. The buttons are disabled along with the rows.
void AnalysisOverviewPanel::setPlaceholderMode(bool on)
{
    m_placeholder->setVisible(on);
    m_scroll->setVisible(!on);
    m_editButton->setEnabled(!on);
    m_applyButton->setEnabled(!on);
}

void AnalysisOverviewPanel::onEditClicked()
{
    // The button can be enabled with an empty id, for example after a snapshot without one; the
    // click then sends nothing.
    if (!m_currentConfigId.isEmpty()) emit editConfigRequested(m_currentConfigId);
}

void AnalysisOverviewPanel::onApplyClicked()
{
    if (!m_currentConfigId.isEmpty()) emit applyConfigRequested(m_currentConfigId);
}
