/*
 * Builds the help window and moves it between pages. The constructor loads the document, creates
 * the widgets, fills the page list and opens the home page, in that order, since each step uses
 * what the earlier ones set up. Page clicks, search results, links to help pages and the home
 * button end in navigateToNode; Back and Forward end in showHistoryEntry. Both paths render the
 * page's Markdown into the text browser, refresh the history buttons and highlight the page's row,
 * so these stay in step.
 */
#include "helpbrowser/HelpDialog.h"

#include "helpbrowser/HelpDocument.h"
#include "helpbrowser/MarkdownRenderer.h"
#include "windowfit/WindowFit.h"

#include <QApplication>
#include <QDesktopServices>
#include <QHBoxLayout>
#include <QIcon>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPalette>
#include <QPushButton>
#include <QScrollBar>
#include <QSplitter>
#include <QStackedWidget>
#include <QTextBrowser>
#include <QUrl>
#include <QVBoxLayout>

// Declared at global scope because a declaration inside the unnamed namespace below would name a
// different function, local to this source file.
void initHelpResources();

namespace {

// Item data slot that holds a page id. An empty id marks a row that opens nothing, such as a
// section header or the notice for an empty search.
constexpr int ID_ROLE = Qt::UserRole;
constexpr int kMinimumWidth = 760;
constexpr int kMinimumHeight = 520;

const char* const kDialogStyle = R"(
QDialog { background-color: #f8fafc; }
QListWidget { background-color: white; color: #374151; border: 1px solid #e5e7eb; border-radius: 8px;
  padding: 8px; font-size: 15px; outline: none; }
QListWidget::item { padding: 10px 14px; border-radius: 6px; margin: 3px 0; }
QListWidget::item:selected { background-color: #2c5aa0; color: white; }
QListWidget::item:hover:!selected { background-color: #eff6ff; }
QTextBrowser { background-color: white; color: #374151; border: 1px solid #e5e7eb; border-radius: 8px;
  padding: 20px; }
QLineEdit { padding: 10px 14px; border: 2px solid #e5e7eb; border-radius: 8px; background-color: white;
  color: #374151; font-size: 14px; }
QLineEdit:focus { border: 2px solid #2c5aa0; }
QPushButton { padding: 10px 20px; background-color: #2c5aa0; color: white; border: none; border-radius: 8px;
  font-size: 14px; font-weight: 500; }
QPushButton:hover { background-color: #1e3d6f; }
QPushButton:pressed { background-color: #1a3359; }
QPushButton:disabled { background-color: #d1d5db; color: #9ca3af; }
QLabel { color: #4b5563; background-color: transparent; font-size: 14px; font-weight: 500; }
QSplitter::handle { background-color: #e5e7eb; width: 2px; }
QSplitter::handle:hover { background-color: #2c5aa0; }
QScrollBar:vertical { background: #f1f5f9; width: 12px; border-radius: 6px; }
QScrollBar:horizontal { background: #f1f5f9; height: 12px; border-radius: 6px; }
QScrollBar::handle:vertical { background: #cbd5e1; min-height: 36px; border-radius: 6px; }
QScrollBar::handle:horizontal { background: #cbd5e1; min-width: 36px; border-radius: 6px; }
QScrollBar::handle:hover { background: #94a3b8; }
QScrollBar::add-line, QScrollBar::sub-line { width: 0px; height: 0px; }
)";

// Set on the button itself, so it overrides the padding from the dialog's sheet. That sheet's 10px
// above and below would leave only 6 of the fixed 26 pixels for the text; 2px leaves 22.
const char* const kButtonStyle = "QPushButton { padding: 2px 10px; min-width: 50px; }";

QPushButton* topButton(const QString& text, const QString& icon, const QString& tip, QWidget* parent)
{
    auto* button = new QPushButton(text, parent);
    if (!icon.isEmpty()) button->setIcon(QIcon(icon));
    if (!tip.isEmpty()) button->setToolTip(tip);
    button->setFixedHeight(26);
    button->setStyleSheet(QString::fromLatin1(kButtonStyle));
    button->setCursor(Qt::PointingHandCursor);
    // Return in the search field searches; it must not also press a button.
    button->setAutoDefault(false);
    return button;
}

// The part of a link or path after its last "/".
QString fileNameOf(QString path)
{
    if (path.startsWith(QStringLiteral("./"))) path = path.mid(2);
    // Without a slash lastIndexOf gives -1, so mid(0) keeps the whole text.
    // "../features/feature_scope.md" becomes "feature_scope.md".
    return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
}

} // namespace

HelpDialog::HelpDialog(QWidget* parent) : QDialog(parent)
{
    initHelpResources();
    m_document = new HelpDocument(this);
    m_document->loadDocumentStructure();
    setupUI();
    setupTree();
    navigateToNode(QString::fromLatin1(HOME_PAGE));
}

HelpDialog::~HelpDialog() = default;

// The dialog lives on the stack and exec() blocks until it is closed, so history and search start
// afresh at each call.
void HelpDialog::showHelp(QWidget* parent)
{
    HelpDialog dialog(parent);
    dialog.exec();
}

void HelpDialog::setupUI()
{
    setWindowTitle(QStringLiteral("KeltaStudio 帮助文档"));
    // Large where the screen allows it, but whole on a 1366 x 768 laptop.
    setMinimumSize(kMinimumWidth, kMinimumHeight);
    resize(1600, 1000);
    WindowFit::fitWhenShown(this);
    setStyleSheet(QString::fromLatin1(kDialogStyle));

    auto* layout = new QVBoxLayout(this);
    layout->setSpacing(12);
    layout->setContentsMargins(18, 18, 18, 18);

    auto* bar = new QHBoxLayout();
    bar->setSpacing(12);
    m_homeButton = topButton(QStringLiteral("首页"), QStringLiteral(":/icons/home.png"), QStringLiteral("返回首页"), this);
    m_backButton = topButton(QStringLiteral("后退"), QStringLiteral(":/icons/back.png"), QStringLiteral("后退"), this);
    m_forwardButton = topButton(QStringLiteral("前进"), QStringLiteral(":/icons/forward.png"), QStringLiteral("前进"), this);
    m_closeButton = topButton(QStringLiteral("关闭"), QString(), QString(), this);
    m_searchField = new QLineEdit(this);
    m_searchField->setPlaceholderText(QStringLiteral("输入关键词搜索帮助文档..."));
    m_searchField->setMinimumWidth(260);
    m_searchField->setClearButtonEnabled(true);
    bar->addWidget(m_homeButton);
    bar->addWidget(m_backButton);
    bar->addWidget(m_forwardButton);
    bar->addSpacing(24);
    bar->addWidget(new QLabel(QStringLiteral("搜索:"), this));
    bar->addWidget(m_searchField);
    bar->addStretch();
    bar->addWidget(m_closeButton);
    layout->addLayout(bar);

    m_pageList = new QListWidget(this);
    m_resultList = new QListWidget(this);
    // Both lists share one place in the stack, so they get the same width limits and the left side
    // keeps its size range when they are swapped.
    for (QListWidget* list : {m_pageList, m_resultList}) {
        list->setMinimumWidth(270);
        list->setMaximumWidth(380);
        list->setFrameShape(QFrame::NoFrame);
        list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    }
    m_pageList->setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_leftStack = new QStackedWidget(this);
    // The first widget added becomes the current one, so the page list must go in before the
    // result list to be what the user sees at start.
    m_leftStack->addWidget(m_pageList);
    m_leftStack->addWidget(m_resultList);

    m_contentView = new QTextBrowser(this);
    m_contentView->setFrameShape(QFrame::NoFrame);
    m_contentView->setReadOnly(true);
    // Keeps the browser from following links by itself, which would replace the rendered page with
    // whatever it loads from the link. anchorClicked is still emitted, and onAnchorClicked decides
    // what to do.
    m_contentView->setOpenLinks(false);
    m_contentView->setOpenExternalLinks(false);
    m_contentView->verticalScrollBar()->setSingleStep(20);

    m_splitter = new QSplitter(Qt::Horizontal, this);
    m_splitter->setHandleWidth(2);
    m_splitter->setChildrenCollapsible(false);
    m_splitter->addWidget(m_leftStack);
    m_splitter->addWidget(m_contentView);
    // Factor 0 for the lists and 1 for the page, so extra width goes to the page when the window
    // grows.
    m_splitter->setStretchFactor(0, 0);
    m_splitter->setStretchFactor(1, 1);
    layout->addWidget(m_splitter);

    connect(m_homeButton, &QPushButton::clicked, this, &HelpDialog::onHomeClicked);
    connect(m_backButton, &QPushButton::clicked, this, &HelpDialog::onBackClicked);
    connect(m_forwardButton, &QPushButton::clicked, this, &HelpDialog::onForwardClicked);
    // Ends exec() with the Accepted result.
    connect(m_closeButton, &QPushButton::clicked, this, &QDialog::accept);
    connect(m_searchField, &QLineEdit::textChanged, this, &HelpDialog::onSearchTextChanged);
    connect(m_searchField, &QLineEdit::returnPressed, this, &HelpDialog::onSearchReturnPressed);
    // itemClicked comes from the mouse and not from setCurrentItem, so the highlighting done by
    // selectInPageList does not start another navigation.
    connect(m_pageList, &QListWidget::itemClicked, this, &HelpDialog::onTreeItemClicked);
    connect(m_resultList, &QListWidget::itemClicked, this, &HelpDialog::onSearchResultClicked);
    connect(m_contentView, &QTextBrowser::anchorClicked, this, &HelpDialog::onAnchorClicked);
}

void HelpDialog::setupTree()
{
    m_pageList->clear();
    QFont headerFont(QStringLiteral("Microsoft YaHei"), 11);
    headerFont.setBold(true);
    // The tree is flattened into one list: each section gives a header row, followed by its pages
    // in document order.
    for (const HelpNode& section : m_document->rootNode().children) {
        auto* header = new QListWidgetItem(section.title, m_pageList);
        // The empty id makes onTreeItemClicked ignore the header.
        header->setData(ID_ROLE, QString());
        header->setFont(headerFont);
        header->setForeground(QColor(QStringLiteral("#6b7280")));
        // Without the selectable flag a click on a header cannot take the highlight away from the
        // page being shown.
        header->setFlags(header->flags() & ~Qt::ItemIsSelectable);
        for (const HelpNode& page : section.children) {
            auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/icons/document.png")),
                                             QStringLiteral("  ") + page.title, m_pageList);
            item->setData(ID_ROLE, page.id);
        }
    }
}

// Opens a page as a new visit. Opening the page already shown adds no history entry but loads its
// text again.
void HelpDialog::navigateToNode(const QString& id)
{
    // Entries after the current one are dropped before the new id is added, as in a web browser.
    // With history A, B, C and index 1, going to D removes C, leaving A, B, D and index 2. The
    // test for a negative index comes first because at(-1) is not allowed on the first visit.
    if (m_historyIndex < 0 || m_history.at(m_historyIndex) != id) {
        while (m_history.size() > m_historyIndex + 1) m_history.removeLast();
        m_history.append(id);
        ++m_historyIndex;
    }
    updateHistoryButtons();
    loadContent(id);
    selectInPageList(id);
}

// Moves within the history without changing the list, so the entries on both sides stay reachable.
// The index must lie between 0 and size - 1; the Back and Forward slots check this before they
// call.
void HelpDialog::showHistoryEntry(int index)
{
    m_historyIndex = index;
    const QString id = m_history.at(index);
    loadContent(id);
    updateHistoryButtons();
    selectInPageList(id);
}

// Must run after each change to the list or the index. With a single entry at index 0 both buttons
// are disabled; with three entries at index 1 both are enabled.
void HelpDialog::updateHistoryButtons()
{
    m_backButton->setEnabled(m_historyIndex > 0);
    m_forwardButton->setEnabled(m_historyIndex < m_history.size() - 1);
}

// Highlights the first row that carries this id and centres it. If no row has it, the former
// selection stays.
void HelpDialog::selectInPageList(const QString& id)
{
    for (int row = 0; row < m_pageList->count(); ++row) {
        QListWidgetItem* item = m_pageList->item(row);
        if (item->data(ID_ROLE).toString() != id) continue;
        m_pageList->setCurrentItem(item);
        m_pageList->scrollToItem(item, QAbstractItemView::PositionAtCenter);
        return;
    }
}

void HelpDialog::onHomeClicked() { navigateToNode(QString::fromLatin1(HOME_PAGE)); }

void HelpDialog::onBackClicked()
{
    if (m_historyIndex > 0) showHistoryEntry(m_historyIndex - 1);
}

void HelpDialog::onForwardClicked()
{
    if (m_historyIndex < m_history.size() - 1) showHistoryEntry(m_historyIndex + 1);
}

void HelpDialog::loadContent(const QString& id)
{
    const QString markdown = m_document->loadContent(id);
    // Empty text means an unknown id, a node without a file, a file that could not be opened or
    // one without text. A page whose file is missing does not come here, because the document
    // returns a stub for it.
    if (markdown.isEmpty()) {
        m_contentView->setHtml(QStringLiteral("<h1>文档未找到</h1><p>该帮助文档不存在或正在编写中。</p>"));
        return;
    }
    // The colours are chosen at each load, so a changed palette shows from the next page opened.
    m_contentView->setHtml(pageHtml(MarkdownRenderer::render(markdown), isDarkModeEnabled()));
}

// Lightness runs from 0 to 255, so a window colour in the darker half counts as dark. The
// application palette is read, which the dialog's own style sheet does not alter.
bool HelpDialog::isDarkModeEnabled() const { return QApplication::palette().color(QPalette::Window).lightness() < 128; }

// Only an emptied field acts, by bringing back the page list. While the user types, the left side
// stays as it is until Return starts a search.
void HelpDialog::onSearchTextChanged(const QString& text)
{
    if (text.isEmpty()) m_leftStack->setCurrentWidget(m_pageList);
}

void HelpDialog::onSearchReturnPressed()
{
    // Blanks around the words are dropped, and a field with nothing but blanks starts no search.
    const QString text = m_searchField->text().trimmed();
    if (!text.isEmpty()) performSearch(text);
}

// Replaces the former results. The rows keep the order in which HelpDocument::search returns them,
// which is not the order of the page list.
void HelpDialog::performSearch(const QString& text)
{
    m_resultList->clear();
    for (const QString& id : m_document->search(text)) {
        const HelpNode node = m_document->findNode(id);
        // findNode answers an unknown id with a node whose id is empty.
        if (node.id.isEmpty()) continue;
        auto* item = new QListWidgetItem(QIcon(QStringLiteral(":/icons/document.png")), node.title, m_resultList);
        item->setData(ID_ROLE, node.id);
    }
    // The notice row gets no id, so clicking it leads nowhere, and it cannot be selected.
    if (m_resultList->count() == 0) {
        auto* none = new QListWidgetItem(QStringLiteral("未找到匹配的结果"), m_resultList);
        none->setFlags(none->flags() & ~Qt::ItemIsSelectable);
        none->setForeground(QColor(QStringLiteral("#9ca3af")));
    }
    m_leftStack->setCurrentWidget(m_resultList);
}

void HelpDialog::onTreeItemClicked(QListWidgetItem* item)
{
    if (!item) return;
    const QString id = item->data(ID_ROLE).toString();
    if (!id.isEmpty()) navigateToNode(id);
}

void HelpDialog::onSearchResultClicked(QListWidgetItem* item)
{
    if (!item) return;
    const QString id = item->data(ID_ROLE).toString();
    if (id.isEmpty()) return;
    navigateToNode(id);
    // navigateToNode has already highlighted the page's row, so the user returns to a list that
    // shows where the page belongs. The search text stays in the field, and Return runs the same
    // search again.
    m_leftStack->setCurrentWidget(m_pageList);
}

// Finds the help page a link points to by file name alone, so relative folders in the link do not
// matter: "../features/feature_scope.md" gives "feat_scope". The first page with that name wins,
// and an empty result means no page matches.
QString HelpDialog::pageForLink(const QString& link) const
{
    const QString wanted = fileNameOf(link);
    for (const HelpNode& section : m_document->rootNode().children)
        for (const HelpNode& page : section.children)
            if (fileNameOf(page.filePath) == wanted) return page.id;
    return QString();
}

// Web addresses go to the system's browser, a leading "#" scrolls within the current page without
// a history entry, and other links are looked up as help pages. A link that matches no page is
// ignored.
void HelpDialog::onAnchorClicked(const QUrl& url)
{
    const QString text = url.toString();
    if (text.startsWith(QStringLiteral("http://")) || text.startsWith(QStringLiteral("https://"))) {
        QDesktopServices::openUrl(url);
        return;
    }
    if (text.startsWith(QLatin1Char('#'))) {
        m_contentView->scrollToAnchor(text.mid(1));
        return;
    }
    const QString id = pageForLink(text);
    if (!id.isEmpty()) navigateToNode(id);
}
