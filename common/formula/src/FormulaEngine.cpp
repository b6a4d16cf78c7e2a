#include "formula/FormulaEngine.h"

#include "formula/ParamSource.h"

#include <QRegularExpression>

#include <charconv>
#include <cmath>
#include <exception>
#include <limits>

namespace {
const double NaN = std::numeric_limits<double>::quiet_NaN();
const double PI = 3.141592653589793;
const double SQRT3 = 1.7320508075688772;

// Counts one level of nesting for as long as it lives.
class NestingGuard {
public:
    explicit NestingGuard(int& depth) : m_depth(depth) { ++m_depth; }
    ~NestingGuard() { --m_depth; }
    bool tooDeep() const { return m_depth > FormulaEngine::MAX_NESTING; }

private:
    int& m_depth;
};

const QRegularExpression& referencePattern()
{
    static const QRegularExpression pattern(QStringLiteral("\\$\\{([^}]+)\\}"));
    return pattern;
}
} // namespace

FormulaEngine::FormulaEngine(QObject* parent) : QObject(parent) {}

// ---- variables ------------------------------------------------------------------

void FormulaEngine::registerVariable(const QString& name, double value) { m_variables.insert(name, value); }

void FormulaEngine::registerVariables(const QMap<QString, double>& variables)
{
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) m_variables.insert(it.key(), it.value());
}

void FormulaEngine::unregisterVariable(const QString& name) { m_variables.remove(name); }

void FormulaEngine::clearVariables() { m_variables.clear(); }

bool FormulaEngine::hasVariable(const QString& name) const { return m_variables.contains(name); }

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
    if (!m_errorText.isEmpty()) return {false, 0.0, m_errorText};
    try {
        const double value = parseWhole(text);
        // An error fails the formula even when its NaN was absorbed on the way
        // (NaN^0 is 1): a value computed past an error is not a result.
        if (m_errorText.isEmpty()) return {true, value, QString()};
        return {false, 0.0, m_errorText};
    } catch (const std::exception&) {
    } catch (...) {
    }
    m_errorText = QStringLiteral("Calculation error in formula: %1").arg(formula);
    emit calculationError(formula, m_errorText);
    return {false, 0.0, m_errorText};
}

QString FormulaEngine::structuralError(const QString& formula, const QStringList& names)
{
    // Every name NaN: no value-dependent check (a zero divisor, the root of
    // a negative number) can fail, so what fails is the text itself.
    FormulaEngine engine;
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
    return evaluateDetailed(formula).success;
}

double FormulaEngine::parseExpression(const QString& text) { return parseWhole(text); }

double FormulaEngine::parseWhole(const QString& text)
{
    m_depth = 0;
    m_nestingExceeded = false;
    int pos = 0;
    double value = parseTerm(text, pos);
    skipWhitespace(text, pos);
    // Whatever follows a complete expression would otherwise be dropped
    // silently ("2 3" read as 2); an error set on the way explains it already.
    if (pos < text.size() && m_errorText.isEmpty())
        value = fail(QStringLiteral("Unexpected character: %1").arg(text.at(pos)));
    return value;
}

double FormulaEngine::fail(const QString& error)
{
    // Once the nesting limit is hit, the enclosing levels fail too (their
    // closing parentheses are never reached); their texts would hide the cause.
    if (!m_nestingExceeded) m_errorText = error;
    return NaN;
}

double FormulaEngine::failTooDeep()
{
    fail(QStringLiteral("Expression nested too deeply"));
    m_nestingExceeded = true;
    return NaN;
}

void FormulaEngine::skipWhitespace(const QString& text, int& pos) const
{
    while (pos < text.size() && text.at(pos).isSpace()) ++pos;
}

double FormulaEngine::parseTerm(const QString& text, int& pos)
{
    double value = parseFactor(text, pos);
    for (;;) {
        skipWhitespace(text, pos);
        if (pos >= text.size()) return value;
        const QChar op = text.at(pos);
        if (op != QLatin1Char('+') && op != QLatin1Char('-')) return value;
        ++pos;
        const double right = parseFactor(text, pos);
        value = op == QLatin1Char('+') ? value + right : value - right;
    }
}

