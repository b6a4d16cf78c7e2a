// The formula engine: values and exact error texts for a table of formulas,
// reference substitution through a resolver and a value provider, the
// transforms, and the nesting limit.
#include "formula/CompiledFormula.h"
#include "formula/FormulaEngine.h"
#include "formula/FormulaMessages.h"
#include "formula/ParamSource.h"

#include <QSignalSpy>

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

// Compares unequal to everything, itself included, so results that should be NaN are checked with
// std::isnan rather than EXPECT_EQ.
const double NaN = std::numeric_limits<double>::quiet_NaN();

// One row of the table. A non-null error decides that the formula must fail; value is then not
// read, so failing rows just carry 0.
struct Case {
    const char* formula;
    double value;      // expected value on success
    const char* error; // expected error text; null for success
};

// Checks one row through both entry points. On failure evaluateDetailed carries the text and a
// value of exactly 0.0, while evaluate has only its return value to signal with and gives NaN. A
// caller of evaluateDetailed must therefore look at success, since 0.0 is also an ordinary result.
void expectCase(FormulaEngine& engine, const Case& c)
{
    const QString formula = QString::fromUtf8(c.formula);
    const FormulaResult r = engine.evaluateDetailed(formula);
    if (c.error) {
        EXPECT_FALSE(r.success) << c.formula << " gave " << r.value;
        EXPECT_EQ(r.error.toStdString(), std::string(c.error)) << c.formula;
        EXPECT_EQ(engine.lastError(), r.error) << c.formula;
        EXPECT_EQ(r.value, 0.0) << c.formula;
        EXPECT_TRUE(std::isnan(engine.evaluate(formula))) << c.formula;
    } else {
        // A fatal assertion in a helper returns from the helper only, so the value check below is
        // skipped for this row and the caller's loop goes on with the next one.
        ASSERT_TRUE(r.success) << c.formula << ": " << r.error.toStdString();
        EXPECT_TRUE(r.error.isEmpty()) << c.formula;
        // Allows a difference of 4 units in the last place, takes equal infinities as a match and
        // treats 0.0 and -0.0 as the same value.
        EXPECT_DOUBLE_EQ(r.value, c.value) << c.formula;
    }
}

