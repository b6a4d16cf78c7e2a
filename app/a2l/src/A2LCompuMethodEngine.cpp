/*
 * Keeps named conversion methods in a map and evaluates them by name, from raw to physical and
 * back. Methods arrive in two ways: parseCompuMethod reads a parameter text in the engine's own
 * order, while registerA2LMethod takes coefficients in file order and rearranges them where
 * needed; both end in registerCompuMethod. A method has to be registered before it is used, since
 * an unknown name gives the input back along with a conversionError signal. The map belongs to the
 * one shared instance, so registering a name again replaces the earlier method for all callers.
 */
#include "a2l/A2LCompuMethodEngine.h"

#include <QDebug>
#include <QRegularExpression>

#include <cmath>

A2LCompuMethodEngine* A2LCompuMethodEngine::s_instance = nullptr;

namespace {

// Divisors of this magnitude or less count as zero, so that a conversion does not return an
// infinite or absurdly large value.
constexpr double kTiny = 1e-12;

// A token that does not parse still takes its place in the list, so the numbers after it keep
// their positions: "2 x 5" gives 2, 0, 5.
QVector<double> numbers(const QString& text)
{
    QVector<double> out;
    for (const QString& token : text.split(QRegularExpression(QStringLiteral("\\s+")), Qt::SkipEmptyParts))
        out.append(token.toDouble()); // not a number: 0
    return out;
}

// Both ends count as inside and may come in either order, so falling segments match as well. A
// value lying on a point shared by two segments is therefore taken by the earlier one.
bool encloses(double a, double b, double x)
{
    return (x >= a && x <= b) || (x >= b && x <= a);
}

// Holds the end values for a table in ascending raw order: the points (0, 10) and (4, 20) give 10
// for -1 and 20 for 9. The table must not be empty, which both callers rule out first; with a
// single point that point's value is the answer for any input.
double outside(const QList<TableEntry>& table, double x)
{
    return x < table.first().raw ? table.first().phys : table.last().phys;
}

} // namespace

A2LCompuMethodEngine* A2LCompuMethodEngine::instance()
{
    if (!s_instance) s_instance = new A2LCompuMethodEngine();
    return s_instance;
}

A2LCompuMethodEngine::A2LCompuMethodEngine()
{
    qDebug() << "[A2LCompuMethodEngine] Initialized";
}

void A2LCompuMethodEngine::registerCompuMethod(const CompuMethod& method)
{
    m_methods.insert(method.name, method);
    qDebug() << QStringLiteral("[A2LCompuMethodEngine] Registered method: %1 (type: %2)").arg(method.name).arg(int(method.type));
}

bool A2LCompuMethodEngine::registerA2LMethod(const QString& name, const QString& typeText,
                                             const QVector<double>& coefficients, const QList<TableEntry>& table)
{
    CompuMethod method;
    method.name = name;
    method.type = parseType(typeText);
    switch (method.type) {
    case CompuMethodType::Identical: break;
    case CompuMethodType::Linear:
        if (coefficients.size() != 2) return false;
        // Already the raw-to-physical form, phys = a * int + b, so the pair is stored as it comes.
        // parseLinearParams reads its text in the opposite order.
        method.linearA = coefficients[0];
        method.linearB = coefficients[1];
        break;
    case CompuMethodType::RatFunc: {
        // The file's function gives the internal value from the physical one,
        // int = (a·p² + b·p + c) / (d·p² + e·p + f). Of first degree (a = d = 0)
        // it solves to p = (c − f·int) / (e·int − b), which is the engine's
        // raw-to-physical form with the coefficients below.
        if (coefficients.size() != 6 || coefficients[0] != 0.0 || coefficients[3] != 0.0) return false;
        // For example, 0 10 0 0 0 1 means int = 10 * phys. It is stored as ratB = -1, ratE = 0 and
        // ratF = -10, so raw 25 gives -25 / -10 = 2.5.
        method.ratA = 0.0;
        method.ratB = -coefficients[5];
        method.ratC = coefficients[2];
        method.ratD = 0.0;
        method.ratE = coefficients[4];
        method.ratF = -coefficients[1];
        break;
    }
    case CompuMethodType::TabIntp:
    case CompuMethodType::TabNoIntp:
        if (table.isEmpty()) return false;
        method.table = table;
        break;
    case CompuMethodType::Unknown: return false;
    }
    registerCompuMethod(method);
    return true;
}