double FormulaEngine::parseFactor(const QString& text, int& pos)
{
    double value = parsePower(text, pos);
    for (;;) {
        skipWhitespace(text, pos);
        if (pos >= text.size()) return value;
        const QChar op = text.at(pos);
        if (op != QLatin1Char('*') && op != QLatin1Char('/')) return value;
        ++pos;
        const double right = parsePower(text, pos);
        if (op == QLatin1Char('*')) {
            value *= right;
        } else if (right == 0.0) {
            // Read on to the end of the factor, so that the enclosing levels
            // see a well-formed text and the cause stays the reported error.
            value = fail(QStringLiteral("Division by zero"));
        } else {
            value /= right;
        }
    }
}

double FormulaEngine::parsePower(const QString& text, int& pos)
{
    const double base = parsePrimary(text, pos);
    skipWhitespace(text, pos);
    if (pos >= text.size() || text.at(pos) != QLatin1Char('^')) return base;
    ++pos;
    NestingGuard guard(m_depth);
    if (guard.tooDeep()) return failTooDeep();
    const double exponent = parsePower(text, pos);
    return std::pow(base, exponent);
}

double FormulaEngine::parsePrimary(const QString& text, int& pos)
{
    NestingGuard guard(m_depth);
    if (guard.tooDeep()) return failTooDeep();
    skipWhitespace(text, pos);
    if (pos >= text.size()) return fail(QStringLiteral("Unexpected end of expression"));
    const QChar c = text.at(pos);
    if (c == QLatin1Char('(')) {
        ++pos;
        const double value = parseTerm(text, pos);
        skipWhitespace(text, pos);
        if (pos < text.size() && text.at(pos) == QLatin1Char(')')) {
            ++pos;
            return value;
        }
        return fail(QStringLiteral("Missing closing parenthesis"));
    }
    if (c == QLatin1Char('-')) {
        ++pos;
        return -parsePrimary(text, pos);
    }
    if (isDigit(c) || (c == QLatin1Char('.') && pos + 1 < text.size() && isDigit(text.at(pos + 1))))
        return parseNumber(text, pos);
    if (isIdentifierChar(c)) return parseVariableOrFunction(text, pos);
    return fail(QStringLiteral("Unexpected character: %1").arg(c));
}

double FormulaEngine::parseVariableOrFunction(const QString& text, int& pos)
{
    const int start = pos;
    while (pos < text.size()) {
        if (isIdentifierChar(text.at(pos))) {
            ++pos;
            continue;
        }
        // A structure member ("g_motor.theta") is one name: a dot followed
        // by a name's first character belongs to it, so a channel of a member
        // is read whole. No formula that reads otherwise has such a dot.
        const bool memberDot = text.at(pos) == QLatin1Char('.') && pos + 1 < text.size() &&
                               isIdentifierChar(text.at(pos + 1)) && !isDigit(text.at(pos + 1));
        if (!memberDot) break;
        ++pos;
    }
    const QString name = text.mid(start, pos - start);
    skipWhitespace(text, pos);
    if (pos < text.size() && text.at(pos) == QLatin1Char('(')) {
        ++pos;
        const double argument = parseTerm(text, pos);
        skipWhitespace(text, pos);
        if (pos >= text.size() || text.at(pos) != QLatin1Char(')'))
            return fail(QStringLiteral("Missing closing parenthesis for function %1").arg(name));
        ++pos;
        if (name.compare(QLatin1String("sqrt"), Qt::CaseInsensitive) == 0) {
            if (argument < 0) return fail(QStringLiteral("sqrt of negative number"));
            return std::sqrt(argument);
        }
        if (name.compare(QLatin1String("sin"), Qt::CaseInsensitive) == 0) return std::sin(argument);
        if (name.compare(QLatin1String("cos"), Qt::CaseInsensitive) == 0) return std::cos(argument);
        if (name.compare(QLatin1String("abs"), Qt::CaseInsensitive) == 0) return std::fabs(argument);
        return fail(QStringLiteral("Unknown function: %1").arg(name));
    }
    if (name.compare(QLatin1String("pi"), Qt::CaseInsensitive) == 0) return PI;
    const auto it = m_variables.constFind(name);
    if (it == m_variables.constEnd()) return fail(QStringLiteral("Unknown variable or function: %1").arg(name));
    return it.value();
}

