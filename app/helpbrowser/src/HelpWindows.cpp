// The help browser's page template, the stand-alone Markdown viewer and the
// About box.
#include "helpbrowser/HelpDialog.h"
#include "helpbrowser/MarkdownRenderer.h"

#include <QFile>
#include <QFontMetrics>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QTextBrowser>
#include <QVBoxLayout>

#include <algorithm>
#include <mutex>

// Registers the compiled-in resource collection named helpbrowser. The function stays outside any
// namespace because Q_INIT_RESOURCE declares an external function, which inside a namespace would
// get a qualified name and fail to link.
void initHelpResources()
{
    // The flag lets callers ask as often as they like, from several threads too: one call does the
    // registration and the others return once it is done.
    static std::once_flag once;
    std::call_once(once, [] { Q_INIT_RESOURCE(helpbrowser); });
}

namespace {

// One theme's colours for pageHtml. The two tables below fill it by position and the fields are
// all plain strings, so a swapped pair compiles silently and shows only as wrong colours on the
// page.
struct PageColours {
    const char* background;
    const char* text;
    // Colours h1 and h2, quotes, links and strong text, while accent draws the bars and rules
    // beside them. The two are equal in both themes but fill separate placeholders, so either can
    // change alone.
    const char* emphasis;
    const char* accent;
    // Also the ground of a hovered table row, not just of code.
    const char* codeBackground;
    const char* quoteBackground;
    const char* tableHeader;
    const char* lines;
    // Used for inline code and hovered links; code inside a pre block takes the normal text colour
    // instead.
    const char* codeText;
};

const PageColours kLight{"#ffffff", "#374151", "#2c5aa0", "#2c5aa0", "#f3f4f6",
                         "#eff6ff", "#f9fafb", "#e5e7eb", "#1e3d6f"};
const PageColours kDark{"#1e1e1e", "#e0e0e0", "#4a9eff", "#4a9eff", "#2d2d2d",
                        "#2a3f5f", "#2d2d2d", "#404040", "#6bb3ff"};

// Placeholders: %1..%5 font sizes (body, h1, h2, h3, pre code), %6..%14
// colours in the order of PageColours, %15 the fragment.
const char* const kPageTemplate = R"(<!DOCTYPE html>
<html><head><meta charset="UTF-8"><style>
* { margin: 0; padding: 0; box-sizing: border-box; }
body { font-family: 'Microsoft YaHei', 'Segoe UI', Arial, sans-serif; font-size: %1; line-height: 1.8;
  color: %7; background-color: %6; max-width: 850px; margin: 0 auto; padding: 24px 32px; }
p, li, td, th { font-size: %1; color: %7; }
h1 { font-size: %2; color: %8; border-bottom: 3px solid %9; padding-bottom: 14px; margin-top: 10px;
  margin-bottom: 28px; font-weight: 600; }
h2 { font-size: %3; color: %8; border-left: 5px solid %9; padding-left: 14px; margin-top: 36px;
  margin-bottom: 18px; font-weight: 600; }
h3 { font-size: %4; color: %7; margin-top: 28px; margin-bottom: 14px; font-weight: 600; }
h4 { color: %7; margin-top: 22px; margin-bottom: 12px; font-weight: 600; }
p { margin: 16px 0; }
code { background-color: %10; color: %14; padding: 3px 8px; border-radius: 5px;
  font-family: Consolas, Monaco, monospace; font-size: 0.9em; }
pre { background-color: %10; padding: 18px; border-radius: 8px; overflow-x: auto; border-left: 5px solid %9;
  margin: 20px 0; }
pre code { background: none; padding: 0; color: %7; font-size: %5; }
blockquote { border-left: 5px solid %9; background-color: %11; color: %8; padding: 14px 20px; margin: 20px 0;
  border-radius: 0 8px 8px 0; }
blockquote p { margin: 0; }
table { border-collapse: collapse; width: 100%; margin: 20px 0; }
td, th { border: 1px solid %13; padding: 12px 16px; text-align: left; }
th { background-color: %12; font-weight: 600; }
tr:hover { background-color: %10; }
ul, ol { padding-left: 28px; margin: 16px 0; }
li { margin: 8px 0; }
a { color: %8; text-decoration: none; }
a:hover { color: %14; text-decoration: underline; }
hr { border: none; border-top: 2px solid %13; margin: 32px 0; }
strong { color: %8; font-weight: 600; }
em { color: %7; font-style: italic; }
</style></head><body>
%15
</body></html>)";

// Stops inside the body: showMarkdownFile appends the fragment and the closing tags. It is joined
// by plain concatenation, so unlike kPageTemplate it has no placeholders and its percent signs
// need no care.
const char* const kViewerHead = R"(<html><head><meta charset="UTF-8"><style>
body { font-family: 'Segoe UI', 'Microsoft YaHei', sans-serif; font-size: 14px; line-height: 1.6; color: #333;
  padding: 20px; }