// Case is ignored. A keyword outside these five, such as FORM or TAB_VERB, becomes Unknown, which
// registerA2LMethod refuses.
CompuMethodType A2LCompuMethodEngine::parseType(const QString& text)
{
    const QString t = text.toUpper();
    if (t == QLatin1String("IDENTICAL")) return CompuMethodType::Identical;
    if (t == QLatin1String("LINEAR")) return CompuMethodType::Linear;
    if (t == QLatin1String("RAT_FUNC")) return CompuMethodType::RatFunc;
    if (t == QLatin1String("TAB_INTP")) return CompuMethodType::TabIntp;
    if (t == QLatin1String("TAB_NOINTP")) return CompuMethodType::TabNoIntp;
    return CompuMethodType::Unknown;
}

// The text "5 2" gives b = 5 and a = 2, so raw 10 becomes 25. With fewer than two numbers the
// identity set at the start remains.
void A2LCompuMethodEngine::parseLinearParams(const QString& text, double& a, double& b)
{
    a = 1.0;
    b = 0.0;
    const QVector<double> n = numbers(text);
    if (n.size() < 2) return;
    b = n[0]; // the offset comes first
    a = n[1];
}

// The six numbers are taken in the engine's raw-to-physical form, unlike the file order that
// registerA2LMethod converts. Numbers beyond the sixth are ignored.
void A2LCompuMethodEngine::parseRatFuncParams(const QString& text, double& a, double& b, double& c, double& d, double& e,
                                              double& f)
{
    a = 0, b = 1, c = 0, d = 0, e = 1, f = 0;
    const QVector<double> n = numbers(text);
    if (n.size() < 6) return;
    a = n[0], b = n[1], c = n[2], d = n[3], e = n[4], f = n[5];
}

QList<TableEntry> A2LCompuMethodEngine::parseTableParams(const QString& text)
{
    const QVector<double> n = numbers(text);
    QList<TableEntry> table;
    // Numbers pair up as raw, phys; a last one without a partner is dropped, so "0 0 10 100 20"
    // gives two points.
    for (int i = 0; i + 1 < n.size(); i += 2) table.append({n[i], n[i + 1]});
    return table;
}

// Unlike registerA2LMethod this refuses nothing: an unrecognised type is stored as Unknown, and
// its values pass through unchanged.
bool A2LCompuMethodEngine::parseCompuMethod(const QString& name, const QString& typeText, const QString& parameters)
{
    CompuMethod m;
    m.name = name;
    m.type = parseType(typeText);
    if (m.type == CompuMethodType::Linear) parseLinearParams(parameters, m.linearA, m.linearB);
    if (m.type == CompuMethodType::RatFunc) parseRatFuncParams(parameters, m.ratA, m.ratB, m.ratC, m.ratD, m.ratE, m.ratF);
    if (m.type == CompuMethodType::TabIntp || m.type == CompuMethodType::TabNoIntp) m.table = parseTableParams(parameters);
    registerCompuMethod(m);
    return true;
}

// Unknown stands for two cases, a name that is not registered and a method registered with an
// unrecognised type.
CompuMethodType A2LCompuMethodEngine::getCompuMethodType(const QString& name) const
{
    return m_methods.contains(name) ? m_methods.value(name).type : CompuMethodType::Unknown;
}

QString A2LCompuMethodEngine::getFormulaString(const QString& name) const
{
    if (!m_methods.contains(name)) return QStringLiteral("Unknown method");
    const CompuMethod m = m_methods.value(name);
    const auto g = [](double v) { return QString::number(v, 'g', 6); };
    switch (m.type) {
    case CompuMethodType::Identical: return QStringLiteral("phys = raw");
    case CompuMethodType::Linear: return QStringLiteral("phys = %1 * raw + %2").arg(g(m.linearA), g(m.linearB));
    case CompuMethodType::RatFunc:
        return QStringLiteral("phys = (%1*raw² + %2*raw + %3) / (%4*raw² + %5*raw + %6)")
            .arg(g(m.ratA), g(m.ratB), g(m.ratC), g(m.ratD), g(m.ratE), g(m.ratF));
    case CompuMethodType::TabIntp: return QStringLiteral("Table interpolation (%1 points)").arg(m.table.size());
    case CompuMethodType::TabNoIntp: return QStringLiteral("Table no interpolation (%1 points)").arg(m.table.size());
    default: return QStringLiteral("Unknown formula");
    }
}

