/*
 * Evaluates formula text against named double values, and computes a fixed set of motor transforms
 * from plain input lists. A formula first has its "${...}" references replaced by numbers, is then
 * compiled against the registered names, and runs on an array of the current values. Only the last
 * compiled formula is kept, and it is reused while both the text and the set of names stay the
 * same. Failures come back in the FormulaResult and in m_errorText, which each evaluation clears
 * first; the variants returning a bare double report them as NaN.
 */
#include "formula/FormulaEngine.h"

#include "formula/ParamSource.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double SQRT3 = 1.7320508075688772;

const QRegularExpression& referencePattern()
{
    // Built on first use and shared afterwards. The braces must hold at least one character, so
    // "${}" or an unclosed "${" does not match and stays in the text for the compiler to judge.
    static const QRegularExpression pattern(QStringLiteral("\\$\\{([^}]+)\\}"));
    return pattern;
}
} // namespace

FormulaEngine::FormulaEngine(QObject* parent) : QObject(parent) {}

// ---- variables ------------------------------------------------------------------

void FormulaEngine::registerVariable(const QString& name, double value)
{
    // A new value for a known name leaves m_names alone: the compiled formula depends on the
    // names, while the values are read afresh at every evaluation. Updating values in a loop
    // therefore costs no recompilation.
    auto it = m_variables.find(name);
    if (it != m_variables.end()) {
        it.value() = value;
        return;
    }
    m_variables.insert(name, value);
    // m_names counts changes to the set of names; compiled() compares it to notice that its
    // formula was built for another set.
    ++m_names;
}

void FormulaEngine::registerVariables(const QMap<QString, double>& variables)
{
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) registerVariable(it.key(), it.value());
}

void FormulaEngine::unregisterVariable(const QString& name)
{
    if (m_variables.remove(name) > 0) ++m_names;
}

void FormulaEngine::clearVariables()
{
    // Clearing an empty set changes no name, so the compiled formula stays usable.
    if (m_variables.isEmpty()) return;
    m_variables.clear();
    ++m_names;
}

bool FormulaEngine::hasVariable(const QString& name) const { return m_variables.contains(name); }

// NaN stands for an unknown name, but a variable may also hold NaN; hasVariable tells the two
// apart.
double FormulaEngine::getVariableValue(const QString& name) const { return m_variables.value(name, NaN); }

// ---- evaluation ------------------------------------------------------------------

FormulaResult FormulaEngine::evaluateDetailed(const QString& formula)
{
    m_errorText.clear();
    if (formula.isEmpty()) {
        m_errorText = QStringLiteral("Formula is empty");
        return {false, 0.0, m_errorText};
    }
    const QString text = preprocessFormula(formula);
    // The error text, not the returned string, signals a failed substitution, which is why it must
    // be cleared before preprocessFormula runs.
    if (!m_errorText.isEmpty()) return {false, 0.0, m_errorText};
    try {
        return evaluateText(text);
    } catch (const std::exception&) {
    } catch (...) {
    }
    // Reached only when an exception was caught. Ordinary failures such as a syntax error or a
    // fault return earlier and do not emit calculationError.
    m_errorText = QStringLiteral("Calculation error in formula: %1").arg(formula);
    emit calculationError(formula, m_errorText);
    return {false, 0.0, m_errorText};
}

const CompiledFormula& FormulaEngine::compiled(const QString& text)
{
    // The text compared here already has its references replaced, so a parameter whose number
    // changed gives a new text and a recompilation. The returned reference is to the member, which
    // the next recompilation overwrites.
    if (m_compiledNames != m_names || m_compiledText != text) {
        m_compiled = CompiledFormula::compile(text, m_variables.keys());
        m_compiledText = text;
        m_compiledNames = m_names;
    }
    return m_compiled;
}

