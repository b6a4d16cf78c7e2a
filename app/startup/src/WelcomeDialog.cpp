/*
 * Shows the start-up choices and turns each into a result code passed to done(), which closes the
 * dialog and makes exec() return that code. The recent list is rebuilt from the stored paths, once
 * empty in the constructor and again whenever new paths are set. Each listed entry carries its
 * path and its position in the caller's list, and the double-click handler works from these
 * instead of the visible row. The caller must therefore keep the same list to turn a recent result
 * back into a path.
 */
#include "startup/WelcomeDialog.h"

#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListWidget>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

namespace {

// Position of the entry's path in the list given to the dialog.
constexpr int kRecentIndexRole = Qt::UserRole + 1;

QLabel* styledLabel(const QString& text, const QString& style, QWidget* parent, bool centred)
{
    auto* label = new QLabel(text, parent);
    label->setStyleSheet(style);
    if (centred) label->setAlignment(Qt::AlignCenter);
    return label;
}

QPushButton* choiceButton(const QString& text, const char* normal, const char* hover, const char* pressed,
                          QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    button->setMinimumHeight(40);
    // The three colours go in with one arg() call, in the order normal, hover, pressed, matching
    // %1 to %3.
    button->setStyleSheet(QStringLiteral("QPushButton { background-color: %1; color: white; border: none; "
                                         "border-radius: 4px; font-size: 14px; }"
                                         "QPushButton:hover { background-color: %2; }"
                                         "QPushButton:pressed { background-color: %3; }")
                              .arg(QLatin1String(normal), QLatin1String(hover), QLatin1String(pressed)));
    return button;
}

} // namespace

WelcomeDialog::WelcomeDialog(QWidget* parent) : QDialog(parent)
{
    setupUI();
    // No paths are known yet, so this shows the placeholder until setRecentWorkspaces is called.
    updateRecentList();
    connect(m_newButton, &QPushButton::clicked, this, &WelcomeDialog::onNewWorkspaceClicked);
    connect(m_openButton, &QPushButton::clicked, this, &WelcomeDialog::onOpenWorkspaceClicked);
    connect(m_exitButton, &QPushButton::clicked, this, &WelcomeDialog::onExitClicked);
    connect(m_recentList, &QListWidget::itemDoubleClicked, this, &WelcomeDialog::onRecentItemDoubleClicked);
}

WelcomeDialog::~WelcomeDialog() = default;

void WelcomeDialog::setupUI()
{
    setWindowTitle(QStringLiteral("欢迎使用 KeltaStudio"));
    setFixedSize(500, 450);
    // Removes only the question-mark button of the title bar and keeps the other window flags.
    // Changing flags hides a visible window, so this belongs here, before the dialog is shown.
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(15);
    layout->setContentsMargins(30, 30, 30, 30);
    layout->addWidget(styledLabel(QStringLiteral("KeltaStudio"),
                                  QStringLiteral("font-size: 28px; font-weight: bold; color: #2c3e50;"), this, true));
    layout->addWidget(styledLabel(QStringLiteral("嵌入式测量与分析平台"),
                                  QStringLiteral("font-size: 14px; color: #7f8c8d;"), this, true));
    layout->addSpacing(20);
    layout->addWidget(styledLabel(QStringLiteral("最近打开的工作区:"),
                                  QStringLiteral("font-size: 12px; font-weight: bold; color: #34495e;"), this, false));

    m_recentList = new QListWidget(this);
    m_recentList->setMinimumHeight(120);
    m_recentList->setStyleSheet(QStringLiteral("QListWidget { border: 1px solid #bdc3c7; border-radius: 4px; }"
                                               "QListWidget::item { padding: 8px; }"
                                               "QListWidget::item:hover { background-color: #ecf0f1; }"
                                               "QListWidget::item:selected { background-color: #3498db; "
                                               "color: white; }"));
    layout->addWidget(m_recentList);
    layout->addSpacing(10);

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(15);
    m_newButton = choiceButton(QStringLiteral("新建工作区"), "#3498db", "#2980b9", "#21618c", this);
    m_openButton = choiceButton(QStringLiteral("打开工作区"), "#27ae60", "#229954", "#1e8449", this);
    m_exitButton = choiceButton(QStringLiteral("退出"), "#95a5a6", "#7f8c8d", "#6c7a7d", this);
    buttons->addWidget(m_newButton);
    buttons->addWidget(m_openButton);
    buttons->addWidget(m_exitButton);
    layout->addLayout(buttons);

    layout->addSpacing(5);
    layout->addWidget(styledLabel(QStringLiteral("提示: 请先创建或打开一个工作区以开始使用"),
                                  QStringLiteral("font-size: 11px; color: #95a5a6;"), this, true));
}

void WelcomeDialog::setRecentWorkspaces(const QStringList& paths)
{
    m_recentWorkspaces = paths;
    updateRecentList();
}

void WelcomeDialog::updateRecentList()
{
    // Deletes the old items as well as removing them, so item pointers must not be kept across a
    // rebuild.
    m_recentList->clear();
    if (m_recentWorkspaces.isEmpty()) {
        auto* placeholder = new QListWidgetItem(QStringLiteral("无最近打开的工作区"), m_recentList);
        // Without flags the entry can be neither selected nor activated. It also carries no path,
        // which the double-click handler tests for.
        placeholder->setFlags(Qt::NoItemFlags);
        placeholder->setForeground(QColor(QStringLiteral("#bdc3c7")));
        return;
    }
    const QIcon folderIcon = style()->standardIcon(QStyle::SP_DirIcon);
    for (int i = 0; i < m_recentWorkspaces.size(); ++i) {
        const QString& path = m_recentWorkspaces.at(i);
        const QFileInfo info(path);
        // Skipping leaves i counting, so later entries keep their position in the caller's list.
        // With three paths and the second one gone, the two visible rows hold positions 0 and 2.
        if (!info.exists()) continue;
        // For /data/rig.v2.ws the entry reads "rig.v2" above "/data", as only the last suffix is
        // cut. Both values go in with one arg() call, so a "%2" inside a file name is not taken
        // for a placeholder. Passing the list as parent appends the item and gives the list
        // ownership.
        auto* item = new QListWidgetItem(folderIcon,
                                         QStringLiteral("%1\n%2").arg(info.completeBaseName(), info.absolutePath()),
                                         m_recentList);
        item->setData(Qt::UserRole, path);
        item->setData(kRecentIndexRole, i);
    }
}

void WelcomeDialog::onNewWorkspaceClicked() { done(RESULT_NEW_WORKSPACE); }
void WelcomeDialog::onOpenWorkspaceClicked() { done(RESULT_OPEN_WORKSPACE); }
void WelcomeDialog::onExitClicked() { done(RESULT_EXIT); }

void WelcomeDialog::onRecentItemDoubleClicked(QListWidgetItem* item)
{
    // An entry without a path, such as the placeholder, closes nothing.
    if (!item || item->data(Qt::UserRole).toString().isEmpty()) return;
    // Uses the stored position, not the row: the second visible row of the three-path example
    // holds 2 and gives 1001 + 2 = 1003. Recent results start above the fixed codes 100 to 102, so
    // the two groups cannot collide.
    done(RESULT_RECENT_BASE + item->data(kRecentIndexRole).toInt());
}
