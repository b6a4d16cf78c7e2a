// The report generator's texts, written out here from the report layouts,
// checked by html5lib and pandoc; statistics of real files against numpy;
// writes that fail keep the old report.
#include "analysis/LocalAnalysisService.h"
#include "analysis/XcpDataAdapter.h"
#include "data/XcpData.h"
#include "ReportReadBack.h"
#include "reports/ReportGenerator.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QCoreApplication>
#include <QDataStream>

#include <gtest/gtest.h>

#include <cmath>

namespace {

// Supplies the same fixed data to the golden texts and the read-back test. The project, title and
// scheme contain characters that HTML has to escape, and the 4 by 3 picture is what the reader
// later prints as "png 4 3".
ReportContext fixedContext(ReportTemplate t, ReportFormat f)
{
    ReportContext c;
    c.projectName = QStringLiteral("电机<A>");
    c.title = QStringLiteral("电流环 & 验证");
    c.reportTemplate = t;
    c.format = f;
    c.generatedAt = QDateTime(QDate(2026, 12, 14), QTime(8, 30, 5));
    // In run1 the channel ud has no unit, so the comparison table has to take V from run2. Figures
    // such as 1.0 also show that no trailing zero is printed.
    DatasetStats a{QStringLiteral("run1"), QStringLiteral("/d/run1.xcpdata"), QStringLiteral("project"),
                   {{"iq", "A", -1.5, 2.25, 0.125, 1.0, 0.5, 3.75, 1000}, {"ud", "", 0, 12, 6, 7, 1, 12, 1000}}};
    // run2 lacks iq, so its cells and the differences for iq become a dash. For ud the differences
    // are 1.5 - 6 = -4.5 and 1.6 - 7 = -5.4.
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

// Expects a title that is already escaped and inserts it as it is. The style sheet is compared
// character for character, so a change to the generator's styles has to be repeated here.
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

// Encodes the picture with Qt's own PNG writer at run time. The golden text therefore holds no
// fixed base64, which could differ between encoder builds, but it relies on equal images giving
// equal bytes.
QString uriOf(const QImage& image)
{
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,") + QString::fromLatin1(bytes.toBase64());
}

// The escaped form of the title in fixedContext; the two have to be changed together.
const QString kTitle = QStringLiteral("电流环 &amp; 验证");
const QString kFooter = QStringLiteral("\n</body>\n</html>\n");

TEST(ReportGenerator, GoldenHtmlOfEveryTemplate)
{
    const ReportContext v = fixedContext(AlgorithmVerification, Html);
    const QString img = QStringLiteral("<img src=\"%1\" alt=\"波形截图\" style=\"max-width:100%;\"/>\n").arg(uriOf(v.snapshot));
    // Leaves %1 open for the template's name, so verification and comparison share this text.
    // Acceptance has a cover instead and does not use it.
    const QString head = QStringLiteral("<h1>") + kTitle
                         + QStringLiteral("</h1>\n<p><strong>工程:</strong> 电机&lt;A&gt; | <strong>模板:</strong> %1 | "
                                          "<strong>生成时间:</strong> 2026-12-14 08:30:05</p>\n");
    // Verification describes only the first data set: the context holds run1 and run2, but only
    // the table of run1 is expected. The empty unit of ud stays an empty cell.
    const QString verification =
        header(kTitle) + head.arg(QStringLiteral("算法验证报告")) + QStringLiteral("<h2>数据集统计</h2>\n")
        + QStringLiteral("<p><strong>数据集:</strong> run1 <em>(工程数据, 2 通道)</em></p>\n"
                         "<table>\n<tr><th>通道</th><th>单位</th><th>最小值</th><th>最大值</th><th>平均值</th><th>RMS</th>"
                         "<th>标准差</th><th>峰峰值</th><th>点数</th></tr>\n"
                         "<tr><td>iq</td><td>A</td><td>-1.5</td><td>2.25</td><td>0.125</td><td>1</td><td>0.5</td><td>3.75</td><td>1000</td></tr>\n"
                         "<tr><td>ud</td><td></td><td>0</td><td>12</td><td>6</td><td>7</td><td>1</td><td>12</td><td>1000</td></tr>\n"
                         "</table>\n")
        + QStringLiteral("<h2>波形截图</h2>\n") + img + QStringLiteral("<h2>结论</h2>\n<p>通过</p>\n") + kFooter;
    // Compares the whole page, so stray white space or a changed order of sections fails as well
    // as a wrong figure.
    EXPECT_EQ(ReportGenerator::generateHtml(v), verification);

    // The plain table without differences, as the acceptance template shows it. A channel appears
    // once, with a pair of cells for each data set and dashes where the set does not have it.
    const QString comparisonTable = QStringLiteral(
        "<table>\n<tr><th>通道</th><th>单位</th><th colspan=\"2\">run1</th><th colspan=\"2\">run2</th></tr>\n"
        "<tr><th></th><th></th><th>mean</th><th>rms</th><th>mean</th><th>rms</th></tr>\n"
        "<tr><td>iq</td><td>A</td><td>0.125</td><td>1</td><td>-</td><td>-</td></tr>\n"
        "<tr><td>ud</td><td>V</td><td>6</td><td>7</td><td>1.5</td><td>1.6</td></tr>\n</table>\n");
    // The comparison template adds each later data set's difference from the first.
    const QString differenceTable = QStringLiteral(
        "<table>\n<tr><th>通道</th><th>单位</th><th colspan=\"2\">run1</th><th colspan=\"2\">run2</th>"
        "<th colspan=\"2\">差异 (run2 − run1)</th></tr>\n"
        "<tr><th></th><th></th><th>mean</th><th>rms</th><th>mean</th><th>rms</th><th>mean</th><th>rms</th></tr>\n"
        "<tr><td>iq</td><td>A</td><td>0.125</td><td>1</td><td>-</td><td>-</td><td>-</td><td>-</td></tr>\n"
        "<tr><td>ud</td><td>V</td><td>6</td><td>7</td><td>1.5</td><td>1.6</td><td>-4.5</td><td>-5.4</td></tr>\n</table>\n");
    const ReportContext c = fixedContext(AlgorithmComparison, Html);
    // The scheme line stands between the heading and the table, and its quotation marks have to
    // arrive as &quot;.
    EXPECT_EQ(ReportGenerator::generateHtml(c),
              header(kTitle) + head.arg(QStringLiteral("算法对比报告"))
                  + QStringLiteral("<p><strong>对比方案:</strong> 方案&quot;1&quot;</p>\n<h2>对比统计表</h2>\n") + differenceTable
                  + QStringLiteral("<h2>波形截图</h2>\n") + img + QStringLiteral("<h2>结论</h2>\n<p>通过</p>\n") + kFooter);

    ReportContext a = fixedContext(CustomerAcceptance, Html);
    // Without a conclusion section 5 disappears, yet the signature section keeps its number 6: the
    // numbers are fixed and do not close up.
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
    // A value outside the enumeration gives an empty text, not a page with a header and no
    // content.
    none.reportTemplate = ReportTemplate(7);
    EXPECT_TRUE(ReportGenerator::generateHtml(none).isEmpty());
}

TEST(ReportGenerator, GoldenMarkdownOfEveryTemplate)
{
    ReportContext v = fixedContext(AlgorithmVerification, Markdown);
    // A given file name becomes the target of the picture link. The comparison case below leaves
    // it unset and gets waveform_snapshot.png instead.
    v.snapshotFileName = QStringLiteral("report1.png");
    // Markdown takes the texts as they are: the ampersand and the angle brackets, escaped in the
    // HTML report, stay unchanged here.
    const QString head = QStringLiteral("# 电流环 & 验证\n\n**工程:** 电机<A> | **模板:** %1 | **生成时间:** 2026-12-14 08:30:05\n\n");
    EXPECT_EQ(ReportGenerator::generateMarkdown(v),
              head.arg(QStringLiteral("算法验证报告"))
                  + QStringLiteral("## 数据集统计\n\n**数据集:** run1（工程数据，2 通道）\n\n"
                                   "| 通道 | 单位 | 最小值 | 最大值 | 平均值 | RMS | 标准差 | 峰峰值 | 点数 |\n"
                                   "|------|------|--------|--------|--------|-----|--------|--------|------|\n"
                                   "| iq | A | -1.5 | 2.25 | 0.125 | 1 | 0.5 | 3.75 | 1000 |\n"
                                   "| ud |  | 0 | 12 | 6 | 7 | 1 | 12 | 1000 |\n\n"
                                   "## 波形截图\n\n![波形截图](report1.png)\n\n## 结论\n\n通过\n\n"));
    // Markdown has no spanning cells, so each column heading repeats the data set's name, as in
    // "run1 mean", where HTML uses two header rows.
    const QString table = QStringLiteral("| 通道 | 单位 | run1 mean | run1 rms | run2 mean | run2 rms |\n"
                                         "|------|------|------|------|------|------|\n"
                                         "| iq | A | 0.125 | 1 | - | - |\n| ud | V | 6 | 7 | 1.5 | 1.6 |\n\n");
    // The difference columns put the later set first, run2 − run1, so a negative figure means that
    // run2 is lower.
    const QString differences =
        QStringLiteral("| 通道 | 单位 | run1 mean | run1 rms | run2 mean | run2 rms | 差异 (run2 − run1) mean | "
                       "差异 (run2 − run1) rms |\n"
                       "|------|------|------|------|------|------|------|------|\n"
                       "| iq | A | 0.125 | 1 | - | - | - | - |\n| ud | V | 6 | 7 | 1.5 | 1.6 | -4.5 | -5.4 |\n\n");
    const ReportContext c = fixedContext(AlgorithmComparison, Markdown);
    EXPECT_EQ(ReportGenerator::generateMarkdown(c),
              head.arg(QStringLiteral("算法对比报告")) + QStringLiteral("**对比方案:** 方案\"1\"\n\n## 对比统计表\n\n") + differences
                  + QStringLiteral("## 波形截图\n\n![波形截图](waveform_snapshot.png)\n\n## 结论\n\n通过\n\n"));
    ReportContext a = fixedContext(CustomerAcceptance, Markdown);
    // With the verdict and the picture both empty, sections 3 and 4 are left out with their
    // headings, and the text goes from section 2 straight to section 5.
    a.verdict.clear();
    a.snapshot = QImage();
    EXPECT_EQ(ReportGenerator::generateMarkdown(a),
              QStringLiteral("# 电流环 & 验证\n\n- **工程编号:** P-7\n- **项目:** 电机<A>\n- **工程师:** 张工\n- **生成日期:** 2026-12-14\n\n"
                             "## 1. 测试概述\n\n本报告为 电机<A> 项目的算法验收测试报告。\n\n## 2. 测试数据统计\n\n")
                  + table
                  + QStringLiteral("## 5. 结论\n\n通过\n\n## 6. 签名\n\n| 角色 | 签名 | 日期 |\n|------|------|------|\n"
                                   "| 工程师 | | |\n| 审核 | | |\n| 客户确认 | | |\n\n"));
}

using reporttest::runPython;

// A figure keeps six significant digits but never loses a digit of its
// whole part (a uint32 near its top), nor is written with an exponent then.
TEST(ReportGenerator, FiguresKeepEveryDigitOfTheirWholePart)
{
    // 123456.7 has six whole digits and is rounded to 123457, while 999999.7 would round up to a
    // seventh digit and is kept in full. The double for 18446744073709551615 is really 2^64, hence
    // the ending 616. That one is still written out, but -1e20 already gets an exponent.
    const struct Case {
        double value;
        const char* text;
    } cases[] = {
        {3735928559.0, "3735928559"}, {-3735928559.25, "-3735928559.25"}, {999999.7, "999999.7"},
        {18446744073709551615.0, "18446744073709551616"}, {123456.7, "123457"}, {48.00161234, "48.0016"},
        {0.000012345678, "1.23457e-05"}, {4.6476e304, "4.6476e+304"}, {-1e20, "-1e+20"}, {99999999999999991611392.0, "1e+23"},
    };
    for (const Case& c : cases) {
        ReportContext context = fixedContext(AlgorithmVerification, Markdown);
        // The same value serves as minimum, maximum, mean and RMS, so one row tests four cells.
        context.datasets = {{"run", "", "project", {{"x", "", c.value, c.value, c.value, c.value, 0, 0, 1}}}};
        // A single arg() call replaces all four %1 marks, so the row matches only if the value is
        // written alike in each cell.
        const QString row = QStringLiteral("| x |  | %1 | %1 | %1 | %1 | 0 | 0 | 1 |").arg(QString::fromLatin1(c.text));
        EXPECT_TRUE(ReportGenerator::generateMarkdown(context).contains(row)) << c.text;
    }
}


TEST(ReportGenerator, ReportsReadBackAsTables)
{
    // Lines as the reading script prints them: cells joined by a bar and "--" after the table. The
    // missing unit of ud therefore shows as two bars in a row.
    const QStringList statsTable = {"通道|单位|最小值|最大值|平均值|RMS|标准差|峰峰值|点数",
                                    "iq|A|-1.5|2.25|0.125|1|0.5|3.75|1000", "ud||0|12|6|7|1|12|1000", "--"};
    // The script prints a spanning cell once, so the first header row has four entries although
    // the table is six columns wide. The second row begins with two empty cells.
    const QStringList comparisonHtml = {"通道|单位|run1|run2", "||mean|rms|mean|rms", "iq|A|0.125|1|-|-",
                                        "ud|V|6|7|1.5|1.6", "--"};
    const QStringList comparisonMd = {"通道|单位|run1 mean|run1 rms|run2 mean|run2 rms", "iq|A|0.125|1|-|-",
                                      "ud|V|6|7|1.5|1.6", "--"};
    const QStringList differenceHtml = {"通道|单位|run1|run2|差异 (run2 − run1)", "||mean|rms|mean|rms|mean|rms",
                                        "iq|A|0.125|1|-|-|-|-", "ud|V|6|7|1.5|1.6|-4.5|-5.4", "--"};
    const QStringList differenceMd = {"通道|单位|run1 mean|run1 rms|run2 mean|run2 rms|差异 (run2 − run1) mean|"
                                      "差异 (run2 − run1) rms",
                                      "iq|A|0.125|1|-|-|-|-", "ud|V|6|7|1.5|1.6|-4.5|-5.4", "--"};
    // HTML signature rows have four cells, two of them blank. The Markdown table below has three
    // columns with a header of its own, so the two formats need separate expectations.
    const QStringList signatureHtml = {"工程师:||日期:|", "审核:||日期:|", "客户确认:||日期:|", "--"};
    const QStringList signatureMd = {"角色|签名|日期", "工程师||", "审核||", "客户确认||", "--"};
    struct Case {
        ReportTemplate t;
        ReportFormat f;
        QStringList lines;
    };
    // The script prints all tables before the pictures, so in the acceptance report the signature
    // lines come before the picture even though it stands earlier in the page. No picture file is
    // written beside the Markdown reports, so their link lines carry no size.
    const QList<Case> cases = {
        {AlgorithmVerification, Html, statsTable + QStringList{"png 4 3"}},
        {AlgorithmComparison, Html, differenceHtml + QStringList{"png 4 3"}},
        {CustomerAcceptance, Html, comparisonHtml + signatureHtml + QStringList{"png 4 3"}},
        {AlgorithmVerification, Markdown, statsTable + QStringList{"link waveform_snapshot.png"}},
        {AlgorithmComparison, Markdown, differenceMd + QStringList{"link waveform_snapshot.png"}},
        {CustomerAcceptance, Markdown, comparisonMd + signatureMd + QStringList{"link waveform_snapshot.png"}},
    };
    QTemporaryDir dir;
    QStringList paths, expected;
    for (const Case& k : cases) {
        const ReportContext c = fixedContext(k.t, k.f);
        const bool html = k.f == Html;
        // The extension matters to the reader: a path ending in .md goes through pandoc first, any
        // other is parsed directly as strict HTML. The template number keeps the six names apart.
        const QString name = QStringLiteral("r%1.%2").arg(int(k.t)).arg(html ? "html" : "md");
        paths << dir.filePath(name);
        // The file name line comes first for each report, in the order in which the paths are
        // passed to the script.
        expected << "== " + name << k.lines;
        ASSERT_TRUE(ReportGenerator::writeToFile(html ? ReportGenerator::generateHtml(c) : ReportGenerator::generateMarkdown(c),
                                                 paths.last(), userfile::Leave::newFile())
                        .ok());
    }
    QString out;
    // One Python run reads all six reports. A failed assertion or a parse error ends it with a
    // nonzero code, and the message is part of the captured output.
    ASSERT_EQ(runPython(reporttest::readReportsScript(), paths, &out), 0) << qPrintable(out);
    EXPECT_EQ(out.trimmed().split('\n'), expected) << qPrintable(out);
}

TEST(ReportGenerator, DefaultFileNames)
{
    struct Case {
        const char* title;
        ReportFormat format;
        const char* name;
    };
    // An empty title falls back to the generation time, and a nonzero format gives .md. Each of
    // the nine characters not allowed in file names becomes one underscore. Two spaces are not an
    // empty title and are kept, as are the spaces and dots inside a name.
    const Case cases[] = {{"", Html, "report_20260102_030405.html"},
                          {"", ReportFormat(3), "report_20260102_030405.md"},
                          {"a/b:c", Markdown, "a_b_c.md"},
                          {"\\/:*?\"<>|", Html, "_________.html"},
                          {"  ", Html, "  .html"},
                          {"电流环 v1.2", Markdown, "电流环 v1.2.md"}};
    ReportContext c;
    c.generatedAt = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5));
    for (const Case& k : cases) {
        c.title = QString::fromUtf8(k.title);
        c.format = k.format;
        EXPECT_EQ(ReportGenerator::defaultFileName(c), QString::fromUtf8(k.name)) << k.title;
    }
}

