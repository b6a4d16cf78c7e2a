// The help pages the build ships beside the programs, shown by the real help
// browser: every page of the tree has its file and its rendered text, no
// stub; no stray emphasis or bold marker survives rendering; every link
// between pages leads to a page of the tree.
#include "TestSupport.h"
#include "helpbrowser/HelpDialog.h"
#include "helpbrowser/HelpDocument.h"
#include "helpbrowser/MarkdownRenderer.h"

#include <QFile>
#include <QFileInfo>
#include <QListWidget>
#include <QRegularExpression>
#include <QSet>
#include <QTest>
#include <QTextBrowser>

#include <gtest/gtest.h>

namespace {

QString fileNameOf(const QString& path) { return path.mid(path.lastIndexOf(QLatin1Char('/')) + 1); }

TEST(ShippedHelp, EveryPageHasItsFileAndIsShownWithoutAStub)
{
    HelpDocument::overrideHelpDirectory(QString()); // the folder found beside the program
    const QString folder = HelpDocument::helpDirectory();
    HelpDocument document;
    ASSERT_TRUE(document.loadDocumentStructure());
    QSet<QString> pageFiles;
    for (const HelpNode& section : document.rootNode().children)
        for (const HelpNode& page : section.children) pageFiles.insert(fileNameOf(page.filePath));

    HelpDialog dialog;
    dialog.show();
    QListWidget* list = dialog.pageList();
    const QRegularExpression link(QStringLiteral("\\[[^\\]]+\\]\\(([^)]+)\\)"));
    int shown = 0;
    for (int row = 0; row < list->count(); ++row) {
        const QString id = list->item(row)->data(Qt::UserRole).toString();
        if (id.isEmpty()) continue; // a section header
        const HelpNode node = document.findNode(id);
        SCOPED_TRACE(node.filePath.toStdString());
        QFile file(folder + QLatin1Char('/') + node.filePath);
        ASSERT_TRUE(file.open(QIODevice::ReadOnly)) << "no file for " << id.toStdString() << " in " << folder.toStdString();
        const QString markdown = QString::fromUtf8(file.readAll());
        EXPECT_TRUE(markdown.startsWith(QStringLiteral("# "))) << "a page opens with its heading";

        // Shown as a user opens it: a click on its entry.
        list->scrollToItem(list->item(row));
        QTest::mouseClick(list->viewport(), Qt::LeftButton, {}, list->visualItemRect(list->item(row)).center());
        ASSERT_EQ(dialog.currentPage(), id);
        const QString text = dialog.contentView()->toPlainText();
        EXPECT_FALSE(text.contains(QStringLiteral("该帮助文档正在编写中"))) << "stub shown";
        EXPECT_FALSE(text.contains(QStringLiteral("文档未找到")));
        EXPECT_GT(text.size(), 200) << "a page with content";
        ++shown;

        // Rendered as written: markers are paired, nothing turns italic by accident.
        const QString html = MarkdownRenderer::render(markdown);
        EXPECT_FALSE(html.contains(QStringLiteral("<em>"))) << "stray emphasis";
        EXPECT_FALSE(html.contains(QStringLiteral("**"))) << "an unpaired bold marker";
        for (auto match = link.globalMatch(markdown); match.hasNext();) {
            const QString target = match.next().captured(1);
            if (target.startsWith(QStringLiteral("http"))) continue;
            EXPECT_TRUE(pageFiles.contains(fileNameOf(target))) << "link to no page: " << target.toStdString();
        }
    }
    EXPECT_EQ(shown, 55);
}

} // namespace
