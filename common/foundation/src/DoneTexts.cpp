#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

const QVector<Entry>& entries()
{
    static const QVector<Entry> catalog = {
        {Claim::Example, Basis::Disk, QStringLiteral("%1 已保存"), QStringLiteral("%1 未保存：%2"),
         QStringLiteral("%1 是否保存未知")},
        // ---- the recorders (their target's answers, their files) ----
        {Claim::RecorderStarted, Basis::Target, QStringLiteral("Recorder启动成功: %1"),
         QStringLiteral("Recorder启动失败: %1：%2"), QStringLiteral("Recorder是否启动未知（目标机未应答）: %1")},
        {Claim::RecorderTriggered, Basis::Target, QStringLiteral("Recorder触发成功: %1"),
         QStringLiteral("Recorder触发失败: %1：%2"), QStringLiteral("Recorder是否触发未知（目标机未应答）: %1")},
        {Claim::RecorderStopped, Basis::Target, QStringLiteral("Recorder停止成功: %1"),
         QStringLiteral("Recorder停止失败: %1：%2"), QStringLiteral("Recorder已在本地结束（目标机未收到停止命令）: %1")},
        {Claim::RecorderEnded, Basis::Target, QStringLiteral("%1，录制已停止"),
         QStringLiteral("%1，目标机未确认停止录制（%2）"), QStringLiteral("%1，录制已在本地结束（目标机未收到停止命令）")},
        {Claim::RecorderCommand, Basis::Target, QStringLiteral("项目 '%1': 目标机已确认%2"),
         QStringLiteral("项目 '%1': %2"), QStringLiteral("项目 '%1': %2")},
        {Claim::RecorderParams, Basis::Target, QStringLiteral("项目 '%1' 参数更新成功（%2）"),
         QStringLiteral("项目 '%1' 的参数被目标机拒绝（%2）：%3"), QStringLiteral("项目 '%1' 的参数未获目标机应答（%2）")},
        {Claim::RecorderTargetReset, Basis::Target, QStringLiteral("新连接: 目标机已确认Recorder停止、触发监测禁用"),
         QStringLiteral("新连接: %1，目标机可能仍在录制"), QStringLiteral("新连接: 目标机未应答，目标机可能仍在录制")},
        {Claim::RecorderCaptureKept, Basis::Disk, QStringLiteral("数据已保存: %1 条记录, 已触发次数: %2"),
         QStringLiteral("数据未保存: %1 条记录: %3"), QStringLiteral("数据是否保存未知: %1 条记录")},
        {Claim::RecorderIncompleteKept, Basis::Disk,
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，已保存并标记为不完整"),
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，未能保存：%2"),
         QStringLiteral("Recorder数据上传不完整，仅收到 %1 条记录，是否保存未知")},
        {Claim::RecorderCaptureComplete, Basis::Disk, QStringLiteral("完成"), QStringLiteral("未保存"),
         QStringLiteral("保存未知")},
        {Claim::RecorderSavedToProject, Basis::Disk, QStringLiteral("Recorder数据 '%1' 已保存到工程"),
         QStringLiteral("Recorder数据 '%1' 未保存到工程：%2"), QStringLiteral("Recorder数据 '%1' 是否保存到工程未知")},
        {Claim::RecordingStatus, Basis::Disk, QStringLiteral("已保存"), QStringLiteral("待处理"),
         QStringLiteral("待处理")},
        {Claim::RecordingListStatus, Basis::Disk, QStringLiteral("已保存"), QStringLiteral("未保存"),
         QStringLiteral("未保存")},
        {Claim::RecordingListFooter, Basis::Disk, QStringLiteral("共 %1 条记录，已保存 %2 条"),
         QStringLiteral("共 %1 条记录"), QStringLiteral("共 %1 条记录")},
        {Claim::RecordingsDeleted, Basis::Disk, QStringLiteral("批量删除完成: 成功 %1 条"),
         QStringLiteral("删除了 %1 条，%2 条未能删除：%3"), QStringLiteral("删除结果未知")},
        {Claim::PoweronConnected, Basis::Target, QStringLiteral("XCP协议连接成功"), QStringLiteral("XCP协议连接失败"),
         QStringLiteral("目标机未应答连接")},
        {Claim::PoweronUploadComplete, Basis::Target, QStringLiteral("数据已成功上传，双击数据行可查看波形"),
         QStringLiteral("上传未能结束：%1"), QStringLiteral("目标机未报告上传结束")},
        {Claim::PoweronRecordKept, Basis::Disk, QStringLiteral("记录已保存: %1 (%2 bytes)"),
         QStringLiteral("保存记录失败: %1"), QStringLiteral("记录是否保存未知: %1")},
        {Claim::PoweronCutKept, Basis::Disk,
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节（%4 个采样），已保存为不完整记录"),
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节，记录文件未能保存：%4"),
         QStringLiteral("上传中断（%1）：已收到 %2 / %3 字节，记录是否保存未知")},
        {Claim::PoweronSavedToProject, Basis::Disk, QStringLiteral("Power-on Recorder数据已保存到工程: %1"),
         QStringLiteral("Power-on Recorder数据未保存到工程: %1：%2"),
         QStringLiteral("Power-on Recorder数据是否保存到工程未知: %1")},
        // %1 the workspace's name, %2 its folder (confirmed) or the reason (refused).
        {Claim::WorkspaceCreated, Basis::Disk, QStringLiteral("工作区创建成功: %1\n位置: %2"),
         QStringLiteral("无法创建工作区 '%1'：%2"), QStringLiteral("工作区 '%1' 是否已创建未知")},
        // %1 the reason (refused).
        {Claim::WorkspaceSaved, Basis::Disk, QStringLiteral("工作区保存成功"), QStringLiteral("工作区保存失败：%1"),
         QStringLiteral("不知道工作区文件是否写入了磁盘")},
        // %1 the new workspace file, %2 the reason (refused).
        {Claim::WorkspaceSavedAs, Basis::Disk, QStringLiteral("工作区已成功保存到: %1"),
         QStringLiteral("无法将工作区保存到 '%1'：%2"), QStringLiteral("不知道工作区是否写到了 '%1'")},
        // %1 the reason (refused).
        {Claim::ProjectSaved, Basis::Disk, QStringLiteral("工程保存成功"), QStringLiteral("工程保存失败：%1"),
         QStringLiteral("不知道工程文件是否写入了磁盘")},
        // A project's change as its file took it: %1 the project, %2 the reason (refused).
        {Claim::ProjectChangesWritten, Basis::Disk, QStringLiteral("工程 %1 的修改已写入工程文件"),
         QStringLiteral("工程 %1 的修改未能保存：\n%2"), QStringLiteral("不知道工程 %1 的修改是否写入了工程文件")},
        // %1 the exported file, %2 the reason (refused).
        {Claim::HardwareConfigExported, Basis::Disk, QStringLiteral("导出硬件配置成功: %1"),
         QStringLiteral("导出硬件配置失败：%2"), QStringLiteral("硬件配置是否已导出到 %1 未知")},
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
