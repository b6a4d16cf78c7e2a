#pragma once

#include "foundation/Logger.h"
#include "theme/ThemeManager.h"

#include <QColor>
#include <QString>
#include <QWidget>

#include <deque>

class QComboBox;
class QPushButton;
class QTabWidget;
class QTextEdit;
class SerialTerminalWidget;

// The panel under the waveform area: the program's log in level colours with
// a level filter and a clear button, the serial terminal and the program-load log. It keeps the
// recent log lines (at most MAX_LOG_LINES, the oldest dropped first), so that
// a filter or theme change can redraw them. Lines logged in one turn of the
// event loop are drawn together at its end, before the view is painted.
class OutputWindow : public QWidget {
    Q_OBJECT
public:
    explicit OutputWindow(QWidget* parent = nullptr);

    // Lines kept for redrawing and lines shown at most; older ones are dropped.
    static constexpr int MAX_LOG_LINES = 50000;

    void appendLoadLog(const QString& text);
    // Draws the lines still waiting for the end of this turn of the event loop now.
    void flushPendingLines();
    // Stores the log view's cursor position and the filter choice.
    void saveState();

    static LogLevel filterIndexToLevel(int index);
    static int levelToFilterIndex(LogLevel level);
    static bool passesFilter(LogLevel level, LogLevel filter);
    QColor getTextColorForLevel(LogLevel level) const;

    LogLevel filterLevel() const { return m_filterLevel; }
    int historySize() const { return static_cast<int>(m_history.size()); }
    QTabWidget* tabWidget() const { return m_tabWidget; }
    QTextEdit* logView() const { return m_logView; }
    QComboBox* filterBox() const { return m_filterBox; }
    QPushButton* clearButton() const { return m_clearButton; }
    QTextEdit* loadLogView() const { return m_loadLogView; }
    SerialTerminalWidget* serialTerminal() const { return m_serialTerminal; }

    // Settings names of saveState().
    static const char* const CURSOR_SETTINGS_NAME;
    static const char* const FILTER_SETTINGS_NAME;

public slots:
    void onMessageLogged(const QString& message, LogLevel level);
    void onClear();
    void onFilterChanged(int index);
    void onThemeChanged(ThemeType theme);

private:
    struct Entry {
        QString message;
        LogLevel level;
    };

    void setupUI();
    void displayMessage(const QString& message, LogLevel level);
    void refreshTextColors();
    void scrollToEnd();

    QTabWidget* m_tabWidget = nullptr;
    QTextEdit* m_logView = nullptr;
    QComboBox* m_filterBox = nullptr;
    QPushButton* m_clearButton = nullptr;
    QTextEdit* m_loadLogView = nullptr;
    SerialTerminalWidget* m_serialTerminal = nullptr;
    LogLevel m_filterLevel = INFO;
    std::deque<Entry> m_history;
    std::deque<Entry> m_pending; // passed the filter, not drawn yet
    bool m_flushPosted = false;
};