void A2LCompuMethodEngine::clear()
{
    m_methods.clear();
    qDebug() << "[A2LCompuMethodEngine] Cleared all methods";
}

double A2LCompuMethodEngine::convertToPhysical(const QString& name, double x)
{
    if (!m_methods.contains(name)) {
        emit conversionError(name, QStringLiteral("Method not found: %1").arg(name));
        return x;
    }
    // On a non-const QMap operator[] inserts a default entry for a missing key; the contains()
    // check above keeps a lookup from registering a method.
    const CompuMethod& m = m_methods[name];
    switch (m.type) {
    case CompuMethodType::Identical: return x;
    case CompuMethodType::Linear: return x * m.linearA + m.linearB;
    case CompuMethodType::RatFunc: {
        const double denominator = m.ratD * x * x + m.ratE * x + m.ratF;
        // A pole yields 0.0 and a signal, whereas an unknown name yields the input itself.
        if (std::fabs(denominator) <= kTiny) {
            emit conversionError(name, QStringLiteral("Division by zero in rational function"));
            return 0.0;
        }
        return (m.ratA * x * x + m.ratB * x + m.ratC) / denominator;
    }
    case CompuMethodType::TabIntp: return tableIntpConvert(m.table, x);
    case CompuMethodType::TabNoIntp: return tableNoIntpConvert(m.table, x);
    default: return x;
    }
}

double A2LCompuMethodEngine::tableIntpConvert(const QList<TableEntry>& table, double x)
{
    if (table.isEmpty()) return x;
    for (int i = 0; i + 1 < table.size(); ++i) {
        const TableEntry& a = table[i];
        const TableEntry& b = table[i + 1];
        if (!encloses(a.raw, b.raw, x)) continue;
        // Two points with the same raw value would make the next line divide by zero; the earlier
        // point wins.
        if (std::fabs(b.raw - a.raw) <= kTiny) return a.phys;
        // Between (0, 0) and (10, 100), raw 2.5 gives 0 + 100 * 2.5 / 10 = 25.
        return a.phys + (b.phys - a.phys) * (x - a.raw) / (b.raw - a.raw);
    }
    return outside(table, x);
}

// Picks the nearer of the two enclosing points, the later one on a tie: with (0, 10) and (4, 20),
// raw 1 gives 10 while 2 and 3 give 20.
double A2LCompuMethodEngine::tableNoIntpConvert(const QList<TableEntry>& table, double x)
{
    if (table.isEmpty()) return x;
    for (int i = 0; i + 1 < table.size(); ++i) {
        const TableEntry& a = table[i];
        const TableEntry& b = table[i + 1];
        if (!encloses(a.raw, b.raw, x)) continue;
        if (x == (a.raw + b.raw) * 0.5) return b.phys;
        return std::fabs(x - a.raw) < std::fabs(x - b.raw) ? a.phys : b.phys;
    }
    return outside(table, x);
}

double A2LCompuMethodEngine::convertToRaw(const QString& name, double y)
{
    if (!m_methods.contains(name)) {
        emit conversionError(name, QStringLiteral("Method not found: %1").arg(name));
        return y;
    }
    const CompuMethod& m = m_methods[name];
    switch (m.type) {
    case CompuMethodType::Linear:
        if (std::fabs(m.linearA) <= kTiny) {
            emit conversionError(name, QStringLiteral("Linear coefficient 'a' is zero"));
            return 0.0;
        }
        return (y - m.linearB) / m.linearA;
    case CompuMethodType::RatFunc:
        emit conversionError(name, QStringLiteral("Reverse conversion for rational function not implemented"));
        return y;
    // Both table kinds are inverted by linear interpolation over the physical values. The first
    // segment that encloses y decides, so where several raw values share a physical one, the
    // earliest in the table is returned.
    case CompuMethodType::TabIntp:
    case CompuMethodType::TabNoIntp:
        if (m.table.size() < 2) return y;
        for (int i = 0; i + 1 < m.table.size(); ++i) {
            const TableEntry& a = m.table[i];
            const TableEntry& b = m.table[i + 1];
            // A flat segment has no single raw value and would divide by zero, so the search moves
            // on.
            if (!encloses(a.phys, b.phys, y) || std::fabs(b.phys - a.phys) <= kTiny) continue;
            return a.raw + (y - a.phys) * (b.raw - a.raw) / (b.phys - a.phys);
        }
        // No segment matched: y comes back unchanged, not held at the end points as in the
        // raw-to-physical direction.
        return y;
    default: return y;
    }
}
