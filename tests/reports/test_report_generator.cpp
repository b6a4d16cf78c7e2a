// The report generator's texts, written out here from the report layouts,
// checked by html5lib and pandoc; statistics of real files against numpy;
// writes that fail keep the old report.
#include "analysis/LocalAnalysisService.h"
#include "reports/ReportGenerator.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <csignal>
#include <sys/resource.h>

namespace {

ReportContext fixedContext(ReportTemplate t, ReportFormat f)
{
    ReportContext c;
    c.projectName = QStringLiteral("电机<A>");
    c.title = QStringLiteral("电流环 & 验证");
    c.reportTemplate = t;
    c.format = f;
    c.generatedAt = QDateTime(QDate(2026, 12, 14), QTime(8, 30, 5));
    DatasetStats a{QStringLiteral("run1"), QStringLiteral("/d/run1.xcpdata"), QStringLiteral("project"),
                   {{"iq", "A", -1.5, 2.25, 0.125, 1.0, 0.5, 3.75, 1000}, {"ud", "", 0, 12, 6, 7, 1, 12, 1000}}};
    DatasetStats b{QStringLiteral("run2"), QStringLiteral("/d/run2.csv"), QStringLiteral("Project"),
                   {{"ud", "V", 1, 2, 1.5, 1.6, 0.1, 1, 10}}};
    c.datasets = {a, b};
    QImage image(4, 3, QImage::Format_RGB32);
    image.fill(Qt::red);
    c.snapshot = image;
    c.comparisonScheme = QStringLiteral("方案\"1\"");
    c.conclusion = QStringLiteral("通过");
    c.engineer = QStringLiteral("张工");
    c.projectNumber = QStringLiteral("P-7");
    c.verdict = QStringLiteral("达标");
    return c;
}

QString header(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n<meta charset=\"UTF-8\"/>\n<title>") + title
           + QStringLiteral("</title>\n<style>\n"
                            "body { font-family: 'Microsoft YaHei', Arial, sans-serif; margin: 40px; color: #333; }\n"
                            "h1 { color: #1a5276; border-bottom: 2px solid #1a5276; padding-bottom: 10px; }\n"
                            "h2 { color: #2874a6; margin-top: 30px; }\n"
                            "table { border-collapse: collapse; width: 100%; margin: 10px 0; }\n"
                            "th, td { border: 1px solid #999; padding: 6px 10px; text-align: center; }\n"
                            "th { background-color: #d6eaf8; }\n"
                            "tr:nth-child(even) { background-color: #f8f9fa; }\n"
                            ".cover { text-align: center; padding: 60px 0; border: 1px solid #ccc; margin: 20px 0; }\n"
                            ".cover h1 { border: none; }\n"
                            ".signature td.blank { width: 200px; border-bottom: 1px solid #333; height: 30px; }\n"
                            "img { border: 1px solid #ccc; }\n"
                            "</style>\n</head>\n<body>\n");
}

QString uriOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

const QString kTitle = QStringLiteral("电流环 &amp; 验证");
const QString kFooter = QStringLiteral("\n</body>\n</html>\n");