// A recording of the project, saved as the data-set code does.
QString saveRecording(const QString& path, const QString& name, const QMap<QString, QVector<double>>& channels)
{
    XcpData data;
    // The id is the file name without its last extension, while the display name is given
    // separately; the statistics test relies on the two being different.
    data.setId(QFileInfo(path).completeBaseName());
    data.setName(name);
    // QMap iterates in key order, so the channels are added alphabetically and not in the order
    // the caller wrote them. A channel without samples is added too.
    for (auto it = channels.begin(); it != channels.end(); ++it) {
        XcpChannelData channel;
        channel.name = it.key();
        channel.unit = QStringLiteral("V");
        for (int i = 0; i < it.value().size(); ++i) channel.points.append({1700000000000.0 + i, it.value()[i], {}});
        data.addChannelData(it.key(), channel);
    }
    data.setFilePath(path);
    // Returns an empty string when saving fails, so callers have to check the result before they
    // use it as a path.
    return data.save() ? path : QString();
}

TEST(ReportGenerator, StatisticsOfRealFilesAgreeWithNumpy)
{
    QTemporaryDir dir;
    // Several dots in the name show that the data set's name ends at the first one:
    // bench.run.1.csv is expected back as "bench".
    const QString csv = dir.filePath("bench.run.1.csv");
    QFile f(csv);
    ASSERT_TRUE(f.open(QIODevice::WriteOnly));
    // Column a has one missing value, b has no finite value at all, and c is constant and has no
    // unit, so its standard deviation and peak to peak are zero.
    f.write("time(ms),a(V),b(A),c\n0,1.5,nan,7\n1,-2,nan,7\n2,4.25,inf,7\n3,nan,nan,7\n4,10,-inf,7\n");
    f.close();
    const double nan = std::nan("");
    // Covers the awkward channels: a single sample, for which a sample deviation is undefined, one
    // with nothing but NaN, and one with no samples.
    const QString recording = saveRecording(dir.filePath("rec-1.xcpdata"), "rec",
                                            {{"one", {3.5}}, {"all_nan", {nan, nan}}, {"empty", {}}, {"ramp", {0, 1, 2, 4}}});
    // A recording whose single channel has no samples, so no statistics can come from it.
    const QString hollow = saveRecording(dir.filePath("rec-2.xcpdata"), "hollow", {{"empty", {}}});
    ASSERT_FALSE(recording.isEmpty());
    ASSERT_FALSE(hollow.isEmpty());

    LocalAnalysisService service;
    QStringList handles;
    // The order fixes the handle positions used below: 0 is the CSV file, 1 the recording, 2 the
    // hollow one and 3 to 5 the MDF4 files.
    for (const QString& file : {csv, recording, hollow, QStringLiteral(KELTA_PUBLIC_TESTDATA "/mdf4/peak_simple.mf4"),
                                QStringLiteral(KELTA_PUBLIC_TESTDATA "/mdf4/mf4_rust_demo.mf4"),
                                QStringLiteral(KELTA_PUBLIC_TESTDATA "/mdf4/peak_all_datatypes_test.mf4")})
        handles << service.loadData(file, TLoadOptions()).id;
    // The same recording as the project registers it, and one without a usable name.
    XcpData projectData;
    ASSERT_TRUE(projectData.load(recording, XcpLoadOption::FullData));
    handles << XcpDataAdapter::registerToService(&service, &projectData).id;
    // Nothing stands before the first dot of ".rec", so no name is left and the first eight
    // characters of the handle are expected instead. The data set registered before this change
    // still has to report "rec".
    projectData.setName(QStringLiteral(".rec"));
    const QString unnamed = XcpDataAdapter::registerToService(&service, &projectData).id;
    // An unknown handle and an empty one must be skipped without disturbing the data sets around
    // them.
    handles << unnamed << QStringLiteral("no-such-handle") << QString();
    // The data sets expected back, in order: not the hollow recording (2) nor the unknown handles.
    const QStringList kept = {handles[0], handles[1], handles[3], handles[4], handles[5], handles[6], unnamed};
    // An empty handle here means that a file failed to load; stopping now keeps that apart from an
    // error in the statistics.
    for (const QString& h : kept) ASSERT_FALSE(h.isEmpty());

    const QList<DatasetStats> stats = ReportGenerator::collectDatasetStats(&service, handles);
    QStringList names, kinds;
    for (const DatasetStats& d : stats) {
        names << d.name;
        kinds << d.sourceKind;
    }
    // The recording whose only channel is empty is left out, as are the unknown handles.
    EXPECT_EQ(names, QStringList({"bench", "rec-1", "peak_simple", "mf4_rust_demo", "peak_all_datatypes_test", "rec",
                                  unnamed.left(8)}));
    // The kind depends on the way in, not on the file: the same recording is external when loaded
    // by path and project when registered through XcpDataAdapter.
    EXPECT_EQ(kinds, QStringList({"external", "external", "external", "external", "external", "project", "project"}));
    // Fatal, because the code below indexes stats directly and pairs stats[d] with kept[d], which
    // is right only if both have seven entries.
    ASSERT_EQ(stats.size(), 7);
    QStringList recChannels;
    for (const ChannelStats& c : stats[1].channels) recChannels << c.name;
    // The channel without samples is dropped, whereas the one with only NaN stays, since it has
    // samples to count.
    EXPECT_EQ(recChannels, QStringList({"all_nan", "one", "ramp"}));

    // numpy over the very samples the service hands out.
    QFile samples(dir.filePath("samples.bin"));
    ASSERT_TRUE(samples.open(QIODevice::WriteOnly));
    QDataStream out(&samples);
    // QDataStream writes big-endian by default, while the script reads '<i8' and '<f8'. Without
    // this line the very first count would be misread.
    out.setByteOrder(QDataStream::LittleEndian);
    // Pointers into stats, which is const and outlives them. They record which channel each line
    // printed by numpy belongs to.
    QList<const ChannelStats*> order;
    for (int d = 0; d < stats.size(); ++d) {
        const QString& handle = kept[d];
        for (const ChannelStats& c : stats[d].channels) {
            const TSeries s = service.getChannelData(TDataHandle{handle}, c.name, TTimeRange{});
            // The count in front of each channel tells the script how many doubles follow; an
            // empty series would simply be a zero with nothing after it.
            out << qint64(s.values.size());
            for (double v : s.values) out << v;
            order << &c;
        }
    }
    // Closing flushes the buffered samples, which the Python process could otherwise find
    // incomplete.
    samples.close();
    // Guards against an almost empty comparison, for example if the MDF4 files gave hardly any
    // channels.
    ASSERT_GT(order.size(), 10);
    QString text;
    // The reference drops NaN and infinities before computing but prints the count of all samples.
    // The deviation divides by n - 1 and is 0 for a single value. With %.17g the doubles survive
    // the way through text unchanged.
    ASSERT_EQ(runPython("import sys, numpy as np\n"
                        "raw = open(sys.argv[1], 'rb').read(); pos = 0\n"
                        "while pos < len(raw):\n"
                        "    n = int(np.frombuffer(raw, '<i8', 1, pos)[0]); pos += 8\n"
                        "    a = np.frombuffer(raw, '<f8', n, pos); pos += 8 * n\n"
                        "    f = a[np.isfinite(a)]\n"
                        "    if f.size == 0: print('0 0 0 0 0 0 %d' % n); continue\n"
                        "    sd = f.std(ddof=1) if f.size > 1 else 0.0\n"
                        "    print('%.17g %.17g %.17g %.17g %.17g %.17g %d' % (f.min(), f.max(), f.mean(),\n"
                        "          np.sqrt((f * f).mean()), sd, f.max() - f.min(), n))\n",
                        {samples.fileName()}, &text),
              0)
        << qPrintable(text);
    const QStringList lines = text.trimmed().split('\n');
    ASSERT_EQ(lines.size(), order.size()) << qPrintable(text);
    auto close = [](double ours, double theirs) {
        // The tolerance is relative for large figures and absolute below 1: at 1000000 a
        // difference of 0.001 is allowed, at 0.01 one of 1e-9.
        return std::fabs(ours - theirs) <= 1e-9 * std::max(1.0, std::fabs(theirs));
    };
    for (int i = 0; i < order.size(); ++i) {
        const QStringList v = lines[i].split(' ');
        const ChannelStats& c = *order[i];
        // The order has to match the columns of the script's print statement, because the figures
        // are paired by position.
        const double ours[] = {c.min, c.max, c.mean, c.rms, c.stdDev, c.peakToPeak};
        for (int k = 0; k < 6; ++k)
            EXPECT_TRUE(close(ours[k], v[k].toDouble())) << qPrintable(c.name) << " figure " << k << ": " << ours[k]
                                                         << " numpy " << qPrintable(v[k]);
        EXPECT_EQ(c.pointCount, v[6].toInt()) << qPrintable(c.name);
    }
    EXPECT_EQ(stats[0].channels[1].pointCount, 5); // no finite sample: zeros, every sample counted
    EXPECT_EQ(stats[0].channels[1].max, 0.0);
    // A null service gives an empty list even with valid handles.
    EXPECT_TRUE(ReportGenerator::collectDatasetStats(nullptr, handles).isEmpty());
    // With nothing but the hollow recording the result is empty too, not a data set without
    // channels.
    EXPECT_TRUE(ReportGenerator::collectDatasetStats(&service, {hollow}).isEmpty());
}

