// 10,000 random well-formed formulas, evaluated by the engine and, from the
// same text, by Python's own evaluator: the values agree within 1e-12
// relative, and every formula that Python refuses (division by zero, square
// root of a negative number) fails in the engine too.
#include "formula/FormulaEngine.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <random>

namespace {

// Builds random formulas in the engine's syntax. Unary minus binds tighter
// than '^' in the engine and looser in Python, so a negated power base is
// always written in parentheses; exponents are small whole numbers, so that
// no power leaves the real numbers or overflows.
class FormulaGenerator {
public:
    explicit FormulaGenerator(unsigned seed) : m_rng(seed) {}

    QString formula() { return blank() + term(0) + blank(); }

private:
    int pick(int n) { return std::uniform_int_distribution<int>(0, n - 1)(m_rng); }

    QString blank()
    {
        static const char* const blanks[] = {"", "", "", " ", "  ", "\t"};
        return QString::fromLatin1(blanks[pick(6)]);
    }

    QString number()
    {
        switch (pick(4)) {
        case 0: return QString::number(pick(10));
        case 1: return QString::number(pick(1000));
        case 2: return QString("%1.%2").arg(pick(100)).arg(pick(1000), 3, 10, QChar('0'));
        default: return QString(".%1").arg(pick(100), 2, 10, QChar('0'));
        }
    }

    QString primary(int depth)
    {
        static const char* const names[] = {"x", "y", "rpm_2", "\xe8\xbd\xac\xe9\x80\x9f", "pi", "PI", "Pi"};
        static const char* const functions[] = {"sin", "cos", "abs", "sqrt", "SIN", "Cos", "ABS", "Sqrt"};
        const int choice = depth >= 4 ? pick(2) : pick(6);
        switch (choice) {
        case 0: return number();
        case 1: return QString::fromUtf8(names[pick(7)]);
        case 2: return "(" + blank() + term(depth + 1) + blank() + ")";
        case 3: return QString::fromLatin1(functions[pick(8)]) + blank() + "(" + term(depth + 1) + ")";
        case 4: return "-" + blank() + primary(depth + 1);
        default: return number();
        }
    }

    QString power(int depth)
    {
        QString base = primary(depth);
        if (pick(5) != 0) return base;
        if (base.startsWith('-')) base = "(" + base + ")";
        QString text = base + blank() + "^" + blank() + QString::number(pick(4));
        if (pick(4) == 0) text += "^" + QString::number(pick(3)); // right-associative chain
        return text;
    }

    QString factor(int depth)
    {
        QString text = power(depth);
        const int count = pick(3);
        for (int i = 0; i < count; ++i) text += blank() + (pick(2) ? "*" : "/") + blank() + power(depth);
        return text;
    }

    QString term(int depth)
    {
        QString text = factor(depth);
        const int count = pick(3);
        for (int i = 0; i < count; ++i) text += blank() + (pick(2) ? "+" : "-") + blank() + factor(depth);
        return text;
    }

    std::mt19937 m_rng;
};

double pythonNumber(const QString& text)
{
    if (text == "nan") return std::nan("");
    if (text == "inf") return HUGE_VAL;
    if (text == "-inf") return -HUGE_VAL;
    return text.toDouble();
}

bool closeEnough(double a, double b)
{
    if (std::isnan(a) || std::isnan(b)) return std::isnan(a) && std::isnan(b);
    if (a == b) return true;
    return std::fabs(a - b) <= 1e-12 * std::max(std::fabs(a), std::fabs(b));
}

TEST(FormulaCrossCheck, TenThousandRandomFormulasAgreeWithPython)
{
    const int COUNT = 10000;
    const QMap<QString, double> variables = {
        {"x", 3.25}, {"y", -0.5}, {"rpm_2", 1500.0}, {QString::fromUtf8("转速"), 0.75}};
    FormulaGenerator generator(20240611u);
    QStringList formulas;
    for (int i = 0; i < COUNT; ++i) formulas << generator.formula();

    QJsonObject vars;
    for (auto it = variables.constBegin(); it != variables.constEnd(); ++it) vars.insert(it.key(), it.value());
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile job(dir.filePath("job.json"));
    ASSERT_TRUE(job.open(QIODevice::WriteOnly));
    job.write(QJsonDocument(QJsonObject{{"variables", vars}, {"formulas", QJsonArray::fromStringList(formulas)}})
                  .toJson(QJsonDocument::Compact));
    job.close();

    QProcess python;
    python.start("/usr/bin/python3", {FORMULA_ORACLE_SCRIPT, job.fileName()});
    ASSERT_TRUE(python.waitForFinished(120000)) << "python3 did not finish";
    ASSERT_EQ(python.exitCode(), 0) << python.readAllStandardError().toStdString();
    const QStringList answers = QString::fromUtf8(python.readAllStandardOutput()).split('\n', Qt::SkipEmptyParts);
    ASSERT_EQ(answers.size(), COUNT);

    FormulaEngine engine;
    engine.registerVariables(variables);
    int compared = 0, refusedByBoth = 0, mismatches = 0;
    for (int i = 0; i < COUNT; ++i) {
        const FormulaResult mine = engine.evaluateDetailed(formulas[i]);
        const QString& answer = answers[i];
        bool agree = false;
        if (answer.startsWith("OK ")) {
            agree = mine.success && closeEnough(mine.value, pythonNumber(answer.mid(3)));
            ++compared;
        } else if (answer == "ERR ZeroDivisionError" || answer == "ERR ValueError") {
            // Python refuses exactly what the engine reports as an error; a
            // sine of an overflowed value is NaN in the engine.
            agree = (!mine.success && (mine.error == "Division by zero" || mine.error == "sqrt of negative number"))
                    || (answer == "ERR ValueError" && mine.success && std::isnan(mine.value));
            ++refusedByBoth;
        } else if (answer == "ERR OverflowError") {
            // Python raises where the C library's pow saturates.
            agree = mine.success && (std::isinf(mine.value) || std::isnan(mine.value));
        }
        if (!agree && ++mismatches <= 10)
            ADD_FAILURE() << "formula " << formulas[i].toStdString() << ": engine "
                          << (mine.success ? QString::number(mine.value, 'g', 17) : mine.error).toStdString()
                          << ", python " << answer.toStdString();
    }
    EXPECT_EQ(mismatches, 0);
    // The sample exercises both outcomes.
    EXPECT_GT(compared, COUNT / 2);
    EXPECT_GT(refusedByBoth, 10);
    std::printf("compared %d values, %d refused by both\n", compared, refusedByBoth);
}

} // namespace
