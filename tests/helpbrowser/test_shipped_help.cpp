// The help pages the build ships beside the programs, shown by the real help
// browser: every page of the tree has its file and its rendered text, no
// stub; no stray emphasis or bold marker survives rendering; every link
// between pages leads to a page of the tree; each page that names a standard
// deviation says which one the program computes there.
#include "TestSupport.h"
#include "analysis/LocalAnalysisService.h"
#include "reports/ReportGenerator.h"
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

#include <cmath>
#include <functional>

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

// The text of a shipped page, as the help browser finds it.
QString shippedPage(const QString& file)
{
    HelpDocument::overrideHelpDirectory(QString());
    QFile page(HelpDocument::helpDirectory() + QLatin1Char('/') + file);
    return page.open(QIODevice::ReadOnly) ? QString::fromUtf8(page.readAll()) : QString();
}

// Where the program gives a standard deviation, its help page names the one
// it computes: the sample deviation (sum of squares over n − 1) or the
// population deviation (over n). Four samples 1, 2, 3, 4 tell them apart:
// 1.29099 against 1.11803.
TEST(ShippedHelp, EachStandardDeviationIsNamedAsItIsComputed)
{
    const QVector<double> samples{1, 2, 3, 4};
    const double sample = std::sqrt(5.0 / 3.0);
    const double population = std::sqrt(5.0 / 4.0);
    TSeries series;
    for (int i = 0; i < samples.size(); ++i) series.timeStampsMs << i;
    series.values = samples;
    LocalAnalysisService service;
    const auto algorithm = [&](const char* id, const QMap<QString, TSeries>& inputs) {
        return service.runAlgorithm(QString::fromLatin1(id), inputs, {}, QString()).extra.value("stdDev").toDouble();
    };
    const auto reported = [&] {
        TAnalysisDataset dataset;
        dataset.channels.resize(1);
        dataset.channels[0].name = QStringLiteral("c");
        dataset.channels[0].timeStampsMs = series.timeStampsMs;
        dataset.channels[0].values = samples;
        const TDataHandle handle = service.insertDataset(dataset);
        const QList<DatasetStats> stats = ReportGenerator::collectDatasetStats(&service, {handle.id});
        return stats.isEmpty() || stats[0].channels.isEmpty() ? 0.0 : stats[0].channels[0].stdDev;
    };
    TSeries zero = series;
    zero.values.fill(0.0);
    struct Case {
        const char* page;
        const char* line; // the page's line that names the deviation holds this
        std::function<double()> computed;
    };
    const Case cases[] = {
        {"features/feature_error_statistics_panel.md", "| 标准差 |",
         [&] { return service.computeStats(series, TTimeRange{}).stdDev; }},
        {"features/feature_algorithm_library.md", "| 基本统计 |",
         [&] { return algorithm("basic_statistics", {{"input", series}}); }},
        {"features/feature_error_analysis.md", "统计量在全部有限值上计算",
         [&] { return algorithm("error_analysis", {{"actual", zero}, {"estimated", series}}); }},
        {"features/feature_report_generation.md", "统计表对每个通道列出", reported},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.page);
        const double deviation = c.computed();
        const bool bySample = std::abs(deviation - sample) < 1e-12;
        ASSERT_TRUE(bySample || std::abs(deviation - population) < 1e-12) << deviation;
        QString line;
        for (const QString& each : shippedPage(QString::fromLatin1(c.page)).split(QLatin1Char('\n')))
            if (each.contains(QString::fromUtf8(c.line))) line = each;
        ASSERT_FALSE(line.isEmpty()) << "no line with " << c.line;
        const QString named = bySample ? QStringLiteral("样本标准差（除以 n − 1）") : QStringLiteral("总体标准差（除以 n）");
        const QString other = bySample ? QStringLiteral("总体标准差") : QStringLiteral("样本标准差");
        EXPECT_TRUE(line.contains(named)) << line.toStdString();
        EXPECT_FALSE(line.contains(other)) << line.toStdString();
    }
}

} // namespace
