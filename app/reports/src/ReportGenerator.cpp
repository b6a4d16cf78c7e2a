/*
 * Gathers channel statistics from the analysis service, renders them with the context's texts as
 * one report string, and saves such a string as UTF-8. collectDatasetStats() supplies the data
 * sets for a ReportContext, generateHtml() or generateMarkdown() picks a renderer by the template,
 * and writeToFile() takes the result. The renderers append their sections in reading order, leave
 * out optional ones whose data is empty, and share the helpers for head lines, tables and closing
 * sections. HTML carries the snapshot inside the text, while Markdown only names a picture file,
 * which the caller has to provide beside the report.
 */
#include "reports/ReportGenerator.h"
#include "foundation/DoneTexts.h"

#include "analysis/ErrorAnalysis.h"
#include "analysiscontract/IAnalysisService.h"
#include "foundation/Logger.h"

#include <QBuffer>
#include <QFileInfo>

#include <cmath>

namespace {

// Six significant digits, but never fewer than the whole part has: the
// short form would write a uint32's 3735928559 as 3.73593e+09, so a value
// whose whole part is longer is written in fixed notation, as the
// statistics panel shows it (four decimals, trailing zeros dropped); up to
// 1e20 (every 64-bit integer), past which the short form is kept, as the
// panel turns to it too.
QString num(double v)
{
    constexpr int kSignificant = 6;
    constexpr int kFixedDecimals = 4;
    const QString general = QString::number(v, 'g', kSignificant);
    constexpr double kFixedLimit = 1e20; // past 64-bit integers fixed notation writes up to 309 whole digits
    // Four cases keep the short form: non-finite values, magnitudes below 1 (0.00001234 stays
    // 1.234e-05, where four decimals would leave only zeros), magnitudes from 1e20 up, and numbers
    // the short form writes without an exponent. 999999.5 passes on, because six digits round it
    // to 1e+06, and comes out as 999999.5.
    if (!std::isfinite(v) || std::fabs(v) < 1.0 || std::fabs(v) >= kFixedLimit || !general.contains(QLatin1Char('e')))
        return general;
    // The text always has a decimal point and four decimals here, so the loop below stops at the
    // point and never eats zeros of the whole part: 1200000.0000 becomes "1200000." and then
    // 1200000.
    QString fixed = QString::number(v, 'f', kFixedDecimals);
    while (fixed.endsWith(QLatin1Char('0'))) fixed.chop(1);
    if (fixed.endsWith(QLatin1Char('.'))) fixed.chop(1);
    return fixed;
}

// Turns <, >, & and double quotes into entities, so a channel named a<b shows as typed instead of
// starting a tag.
QString esc(const QString& text)
{
    return text.toHtmlEscaped();
}

// Only the exact word "project" counts as project data; any other value, an empty one included, is
// labelled external.
QString kindLabel(const DatasetStats& d)
{
    return d.sourceKind == QLatin1String("project") ? QStringLiteral("工程数据") : QStringLiteral("外部数据");
}

// Returns a pointer into d's own list, valid only while that list lives unchanged, or null when
// the name is absent. If a name occurs twice, the first entry wins.
const ChannelStats* firstChannel(const DatasetStats& d, const QString& name)
{
    for (const ChannelStats& c : d.channels)
        if (c.name == name) return &c;
    return nullptr;
}

// The union of the channel names in order of first appearance, each with the
// first non-empty unit found for it.
QList<QPair<QString, QString>> comparisonRows(const QList<DatasetStats>& list)
{
    // Data sets with (speed, torque) and (torque, temp) give the rows speed, torque, temp. A list
    // rather than a set keeps this order, which becomes the row order of the comparison tables.
    QStringList names;
    for (const DatasetStats& d : list)
        for (const ChannelStats& c : d.channels)
            if (!names.contains(c.name)) names << c.name;
    QList<QPair<QString, QString>> rows;
    for (const QString& name : names) {
        QString unit;
        for (const DatasetStats& d : list) {
            // A data set that lacks the channel, or has it without a unit, is passed over: with no
            // unit in the first set and "rpm" in the second, the row shows "rpm".
            const ChannelStats* c = firstChannel(d, name);
            if (c && !c->unit.isEmpty()) {
                unit = c->unit;
                break;
            }
        }
        rows.append({name, unit});
    }
    return rows;
}

// A data URI already in the context is used as it is, which saves encoding the image again.
// Callers test the snapshot image first, so a URI without an image adds no picture.
QString snapshotHtml(const ReportContext& c)
{
    const QString uri = c.snapshotDataUri.isEmpty() ? ReportGenerator::imageToBase64Public(c.snapshot) : c.snapshotDataUri;
    return QStringLiteral("<img src=\"%1\" alt=\"波形截图\" style=\"max-width:100%;\"/>\n").arg(uri);
}

// An emptied file name falls back to the default that ReportContext itself starts with.
QString snapshotMarkdown(const ReportContext& c)
{
    const QString file = c.snapshotFileName.isEmpty() ? QStringLiteral("waveform_snapshot.png") : c.snapshotFileName;
    return QStringLiteral("![波形截图](%1)\n\n").arg(file);
}

// The three values go into one arg() call, which fills all markers at once. In chained calls, a
// "%2" inside a project name would be taken for a marker by the next call.
QString headLineHtml(const ReportContext& c)
{
    return QStringLiteral("<h1>%1</h1>\n").arg(esc(c.title))
           + QStringLiteral("<p><strong>工程:</strong> %1 | <strong>模板:</strong> %2 | <strong>生成时间:</strong> %3</p>\n")
                 .arg(esc(c.projectName), ReportGenerator::templateToString(c.reportTemplate),
                      c.generatedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

QString headLinesMarkdown(const ReportContext& c)
{
    return QStringLiteral("# %1\n\n").arg(c.title)
           + QStringLiteral("**工程:** %1 | **模板:** %2 | **生成时间:** %3\n\n")
                 .arg(c.projectName, ReportGenerator::templateToString(c.reportTemplate),
                      c.generatedAt.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
}

// The closing sections shared by the verification and comparison reports. The acceptance report
// builds its own, since its headings are numbered and a verdict stands between snapshot and
// conclusion.
QString tailHtml(const ReportContext& c)
{
    QString s;
    if (!c.snapshot.isNull()) s += QStringLiteral("<h2>波形截图</h2>\n") + snapshotHtml(c);
    if (!c.conclusion.isEmpty()) s += QStringLiteral("<h2>结论</h2>\n<p>%1</p>\n").arg(esc(c.conclusion));
    return s;
}

QString tailMarkdown(const ReportContext& c)
{
    QString s;
    if (!c.snapshot.isNull()) s += QStringLiteral("## 波形截图\n\n") + snapshotMarkdown(c);
    if (!c.conclusion.isEmpty()) s += QStringLiteral("## 结论\n\n%1\n\n").arg(c.conclusion);
    return s;
}

} // namespace

// A value outside the enum gives an empty string, as it does in generateHtml() and
// generateMarkdown().
QString ReportGenerator::templateToString(ReportTemplate t)
{
    switch (t) {
    case AlgorithmVerification: return QStringLiteral("算法验证报告");
    case AlgorithmComparison: return QStringLiteral("算法对比报告");
    case CustomerAcceptance: return QStringLiteral("客户验收报告");
    default: return {};
    }
}

// Any format other than Html gets the Markdown extension.
QString ReportGenerator::formatToExtension(ReportFormat format)
{
    return format == Html ? QStringLiteral("html") : QStringLiteral("md");
}

// Builds a bare file name without a folder. "A/B: test" in HTML format becomes "A_B_ test.html".
QString ReportGenerator::defaultFileName(const ReportContext& c)
{
    QString name = c.title;
    // These are the characters Windows forbids in file names; a slash left in would also be read
    // as a folder separator.
    for (const QChar ch : QStringLiteral("\\/:*?\"<>|")) name.replace(ch, QLatin1Char('_'));
    // Reached only for an empty title: one made up of forbidden characters has become underscores
    // by now and is kept.
    if (name.isEmpty()) name = QStringLiteral("report_%1").arg(c.generatedAt.toString(QStringLiteral("yyyyMMdd_HHmmss")));
    return name + QLatin1Char('.') + formatToExtension(c.format);
}

// Encodes the image as PNG in memory and wraps it as a data URI, so an HTML report needs no second
// file. A null image cannot be saved, which leaves the prefix with no data after it.
QString ReportGenerator::imageToBase64(const QImage& image)
{
    QByteArray bytes;
    // The buffer writes straight into bytes and must be open before save() can use it.
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return QStringLiteral("data:image/png;base64,%1").arg(QString::fromLatin1(bytes.toBase64()));
}

// Keeps the order of the handles but skips data sets without an id or without usable channels, so
// the result can be shorter than the list and its indexes need not match. A null service gives an
// empty list.
QList<DatasetStats> ReportGenerator::collectDatasetStats(IAnalysisService* service, const QStringList& handles)
{
    QList<DatasetStats> result;
    if (!service) return result;
    for (const QString& handle : handles) {
        const TDatasetInfo info = service->getDatasetInfo(TDataHandle{handle});
        if (info.id.isEmpty()) continue;
        DatasetStats d;
        const QString file = QFileInfo(info.source).fileName();
        // Cuts at the first dot, not the last: "run1.v2.csv" becomes "run1". A name that starts
        // with a dot leaves nothing, and the next line then uses the first eight characters of the
        // handle.
        d.name = file.left(file.indexOf(QLatin1Char('.')) < 0 ? file.size() : file.indexOf(QLatin1Char('.')));
        if (d.name.isEmpty()) d.name = handle.left(8);
        d.source = info.source;
        // Only the presence of a valid value under this key decides; the value itself is not
        // looked at.
        d.sourceKind = info.metadata.value(QStringLiteral("xcpDataId")).isValid() ? QStringLiteral("project")
                                                                                  : QStringLiteral("external");
        for (const TChannelInfo& channel : service->getChannelList(TDataHandle{handle})) {
            const TSeries s = service->getChannelData(TDataHandle{handle}, channel.name, TTimeRange{});
            // A channel without samples has no statistics to show and gets no row.
            if (s.timeStampsMs.isEmpty()) continue;
            const ErrorStats st = ErrorAnalysis::computeStats(s.values);
            // Filled by position, so the order must follow the fields of ChannelStats. Swapping
            // two of the doubles would still compile and put figures under the wrong heading.
            d.channels.append({channel.name, s.unit, st.min, st.max, st.mean, st.rms, st.stdDev, st.peakToPeak,
                               qint32(s.values.size())});
        }
        // After the fallback above the name is empty only if the handle was empty too.
        if (!d.name.isEmpty() && !d.channels.isEmpty()) result.append(d);
    }
    Logger::logInfo(QStringLiteral("[ReportGenerator] 采集 %1 个数据集统计").arg(result.size()));
    return result;
}

// Through userfile: a report is evidence, so a half-written one must never
// take the place of a whole one.
userfile::Result ReportGenerator::writeToFile(const QString& content, const QString& path, const userfile::Leave& leave)
{
    // UTF-8 matches the charset that htmlHeader() declares. The size logged on success counts
    // these bytes, not characters, so Chinese text gives a larger number than its length.
    const QByteArray bytes = content.toUtf8();
    const userfile::Result written = userfile::write(path, bytes, leave);
    // A failure is logged with its reason and also returned, so the caller can tell the user.
    if (!written.ok()) {
        Logger::logWarning(QStringLiteral("[ReportGenerator] ")
                           + done::say(done::Claim::ReportWritten, done::Heard::Refused, {path, written.reason()}));
        return written;
    }
    Logger::logInfo(QStringLiteral("[ReportGenerator] ")
                    + done::say(done::Claim::ReportWritten, done::Heard::Confirmed, {path, QString::number(bytes.size())}));
    return written;
}

// Leaves the body element open: each HTML renderer has to end with htmlFooter(). The title set
// here is the one a browser shows on its tab; the visible heading is added separately.
QString ReportGenerator::htmlHeader(const QString& title)
{
    return QStringLiteral("<!DOCTYPE html>\n<html lang=\"zh-CN\">\n<head>\n") + QStringLiteral("<meta charset=\"UTF-8\"/>\n")
           + QStringLiteral("<title>%1</title>\n").arg(esc(title)) + QStringLiteral("<style>\n")
           + QStringLiteral("body { font-family: 'Microsoft YaHei', Arial, sans-serif; margin: 40px; color: #333; }\n"
                            "h1 { color: #1a5276; border-bottom: 2px solid #1a5276; padding-bottom: 10px; }\n"
                            "h2 { color: #2874a6; margin-top: 30px; }\n"
                            "table { border-collapse: collapse; width: 100%; margin: 10px 0; }\n"
                            "th, td { border: 1px solid #999; padding: 6px 10px; text-align: center; }\n"
                            "th { background-color: #d6eaf8; }\n"
                            "tr:nth-child(even) { background-color: #f8f9fa; }\n"
                            ".cover { text-align: center; padding: 60px 0; border: 1px solid #ccc; margin: 20px 0; }\n"
                            ".cover h1 { border: none; }\n"
                            ".signature td.blank { width: 200px; border-bottom: 1px solid #333; height: 30px; }\n"
                            "img { border: 1px solid #ccc; }\n")
           + QStringLiteral("</style>\n</head>\n<body>\n");
}

QString ReportGenerator::htmlFooter()
{
    return QStringLiteral("\n</body>\n</html>\n");
}

// One row per channel. The nine headings and the nine markers in the row text are matched only by
// position, so a new column must be added at the same place in both.
QString ReportGenerator::statsTableHtml(const DatasetStats& d)
{
    QString s = QStringLiteral("<p><strong>数据集:</strong> %1 <em>(%2, %3 通道)</em></p>\n")
                    .arg(esc(d.name), kindLabel(d), QString::number(d.channels.size()));
    s += QStringLiteral("<table>\n<tr><th>通道</th><th>单位</th><th>最小值</th><th>最大值</th><th>平均值</th><th>RMS</th>"
                        "<th>标准差</th><th>峰峰值</th><th>点数</th></tr>\n");
    for (const ChannelStats& c : d.channels)
        s += QStringLiteral("<tr><td>%1</td><td>%2</td><td>%3</td><td>%4</td><td>%5</td><td>%6</td><td>%7</td><td>%8</td>"
                            "<td>%9</td></tr>\n")
                 .arg(esc(c.name), esc(c.unit), num(c.min), num(c.max), num(c.mean), num(c.rms), num(c.stdDev),
                      num(c.peakToPeak), QString::number(c.pointCount));
    return s + QStringLiteral("</table>\n");
}

QString ReportGenerator::statsTableMarkdown(const DatasetStats& d)
{
    QString s = QStringLiteral("**数据集:** %1（%2，%3 通道）\n\n").arg(d.name, kindLabel(d), QString::number(d.channels.size()));
    // The dashed line makes Markdown read these lines as a table and needs as many cells as the
    // heading. The empty line at the end closes the table.
    s += QStringLiteral("| 通道 | 单位 | 最小值 | 最大值 | 平均值 | RMS | 标准差 | 峰峰值 | 点数 |\n"
                        "|------|------|--------|--------|--------|-----|--------|--------|------|\n");
    for (const ChannelStats& c : d.channels)
        s += QStringLiteral("| %1 | %2 | %3 | %4 | %5 | %6 | %7 | %8 | %9 |\n")
                 .arg(c.name, c.unit, num(c.min), num(c.max), num(c.mean), num(c.rms), num(c.stdDev), num(c.peakToPeak),
                      QString::number(c.pointCount));
    return s + QStringLiteral("\n");
}

// The side-by-side table: mean and rms of every data set per channel and,
// with `withDifference`, each later data set's difference from the first
// (its mean and rms minus the first's), "-" where either lacks the channel.
QString ReportGenerator::comparisonStatsTableHtml(const QList<DatasetStats>& list, bool withDifference)
{
    // The code below reads list.first() and subtracts one from the size, so an empty list has to
    // leave here.
    if (list.isEmpty()) return {};
    // The first data set is the reference and gets no difference of its own. Three data sets give
    // two difference groups, hence 2 + 2 × (3 + 2) = 12 columns; a single data set gives none.
    const int differences = withDifference ? int(list.size()) - 1 : 0;
    QString s = QStringLiteral("<table>\n<tr><th>通道</th><th>单位</th>");
    for (const DatasetStats& d : list) s += QStringLiteral("<th colspan=\"2\">%1</th>").arg(esc(d.name));
    for (int i = 1; i <= differences; ++i)
        s += QStringLiteral("<th colspan=\"2\">差异 (%1 − %2)</th>").arg(esc(list.at(i).name), esc(list.first().name));
    s += QStringLiteral("</tr>\n<tr><th></th><th></th>");
    // Each data set and each difference group spans two columns in the heading row above, so this
    // second row needs one mean and rms pair for each of them.
    for (int i = 0; i < list.size() + differences; ++i) s += QStringLiteral("<th>mean</th><th>rms</th>");
    s += QStringLiteral("</tr>\n");
    for (const auto& row : comparisonRows(list)) {
        s += QStringLiteral("<tr><td>%1</td><td>%2</td>").arg(esc(row.first), esc(row.second));
        for (const DatasetStats& d : list) {
            const ChannelStats* c = firstChannel(d, row.first);
            s += c ? QStringLiteral("<td>%1</td><td>%2</td>").arg(num(c->mean), num(c->rms)) : QStringLiteral("<td>-</td><td>-</td>");
        }
        // Null when the first data set lacks the channel; then all difference cells of this row
        // show "-", even if later sets have it.
        const ChannelStats* base = firstChannel(list.first(), row.first);
        for (int i = 1; i <= differences; ++i) {
            const ChannelStats* c = firstChannel(list.at(i), row.first);
            // Means of 10.5 here and 10 in the first set give 0.5. The second figure is the
            // difference of two RMS values, not the RMS of the difference between the signals.
            s += c && base ? QStringLiteral("<td>%1</td><td>%2</td>").arg(num(c->mean - base->mean), num(c->rms - base->rms))
                           : QStringLiteral("<td>-</td><td>-</td>");
        }
        s += QStringLiteral("</tr>\n");
    }
    return s + QStringLiteral("</table>\n");
}

// Same figures and rules as the HTML table, so a change to one belongs in the other. Markdown
// cells cannot span columns, so each heading is written twice, once with mean and once with rms.
QString ReportGenerator::comparisonStatsTableMarkdown(const QList<DatasetStats>& list, bool withDifference)
{
    if (list.isEmpty()) return {};
    const int differences = withDifference ? int(list.size()) - 1 : 0;
    QString s = QStringLiteral("| 通道 | 单位 |");
    for (const DatasetStats& d : list) s += QStringLiteral(" %1 mean | %1 rms |").arg(d.name);
    for (int i = 1; i <= differences; ++i)
        s += QStringLiteral(" 差异 (%1 − %2) mean | 差异 (%1 − %2) rms |").arg(list.at(i).name, list.first().name);
    s += QStringLiteral("\n|------|------|");
    for (int i = 0; i < list.size() + differences; ++i) s += QStringLiteral("------|------|");
    s += QStringLiteral("\n");
    for (const auto& row : comparisonRows(list)) {
        s += QStringLiteral("| %1 | %2 |").arg(row.first, row.second);
        for (const DatasetStats& d : list) {
            const ChannelStats* c = firstChannel(d, row.first);
            s += c ? QStringLiteral(" %1 | %2 |").arg(num(c->mean), num(c->rms)) : QStringLiteral(" - | - |");
        }
        const ChannelStats* base = firstChannel(list.first(), row.first);
        for (int i = 1; i <= differences; ++i) {
            const ChannelStats* c = firstChannel(list.at(i), row.first);
            s += c && base ? QStringLiteral(" %1 | %2 |").arg(num(c->mean - base->mean), num(c->rms - base->rms))
                           : QStringLiteral(" - | - |");
        }
        s += QStringLiteral("\n");
    }
    return s + QStringLiteral("\n");
}

// Shows the first data set only, even if the context holds more.
QString ReportGenerator::renderVerificationHtml(const ReportContext& c)
{
    QString s = htmlHeader(c.title) + headLineHtml(c);
    if (!c.datasets.isEmpty()) s += QStringLiteral("<h2>数据集统计</h2>\n") + statsTableHtml(c.datasets.first());
    return s + tailHtml(c) + htmlFooter();
}

// Asks for the difference columns, so the order of the data sets matters: the first is what the
// others are measured against.
QString ReportGenerator::renderComparisonHtml(const ReportContext& c)
{
    QString s = htmlHeader(c.title) + headLineHtml(c);
    if (!c.comparisonScheme.isEmpty()) s += QStringLiteral("<p><strong>对比方案:</strong> %1</p>\n").arg(esc(c.comparisonScheme));
    if (!c.datasets.isEmpty()) s += QStringLiteral("<h2>对比统计表</h2>\n") + comparisonStatsTableHtml(c.datasets, true);
    return s + tailHtml(c) + htmlFooter();
}

// A cover block takes the place of the usual head line and shows the date without the time. The
// section numbers are fixed parts of the headings and do not move up when a section is left out.
QString ReportGenerator::renderAcceptanceHtml(const ReportContext& c)
{
    QString s = htmlHeader(c.title);
    s += QStringLiteral("<div class=\"cover\">\n") + QStringLiteral("<h1>%1</h1>\n").arg(esc(c.title))
         + QStringLiteral("<p><strong>工程编号:</strong> %1</p>\n").arg(esc(c.projectNumber))
         + QStringLiteral("<p><strong>项目:</strong> %1</p>\n").arg(esc(c.projectName))
         + QStringLiteral("<p><strong>工程师:</strong> %1</p>\n").arg(esc(c.engineer))
         + QStringLiteral("<p><strong>生成日期:</strong> %1</p>\n").arg(c.generatedAt.toString(QStringLiteral("yyyy-MM-dd")))
         + QStringLiteral("</div>\n");
    s += QStringLiteral("<h2>1. 测试概述</h2>\n") + QStringLiteral("<p>本报告为 %1 项目的算法验收测试报告。</p>\n").arg(esc(c.projectName));
    // Without the second argument the table has no difference columns: the data sets stand side by
    // side with no reference among them.
    if (!c.datasets.isEmpty()) s += QStringLiteral("<h2>2. 测试数据统计</h2>\n") + comparisonStatsTableHtml(c.datasets);
    if (!c.snapshot.isNull()) s += QStringLiteral("<h2>3. 波形证据</h2>\n") + snapshotHtml(c);
    if (!c.verdict.isEmpty()) s += QStringLiteral("<h2>4. 达标判定</h2>\n<p>%1</p>\n").arg(esc(c.verdict));
    if (!c.conclusion.isEmpty()) s += QStringLiteral("<h2>5. 结论</h2>\n<p>%1</p>\n").arg(esc(c.conclusion));
    // Added whatever the context holds. The signature class and its blank cells get their line and
    // height from the style sheet in htmlHeader().
    s += QStringLiteral("<h2>6. 签名</h2>\n<table class=\"signature\">\n"
                        "<tr><td>工程师:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                        "<tr><td>审核:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                        "<tr><td>客户确认:</td><td class=\"blank\"></td><td>日期:</td><td class=\"blank\"></td></tr>\n"
                        "</table>\n");
    return s + htmlFooter();
}

// Markdown needs no frame around the text, so this is the HTML version's sequence without header
// and footer.
QString ReportGenerator::renderVerificationMarkdown(const ReportContext& c)
{
    QString s = headLinesMarkdown(c);
    if (!c.datasets.isEmpty()) s += QStringLiteral("## 数据集统计\n\n") + statsTableMarkdown(c.datasets.first());
    return s + tailMarkdown(c);
}

QString ReportGenerator::renderComparisonMarkdown(const ReportContext& c)
{
    QString s = headLinesMarkdown(c);
    if (!c.comparisonScheme.isEmpty()) s += QStringLiteral("**对比方案:** %1\n\n").arg(c.comparisonScheme);
    if (!c.datasets.isEmpty()) s += QStringLiteral("## 对比统计表\n\n") + comparisonStatsTableMarkdown(c.datasets, true);
    return s + tailMarkdown(c);
}

// Follows renderAcceptanceHtml() section by section, with a list in place of the cover block; keep
// the order, numbers and conditions of both alike.
QString ReportGenerator::renderAcceptanceMarkdown(const ReportContext& c)
{
    QString s = QStringLiteral("# %1\n\n").arg(c.title);
    s += QStringLiteral("- **工程编号:** %1\n").arg(c.projectNumber) + QStringLiteral("- **项目:** %1\n").arg(c.projectName)
         + QStringLiteral("- **工程师:** %1\n").arg(c.engineer)
         + QStringLiteral("- **生成日期:** %1\n\n").arg(c.generatedAt.toString(QStringLiteral("yyyy-MM-dd")));
    s += QStringLiteral("## 1. 测试概述\n\n") + QStringLiteral("本报告为 %1 项目的算法验收测试报告。\n\n").arg(c.projectName);
    if (!c.datasets.isEmpty()) s += QStringLiteral("## 2. 测试数据统计\n\n") + comparisonStatsTableMarkdown(c.datasets);
    if (!c.snapshot.isNull()) s += QStringLiteral("## 3. 波形证据\n\n") + snapshotMarkdown(c);
    if (!c.verdict.isEmpty()) s += QStringLiteral("## 4. 达标判定\n\n%1\n\n").arg(c.verdict);
    if (!c.conclusion.isEmpty()) s += QStringLiteral("## 5. 结论\n\n%1\n\n").arg(c.conclusion);
    // The empty cells are left for signatures and dates.
    s += QStringLiteral("## 6. 签名\n\n| 角色 | 签名 | 日期 |\n|------|------|------|\n| 工程师 | | |\n| 审核 | | |\n| 客户确认 | | |\n\n");
    return s;
}

// Chooses by template only and does not look at c.format, so the caller must pick this function or
// generateMarkdown() to suit the format. An unknown template gives an empty string.
QString ReportGenerator::generateHtml(const ReportContext& c)
{
    switch (c.reportTemplate) {
    case AlgorithmVerification: return renderVerificationHtml(c);
    case AlgorithmComparison: return renderComparisonHtml(c);
    case CustomerAcceptance: return renderAcceptanceHtml(c);
    default: return {};
    }
}

// Returns text only. When the context has a snapshot, the text refers to snapshotFileName, and the
// picture must be saved under that name for it to show.
QString ReportGenerator::generateMarkdown(const ReportContext& c)
{
    switch (c.reportTemplate) {
    case AlgorithmVerification: return renderVerificationMarkdown(c);
    case AlgorithmComparison: return renderComparisonMarkdown(c);
    case CustomerAcceptance: return renderAcceptanceMarkdown(c);
    default: return {};
    }
}