// Fixes the grammar by example. '^' groups from the right, so 2^3^2 is 2^9 = 512, while '/' and
// '-' group from the left, so 8/4/2 is 1. Unary minus binds tighter than '^', which makes -2^2
// equal to (-2)^2 = 4.
TEST(FormulaEngine, ValuesPrecedenceAndFunctions)
{
    FormulaEngine engine;
    // The value 3 is what turns 1/(x-3) into a division by zero. Names are case-sensitive, so X
    // stays unknown, although function names and pi are matched in any case.
    engine.registerVariable("x", 3.0);
    engine.registerVariable("speed_1", 1500.0);
    engine.registerVariable(QString::fromUtf8("转速"), 2.0);
    // Starts with the name of the constant, so it proves that a name is read to its end before it
    // is looked up: PI2 gives 7, not pi followed by a stray 2.
    engine.registerVariable("PI2", 7.0);
    engine.registerVariable("g_motor.theta", 0.5);
    // In the failing rows, a fault of the text outranks a fault of the values: 1/0 + y reports the
    // unknown y although the division stands first. An exponent belongs to a number only if digits
    // follow it, so in 1e the number ends at 1 and the e is left over as an unexpected character.
    // Overflow is no error: 1e308*10 succeeds with infinity.
    const Case cases[] = {
        {"2+3*4", 14, nullptr},
        {"(2+3)*4", 20, nullptr},
        {"2^3^2", 512, nullptr},
        {"-2^2", 4, nullptr},
        {"2^-1", 0.5, nullptr},
        {"--3", 3, nullptr},
        {"8/4/2", 1, nullptr},
        {"8-3-2", 3, nullptr},
        {"  sin (0)  ", 0, nullptr},
        {"ABS(-3)", 3, nullptr},
        {"Sqrt(16)+cos(0)", 5, nullptr},
        {"PI", 3.141592653589793, nullptr},
        {"pi*2", 6.283185307179586, nullptr},
        {".5*2", 1, nullptr},
        {"5.", 5, nullptr},
        {"0.125 + 0.25", 0.375, nullptr},
        {"x*x - 1", 8, nullptr},
        {"speed_1 / 1000", 1.5, nullptr},
        {"\xe8\xbd\xac\xe9\x80\x9f^10", 1024, nullptr}, // 转速
        {"PI2", 7, nullptr},
        {"2*-x", -6, nullptr},
        {"3--x", 6, nullptr},
        {"1\t+\n2\r\n", 3, nullptr},
        {"((((1))))", 1, nullptr},
        {"2 ^ 3", 8, nullptr},
        {"0/-1", -0.0, nullptr},
        {"g_motor.theta * 4", 2, nullptr}, // a structure member is one name
        {"2*g_motor.theta", 1, nullptr},
        // Numbers with an exponent.
        {"1e3*x", 3000, nullptr},
        {"1e3", 1000, nullptr},
        {"2.5E-1", 0.25, nullptr},
        {".5e1", 5, nullptr},
        {"1e+2-x", 97, nullptr},
        {"x*1E2", 300, nullptr},
        {"1e308*10", std::numeric_limits<double>::infinity(), nullptr},
        // Errors, with their exact texts.
        {"", 0, "Formula is empty"},
        {"   ", 0, "Unexpected end of expression"},
        {"+1", 0, "Unexpected character: +"},
        {"(1+2", 0, "Missing closing parenthesis"},
        {"1/0", 0, "Division by zero"},
        {"1/-0", 0, "Division by zero"},
        {"1/(x-3)", 0, "Division by zero"},
        {"sqrt(-4)", 0, "sqrt of negative number"},
        {"foo(1)", 0, "Unknown function: foo"},
        {"pi()", 0, "Unknown function: pi"},
        {"sin(1", 0, "Missing closing parenthesis for function sin"},
        {"max(1, 2)", 0, "Unknown function: max"},
        {"sin(x,2)", 0, "Function sin takes one argument"},
        {"abs(1, 2, 3)", 0, "Function abs takes one argument"},
        {"y+1", 0, "Unknown variable or function: y"},
        {"X", 0, "Unknown variable or function: X"},
        {"1/0 + y", 0, "Unknown variable or function: y"},
        // The cause is reported, and an error absorbed on the way (NaN^0 is 1)
        // still fails the formula.
        {"(1/0*2)", 0, "Division by zero"},
        {"sin(2/0*x)+1", 0, "Division by zero"},
        {"sqrt(-1)^0", 0, "sqrt of negative number"},
        {"(1/0)^0", 0, "Division by zero"},
        {"2*", 0, "Unexpected end of expression"},
        {"#", 0, "Unexpected character: #"},
        {".", 0, "Unexpected character: ."},
        {"1.2.3", 0, "Unexpected character: ."},
        {"x.5", 0, "Unexpected character: ."},
        {"g_motor.speed", 0, "Unknown variable or function: g_motor.speed"},
        // Text after a complete expression is never dropped silently.
        {"2 3", 0, "Unexpected character: 3"},
        {"1)", 0, "Unexpected character: )"},
        {"1e", 0, "Unexpected character: e"},
        {"2e-x", 0, "Unexpected character: e"},
        {"1e3e", 0, "Unexpected character: e"},
        {"x y", 0, "Unexpected character: y"},
        {"sin(0) cos(0)", 0, "Unexpected character: c"},
    };
    // One engine serves the whole table, so a row also shows that nothing left by the rows before
    // it changes its result or its error text.
    for (const Case& c : cases) expectCase(engine, c);
}

// Success means that no error was recorded, not that the value is finite. Callers that need a
// finite number have to test the value themselves.
TEST(FormulaEngine, NaNAndInfinityWithoutErrorAreResults)
{
    FormulaEngine engine;
    engine.registerVariable("x", NaN);
    FormulaResult r = engine.evaluateDetailed("x");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(std::isnan(r.value));
    // The root of a negative number taken through '^' stays a NaN result, whereas sqrt(-4) is an
    // error.
    r = engine.evaluateDetailed("(0-8)^0.5"); // pow gives NaN without an error text
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(std::isnan(r.value));
    // pow(0, -1) is infinite and counts as a success, unlike 1/0, where the '/' operator itself
    // reports the zero divisor.
    r = engine.evaluateDetailed("0^(0-1)");
    EXPECT_TRUE(r.success);
    EXPECT_TRUE(std::isinf(r.value));
}