FormulaResult FormulaEngine::evaluateText(const QString& text)
{
    // Cleared here as well because parseExpression enters at this point without going through
    // evaluateDetailed.
    m_errorText.clear();
    const CompiledFormula& formula = compiled(text);
    if (!formula.isValid()) {
        m_errorText = formula.error();
        return {false, 0.0, m_errorText};
    }
    m_values.clear();
    // The values must stand in the same order as the names given to compile(). Both come from
    // walking m_variables, whose set of names has not changed since, so position i is the same
    // variable in each.
    for (auto it = m_variables.cbegin(); it != m_variables.cend(); ++it) m_values.push_back(it.value());
    CompiledFormula::Fault fault = CompiledFormula::Fault::None;
    const double value = formula.evaluate(m_values.data(), &fault);
    // A fault fails the formula even when its NaN was absorbed on the way
    // (NaN^0 is 1): a value computed past a fault is not a result.
    if (fault == CompiledFormula::Fault::None) return {true, value, QString()};
    m_errorText = CompiledFormula::faultText(fault);
    return {false, 0.0, m_errorText};
}

QString FormulaEngine::structuralError(const QString& formula, const QStringList& names)
{
    // Every name NaN: no value-dependent check (a zero divisor, the root of
    // a negative number) can fail, so what fails is the text itself.
    FormulaEngine engine;
    // A separate engine keeps the caller's variables, error text and compiled formula untouched by
    // the check.
    for (const QString& name : names)
        engine.registerVariable(name, NaN);
    const FormulaResult result = engine.evaluateDetailed(formula);
    return result.success ? QString() : result.error;
}

double FormulaEngine::evaluate(const QString& formula)
{
    const FormulaResult result = evaluateDetailed(formula);
    return result.success ? result.value : NaN;
}

bool FormulaEngine::isValidFormula(const QString& formula)
{
    if (formula.isEmpty()) return false;
    // This is a full evaluation with the current values: "1/x" is invalid while x is 0, and the
    // call replaces the error text. structuralError judges the text alone.
    return evaluateDetailed(formula).success;
}

double FormulaEngine::parseExpression(const QString& text)
{
    // Takes text without "${...}" substitution, and exceptions are not caught on this path.
    const FormulaResult result = evaluateText(text);
    return result.success ? result.value : NaN;
}

