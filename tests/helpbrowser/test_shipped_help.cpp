// The help pages the build ships beside the programs, shown by the real help
// browser: every page of the tree has its file and its rendered text, no
// stub; no stray emphasis or bold marker survives rendering; every link
// between pages leads to a page of the tree; each page that names a standard
// deviation says which one the program computes there, the quasi-online
// page says when its runs happen, and the flux observer's pages say what
// its angle output is.
#include "TestSupport.h"
#include "acquisition/DataAnalysisConfig.h"
#include "analysis/LocalAnalysisService.h"
#include "analysisengines/QuasiOnlineEngine.h"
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
        {"features/feature_error_statistics_panel.md", "| 标准差(n−1) |",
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

// The quasi-online page says when a run happens as the program does it:
// after as many new samples as the engine waits for, over those samples
// only, at most as many as its buffer holds.
TEST(ShippedHelp, TheQuasiOnlinePageSaysWhenAndOverWhatARunHappens)
{
    const QuasiOnlineConfig engine = QuasiOnlineController::toEngineConfig(DataAnalysisConfig());
    QString line;
    for (const QString& each : shippedPage(QStringLiteral("features/feature_quasi_online_algorithm.md")).split('\n'))
        if (each.contains(QStringLiteral("每累积"))) line = each;
    ASSERT_FALSE(line.isEmpty());
    EXPECT_TRUE(line.contains(QStringLiteral("每累积 %1 个新的采样点").arg(engine.triggerPoints))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("自上一次运行以来收到的这一批数据"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("一批最多 %1 点").arg(engine.maxBufferPoints))) << line.toStdString();
}

// The flux observer's angle output is the angle of the estimated flux in
// the rotating d-q frame, atan2(psi_q, psi_d): at a steady operating point
// it stays put, while a rotor angle turns. Its page says what it is, and no
// page has the user compare it with a measured rotor angle.
TEST(ShippedHelp, TheFluxObserverAngleIsDescribedAsItIsComputed)
{
    const int n = 4000;
    TSeries ud, uq, id, iq, omega;
    for (int i = 0; i < n; ++i) {
        for (TSeries* s : {&ud, &uq, &id, &iq, &omega}) s->timeStampsMs << i * 0.1;
        ud.values << -0.6;
        uq.values << 6.5;
        id.values << 0.0;
        iq.values << 5.0;
        omega.values << 500.0;
    }
    LocalAnalysisService service;
    const TAlgorithmResult result = service.runAlgorithm(
        QStringLiteral("pmsm_flux_observer"), {{"ud", ud}, {"uq", uq}, {"id", id}, {"iq", iq}, {"omega_m", omega}},
        {{"pole_pairs", 1.0}}, QString());
    ASSERT_TRUE(result.success) << result.errorMessage.toStdString();
    const QVector<double> theta = result.outputs.value("theta_e").values;
    const QVector<double> psiD = result.outputs.value("flux_d").values;
    const QVector<double> psiQ = result.outputs.value("flux_q").values;
    ASSERT_EQ(theta.size(), n);
    for (int i : {n / 2, n - 1}) EXPECT_NEAR(theta[i], std::atan2(psiQ[i], psiD[i]), 1e-9) << i;
    EXPECT_NEAR(theta[n / 2], theta[n - 1], 1e-6) << "constant at a steady operating point";

    QString line;
    for (const QString& each : shippedPage(QStringLiteral("features/feature_pmsm_flux_observer.md")).split('\n'))
        if (each.startsWith(QStringLiteral("`theta_e`"))) line = each;
    EXPECT_TRUE(line.contains(QStringLiteral("atan2(ψq, ψd)"))) << line.toStdString();
    EXPECT_TRUE(line.contains(QStringLiteral("不是转子位置"))) << line.toStdString();
    for (const char* page : {"features/feature_pmsm_flux_observer.md", "quickstart/pmsm_flux_observer_demo.md",
                             "features/feature_error_analysis.md", "features/feature_error_channel_injection.md"}) {
        SCOPED_TRACE(page);
        const QString text = shippedPage(QString::fromLatin1(page));
        ASSERT_FALSE(text.isEmpty());
        for (const QString& each : text.split('\n'))
            if (each.contains(QStringLiteral("theta_e")))
                EXPECT_FALSE(each.contains(QStringLiteral("实测")) && !each.contains(QStringLiteral("不会")))
                    << "compared with a measured angle: " << each.toStdString();
    }
}

} // namespace
