/*
 * Translates the formula engine's English error texts into Chinese by looking them up in a fixed
 * table. A text that matches no entry, such as those of the engine's transforms, comes back
 * unchanged.
 */
#include "formula/FormulaMessages.h"

namespace FormulaMessages {

namespace {

// An engine text and its Chinese form; a "%1" in the pattern carries that
// part of the engine's text over.
struct Message {
    const char* engine;
    const char* chinese;
};

// The English side must equal the engine's wording character for character; a reworded engine text
// would no longer match and would be shown in English.
const Message kMessages[] = {
    {"Formula is empty", "公式为空"},
    {"Unexpected end of expression", "表达式不完整"},
    {"Missing closing parenthesis", "缺少右括号"},
    {"sqrt of negative number", "负数不能开平方"},
    {"Division by zero", "除数为零"},
    {"Expression nested too deeply", "表达式嵌套过深"},
    {"Unknown variable or function: %1", "未知的变量或函数: %1"},
    {"Unknown function: %1", "未知的函数: %1"},
    {"Unexpected character: %1", "无法识别的字符: %1"},
    {"Missing closing parenthesis for function %1", "函数 %1 缺少右括号"},
    {"Function %1 takes one argument", "函数 %1 只接受一个参数"},
    {"Invalid number: %1", "无效的数字: %1"},
    {"Calculation error in formula: %1", "公式计算出错: %1"},
    {"ParamResolver not set, cannot resolve: %1", "无法解析参数引用（未配置硬件参数）: %1"},
    {"Failed to resolve parameter reference: %1", "无法解析参数引用: %1"},
    {"Parameter reference is not a number: %1", "参数引用不是数值: %1"},
};

} // namespace

QString toChinese(const QString& engineError)
{
    for (const Message& message : kMessages) {
        const QString engine = QString::fromUtf8(message.engine);
        const QString chinese = QString::fromUtf8(message.chinese);
        const int slot = engine.indexOf(QLatin1String("%1"));
        if (slot < 0) {
            if (engineError == engine) return chinese;
            continue;
        }
        const QString prefix = engine.left(slot);
        const QString suffix = engine.mid(slot + 2);
        // The length test keeps prefix and suffix from claiming the same characters. For "Unknown
        // function: foo" the prefix takes 18 characters, and the remaining "foo" is put into the
        // Chinese pattern.
        if (engineError.size() >= prefix.size() + suffix.size() && engineError.startsWith(prefix) &&
            engineError.endsWith(suffix))
            return chinese.arg(engineError.mid(prefix.size(), engineError.size() - prefix.size() - suffix.size()));
    }
    return engineError;
}

} // namespace FormulaMessages
