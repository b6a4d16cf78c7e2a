/*
 * Checks a name typed for data and returns it trimmed, or returns an empty string with the reason
 * in error, which may be null. The checks run in order and the first one that fails supplies the
 * reason.
 */
#include "data/DataNameRules.h"

#include <QRegularExpression>

namespace DataNameRules {

QString checkedName(const QString& name, QString* error)
{
    auto refuse = [error](const QString& reason) {
        if (error) *error = reason;
        return QString();
    };
    const QString trimmed = name.trimmed();
    if (trimmed.isEmpty()) return refuse(QStringLiteral("名称不能为空"));
    if (trimmed.contains(QLatin1Char('/')) || trimmed.contains(QLatin1Char('\\')))
        return refuse(QStringLiteral("名称不能包含路径分隔符 \"/\" 或 \"\\\""));
    if (trimmed.contains(QLatin1String("..")))
        return refuse(QStringLiteral("名称不能包含 \"..\""));
    static const QString reserved = QStringLiteral(":*?\"<>|");
    for (const QChar c : trimmed) {
        if (reserved.contains(c)) return refuse(QStringLiteral("名称不能包含以下字符: : * ? \" < > |"));
        if (c.category() == QChar::Other_Control || c.unicode() < 0x20)
            return refuse(QStringLiteral("名称不能包含控制字符"));
    }
    if (trimmed.startsWith(QLatin1Char('.')) || trimmed.endsWith(QLatin1Char('.')))
        return refuse(QStringLiteral("名称不能以 \".\" 开头或结尾"));
    // Matches a device name alone or followed by a dot and anything, in either case: "con.txt" is
    // refused, "COM10" passes.
    static const QRegularExpression device(QStringLiteral("^(CON|PRN|AUX|NUL|COM[1-9]|LPT[1-9])(\\..*)?$"),
                                           QRegularExpression::CaseInsensitiveOption);
    if (device.match(trimmed).hasMatch()) return refuse(QStringLiteral("名称为系统保留名称: %1").arg(trimmed));
    // The limit counts UTF-8 bytes, not characters: a common Chinese character takes three.
    if (trimmed.toUtf8().size() > MAX_NAME_BYTES)
        return refuse(QStringLiteral("名称过长（最多 %1 字节）").arg(MAX_NAME_BYTES));
    if (error) error->clear();
    return trimmed;
}

} // namespace DataNameRules
