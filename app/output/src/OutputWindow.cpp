/*
 * Keeps logged lines in a history and draws those that pass the level filter into a text view. A
 * new line enters the history first, then a pending queue that a zero-delay timer empties into the
 * view in one batch. A filter or theme change drops the queue and rebuilds the view from the
 * history, so the history must always be filled before the queue. The load log bypasses all of
 * this and is appended to directly.
 */
#include "output/OutputWindow.h"

#include "output/SerialTerminalWidget.h"

#include "foundation/ConfigManager.h"
#include "theme/FontSetup.h"

#include <QComboBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>
#include <QTabWidget>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>
#include <QVBoxLayout>

const char* const OutputWindow::CURSOR_SETTINGS_NAME = "OutputWindow";
const char* const OutputWindow::FILTER_SETTINGS_NAME = "OutputWindowLogLevel";

namespace {

// The filter box's entries, in index order.
struct FilterEntry {
    const char* text;
    LogLevel level;
};
// Index order is not severity order: DEBUG comes last, at index 3. INFO must stay first, because
// the box starts at index 0 while m_filterLevel starts as INFO. saveState() stores the index, so
// reordering the entries would change what a stored value means.
const FilterEntry kFilterEntries[] = {
    {"信息 (Info)", INFO},
    {"警告 (Warning)", WARNING},
    {"错误 (Error)", ERROR},
    {"调试 (Debug)", DEBUG},
};
constexpr int kFilterCount = sizeof(kFilterEntries) / sizeof(kFilterEntries[0]);

bool isKnownLevel(LogLevel level) { return level >= DEBUG && level <= ERROR; }

} // namespace

OutputWindow::OutputWindow(QWidget* parent) : QWidget(parent)
{
    setupUI();
    // Connected only after setupUI(): adding the first entry changes the box's current index while
    // m_logView is still null, and onFilterChanged() would dereference it.
    connect(m_clearButton, &QPushButton::clicked, this, &OutputWindow::onClear);
    connect(m_filterBox, QOverload<int>::of(&QComboBox::currentIndexChanged), this, &OutputWindow::onFilterChanged);
    connect(ThemeManager::instance(), &ThemeManager::themeChanged, this, &OutputWindow::onThemeChanged);
}

void OutputWindow::setupUI()
{
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    m_tabWidget = new QTabWidget(this);
    outer->addWidget(m_tabWidget);

    auto* logTab = new QWidget(m_tabWidget);
    auto* logLayout = new QVBoxLayout(logTab);
    logLayout->setContentsMargins(2, 2, 2, 2);
    auto* row = new QHBoxLayout;
    row->addWidget(new QLabel(QStringLiteral("日志级别:"), logTab));
    m_filterBox = new QComboBox(logTab);
    m_filterBox->setObjectName(QStringLiteral("logLevelFilter"));
    for (const FilterEntry& entry : kFilterEntries) m_filterBox->addItem(QString::fromUtf8(entry.text));
    row->addWidget(m_filterBox);
    row->addStretch();
    m_clearButton = new QPushButton(QStringLiteral("清除"), logTab);
    m_clearButton->setFixedHeight(26);
    m_clearButton->setStyleSheet(QStringLiteral("QPushButton { padding: 2px 10px; min-width: 50px; }"));
    row->addWidget(m_clearButton);
    logLayout->addLayout(row);
    m_logView = new QTextEdit(logTab);
    m_logView->setObjectName(QStringLiteral("logView"));
    m_logView->setReadOnly(true);
    // Bounds the view like the history; also switches the document's undo
    // record off, which would otherwise keep every appended line twice.
    m_logView->document()->setMaximumBlockCount(MAX_LOG_LINES);
    m_logView->setUndoRedoEnabled(false);
    logLayout->addWidget(m_logView);
    m_tabWidget->addTab(logTab, QStringLiteral("输出"));
    m_serialTerminal = new SerialTerminalWidget(this);
    m_tabWidget->addTab(m_serialTerminal, QStringLiteral("串口终端"));

    m_loadLogView = new QTextEdit(m_tabWidget);
    m_loadLogView->setObjectName(QStringLiteral("loadLogView"));
    m_loadLogView->setReadOnly(true);
    m_loadLogView->setUndoRedoEnabled(false);
    m_loadLogView->setFont(FontSetup::monospaceFont(9));
    // The colours are fixed, so a theme change has nothing to redraw in this view.
    m_loadLogView->setStyleSheet(QStringLiteral(
        "QTextEdit {  background-color: #1E1E1E;  color: #D4D4D4;  border: 1px solid #3C3C3C;}"));
    m_tabWidget->addTab(m_loadLogView, QStringLiteral("程序加载"));
}

LogLevel OutputWindow::filterIndexToLevel(int index)
{
    // A combo box reports -1 when nothing is selected; that and any index past the table fall back
    // to INFO.
    if (index < 0 || index >= kFilterCount) return INFO;
    return kFilterEntries[index].level;
}

int OutputWindow::levelToFilterIndex(LogLevel level)
{
    for (int i = 0; i < kFilterCount; ++i)
        if (kFilterEntries[i].level == level) return i;
    // A level missing from the table maps to index 0, the INFO entry, matching the fallback of
    // filterIndexToLevel().
    return 0;
}