// A formula is valid only against the variables registered at that moment, so the answer for the
// same text a*2 changes as a is added and removed.
TEST(FormulaEngine, ValidityFollowsRegisteredVariables)
{
    FormulaEngine engine;
    EXPECT_FALSE(engine.isValidFormula(""));
    EXPECT_FALSE(engine.isValidFormula("a*2"));
    engine.registerVariables({{"a", 1.0}, {"b", 2.0}});
    EXPECT_TRUE(engine.isValidFormula("a*2"));
    EXPECT_TRUE(engine.hasVariable("b"));
    EXPECT_EQ(engine.getVariableValue("b"), 2.0);
    // Registering a known name again replaces its value.
    engine.registerVariable("b", 5.0);
    EXPECT_EQ(engine.evaluate("b"), 5.0);
    engine.unregisterVariable("a");
    EXPECT_FALSE(engine.isValidFormula("a*2"));
    // A missing variable reads as NaN, which a variable registered as NaN would give too;
    // hasVariable tells the two apart.
    EXPECT_TRUE(std::isnan(engine.getVariableValue("a")));
    engine.clearVariables();
    EXPECT_FALSE(engine.hasVariable("b"));
    // A success empties the last error; clearError does so by hand.
    engine.evaluate("1/0");
    EXPECT_EQ(engine.lastError(), "Division by zero");
    engine.evaluate("1");
    EXPECT_TRUE(engine.lastError().isEmpty());
    engine.evaluate("1/0");
    engine.clearError();
    EXPECT_TRUE(engine.lastError().isEmpty());
}

// The second text begins with the complete expression 1+2, so a parser that stopped there would
// return 3. The leftover 3 has to make the whole call fail.
TEST(FormulaEngine, ParseExpressionReadsTheWholeText)
{
    FormulaEngine engine;
    EXPECT_EQ(engine.parseExpression("1+2*3"), 7.0);
    EXPECT_TRUE(std::isnan(engine.parseExpression("1+2 3")));
    EXPECT_EQ(engine.lastError(), "Unexpected character: 3");
}

TEST(FormulaEngine, DeepNestingIsRefusedNotOverflowed)
{
    FormulaEngine engine;
    // One level below the limit must still evaluate, so lowering the limit's effect by even a few
    // levels shows up here.
    const int ok = FormulaEngine::MAX_NESTING - 1;
    EXPECT_EQ(engine.evaluate(QString(ok, '(') + "1" + QString(ok, ')')), 1.0);
    // Four different ways to nest: parentheses, chained unary minus, a right-associative power
    // chain and function calls. Each needs its depth counted, since a path left uncounted could
    // exhaust the call stack on input of this length.
    for (const QString& text : {QString(100000, '(') + "1" + QString(100000, ')'),
                                QString(100000, '-') + "1",
                                QString("2") + QString("^2").repeated(100000),
                                QString("sin(").repeated(50000) + "0" + QString(50000, ')')}) {
        const FormulaResult r = engine.evaluateDetailed(text);
        EXPECT_FALSE(r.success);
        EXPECT_EQ(r.error, "Expression nested too deeply");
    }
}

// A small table of hardware parameters, as a resolver and as a live source.
class TableResolver : public IParamResolver {
public:
    // Keyed by the whole reference, with the ${ and } around it. An absent key yields an invalid
    // QVariant, which is how this resolver says that it does not know a reference.
    QMap<QString, QVariant> values;
    QStringList asked;
    QVariant resolve(const QString& reference) override
    {
        asked << reference;
        return values.value(reference);
    }
};

// Follows the same convention as the resolver above: full reference text as the key, invalid
// QVariant for an unknown one.
class TableProvider : public IParamValueProvider {
public:
    QMap<QString, QVariant> values;
    QVariant getValue(const QString& reference) override { return values.value(reference); }
};

