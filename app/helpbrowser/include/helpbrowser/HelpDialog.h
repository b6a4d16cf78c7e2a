/*
 * Declares a modal dialog that keeps one list of visited page ids and an index into it; the page
 * on screen is the entry at that index. The slots turn clicks, search input and links into page
 * ids. New visits go through navigateToNode, which extends the list, while Back and Forward go
 * through showHistoryEntry, which only moves the index.
 */
#pragma once

#include <QDialog>
#include <QString>
#include <QStringList>

class HelpDocument;
class QListWidget;
class QListWidgetItem;
class QPushButton;
class QLineEdit;
class QSplitter;
class QStackedWidget;
class QTextBrowser;
class QUrl;

// The help browser: sections and pages on the left (or search results), the
// rendered page on the right, a search field and browser-style history.
// Also the stand-alone Markdown viewer and the About box.
class HelpDialog : public QDialog {
    Q_OBJECT
public:
    // Must be the id of a page known to HelpDocument: the constructor opens it first and the home
    // button returns to it.
    static constexpr const char* HOME_PAGE = "qs_overview";

    explicit HelpDialog(QWidget* parent = nullptr);
    ~HelpDialog() override;

    static void showHelp(QWidget* parent);
    static void showMarkdownFile(QWidget* parent, const QString& filePath, const QString& title);
    static void showAbout(QWidget* parent);

    // The page HTML for a rendered fragment (dark or light colours).
    static QString pageHtml(const QString& fragment, bool dark);

    QListWidget* pageList() const { return m_pageList; }
    QListWidget* resultList() const { return m_resultList; }
    QStackedWidget* leftStack() const { return m_leftStack; }
    QTextBrowser* contentView() const { return m_contentView; }
    QLineEdit* searchField() const { return m_searchField; }
    QPushButton* homeButton() const { return m_homeButton; }
    QPushButton* backButton() const { return m_backButton; }
    QPushButton* forwardButton() const { return m_forwardButton; }
    QStringList history() const { return m_history; }
    int historyIndex() const { return m_historyIndex; }
    // The index test keeps at() from being called with -1 while nothing has been visited.
    QString currentPage() const { return m_historyIndex >= 0 ? m_history.at(m_historyIndex) : QString(); }

private slots:
    void onHomeClicked();
    void onBackClicked();
    void onForwardClicked();
    void onSearchTextChanged(const QString& text);
    void onSearchReturnPressed();
    void onTreeItemClicked(QListWidgetItem* item);
    void onSearchResultClicked(QListWidgetItem* item);
    void onAnchorClicked(const QUrl& url);

private:
    void setupUI();
    void setupTree();
    void navigateToNode(const QString& id);
    void showHistoryEntry(int index);
    void updateHistoryButtons();
    void selectInPageList(const QString& id);
    void loadContent(const QString& id);
    void performSearch(const QString& text);
    bool isDarkModeEnabled() const;
    QString pageForLink(const QString& link) const;

    // Created with the dialog as its QObject parent, so Qt deletes it along with the dialog.
    HelpDocument* m_document = nullptr;
    QListWidget* m_pageList = nullptr;
    QListWidget* m_resultList = nullptr;
    QStackedWidget* m_leftStack = nullptr;
    QTextBrowser* m_contentView = nullptr;
    QLineEdit* m_searchField = nullptr;
    QSplitter* m_splitter = nullptr;
    QPushButton* m_homeButton = nullptr;
    QPushButton* m_backButton = nullptr;
    QPushButton* m_forwardButton = nullptr;
    QPushButton* m_closeButton = nullptr;
    QStringList m_history;
    // -1 until the first page is visited, afterwards a valid index into m_history.
    int m_historyIndex = -1;
};