TEST(ReportGenerator, GoldenHtmlOfEveryTemplate)
{
    const ReportContext v = fixedContext(AlgorithmVerification, Html);
    const QString img = QStringLiteral("<img src=\"%1\" alt=\"波形截图\" style=\"max-width:100%;\"/>\n").arg(uriOf(v.snapshot));
    const QString head = QStringLiteral("<h1>") + kTitle
                         + QStringLiteral("</h1>\n<p><strong>工程:</strong> 电机&lt;A&gt; | <strong>模板:</strong> %1 | "
                                          "<strong>生成时间:</strong> 2026-12-14 08:30:05</p>\n");
    const QString verification =
        header(kTitle) + head.arg(QStringLiteral("算法验证报告")) + QStringLiteral("<h2>数据集统计</h2>\n")
        + QStringLiteral("<p><strong>数据集:</strong> run1 <em>(工程数据, 2 通道)</em></p>\n"
                         "<table>\n<tr><th>通道</th><th>单位</th><th>最小值</th><th>最大值</th><th>平均值</th><th>RMS</th>"
                         "<th>标准差</th><th>峰峰值</th><th>点数</th></tr>\n"
                         "<tr><td>iq</td><td>A</td><td>-1.5</td><td>2.25</td><td>0.125</td><td>1</td><td>0.5</td><td>3.75</td><td>1000</td></tr>\n"
                         "<tr><td>ud</td><td></td><td>0</td><td>12</td><td>6</td><td>7</td><td>1</td><td>12</td><td>1000</td></tr>\n"
                         "</table>\n")
        + QStringLiteral("<h2>波形截图</h2>\n") + img + QStringLiteral("<h2>结论</h2>\n<p>通过</p>\n") + kFooter;
    EXPECT_EQ(ReportGenerator::generateHtml(v), verification);

    const QString comparisonTable = QStringLiteral(
        "<table>\n<tr><th>通道</th><th>单位</th><th colspan=\"2\">run1</th><th colspan=\"2\">run2</th></tr>\n"
        "<tr><th></th><th></th><th>mean</th><th>rms</th><th>mean</th><th>rms</th></tr>\n"
        "<tr><td>iq</td><td>A</td><td>0.125</td><td>1</td><td>-</td><td>-</td></tr>\n"
        "<tr><td>ud</td><td>V</td><td>6</td><td>7</td><td>1.5</td><td>1.6</td></tr>\n</table>\n");
    const ReportContext c = fixedContext(AlgorithmComparison, Html);
    EXPECT_EQ(ReportGenerator::generateHtml(c),
              header(kTitle) + head.arg(QStringLiteral("算法对比报告"))
                  + QStringLiteral("<p><strong>对比方案:</strong> 方案&quot;1&quot;</p>\n<h2>对比统计表</h2>\n") + comparisonTable
                  + QStringLiteral("<h2>波形截图</h2>\n") + img + QStringLiteral("<h2>结论</h2>\n<p>通过</p>\n") + kFooter);

    ReportContext a = fixedContext(CustomerAcceptance, Html);
    a.conclusion.clear();
    EXPECT_EQ(ReportGenerator::generateHtml(a),
              header(kTitle) + QStringLiteral("<div class=\"cover\">\n<h1>") + kTitle
                  + QStringLiteral("</h1>\n<p><strong>工程编号:</strong> P-7</p>\n<p><strong>项目:</strong> 电机&lt;A&gt;</p>\n"
                                   "<p><strong>工程师:</strong> 张工</p>\n<p><strong>生成日期:</strong> 2026-12-14</p>\n</div>\n"
                                   "<h2>1. 测试概述</h2>\n<p>本报告为 电机&lt;A&gt; 项目的算法验收测试报告。</p>\n"
                                   "<h2>2. 测试数据统计</h2>\n")
                  + comparisonTable + QStringLiteral("<h2>3. 波形证据</h2>\n") + img
                  + QStringLiteral("<h2>4. 达标判定</h2>\n<p>达标</p>\n<h2>6. 签名</h2>\n<table class=\"signature\">\n"
                                   "<tr><td>工程师:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                                   "<tr><td>审核:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                                   "<tr><td>客户确认:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                                   "</table>\n")
                  + kFooter);
    ReportContext none = v;
    none.reportTemplate = ReportTemplate(7);
    EXPECT_TRUE(ReportGenerator::generateHtml(none).isEmpty());
}

TEST(ReportGenerator, GoldenMarkdownOfEveryTemplate)
{
    ReportContext v = fixedContext(AlgorithmVerification, Markdown);
    v.snapshotFileName = QStringLiteral("report1.png");
    const QString head = QStringLiteral("# 电流环 & 验证\n\n**工程:** 电机<A> | **模板:** %1 | **生成时间:** 2026-12-14 08:30:05\n\n");
    EXPECT_EQ(ReportGenerator::generateMarkdown(v),
              head.arg(QStringLiteral("算法验证报告"))
                  + QStringLiteral("## 数据集统计\n\n**数据集:** run1（工程数据，2 通道）\n\n"
                                   "| 通道 | 单位 | 最小值 | 最大值 | 平均值 | RMS | 标准差 | 峰峰值 | 点数 |\n"
                                   "|------|------|--------|--------|--------|-----|--------|--------|------|\n"
                                   "| iq | A | -1.5 | 2.25 | 0.125 | 1 | 0.5 | 3.75 | 1000 |\n"
                                   "| ud |  | 0 | 12 | 6 | 7 | 1 | 12 | 1000 |\n\n"
                                   "## 波形截图\n\n![波形截图](report1.png)\n\n## 结论\n\n通过\n\n"));
    const QString table = QStringLiteral("| 通道 | 单位 | run1 mean | run1 rms | run2 mean | run2 rms |\n"
                                         "|------|------|------|------|------|------|\n"
                                         "| iq | A | 0.125 | 1 | - | - |\n| ud | V | 6 | 7 | 1.5 | 1.6 |\n\n");
    const ReportContext c = fixedContext(AlgorithmComparison, Markdown);
    EXPECT_EQ(ReportGenerator::generateMarkdown(c),
              head.arg(QStringLiteral("算法对比报告")) + QStringLiteral("**对比方案:** 方案\"1\"\n\n## 对比统计表\n\n") + table
                  + QStringLiteral("## 波形截图\n\n![波形截图](waveform_snapshot.png)\n\n## 结论\n\n通过\n\n"));
    ReportContext a = fixedContext(CustomerAcceptance, Markdown);
    a.verdict.clear();
    a.snapshot = QImage();
    EXPECT_EQ(ReportGenerator::generateMarkdown(a),
              QStringLiteral("# 电流环 & 验证\n\n- **工程编号:** P-7\n- **项目:** 电机<A>\n- **工程师:** 张工\n- **生成日期:** 2026-12-14\n\n"
                             "## 1. 测试概述\n\n本报告为 电机<A> 项目的算法验收测试报告。\n\n## 2. 测试数据统计\n\n")
                  + table
                  + QStringLiteral("## 5. 结论\n\n通过\n\n## 6. 签名\n\n| 角色 | 签名 | 日期 |\n|------|------|------|\n"
                                   "| 工程师 | | |\n| 审核 | | |\n| 客户确认 | | |\n\n"));
}

int runPython(const QString& script, const QStringList& args, QString* out)
{
    QProcess p;
    p.start("/usr/bin/python3", QStringList{"-c", script} + args);
    p.waitForFinished(60000);
    *out = QString::fromUtf8(p.readAllStandardOutput() + p.readAllStandardError());
    return p.exitStatus() == QProcess::NormalExit ? p.exitCode() : -1;
}

TEST(ReportGenerator, HtmlParsesAndMarkdownTablesReadAsMeant)
{
    QTemporaryDir dir;
    for (ReportTemplate t : {AlgorithmVerification, AlgorithmComparison, CustomerAcceptance}) {
        const QString path = dir.filePath(QStringLiteral("r%1.html").arg(int(t)));
        ASSERT_TRUE(ReportGenerator::writeToFile(ReportGenerator::generateHtml(fixedContext(t, Html)), path));
        QString out;
        const int rc = runPython(
            "import sys, html5lib, base64, struct\n"
            "p = html5lib.HTMLParser(strict=True)\n"
            "doc = p.parse(open(sys.argv[1], 'rb').read().decode('utf-8'))\n"
            "img = [e for e in doc.iter() if e.tag.endswith('img')][0]\n"
            "png = base64.b64decode(img.get('src').split(',', 1)[1])\n"
            "w, h = struct.unpack('>II', png[16:24])\n"
            "print(w, h)\n",
            {path}, &out);
        EXPECT_EQ(rc, 0) << qPrintable(out);
        EXPECT_EQ(out.trimmed(), QStringLiteral("4 3"));
    }
    const QString md = dir.filePath("c.md");
    ASSERT_TRUE(ReportGenerator::writeToFile(ReportGenerator::generateMarkdown(fixedContext(AlgorithmComparison, Markdown)), md));
    QProcess pandoc;
    pandoc.start("pandoc", {"-f", "gfm", "-t", "html", md});
    ASSERT_TRUE(pandoc.waitForFinished(60000));
    const QString html = QString::fromUtf8(pandoc.readAllStandardOutput());
    EXPECT_TRUE(html.contains("<td>ud</td>")) << qPrintable(html);
    EXPECT_TRUE(html.contains("<td>1.6</td>"));
    EXPECT_TRUE(html.contains("run2 rms"));
}

TEST(ReportGenerator, FileNamesAndStatisticsOfRealFiles)
{
    ReportContext c;
    c.generatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    struct Case {
        const char* title;
        ReportFormat format;
        const char* name;
    };
    for (const Case k : {Case{"", Html, "report_20260102_030405.html"}, Case{"a/b:c", Markdown, "a_b_c.md"},
                         Case{"\\/:*?\"<>|", Html, "_________.html"}, Case{"  ", Html, "  .html"}}) {
        c.title = QString::fromUtf8(k.title);
        c.format = k.format;
        EXPECT_EQ(ReportGenerator::defaultFileName(c), QString::fromUtf8(k.name));
    }

    QTemporaryDir dir;
    const QString csv = dir.filePath("bench.run.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    f.write("time(ms),a(V),b(A)\n0,1.5,nan\n1,-2,nan\n2,4.25,inf\n3,nan,nan\n4,10,nan\n");
    f.close();
    LocalAnalysisService service;
    const QString h1 = service.loadData(csv, TLoadOptions()).id;
    const QString h2 = service.loadData(QStringLiteral(KELTA_PUBLIC_TESTDATA "/mdf4/peak_simple.mf4"), TLoadOptions()).id;
    ASSERT_FALSE(h1.isEmpty());
    const QList<DatasetStats> stats = ReportGenerator::collectDatasetStats(&service, {h1, "missing", h2});
    ASSERT_GE(stats.size(), 1);
    EXPECT_EQ(stats[0].name, QStringLiteral("bench"));
    EXPECT_EQ(stats[0].sourceKind, QStringLiteral("external"));
    ASSERT_EQ(stats[0].channels.size(), 2);
    QString out;
    ASSERT_EQ(runPython("import numpy as np\n"
                        "a = np.array([1.5, -2, 4.25, np.nan, 10]); a = a[np.isfinite(a)]\n"
                        "print('%.12g %.12g %.12g %.12g %.12g' % (a.min(), a.max(), a.mean(), np.sqrt((a*a).mean()), a.std(ddof=1)))\n",
                        {}, &out),
              0);
    const QStringList expected = out.trimmed().split(' ');
    const ChannelStats& a = stats[0].channels[0];
    EXPECT_NEAR(a.min, expected[0].toDouble(), 1e-9);
    EXPECT_NEAR(a.max, expected[1].toDouble(), 1e-9);
    EXPECT_NEAR(a.mean, expected[2].toDouble(), 1e-9);
    EXPECT_NEAR(a.rms, expected[3].toDouble(), 1e-9);
    EXPECT_NEAR(a.stdDev, expected[4].toDouble(), 1e-9);
    EXPECT_EQ(a.pointCount, 5);
    const ChannelStats& b = stats[0].channels[1]; // no finite sample
    EXPECT_EQ(b.mean, 0.0);
    EXPECT_EQ(b.pointCount, 5);
    EXPECT_TRUE(ReportGenerator::collectDatasetStats(nullptr, {h1}).isEmpty());
}

TEST(ReportGenerator, FailedWritesKeepTheOldReport)
{
    QTemporaryDir dir;
    EXPECT_FALSE(ReportGenerator::writeToFile("x", dir.filePath("missing/report.html")));
    const QString path = dir.filePath("report.html");
    ASSERT_TRUE(ReportGenerator::writeToFile("old report", path));
    // A disk that fills up during the write: a file-size limit, which holds for root too.
    rlimit saved{};
    getrlimit(RLIMIT_FSIZE, &saved);
    const auto previous = std::signal(SIGXFSZ, SIG_IGN);
    rlimit small = saved;
    small.rlim_cur = 64;
    setrlimit(RLIMIT_FSIZE, &small);
    const bool written = ReportGenerator::writeToFile(QString(500, QLatin1Char('x')), path);
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, previous);
    EXPECT_FALSE(written);
    QFile f(path);
    ASSERT_TRUE(f.open(QIODevice::ReadOnly));
    EXPECT_EQ(f.readAll(), QByteArray("old report"));
}

} // namespace