// References become number text before parsing, so the text has to carry every bit of the double.
// Exact equality is used for this reason: 0.1 + 0.2 is 0.30000000000000004, and a shorter spelling
// such as 0.3 would read back as another double.
TEST(FormulaEngine, ReferencesAreSubstitutedAtFullPrecision)
{
    FormulaEngine engine;
    TableResolver resolver;
    resolver.values = {
        {"${Motor.Stator.Rs}", 0.5},
        {"${Motor.Stator.Big}", 2e6},
        {"${Motor.Stator.Small}", 1.5e-7},
        {"${Motor.Stator.Exact}", 0.1 + 0.2},
        {"${Motor.Stator.Neg}", -1234.5},
        {"${Motor.Stator.Huge}", 1.7976931348623157e308},
        {"${Motor.Stator.Path}", QString("motor.speed")},
        {"${Motor.Stator.Text}", QString("42.5")},
        {"${Motor.Stator.NaN}", NaN},
    };
    // No resolver is set yet, and the order matters: these two checks have to run before
    // setParamResolver.
    EXPECT_EQ(engine.evaluateDetailed("${Motor.Stator.Rs}").error,
              "ParamResolver not set, cannot resolve: ${Motor.Stator.Rs}");
    // A failed substitution returns an empty string instead of a partly replaced formula.
    EXPECT_EQ(engine.preprocessFormula("${Motor.Stator.Rs}*2"), QString());

    engine.setParamResolver(&resolver);
    EXPECT_EQ(engine.preprocessFormula("1+2"), "1+2");
    // The value 2e6 is spelled out as 2000000, without an exponent.
    EXPECT_EQ(engine.preprocessFormula("${Motor.Stator.Rs}*2+${Motor.Stator.Big}"), "0.5*2+2000000");
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Big}+1"), 2000001.0);
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Small}"), 1.5e-7);
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Exact}"), 0.1 + 0.2);
    // The minus belongs to the substituted value, so the base is -1234.5 as a whole and the square
    // is positive.
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Neg}^2"), 1234.5 * 1234.5);
    // Shows that a negative value may follow '^' directly. 2^-1234.5 underflows to 0, and 0*0+1
    // leaves 1.
    EXPECT_EQ(engine.evaluate("2^${Motor.Stator.Neg}*0+1"), 1.0);
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Huge}"), 1.7976931348623157e308);
    EXPECT_EQ(engine.evaluate("${Motor.Stator.Text}"), 42.5);

    // Two kinds of refusal: a value was found but cannot serve as a number, or nothing was found
    // at all. NaN belongs to the first kind here, although a registered variable may hold NaN.
    const struct {
        const char* formula;
        const char* error;
    } refused[] = {
        {"${Motor.Stator.Path}+1", "Parameter reference is not a number: ${Motor.Stator.Path}"},
        {"${Motor.Stator.NaN}", "Parameter reference is not a number: ${Motor.Stator.NaN}"},
        {"1+${Motor.Rotor.J}", "Failed to resolve parameter reference: ${Motor.Rotor.J}"},
    };
    for (const auto& r : refused) {
        const FormulaResult result = engine.evaluateDetailed(r.formula);
        EXPECT_FALSE(result.success) << r.formula;
        EXPECT_EQ(result.error.toStdString(), r.error);
    }

    // The live source answers what the resolver does not know.
    TableProvider provider;
    // Holds J alone, which the resolver lacks, so 1.25 can only come from this source. K is in
    // neither table and still fails with the resolver's error text.
    provider.values = {{"${Motor.Rotor.J}", 0.25}};
    engine.setParamValueProvider(&provider);
    EXPECT_EQ(engine.evaluate("1+${Motor.Rotor.J}"), 1.25);
    EXPECT_EQ(engine.evaluateDetailed("${Motor.Rotor.K}").error,
              "Failed to resolve parameter reference: ${Motor.Rotor.K}");
}

