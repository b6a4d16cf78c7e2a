#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

const QVector<Entry>& entries()
{
    static const QVector<Entry> catalog = {
        {Claim::Example, Basis::Disk, QStringLiteral("%1 已保存"), QStringLiteral("%1 未保存：%2"),
         QStringLiteral("%1 是否保存未知")},
        {Claim::FwConverted, Basis::Disk, QStringLiteral("转换成功"),
         QStringLiteral("转换失败"), QStringLiteral("转换结果未知")},
        {Claim::FwConversionDone, Basis::Disk, QStringLiteral("=== %1转换完成 ==="),
         QStringLiteral("=== %1转换失败 ==="), QStringLiteral("=== %1转换结果未知 ===")},
        {Claim::FwImageConverted, Basis::Disk, QStringLiteral("%1转换成功"),
         QStringLiteral("%1转换失败"), QStringLiteral("%1转换结果未知")},
        {Claim::FwConvertedAskDownload, Basis::Disk, QStringLiteral("%1转换成功，是否立即下载？"),
         QStringLiteral("%1转换失败"), QStringLiteral("%1转换结果未知")},
        {Claim::FwCrcWritten, Basis::Disk, QStringLiteral("CRC32已写入BIN文件: 偏移 0x%1, 值 0x%2, BIN大小 %3"),
         QStringLiteral("CRC32未写入BIN文件（偏移 0x%1）"), QStringLiteral("CRC32是否写入BIN文件未知（偏移 0x%1）")},
        {Claim::FwBinWritten, Basis::Disk, QStringLiteral("BIN文件已写入: %1"),
         QStringLiteral("BIN文件未写入: %1"), QStringLiteral("BIN文件是否写入未知: %1")},
        {Claim::FwMapParsed, Basis::Disk, QStringLiteral("映射文件解析成功: %1 个符号, %2 个函数"),
         QStringLiteral("映射文件解析失败"), QStringLiteral("映射文件解析结果未知")},
        {Claim::FwLoaded, Basis::Target, QStringLiteral("=== 加载成功 ==="),
         QStringLiteral("=== 加载失败 ==="), QStringLiteral("=== 加载结果未知 ===")},
        {Claim::FwFlashed, Basis::Target, QStringLiteral("=== 烧写成功 ==="),
         QStringLiteral("=== 烧写失败 ==="), QStringLiteral("=== 烧写结果未知 ===")},
        {Claim::FwFlashVerified, Basis::Target, QStringLiteral("固件已写入并校验通过，设备已复位"),
         QStringLiteral("固件未通过写入或校验"), QStringLiteral("固件是否写入未知")},
        {Claim::FwFlashWritten, Basis::Target, QStringLiteral("烧写完成"),
         QStringLiteral("烧写失败"), QStringLiteral("烧写结果未知")},
        {Claim::FwFlashOutcome, Basis::Target, QStringLiteral("成功"),
         QStringLiteral("失败"), QStringLiteral("结果未知")},
        {Claim::FwDownloaded, Basis::Target, QStringLiteral("=== 固件下载成功 ==="),
         QStringLiteral("=== 固件下载失败 ==="), QStringLiteral("=== 固件下载结果未知 ===")},
        {Claim::FwDownloadedShort, Basis::Target, QStringLiteral("下载成功"),
         QStringLiteral("下载失败"), QStringLiteral("下载结果未知")},
        {Claim::FwDownloadedLog, Basis::Target, QStringLiteral("[FirmwareDL] 固件下载成功: %1"),
         QStringLiteral("[FirmwareDL] 下载失败: %1"), QStringLiteral("[FirmwareDL] 下载结果未知: %1")},
        {Claim::FwDownloadedStatus, Basis::Target, QStringLiteral("固件下载完成，ELF 已刷新: %1"),
         QStringLiteral("固件下载失败: %1"), QStringLiteral("固件下载结果未知: %1")},
        {Claim::FwTransferDone, Basis::Target, QStringLiteral("传输完成"),
         QStringLiteral("传输失败"), QStringLiteral("传输结果未知")},
        {Claim::FwEraseDone, Basis::Target, QStringLiteral("[UDS-STM] 步骤4完成: 收到擦除正响应，擦除已完成，继续下一步"),
         QStringLiteral("[UDS-STM] 步骤4失败: 擦除被拒绝"), QStringLiteral("[UDS-STM] 步骤4无应答: 擦除结果未知")},
        {Claim::FwStatusQueried, Basis::Target, QStringLiteral("设备状态查询完成"),
         QStringLiteral("设备状态查询失败"), QStringLiteral("设备状态查询无应答")},
        {Claim::FwRolledBack, Basis::Target, QStringLiteral("固件回滚成功，当前运行分区: %1"),
         QStringLiteral("固件回滚失败: %2"), QStringLiteral("固件回滚结果未知: %2")},
        {Claim::FwXcpReconnected, Basis::Target, QStringLiteral("XCP重连成功"),
         QStringLiteral("XCP重连失败，可手动重试或检查设备状态"), QStringLiteral("XCP重连无应答，可手动重试或检查设备状态")},
        {Claim::FwXcpReconnectedLog, Basis::Target, QStringLiteral("[程序加载] XCP重连成功，加载按钮已恢复"),
         QStringLiteral("[程序加载] XCP重连失败，加载按钮已恢复"), QStringLiteral("[程序加载] XCP重连无应答，加载按钮已恢复")},
        {Claim::FwXcpConnectedForLoad, Basis::Target, QStringLiteral("[程序加载] XCP连接成功，自动触发进入Bootloader"),
         QStringLiteral("[程序加载] XCP连接失败, 无法自动进入Bootloader, 请检查设备状态"), QStringLiteral("[程序加载] XCP连接无应答, 无法自动进入Bootloader")},
        {Claim::FwReconnectSeenDone, Basis::Target, QStringLiteral("[XCP重连] 检测到重连已结束（异步成功），停止残留重试定时器"),
         QStringLiteral("[XCP重连] 检测到重连已结束（未连接），停止残留重试定时器"), QStringLiteral("[XCP重连] 检测到重连已结束（连接未知），停止残留重试定时器")},
        {Claim::FwReconnectDaqRestart, Basis::Target, QStringLiteral("[XCP重连] 异步成功后恢复DAQ配置..."),
         QStringLiteral("[XCP重连] 未连接，不恢复DAQ配置"), QStringLiteral("[XCP重连] 连接未知，不恢复DAQ配置")},
        {Claim::FwReconnectAsyncConnected, Basis::Target, QStringLiteral("[XCP重连] XCP已连接（异步成功），结束重连流程"),
         QStringLiteral("[XCP重连] XCP未连接"), QStringLiteral("[XCP重连] XCP连接未知")},
        {Claim::FwReconnectSyncConnected, Basis::Target, QStringLiteral("[XCP重连] XCP连接成功（同步）"),
         QStringLiteral("[XCP重连] XCP连接失败（同步）"), QStringLiteral("[XCP重连] XCP连接无应答（同步）")},
        {Claim::A2lGeneratedTitle, Basis::Disk, QStringLiteral("生成成功"),
         QStringLiteral("生成失败"), QStringLiteral("生成结果未知")},
        {Claim::A2lGenerated, Basis::Disk, QStringLiteral("A2L文件已成功生成:\n%1"),
         QStringLiteral("A2L文件未生成:\n%1"), QStringLiteral("A2L文件是否生成未知:\n%1")},
        {Claim::A2lExportedTitle, Basis::Disk, QStringLiteral("导出成功"),
         QStringLiteral("导出失败"), QStringLiteral("导出结果未知")},
        {Claim::A2lListExportedTitle, Basis::Disk, QStringLiteral("成功"),
         QStringLiteral("失败"), QStringLiteral("结果未知")},
        {Claim::A2lListExported, Basis::Disk, QStringLiteral("成功导出 %1 个变量到:\n%2"),
         QStringLiteral("未导出变量列表到:\n%2"), QStringLiteral("变量列表是否导出未知:\n%2")},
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
