#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

const QVector<Entry>& entries()
{
    static const QVector<Entry> catalog = {
        {Claim::Example, Basis::Disk, QStringLiteral("%1 已保存"), QStringLiteral("%1 未保存：%2"),
         QStringLiteral("%1 是否保存未知")},
        {Claim::DataSetSaved, Basis::Disk, QStringLiteral("数据保存成功: %1"), QStringLiteral("数据 %1 未保存：%2\n%3"),
         QStringLiteral("数据 %1 保存与否未知")},
        {Claim::DataFileWritten, Basis::Disk, QStringLiteral("保存成功: %1"), QStringLiteral("未保存: %1（%2）"),
         QStringLiteral("写入与否未知: %1")},
        {Claim::AnalysisConfigSaved, Basis::Disk, QStringLiteral("分析配置保存成功: %1"),
         QStringLiteral("分析配置未保存：%2\n%1"), QStringLiteral("分析配置写入与否未知: %1")},
        {Claim::AnnotationSegmentSaved, Basis::Disk, QStringLiteral("标注片段已保存: %1 → %2"),
         QStringLiteral("标注片段 %1 未保存：%3"), QStringLiteral("标注片段 %1 写入与否未知")},
        {Claim::AnnotationSegmentRemoved, Basis::Disk, QStringLiteral("标注片段删除成功: %1"),
         QStringLiteral("标注片段删除失败，数据文件未更新: %1（%2）"), QStringLiteral("标注片段 %1 删除与否未知")},
        {Claim::ScreenshotSaved, Basis::Disk, QStringLiteral("截图已保存"), QStringLiteral("截图未保存：%2"),
         QStringLiteral("截图写入与否未知")},
        {Claim::ReportGenerated, Basis::Disk, QStringLiteral("报告已生成"), QStringLiteral("报告未生成"),
         QStringLiteral("报告写入与否未知")},
        {Claim::ReportSavedTo, Basis::Disk, QStringLiteral("报告已保存到:\n%1"), QStringLiteral("报告未保存：%2\n%1"),
         QStringLiteral("报告写入与否未知: %1")},
        {Claim::ReportWritten, Basis::Disk, QStringLiteral("报告已写入: %1 (%2 字节)"), QStringLiteral("报告未写入: %1（%2）"),
         QStringLiteral("报告写入与否未知: %1")},
        {Claim::ReportPictureSaved, Basis::Disk, QStringLiteral("波形截图已写入: %1"),
         QStringLiteral("报告的波形截图未保存：%2\n%1"), QStringLiteral("波形截图写入与否未知: %1")},
        {Claim::FileExported, Basis::Disk, QStringLiteral("导出成功"), QStringLiteral("导出失败"),
         QStringLiteral("导出结果未知")},
        {Claim::DataImported, Basis::Disk, QStringLiteral("数据导入成功:\n%1\n\n变量匹配: %2个匹配, %3个缺失"),
         QStringLiteral("数据未导入：%1"), QStringLiteral("数据 %1 导入与否未知")},
        {Claim::DataImportedUnderName, Basis::Disk, QStringLiteral("名称 \"%1\" 已被使用，已保存为 \"%2\""),
         QStringLiteral("名称 \"%1\" 已被使用，数据未保存"), QStringLiteral("名称 \"%1\" 已被使用")},
        {Claim::SourceDataImported, Basis::Disk,
         QStringLiteral("导入源数据: 工程=%1, 来源=%2, 成功 %3 个, 失败 %4 个"),
         QStringLiteral("导入源数据: 工程=%1, 来源=%2, 未导入"), QStringLiteral("导入源数据: 工程=%1, 来源=%2, 结果未知")},
        {Claim::ExternalDataOpened, Basis::Service, QStringLiteral("导入外部数据成功: %1 (handle=%2)"),
         QStringLiteral("导入外部数据失败: %1"), QStringLiteral("导入外部数据无应答: %1")},
        {Claim::ExternalDataReopened, Basis::Service, QStringLiteral("重新加载外部数据成功: %1 (handle %2 -> %3)"),
         QStringLiteral("重新加载外部数据失败: %1"), QStringLiteral("重新加载外部数据无应答: %1")},
    };
    return catalog;
}

const Entry& entry(Claim claim)
{
    for (const Entry& e : entries()) {
        if (e.claim == claim)
            return e;
    }
    Q_UNREACHABLE();
}

QString say(Claim claim, Heard heard, const QStringList& args)
{
    const Entry& e = entry(claim);
    const QString& text = heard == Heard::Confirmed ? e.confirmed : heard == Heard::Refused ? e.refused : e.noAnswer;
    // One pass, so that an argument holding "%2" is never replaced again.
    static const QRegularExpression placeholder(QStringLiteral("%([1-9])"));
    QString out;
    int last = 0;
    auto it = placeholder.globalMatch(text);
    while (it.hasNext()) {
        const QRegularExpressionMatch m = it.next();
        out += text.midRef(last, m.capturedStart() - last);
        const int index = m.captured(1).toInt() - 1;
        if (index < args.size())
            out += args.at(index);
        last = m.capturedEnd();
    }
    out += text.midRef(last);
    return out;
}

bool saysDone(const QString& text)
{
    static const QRegularExpression words(
        QStringLiteral("成功|完成|已停止|已保存|已写入|已确认|\\bdone\\b|\\bsuccess|\\bsucceeded\\b|\\bcompleted\\b"),
        QRegularExpression::CaseInsensitiveOption);
    return words.match(text).hasMatch();
}

} // namespace done