// A round trip: each double is written as text, evaluated as a formula and compared bit for bit,
// with no tolerance.
TEST(FormulaEngine, NumbersForFormulasReadBackExactly)
{
    FormulaEngine engine;
    // Includes the edges of the double range: 5e-324 is the smallest subnormal,
    // 2.2250738585072014e-308 the smallest normal number and 1.7976931348623157e308 the largest
    // finite one.
    const double values[] = {0.0, 1.0, 0.1, 2e6, 1e22, 123456789.123456789, 1.5e-7, 5e-324,
                             2.2250738585072014e-308, 1.7976931348623157e308, 3.141592653589793};
    for (double v : values) {
        for (double signedValue : {v, -v}) {
            const QString text = FormulaEngine::formatNumberForFormula(signedValue);
            ASSERT_FALSE(text.contains('e')) << text.toStdString();
            const double back = engine.evaluate(text);
            EXPECT_EQ(back, signedValue) << text.toStdString();
            // Needed because 0.0 == -0.0 holds, so the comparison above would not notice a lost
            // minus on zero.
            EXPECT_EQ(std::signbit(back), std::signbit(signedValue)) << text.toStdString();
        }
    }
    // Neither NaN nor infinity has a spelling in the formula syntax, so the caller gets an empty
    // string and must check for it.
    EXPECT_TRUE(FormulaEngine::formatNumberForFormula(NaN).isEmpty());
    EXPECT_TRUE(FormulaEngine::formatNumberForFormula(std::numeric_limits<double>::infinity()).isEmpty());
}

TEST(FormulaEngine, Transforms)
{
    FormulaEngine engine;
    using T = FormulaEngine;
    // Worked rows: Clark_Beta of 1 and 1 is (1 + 2*1)/sqrt(3) = 1.732..., Torque is 1.5 * 2 * 0.5
    // * 4 = 6, and Park_D at a quarter turn takes the whole beta component. Efficiency ignores its
    // surplus third input, 90/100 = 0.9, so its count is a minimum. The cast value 6 stands for a
    // type outside the named ones.
    const struct {
        T::TransformType type;
        QList<double> inputs;
        double value;
        const char* error;
    } cases[] = {
        {T::Clark_Alpha, {2.5}, 2.5, nullptr},
        {T::Clark_Beta, {1, 1}, 1.7320508075688774, nullptr},
        {T::Park_D, {1, 0, 0}, 1, nullptr},
        {T::Park_Q, {0, 1, 0}, 1, nullptr},
        {T::Park_D, {0, 1, 3.141592653589793 / 2}, 1, nullptr},
        {T::Torque, {2, 0.5, 4}, 6, nullptr},
        {T::Efficiency, {90, 100, 7}, 0.9, nullptr},
        {T::Clark_Alpha, {}, 0, "Clark_Alpha requires at least 1 input (Ia)"},
        {T::Clark_Beta, {1}, 0, "Clark_Beta requires at least 2 inputs (Ia, Ib)"},
        {T::Park_D, {1, 2}, 0, "Park_D requires 3 inputs (I_alpha, I_beta, theta)"},
        {T::Park_Q, {1, 2}, 0, "Park_Q requires 3 inputs (I_alpha, I_beta, theta)"},
        {T::Torque, {1}, 0, "Torque requires 3 inputs (pole_pairs, flux, I_q)"},
        {T::Efficiency, {90}, 0, "Efficiency requires 2 inputs (P_out, P_in)"},
        {T::Efficiency, {90, 0}, 0, "Efficiency calculation: P_in cannot be zero"},
        {T::TransformType(6), {1, 2, 3}, 0, "Unknown transform type"},
    };
    for (const auto& c : cases) {
        const FormulaResult r = engine.applyTransformDetailed(c.type, c.inputs);
        if (c.error) {
            EXPECT_FALSE(r.success);
            EXPECT_EQ(r.error.toStdString(), c.error);
            EXPECT_EQ(engine.lastError(), r.error);
            EXPECT_TRUE(std::isnan(engine.applyTransform(c.type, c.inputs)));
        } else {
            EXPECT_TRUE(r.success) << r.error.toStdString();
            EXPECT_DOUBLE_EQ(r.value, c.value) << int(c.type);
        }
    }
    // Exact equality, stricter than the table's check: the result must be the rounded quotient
    // itself, and multiplying by a rounded 1/sqrt(3) could differ in the last bit.
    EXPECT_EQ(engine.applyTransform(T::Clark_Beta, {1, 1}), 3 / 1.7320508075688772);
    EXPECT_EQ(T::transformTypeDescription(T::Clark_Alpha), QString::fromUtf8("Clark变换: Iα = Ia"));
    EXPECT_EQ(T::transformTypeDescription(T::Efficiency), QString::fromUtf8("效率计算: η = Pout / Pin"));
    EXPECT_EQ(T::transformTypeDescription(T::TransformType(9)), "Unknown");
    EXPECT_EQ(T::supportedOperators(), (QStringList{"+", "-", "*", "/", "^", "(", ")"}));
    // The list includes pi although it is written without parentheses; pi() is refused as an
    // unknown function.
    EXPECT_EQ(T::supportedFunctions(), (QStringList{"sqrt", "sin", "cos", "abs", "pi"}));
}