bool OutputWindow::passesFilter(LogLevel level, LogLevel filter)
{
    // The DEBUG filter lets everything through, even values outside the known range. Under any
    // other filter such a value is hidden, however large it is: with ERROR chosen, a level above
    // ERROR fails isKnownLevel().
    if (filter == DEBUG) return true;
    return isKnownLevel(level) && level >= filter;
}

QColor OutputWindow::getTextColorForLevel(LogLevel level) const
{
    const bool dark = ThemeManager::instance()->currentTheme() == ThemeType::Dark;
    switch (level) {
    case DEBUG: return QColor(dark ? "#9CA3AF" : "#6B7280");
    case WARNING: return QColor("#F59E0B");
    case ERROR: return QColor("#EF4444");
    // INFO shares the final return with values outside the enum, so an unknown level is still
    // drawn in the ordinary text colour.
    case INFO: break;
    }
    return QColor(dark ? "#F9FAFB" : "#1F2937");
}

void OutputWindow::onMessageLogged(const QString& message, LogLevel level)
{
    // Stored before the filter is applied, so a line hidden now can appear once the filter is
    // lowered.
    m_history.push_back(Entry{message, level});
    if (m_history.size() > static_cast<size_t>(MAX_LOG_LINES)) m_history.pop_front();
    if (!passesFilter(level, m_filterLevel)) return;
    m_pending.push_back(Entry{message, level});
    if (m_pending.size() > static_cast<size_t>(MAX_LOG_LINES)) m_pending.pop_front();
    // Drawing each line on its own costs a layout pass per line; a burst of
    // lines (thousands at a workspace's start) is drawn in one pass.
    if (!m_flushPosted) {
        // One timer serves all lines until the flush resets the flag.
        m_flushPosted = true;
        QTimer::singleShot(0, this, &OutputWindow::flushPendingLines);
    }
}

void OutputWindow::flushPendingLines()
{
    // Reset before the early return: a timer may fire after the queue was emptied by a clear or
    // redraw, and a flag left true would stop later lines from ever scheduling a flush.
    m_flushPosted = false;
    if (m_pending.empty()) return;
    // One edit block lays a burst out once; a single line is cheaper without.
    QTextCursor batch(m_logView->document());
    const bool burst = m_pending.size() > 1;
    // Edit blocks nest per document, so this one also encloses the edits displayMessage() makes
    // through its own cursor.
    if (burst) batch.beginEditBlock();
    for (const Entry& entry : m_pending) displayMessage(entry.message, entry.level);
    if (burst) batch.endEditBlock();
    m_pending.clear();
    scrollToEnd();
}

void OutputWindow::scrollToEnd()
{
    // Runs after every flush that drew something, even if the user had scrolled up.
    m_logView->verticalScrollBar()->setValue(m_logView->verticalScrollBar()->maximum());
}

void OutputWindow::displayMessage(const QString& message, LogLevel level)
{
    QTextDocument* document = m_logView->document();
    QTextCursor cursor(document);
    cursor.movePosition(QTextCursor::End);
    QTextCharFormat format;
    // The colour is stored in the inserted text, which is why a theme change needs a full redraw.
    format.setForeground(getTextColorForLevel(level));
    // The empty document already holds one empty paragraph for the first line.
    if (!document->isEmpty()) cursor.insertBlock(QTextBlockFormat(), format);
    cursor.insertText(message, format);
}

void OutputWindow::refreshTextColors()
{
    QScrollBar* scrollBar = m_logView->verticalScrollBar();
    // Read before clear(), which resets the scroll range. On restoring, the scroll bar clamps the
    // value, so a shorter filtered list ends up at its new maximum.
    const int position = scrollBar->value();
    m_pending.clear(); // every waiting line is in the history
    m_logView->clear();
    QTextCursor batch(m_logView->document());
    batch.beginEditBlock();
    for (const Entry& entry : m_history)
        if (passesFilter(entry.level, m_filterLevel)) displayMessage(entry.message, entry.level);
    batch.endEditBlock();
    scrollBar->setValue(position);
}

void OutputWindow::onFilterChanged(int index)
{
    m_filterLevel = filterIndexToLevel(index);
    refreshTextColors();
}

void OutputWindow::onThemeChanged(ThemeType)
{
    // The argument is not needed: getTextColorForLevel() asks ThemeManager for the current theme.
    refreshTextColors();
}

void OutputWindow::onClear()
{
    m_logView->clear();
    m_history.clear();
    // Without this, a flush already scheduled would draw lines from before the clear. The timer
    // itself may still fire and then finds nothing to do.
    m_pending.clear();
}

void OutputWindow::appendLoadLog(const QString& text)
{
    // The two-argument arg() fills both places in one pass, so a "%1" inside the text is left as
    // written.
    m_loadLogView->append(
        QStringLiteral("[%1] %2").arg(QDateTime::currentDateTime().toString(QStringLiteral("hh:mm:ss.zzz")), text));
    m_loadLogView->verticalScrollBar()->setValue(m_loadLogView->verticalScrollBar()->maximum());
}

void OutputWindow::saveState()
{
    ConfigManager* config = ConfigManager::instance();
    config->saveEditorCursorPosition(QString::fromLatin1(CURSOR_SETTINGS_NAME), m_logView->textCursor().position());
    // Reuses the cursor position store for a plain number: the filter's box index, for example 2
    // for ERROR.
    config->saveEditorCursorPosition(QString::fromLatin1(FILTER_SETTINGS_NAME), levelToFilterIndex(m_filterLevel));
}
