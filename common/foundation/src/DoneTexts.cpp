#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

const QVector<Entry>& entries()
{
    static const QVector<Entry> catalog = {
        {Claim::Example, Basis::Disk, QStringLiteral("%1 已保存"), QStringLiteral("%1 未保存：%2"),
         QStringLiteral("%1 是否保存未知")},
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