// Faults of a formula reach the caller through the result and lastError alone. Both kinds are
// tried, one of the values and one of the text.
TEST(FormulaEngine, ParseErrorsDoNotEmitCalculationError)
{
    FormulaEngine engine;
    QSignalSpy spy(&engine, &FormulaEngine::calculationError);
    engine.evaluate("1/0");
    engine.evaluate("foo(");
    EXPECT_EQ(spy.count(), 0);
}

TEST(FormulaEngine, IdentifierCharacters)
{
    EXPECT_TRUE(FormulaEngine::isIdentifierChar('_'));
    EXPECT_TRUE(FormulaEngine::isIdentifierChar('7'));
    EXPECT_TRUE(FormulaEngine::isIdentifierChar(QChar(0x8F6C))); // 转
    // A dot is not an identifier character, yet g_motor.theta is read as one name, so the parser
    // joins dotted parts by a separate rule. Changing this answer to true would not be the way to
    // support member names.
    EXPECT_FALSE(FormulaEngine::isIdentifierChar('.'));
    EXPECT_FALSE(FormulaEngine::isIdentifierChar(QChar(0x3000))); // ideographic space
    EXPECT_TRUE(FormulaEngine::isDigit('0'));
    // Only ASCII digits count, although Unicode classes this character as a decimal digit too.
    EXPECT_FALSE(FormulaEngine::isDigit(QChar(0x0661))); // Arabic-Indic one
}

} // namespace

TEST(FormulaEngine, VariableNamesAreTheNamesTheParserReads)
{
    struct Case {
        const char* formula;
        QStringList names;
    };
    // Names come in order of first appearance and once each, so the second x adds nothing.
    // Function names, also with a blank before the parenthesis, the constant pi and everything
    // inside ${...} are left out.
    const Case cases[] = {
        {"Ld * id + psi_f", {"Ld", "id", "psi_f"}},
        {"sqrt(x) + sin (y) * PI - x", {"x", "y"}},
        {"g_motor.theta * 2.5 + .5", {"g_motor.theta"}},
        {"${hw.motor.Rs} * i_a", {"i_a"}},
        {"3 * 4", {}},
        {"1e3*x + e2 - 2E-3", {"x", "e2"}}, // an exponent is part of its number
    };
    for (const Case& c : cases)
        EXPECT_EQ(FormulaEngine::variableNames(QString::fromUtf8(c.formula)), c.names) << c.formula;
}