double FormulaEngine::parseNumber(const QString& text, int& pos)
{
    const int start = pos;
    bool seenPoint = false;
    while (pos < text.size()) {
        const QChar c = text.at(pos);
        if (isDigit(c)) {
            ++pos;
        } else if (c == QLatin1Char('.') && !seenPoint) {
            seenPoint = true;
            ++pos;
        } else {
            break;
        }
    }
    const QString number = text.mid(start, pos - start);
    bool ok = false;
    const double value = number.toDouble(&ok);
    if (!ok) return fail(QStringLiteral("Invalid number: %1").arg(number));
    return value;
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
    // The shortest decimal that reads back as the same double, written without
    // an exponent, because the number rule reads none.
    char buffer[512];
    const std::to_chars_result result =
        std::to_chars(buffer, buffer + sizeof buffer, value, std::chars_format::fixed);
    if (result.ec != std::errc()) return QString();
    const QString digits = QString::fromLatin1(buffer, int(result.ptr - buffer));
    return std::signbit(value) ? QStringLiteral("(%1)").arg(digits) : digits;
}

bool FormulaEngine::substituteReference(const QString& reference, QString& number)
{
    if (!m_paramResolver) {
        m_errorText = QStringLiteral("ParamResolver not set, cannot resolve: %1").arg(reference);
        return false;
    }
    QVariant value = m_paramResolver->resolve(reference);
    if (!value.isValid() && m_paramValueProvider) value = m_paramValueProvider->getValue(reference);
    if (!value.isValid()) {
        m_errorText = QStringLiteral("Failed to resolve parameter reference: %1").arg(reference);
        return false;
    }
    bool ok = false;
    const double numeric = value.toDouble(&ok);
    number = ok ? formatNumberForFormula(numeric) : QString();
    if (number.isEmpty()) {
        // A text such as a variable path must not silently become 0.
        m_errorText = QStringLiteral("Parameter reference is not a number: %1").arg(reference);
        return false;
    }
    return true;
}

QString FormulaEngine::preprocessFormula(const QString& formula)
{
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
        if (!substituteReference(match.captured(0), number)) return QString();
        replacements.append({int(match.capturedStart(0)), int(match.capturedLength(0)), number});
    }
    QString text = formula;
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
        return {true, (inputs[0] + 2.0 * inputs[1]) / SQRT3, QString()};
    case Park_D:
        if (n < 3) return failWith(QStringLiteral("Park_D requires 3 inputs (I_alpha, I_beta, theta)"));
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
        return {true, inputs[0] / inputs[1], QString()};
    }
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
            pos = end < 0 ? formula.size() : end + 1;
            continue;
        }
        if (isDigit(c) || c == QLatin1Char('.')) {
            while (pos < formula.size() && (isDigit(formula.at(pos)) || formula.at(pos) == QLatin1Char('.'))) ++pos;
            continue;
        }
        if (!isIdentifierChar(c)) {
            ++pos;
            continue;
        }
        const int start = pos;
        while (pos < formula.size()) {
            const QChar at = formula.at(pos);
            const bool memberDot = at == QLatin1Char('.') && pos + 1 < formula.size() &&
                                   isIdentifierChar(formula.at(pos + 1)) && !isDigit(formula.at(pos + 1));
            if (!isIdentifierChar(at) && !memberDot) break;
            ++pos;
        }
        const QString name = formula.mid(start, pos - start);
        int next = pos;
        while (next < formula.size() && formula.at(next).isSpace()) ++next;
        const bool isCall = next < formula.size() && formula.at(next) == QLatin1Char('(');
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