TEST(ReportGenerator, FailedWritesKeepTheOldReport)
{
    QTemporaryDir dir;
    // The folder does not exist. The write must name that as the problem and must not create the
    // folder on its own, which the check after it confirms.
    const userfile::Result refused = ReportGenerator::writeToFile("x", dir.filePath("missing/report.html"),
                                                                  userfile::Leave::newFile());
    EXPECT_FALSE(refused.ok());
    EXPECT_EQ(refused.problem, userfile::Problem::NoFolder);
    EXPECT_FALSE(QFileInfo::exists(dir.filePath("missing")));

    const QString path = dir.filePath("report.html");
    // The old text contains Chinese characters, so reading it back later also checks that it was
    // written as UTF-8.
    ASSERT_TRUE(ReportGenerator::writeToFile(QStringLiteral("old report\n报告"), path, userfile::Leave::newFile()).ok());
    // The helper program is expected in the same folder as the test program.
    const QString writer = QCoreApplication::applicationDirPath() + "/report_writer";
    // The failing case has to come first: it needs the old report in place, and the succeeding one
    // replaces it. 5000 bytes exceed the limit of 1024, 100 bytes fit.
    struct Case {
        int bytes;
        int limit;
        int exitCode;
    };
    // A disk that fills up during the write (a file-size limit, which holds
    // for root too): false, and the old report stays; within the limit it is replaced.
    for (const Case k : {Case{5000, 1024, 1}, Case{100, 1024, 0}}) {
        // The limit applies to a whole process, so the write runs in a child; set here it would
        // also affect the files this test program writes.
        QProcess child;
        child.start(writer, {path, QString::number(k.bytes), QString::number(k.limit)});
        ASSERT_TRUE(child.waitForFinished(30000));
        EXPECT_EQ(child.exitCode(), k.exitCode) << child.readAllStandardError().constData();
        QFile f(path);
        ASSERT_TRUE(f.open(QIODevice::ReadOnly));
        // Compares the raw bytes after each run: the complete old report after the failure,
        // exactly 100 letters x after the success, with no remains of the longer attempt.
        EXPECT_EQ(f.readAll(), k.exitCode ? QStringLiteral("old report\n报告").toUtf8() : QByteArray(k.bytes, 'x'));
    }
    EXPECT_EQ(QDir(dir.path()).entryList(QDir::Files), QStringList{"report.html"}); // no temporary file left
}

} // namespace