// A formula read once is evaluated for any values of its inputs, each named
// by its place in the list it was read over, with the engine's values and
// texts; reading it is what finds the faults of its text, evaluating what
// the values get wrong.
TEST(CompiledFormula, ReadOnceEvaluatedForEachSample)
{
    // The order is the contract: position in this list is the index into the array passed to
    // evaluate, so a is inputs[0] and g_motor.theta is inputs[2].
    const QStringList names{"a", "b", "g_motor.theta"};
    const CompiledFormula formula = CompiledFormula::compile("a*b + sqrt(a) - g_motor.theta/b + 1e1", names);
    ASSERT_TRUE(formula.isValid()) << formula.error().toStdString();
    EXPECT_EQ(formula.inputCount(), 3);
    FormulaEngine engine;
    // The samples cover each fault alone and both together: a = -1 makes the root fail, b = 0 the
    // division. With both, the engine's text is the one for the division, which is evaluated
    // later.
    for (double a : {0.0, 1.0, 4.0, 2.25, -1.0}) {
        for (double b : {1.0, -2.0, 0.5, 0.0}) {
            const double inputs[] = {a, b, 0.75};
            engine.registerVariables({{"a", a}, {"b", b}, {"g_motor.theta", 0.75}});
            const FormulaResult expected = engine.evaluateDetailed("a*b + sqrt(a) - g_motor.theta/b + 1e1");
            CompiledFormula::Fault fault = CompiledFormula::Fault::None;
            const double value = formula.evaluate(inputs, &fault);
            SCOPED_TRACE(testing::Message() << "a=" << a << " b=" << b);
            EXPECT_EQ(fault == CompiledFormula::Fault::None, expected.success);
            // Values must match the engine exactly, not within a tolerance, so both have to carry
            // out the same operations in the same order.
            if (expected.success)
                EXPECT_EQ(value, expected.value);
            else
                EXPECT_EQ(CompiledFormula::faultText(fault), expected.error);
        }
    }
    // The last fault met is told, as the engine tells it.
    CompiledFormula::Fault fault = CompiledFormula::Fault::None;
    // With a = -1 and b = 0 both operations fail, and only their order in the text differs between
    // the two formulas below. The later one wins each time.
    const double both[] = {-1.0, 0.0, 0.0};
    EXPECT_TRUE(std::isnan(CompiledFormula::compile("a/b + sqrt(a)", names).evaluate(both, &fault)));
    EXPECT_EQ(fault, CompiledFormula::Fault::SqrtOfNegative);
    EXPECT_TRUE(std::isnan(CompiledFormula::compile("sqrt(a) + a/b", names).evaluate(both, &fault)));
    EXPECT_EQ(fault, CompiledFormula::Fault::DivisionByZero);

    // The same texts as the engine's, reported at compile time. References are not substituted
    // here, so a ${...} must be replaced beforehand or its $ is an unexpected character.
    const struct {
        const char* text;
        const char* error;
    } refused[] = {
        {"", "Formula is empty"},
        {"a +", "Unexpected end of expression"},
        {"c * 2", "Unknown variable or function: c"},
        {"sin(a, b)", "Function sin takes one argument"},
        {"a b", "Unexpected character: b"},
        {"${x.y.z}", "Unexpected character: $"},
    };
    for (const auto& r : refused) {
        const CompiledFormula bad = CompiledFormula::compile(r.text, names);
        EXPECT_FALSE(bad.isValid()) << r.text;
        EXPECT_EQ(bad.error().toStdString(), r.error) << r.text;
        // A refused formula keeps no steps, not even for the part that was read before the fault,
        // as in a b.
        EXPECT_EQ(bad.stepCount(), 0) << r.text;
    }
    // A long formula is read in steps that grow with it, once.
    const CompiledFormula sum = CompiledFormula::compile(QStringLiteral("a+").repeated(99999) + "a", names);
    ASSERT_TRUE(sum.isValid());
    // 100000 reads of a plus 99999 additions make 199999 steps. The chain is long but not nested,
    // so the nesting limit does not apply to it.
    EXPECT_EQ(sum.stepCount(), 199999);
    const double ones[] = {1.0, 0.0, 0.0};
    EXPECT_EQ(sum.evaluate(ones, &fault), 100000.0);
}

// The engine's texts in the user's words, with the name they carry, also
// where it stands inside the text.
TEST(FormulaMessages, EngineTextsInChinese)
{
    FormulaEngine engine;
    // Registered so that max(x) and sin(x,2) fail for their function alone and not for an unknown
    // variable.
    engine.registerVariable("x", 1.0);
    const struct {
        const char* formula;
        const char* chinese;
    } cases[] = {
        {"sin(x,2)", "函数 sin 只接受一个参数"},
        {"sin(x", "函数 sin 缺少右括号"},
        {"(x", "缺少右括号"},
        {"y", "未知的变量或函数: y"},
        {"max(x)", "未知的函数: max"},
        {"1/0", "除数为零"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(FormulaMessages::toChinese(engine.evaluateDetailed(c.formula).error).toStdString(), c.chinese) << c.formula;
    // A text that matches no known message comes back unchanged, so nothing is lost when the
    // engine's wording and the translations differ.
    EXPECT_EQ(FormulaMessages::toChinese("something else"), "something else");
}