bool FormulaEngine::isIdentifierChar(QChar c)
{
    const ushort u = c.unicode();
    if (u < 128) return (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') || (u >= '0' && u <= '9') || u == '_';
    return c.isLetter() || c.isDigit();
}

bool FormulaEngine::isDigit(QChar c) { return c.unicode() >= '0' && c.unicode() <= '9'; }

// ---- references --------------------------------------------------------------------

QString FormulaEngine::formatNumberForFormula(double value)
{
    if (!std::isfinite(value)) return QString();
    // The shortest decimal that reads back as the same double, written
    // without an exponent: plain digits read the same in any formula text.
    char buffer[512];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    // The largest double needs 309 digits before the point and the smallest ones a little over 320
    // characters, so 512 leaves room for every finite value.
    if (result.ec != std::errc()) return QString();
    const QString digits = QString::fromLatin1(buffer, int(result.ptr - buffer));
    // The parentheses keep a negative number one operand: with -2.5, "3-${x}" becomes "3-(-2.5)",
    // and "${x}^2" squares the whole number instead of leaving the sign outside the power.
    // Negative zero is wrapped too.
    return std::signbit(value) ? QStringLiteral("(%1)").arg(digits) : digits;
}

bool FormulaEngine::substituteReference(const QString& reference, QString& number)
{
    if (!m_paramResolver) {
        m_errorText = QStringLiteral("ParamResolver not set, cannot resolve: %1").arg(reference);
        return false;
    }
    QVariant value = m_paramResolver->resolve(reference);
    // The provider is only a fallback for what the resolver could not answer; without a resolver
    // it is not asked at all.
    if (!value.isValid() && m_paramValueProvider) value = m_paramValueProvider->getValue(reference);
    if (!value.isValid()) {
        m_errorText = QStringLiteral("Failed to resolve parameter reference: %1").arg(reference);
        return false;
    }
    bool ok = false;
    const double numeric = value.toDouble(&ok);
    number = ok ? formatNumberForFormula(numeric) : QString();
    // Covers both a value that does not convert and one that converts to NaN or infinity, for
    // which formatNumberForFormula returns an empty string.
    if (number.isEmpty()) {
        // A text such as a variable path must not silently become 0.
        m_errorText = QStringLiteral("Parameter reference is not a number: %1").arg(reference);
        return false;
    }
    return true;
}

QString FormulaEngine::preprocessFormula(const QString& formula)
{
    if (!formula.contains(QLatin1String("${"))) return formula;
    struct Replacement {
        int start;
        int length;
        QString number;
    };
    QList<Replacement> replacements;
    QRegularExpressionMatchIterator it = referencePattern().globalMatch(formula);
    while (it.hasNext()) {
        const QRegularExpressionMatch match = it.next();
        QString number;
        // The first reference that fails ends the work, with its reason already in m_errorText.
        if (!substituteReference(match.captured(0), number)) return QString();
        replacements.append({int(match.capturedStart(0)), int(match.capturedLength(0)), number});
    }
    QString text = formula;
    // Replacing from the last match to the first keeps the recorded positions valid. In
    // "${a}+${b}" with 10 and 2.5 the matches start at 0 and 5; replacing the first one first
    // would move the second to 3.
    for (int i = replacements.size() - 1; i >= 0; --i)
        text.replace(replacements[i].start, replacements[i].length, replacements[i].number);
    return text;
}

// ---- transforms --------------------------------------------------------------------

FormulaResult FormulaEngine::applyTransformDetailed(TransformType type, const QList<double>& inputs)
{
    m_errorText.clear();
    auto failWith = [this](const QString& text) -> FormulaResult {
        m_errorText = text;
        return {false, 0.0, text};
    };
    const int n = inputs.size();
    switch (type) {
    case Clark_Alpha:
        if (n < 1) return failWith(QStringLiteral("Clark_Alpha requires at least 1 input (Ia)"));
        return {true, inputs[0], QString()};
    case Clark_Beta:
        if (n < 2) return failWith(QStringLiteral("Clark_Beta requires at least 2 inputs (Ia, Ib)"));
        // Needs only two phase currents because the three are taken to sum to zero. Ia = 1 and Ib
        // = 1 give 3 / 1.732, about 1.732.
        return {true, (inputs[0] + 2.0 * inputs[1]) / SQRT3, QString()};
    case Park_D:
        if (n < 3) return failWith(QStringLiteral("Park_D requires 3 inputs (I_alpha, I_beta, theta)"));
        // The angle is in radians. At 0 the D output is the alpha input and Q the beta input; at a
        // quarter turn D is beta and Q is minus alpha.
        return {true, inputs[0] * std::cos(inputs[2]) + inputs[1] * std::sin(inputs[2]), QString()};
    case Park_Q:
        if (n < 3) return failWith(QStringLiteral("Park_Q requires 3 inputs (I_alpha, I_beta, theta)"));
        return {true, inputs[1] * std::cos(inputs[2]) - inputs[0] * std::sin(inputs[2]), QString()};
    case Torque:
        if (n < 3) return failWith(QStringLiteral("Torque requires 3 inputs (pole_pairs, flux, I_q)"));
        return {true, 1.5 * inputs[0] * inputs[1] * inputs[2], QString()};
    case Efficiency:
        if (n < 2) return failWith(QStringLiteral("Efficiency requires 2 inputs (P_out, P_in)"));
        if (inputs[1] == 0.0) return failWith(QStringLiteral("Efficiency calculation: P_in cannot be zero"));
        // A ratio, not a percentage: 90 out of 100 gives 0.9.
        return {true, inputs[0] / inputs[1], QString()};
    }
    // Reached for a value outside the enumerators, since each case above returns.
    return failWith(QStringLiteral("Unknown transform type"));
}

double FormulaEngine::applyTransform(TransformType type, const QList<double>& inputs)
{
    const FormulaResult result = applyTransformDetailed(type, inputs);
    return result.success ? result.value : NaN;
}

QString FormulaEngine::transformTypeDescription(TransformType type)
{
    switch (type) {
    case Clark_Alpha: return QStringLiteral("Clark变换: Iα = Ia");
    case Clark_Beta: return QStringLiteral("Clark变换: Iβ = (Ia + 2*Ib) / sqrt(3)");
    case Park_D: return QStringLiteral("Park变换: Id = Iα*cos(θ) + Iβ*sin(θ)");
    case Park_Q: return QStringLiteral("Park变换: Iq = -Iα*sin(θ) + Iβ*cos(θ)");
    case Torque: return QStringLiteral("转矩计算: T = 1.5 * p * ψ * Iq");
    case Efficiency: return QStringLiteral("效率计算: η = Pout / Pin");
    }
    return QStringLiteral("Unknown");
}

QStringList FormulaEngine::supportedOperators()
{
    return {QStringLiteral("+"), QStringLiteral("-"), QStringLiteral("*"), QStringLiteral("/"),
            QStringLiteral("^"), QStringLiteral("("), QStringLiteral(")")};
}

QStringList FormulaEngine::variableNames(const QString& formula)
{
    QStringList names;
    int pos = 0;
    while (pos < formula.size()) {
        const QChar c = formula.at(pos);
        if (c == QLatin1Char('$') && pos + 1 < formula.size() && formula.at(pos + 1) == QLatin1Char('{')) {
            const int end = formula.indexOf(QLatin1Char('}'), pos);
            // A reference is skipped whole so that its inner words are not listed as variables; an
            // unclosed one ends the scan.
            pos = end < 0 ? formula.size() : end + 1;
            continue;
        }
        if (isDigit(c) || c == QLatin1Char('.')) {
            while (pos < formula.size() && (isDigit(formula.at(pos)) || formula.at(pos) == QLatin1Char('.'))) ++pos;
            // An exponent ("1e3", "2E-4") belongs to the number.
            if (pos < formula.size() && (formula.at(pos) == QLatin1Char('e') || formula.at(pos) == QLatin1Char('E'))) {
                int digits = pos + 1;
                if (digits < formula.size() && (formula.at(digits) == QLatin1Char('+') || formula.at(digits) == QLatin1Char('-')))
                    ++digits;
                // Without a digit the "e" is not an exponent: "2e+x" yields the names "e" and "x".
                if (digits < formula.size() && isDigit(formula.at(digits))) {
                    pos = digits;
                    while (pos < formula.size() && isDigit(formula.at(pos))) ++pos;
                }
            }
            continue;
        }
        if (!isIdentifierChar(c)) {
            ++pos;
            continue;
        }
        const int start = pos;
        while (pos < formula.size()) {
            const QChar at = formula.at(pos);
            // A dot joins a name only before a letter or underscore, so "motor.speed" is one name
            // while "a.1" is "a" followed by a number.
            const bool memberDot = at == QLatin1Char('.') && pos + 1 < formula.size() &&
                                   isIdentifierChar(formula.at(pos + 1)) && !isDigit(formula.at(pos + 1));
            if (!isIdentifierChar(at) && !memberDot) break;
            ++pos;
        }
        const QString name = formula.mid(start, pos - start);
        int next = pos;
        while (next < formula.size() && formula.at(next).isSpace()) ++next;
        const bool isCall = next < formula.size() && formula.at(next) == QLatin1Char('(');
        // Names keep their order of first appearance and their case: "Speed" and "speed" are both
        // listed, "PI" is not.
        if (!isCall && name.compare(QLatin1String("pi"), Qt::CaseInsensitive) != 0 && !names.contains(name))
            names << name;
    }
    return names;
}

QStringList FormulaEngine::supportedFunctions()
{
    return {QStringLiteral("sqrt"), QStringLiteral("sin"), QStringLiteral("cos"), QStringLiteral("abs"),
            QStringLiteral("pi")};
}