h1 { color: #2c5aa0; border-bottom: 2px solid #2c5aa0; padding-bottom: 10px; }
h2 { color: #2c5aa0; border-bottom: 1px solid #ddd; padding-bottom: 8px; margin-top: 30px; }
h3 { color: #444; margin-top: 25px; }
code { background-color: #f4f4f4; padding: 2px 6px; border-radius: 3px; font-family: Consolas, monospace;
  font-size: 13px; }
pre { background-color: #f8f8f8; padding: 15px; border-radius: 5px; overflow-x: auto;
  border-left: 4px solid #2c5aa0; }
blockquote { border-left: 4px solid #2c5aa0; margin: 0; padding: 10px 20px; background-color: #f9f9f9; }
table { border-collapse: collapse; width: 100%; margin: 15px 0; }
th, td { border: 1px solid #ddd; padding: 8px 12px; text-align: left; }
th { background-color: #2c5aa0; color: white; }
tr:nth-child(even) { background-color: #f9f9f9; }
a { color: #2c5aa0; text-decoration: none; }
a:hover { text-decoration: underline; }
ul, ol { padding-left: 25px; }
li { margin: 5px 0; }
</style></head><body>
)";

// The dialog owns the button through the parent argument and deletes it. A click calls accept(),
// which ends the exec() that both callers block in.
QPushButton* closeButton(QDialog* dialog, int minimumWidth, const QString& style)
{
    auto* button = new QPushButton(QStringLiteral("关闭"), dialog);
    button->setMinimumWidth(minimumWidth);
    button->setCursor(Qt::PointingHandCursor);
    button->setStyleSheet(style);
    QObject::connect(button, &QPushButton::clicked, dialog, &QDialog::accept);
    return button;
}

// "mark text" when a font on this machine draws the mark, else the text
// alone: a missing glyph would show as an empty box before the name.
QString withDrawableMark(const QString& mark, const QString& text, const QFont& font)
{
    const QFontMetrics metrics(font);
    // The check needs code points, not UTF-16 units: a mark such as U+1F680 takes two units in a
    // QString, and neither half is a character of its own. toUcs4 joins them into one value.
    const QVector<uint> points = mark.toUcs4();
    // One undrawable code point drops the whole mark. An empty mark counts as drawable and would
    // leave a blank before the text.
    const bool drawable =
        std::all_of(points.begin(), points.end(), [&](uint point) { return metrics.inFontUcs4(point); });
    return drawable ? mark + QLatin1Char(' ') + text : text;
}

// Equal stretches on both sides keep the widget in the middle. The row has no parent yet, so the
// caller must add it to a layout, which then owns it.
QHBoxLayout* centred(QWidget* widget)
{
    auto* row = new QHBoxLayout();
    row->addStretch();
    row->addWidget(widget);
    row->addStretch();
    return row;
}

} // namespace

QString HelpDialog::pageHtml(const QString& fragment, bool dark)
{
    const PageColours& c = dark ? kDark : kLight;
    // The first call has nine arguments and fills %1 to %9; %10 is read as a two-digit number, not
    // as %1 and a zero. The second call then finds %10 to %14 as the lowest ones left. The
    // fragment goes in last and by plain replacement, so a "%1" written in a help text is never
    // taken for a placeholder.
    return QString::fromUtf8(kPageTemplate)
        .arg(QStringLiteral("17px"), QStringLiteral("28px"), QStringLiteral("24px"), QStringLiteral("20px"),
             QStringLiteral("13px"), QString::fromLatin1(c.background), QString::fromLatin1(c.text),
             QString::fromLatin1(c.emphasis), QString::fromLatin1(c.accent))
        .arg(QString::fromLatin1(c.codeBackground), QString::fromLatin1(c.quoteBackground),
             QString::fromLatin1(c.tableHeader), QString::fromLatin1(c.lines), QString::fromLatin1(c.codeText))
        .replace(QStringLiteral("%15"), fragment);
}

void HelpDialog::showMarkdownFile(QWidget* parent, const QString& filePath, const QString& title)
{
    // The dialog lives on the stack and is the parent of the widgets created below, so they are
    // destroyed with it when the function returns.
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("markdownViewer"));
    dialog.setWindowTitle(title);
    dialog.setMinimumSize(800, 600);
    dialog.resize(900, 700);
    auto* layout = new QVBoxLayout(&dialog);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(10);

    auto* view = new QTextBrowser(&dialog);
    // The page is a light one in every theme: the view keeps a light ground
    // under it (the application's sheet gives text views the dark theme's
    // panel colour, under which the page's dark text cannot be read).
    view->setStyleSheet(QStringLiteral("QTextBrowser { background-color: #ffffff; color: #333333; }"));
    view->setOpenLinks(true);
    // Links whose scheme is neither file nor qrc go to the desktop's handler; the others are
    // loaded in this view.
    view->setOpenExternalLinks(true);
    QFile file(filePath);
    // Bytes that are not valid UTF-8 become replacement characters instead of making the read
    // fail. The file is closed by the destructor of QFile.
    if (file.open(QIODevice::ReadOnly | QIODevice::Text)) {
        const QString fragment = MarkdownRenderer::render(QString::fromUtf8(file.readAll()));
        view->setHtml(QString::fromUtf8(kViewerHead) + fragment + QStringLiteral("</body></html>"));
    } else {
        // Plain text, so that a path containing "<" or "&" is shown as it is and not parsed as
        // HTML.
        view->setPlainText(QStringLiteral("无法打开文件：") + filePath);
    }
    layout->addWidget(view);
    layout->addLayout(centred(closeButton(
        &dialog, 100,
        QStringLiteral("QPushButton { padding: 8px 20px; background-color: #2c5aa0; color: white; border: none;"
                       " border-radius: 6px; font-size: 14px; } QPushButton:hover { background-color: #1e3d6f; }"))));
    // Blocks until the dialog is closed; the result is ignored because there is nothing to
    // confirm.
    dialog.exec();
}

void HelpDialog::showAbout(QWidget* parent)
{
    QDialog box(parent);
    // The name is also the selector in the box's style sheet below, so the two must change
    // together. Selecting by name keeps the white ground from being applied to the child widgets.
    box.setObjectName(QStringLiteral("aboutBox"));
    box.setWindowTitle(QStringLiteral("关于 KeltaStudio"));
    box.setFixedSize(520, 420);
    // The box keeps its own light page in every theme; its labels draw no
    // background of their own (the application's sheet would give them the
    // theme's window colour, hiding the header's gradient).
    box.setStyleSheet(QStringLiteral("QDialog#aboutBox { background-color: #ffffff; }"));
    auto* layout = new QVBoxLayout(&box);
    // No outer margins, so that the header's gradient reaches the edges of the box. Each section
    // below sets its own.
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(0);

    auto* header = new QWidget(&box);
    header->setObjectName(QStringLiteral("aboutHeader"));
    // Has Qt paint this plain widget's background from its style sheet, which carries the gradient
    // running from the top left to the bottom right corner.
    header->setAttribute(Qt::WA_StyledBackground, true);
    header->setStyleSheet(QStringLiteral("#aboutHeader { background: qlineargradient(x1:0, y1:0, x2:1, y2:1,"
                                         " stop:0 #667eea, stop:1 #764ba2); }"));
    auto* headerLayout = new QVBoxLayout(header);
    headerLayout->setContentsMargins(30, 35, 30, 30);
    auto* name = new QLabel(header);
    name->setAlignment(Qt::AlignCenter);
    name->setStyleSheet(QStringLiteral("color: white; font-size: 32px; font-weight: bold; background: transparent;"));
    // Set after construction because the check needs the font of the label that will show the
    // mark.
    name->setText(withDrawableMark(QStringLiteral("🚀"), QStringLiteral("KeltaStudio"), name->font()));
    auto* tagline = new QLabel(QStringLiteral("基于 XCP 协议的数据采集与分析软件"), header);
    tagline->setAlignment(Qt::AlignCenter);
    tagline->setStyleSheet(QStringLiteral("color: rgba(255, 255, 255, 0.9); font-size: 15px; background: transparent;"));
    headerLayout->addWidget(name);
    headerLayout->addWidget(tagline);
    layout->addWidget(header);

    // A bare layout cannot be a parent for widgets, so its labels are created as children of the
    // box. The layout itself is handed over by addLayout further down.
    auto* body = new QVBoxLayout();
    body->setContentsMargins(30, 30, 30, 30);
    body->setSpacing(16);
    auto* version = new QLabel(QStringLiteral("版本: V1.0"), &box);
    version->setAlignment(Qt::AlignCenter);
    version->setStyleSheet(QStringLiteral("font-size: 18px; font-weight: bold; color: #2c5aa0; background: transparent;"));
    auto* purpose = new QLabel(QStringLiteral("专为嵌入式系统开发和调试设计"), &box);
    purpose->setAlignment(Qt::AlignCenter);
    purpose->setStyleSheet(QStringLiteral("font-size: 14px; color: #4b5563; background: transparent;"));
    body->addWidget(version);
    body->addWidget(purpose);
    layout->addLayout(body);

    QHBoxLayout* buttons = centred(closeButton(
        &box, 120,
        QStringLiteral("QPushButton { padding: 10px 24px; background-color: #2c5aa0; color: white; border: none;"
                       " border-radius: 8px; font-size: 14px; font-weight: 500; }"
                       " QPushButton:hover { background-color: #1e3d6f; }"
                       " QPushButton:pressed { background-color: #1a3359; }")));
    // No top margin: the body above already leaves 30 pixels under its last label.
    buttons->setContentsMargins(30, 0, 30, 24);
    layout->addLayout(buttons);
    box.exec();
}
