/*
 * Two sets of rules for names: isValidName refuses a name that could lead out of its folder or
 * that holds control characters, while checkedNewName leaves the decision to the data sets' rules.
 */
#include "project/NameRules.h"

#include "data/DataNameRules.h"

bool NameRules::isValidName(const QString& name, QString* error)
{
    auto refuse = [&](const QString& message) {
        if (error) *error = message;
        return false;
    };
    if (name.trimmed().isEmpty()) return refuse(QStringLiteral("名称不能为空"));
    if (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name.contains(QLatin1String("..")))
        return refuse(QStringLiteral("名称不能包含 \"/\"、\"\\\" 或 \"..\": %1").arg(name));
    for (const QChar c : name) {
        if (c.category() == QChar::Other_Control) return refuse(QStringLiteral("名称不能包含控制字符: %1").arg(name));
    }
    // ".." was refused above, but a lone "." passes that test, and "projects/." would resolve to
    // the projects folder itself.
    if (name == QLatin1String(".")) return refuse(QStringLiteral("名称无效: %1").arg(name));
    return true;
}

QString NameRules::checkedNewName(const QString& name, QString* error)
{
    return DataNameRules::checkedName(name, error);
}
