#include "foundation/DoneTexts.h"

#include <QRegularExpression>

namespace done {

const QVector<Entry>& entries()
{
    static const QVector<Entry> catalog = {
        {Claim::Example, Basis::Disk, QStringLiteral("%1 已保存"), QStringLiteral("%1 未保存：%2"),
         QStringLiteral("%1 是否保存未知")},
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
