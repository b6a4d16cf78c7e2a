/*
 * Turns formula text into postfix steps and runs them on a stack of doubles. Reader walks the text
 * once, appending each operator after its operands and tracking how many values are held at once;
 * evaluate sizes its stack from that peak. Reading errors are kept in the formula and its steps
 * are dropped, while faults that depend on values are reported by each evaluation. A formula is
 * compiled first and can then be evaluated repeatedly, since evaluation keeps its working values
 * in locals.
 */
#include "formula/CompiledFormula.h"

#include "formula/FormulaEngine.h"

#include <cmath>
#include <limits>

namespace {

const double NaN = std::numeric_limits<double>::quiet_NaN();
const double PI = 3.141592653589793;

// The functions a formula may call, each of one argument.
struct Function {
    const char* name;
    // Held as int because Op is private to CompiledFormula and cannot be named here; readCall
    // casts it back.
    int op; // CompiledFormula's step
};

} // namespace

// Reads a text by recursive descent, one level per rule of the grammar, and
// writes the steps of each rule after those of its operands. An error is
// kept and reading goes on where it can, so that the text the engine has
// always told for a formula is the one told now (the last one met, except
// that once the nesting limit is hit, nothing hides it).
class CompiledFormula::Reader {
public:
    // Keeps a pointer into the text and a reference to the names, so both must outlive the reader.
    // compile uses it within a single statement.
    Reader(const QString& text, const QStringList& names, CompiledFormula& formula)
        : m_text(text.constData()), m_size(text.size()), m_names(names), m_formula(formula)
    {
    }

    void readWhole()
    {
        readTerm();
        skipBlanks();
        // Whatever follows a complete expression would otherwise be dropped
        // ("2 3" read as 2); an error met on the way explains it already.
        if (m_pos < m_size && m_formula.m_error.isEmpty())
            fail(QStringLiteral("Unexpected character: %1").arg(m_text[m_pos]));
    }

private:
    // Counts one level of nesting for as long as it lives.
    class Nesting {
    public:
        explicit Nesting(int& depth) : m_depth(depth) { ++m_depth; }
        ~Nesting() { --m_depth; }
        // An operand takes a level of its own: 255 parentheses around x reach level 256 and pass,
        // one more pair is refused.
        bool tooDeep() const { return m_depth > FormulaEngine::MAX_NESTING; }

    private:
        int& m_depth;
    };

    QChar at(int pos) const { return m_text[pos]; }
    bool atChar(char c) const { return m_pos < m_size && m_text[m_pos] == QLatin1Char(c); }

    void skipBlanks()
    {
        while (m_pos < m_size && m_text[m_pos].isSpace())
            ++m_pos;
    }

    // Pushes a placeholder so that operators written later still find their operands. A failure
    // after a complete operand, such as a missing ')', leaves one value too many; that does no
    // harm because compile discards the steps of a failed reading.
    void fail(const QString& error)
    {
        if (!m_nestingExceeded)
            m_formula.m_error = error;
        addNumber(NaN); // the operand the failed rule stands for
    }

    void failTooDeep()
    {
        // The flag is set after the call, since fail would otherwise suppress this very message.
        fail(QStringLiteral("Expression nested too deeply"));
        m_nestingExceeded = true;
    }

    // Every step goes through here so that the held count stays right: an operand adds one value,
    // a binary operator replaces two by one, and a unary one leaves the count alone. "1+2*3" holds
    // 3 values at its peak, then 2 after Multiply and 1 after Add. The peak is stored in the
    // formula's m_depth, which is not the reader's own m_depth for nesting.
    void add(Op op, int input = -1, double number = 0.0)
    {
        m_formula.m_steps.push_back({op, input, number});
        switch (op) {
        case Op::Number:
        case Op::Input:
            ++m_held;
            break;
        case Op::Add:
        case Op::Subtract:
        case Op::Multiply:
        case Op::Divide:
        case Op::Power:
            --m_held;
            break;
        default:
            break;
        }
        if (m_held > m_formula.m_depth)
            m_formula.m_depth = m_held;
    }
    void addNumber(double value) { add(Op::Number, -1, value); }

    // Writing each operator straight after its right operand makes the chain left-associative:
    // "8-3-2" becomes 8 3 Subtract 2 Subtract, which gives 3.
    void readTerm()
    {
        readFactor();
        for (;;) {
            skipBlanks();
            if (!atChar('+') && !atChar('-'))
                return;
            const bool plus = atChar('+');
            ++m_pos;
            readFactor();
            add(plus ? Op::Add : Op::Subtract);
        }
    }

    void readFactor()
    {
        readPower();
        for (;;) {
            skipBlanks();
            if (!atChar('*') && !atChar('/'))
                return;
            const bool times = atChar('*');
            ++m_pos;
            readPower();
            // A constant zero divisor is not refused here; it becomes an ordinary step and shows
            // up as a fault in evaluate.
            add(times ? Op::Multiply : Op::Divide);
        }
    }

    void readPower()
    {
        readPrimary();
        skipBlanks();
        if (!atChar('^'))
            return;
        ++m_pos;
        // The level taken by readPrimary is already released here, so a long chain of '^' needs
        // its own count to bound the recursion. It is held until the whole exponent has been read.
        Nesting nesting(m_depth);
        if (nesting.tooDeep()) {
            failTooDeep();
            add(Op::Power);
            return;
        }
        // The recursion finishes the right side first: "2^3^2" becomes 2 3 2 Power Power, which is
        // 2^9 = 512.
        readPower(); // right-associative
        add(Op::Power);
    }

    void readPrimary()
    {
        // Parentheses, unary minus and function arguments all come back through this method, so
        // this one guard bounds their recursion.
        Nesting nesting(m_depth);
        if (nesting.tooDeep()) {
            failTooDeep();
            return;
        }
        skipBlanks();
        if (m_pos >= m_size) {
            fail(QStringLiteral("Unexpected end of expression"));
            return;
        }
        const QChar c = m_text[m_pos];
        if (c == QLatin1Char('(')) {
            ++m_pos;
            readTerm();
            skipBlanks();
            if (atChar(')'))
                ++m_pos;
            else
                fail(QStringLiteral("Missing closing parenthesis"));
            return;
        }
        if (c == QLatin1Char('-')) {
            ++m_pos;
            // Reads a primary and not a power, so Negate is written before any '^' that follows:
            // "-2^2" becomes 2 Negate 2 Power.
            readPrimary();
            add(Op::Negate);
            return;
        }
        // Tested before names, so a leading digit starts a number. A '.' counts only with a digit
        // behind it, as in ".5".
        if (FormulaEngine::isDigit(c) || (c == QLatin1Char('.') && m_pos + 1 < m_size && FormulaEngine::isDigit(at(m_pos + 1)))) {
            readNumber();
            return;
        }
        if (FormulaEngine::isIdentifierChar(c)) {
            readNameOrCall();
            return;
        }
        fail(QStringLiteral("Unexpected character: %1").arg(c));
    }

    void readNameOrCall()
    {
        const int start = m_pos;
        while (m_pos < m_size) {
            if (FormulaEngine::isIdentifierChar(m_text[m_pos])) {
                ++m_pos;
                continue;
            }
            // A structure member ("g_motor.theta") is one name: a dot
            // followed by a name's first character belongs to it.
            const bool memberDot = m_text[m_pos] == QLatin1Char('.') && m_pos + 1 < m_size &&
                                   FormulaEngine::isIdentifierChar(at(m_pos + 1)) && !FormulaEngine::isDigit(at(m_pos + 1));
            if (!memberDot)
                break;
            ++m_pos;
        }
        const QString name(m_text + start, m_pos - start);
        // Blanks may stand between a name and its parenthesis, so "sin (x)" is a call.
        skipBlanks();
        if (atChar('(')) {
            ++m_pos;
            readCall(name);
            return;
        }
        // Checked before the inputs, so an input named "pi" in any letter case is never reached.
        if (name.compare(QLatin1String("pi"), Qt::CaseInsensitive) == 0) {
            addNumber(PI);
            return;
        }
        // The match is case-sensitive, and the first of duplicate names wins.
        const int input = m_names.indexOf(name);
        if (input < 0) {
            fail(QStringLiteral("Unknown variable or function: %1").arg(name));
            return;
        }
        add(Op::Input, input);
    }

    void readCall(const QString& name)
    {
        static const Function functions[] = {
            {"sqrt", int(Op::Sqrt)}, {"sin", int(Op::Sin)}, {"cos", int(Op::Cos)}, {"abs", int(Op::Abs)}};
        const Function* function = nullptr;
        for (const Function& f : functions) {
            if (name.compare(QLatin1String(f.name), Qt::CaseInsensitive) == 0)
                function = &f;
        }
        // The argument is read before the name is judged, so an unknown function replaces an error
        // from inside its argument: "foo(1/)" reports foo, not the stray ')'.
        readTerm();
        skipBlanks();
        if (atChar(',')) {
            // A second argument: no function takes one, and a name that is
            // no function is the first thing wrong.
            fail(function ? QStringLiteral("Function %1 takes one argument").arg(name)
                          : QStringLiteral("Unknown function: %1").arg(name));
            return;
        }
        if (!atChar(')')) {
            fail(QStringLiteral("Missing closing parenthesis for function %1").arg(name));
            return;
        }
        ++m_pos;
        if (!function) {
            fail(QStringLiteral("Unknown function: %1").arg(name));
            return;
        }
        add(Op(function->op));
    }

    // Digits with at most one '.', then an exponent when one follows whole
    // ('e' or 'E', a sign maybe, and digits): "1e3", "2.5E-4". An 'e'
    // without digits after it is not read here.
    void readNumber()
    {
        const int start = m_pos;
        bool seenPoint = false;
        while (m_pos < m_size) {
            const QChar c = m_text[m_pos];
            if (FormulaEngine::isDigit(c)) {
                ++m_pos;
            } else if (c == QLatin1Char('.') && !seenPoint) {
                seenPoint = true;
                ++m_pos;
            } else {
                break;
            }
        }
        if (m_pos < m_size && (m_text[m_pos] == QLatin1Char('e') || m_text[m_pos] == QLatin1Char('E'))) {
            // Looks ahead without moving m_pos, so an 'e' that starts no exponent stays unread:
            // "2e" yields 2, and readWhole then refuses the 'e'.
            int digits = m_pos + 1;
            if (digits < m_size && (m_text[digits] == QLatin1Char('+') || m_text[digits] == QLatin1Char('-')))
                ++digits;
            if (digits < m_size && FormulaEngine::isDigit(m_text[digits])) {
                m_pos = digits;
                while (m_pos < m_size && FormulaEngine::isDigit(m_text[m_pos]))
                    ++m_pos;
            }
        }
        const QString number(m_text + start, m_pos - start);
        bool ok = false;
        const double value = number.toDouble(&ok);
        if (!ok) {
            fail(QStringLiteral("Invalid number: %1").arg(number));
            return;
        }
        addNumber(value);
    }

    const QChar* m_text;
    const int m_size;
    const QStringList& m_names;
    CompiledFormula& m_formula;
    int m_pos = 0;
    int m_depth = 0; // nesting
    int m_held = 0;  // values the steps so far leave
    bool m_nestingExceeded = false;
};

CompiledFormula CompiledFormula::compile(const QString& text, const QStringList& names)
{
    CompiledFormula formula;
    formula.m_inputCount = names.size();
    if (text.isEmpty()) {
        formula.m_error = QStringLiteral("Formula is empty");
        return formula;
    }
    Reader(text, names, formula).readWhole();
    if (!formula.m_error.isEmpty()) {
        // Placeholders must not be evaluated, so a failed formula keeps just its error and input
        // count.
        formula.m_steps.clear();
        formula.m_steps.shrink_to_fit();
    }
    return formula;
}

// Needs a non-null `fault` and, for each input the steps use, a value at its index in the compiled
// names.
double CompiledFormula::evaluate(const double* inputs, Fault* fault) const
{
    *fault = Fault::None;
    // Leaves the fault at None, so a caller tells an unreadable formula by isValid() or error().
    if (!isValid()) {
        return NaN;
    }
    // Up to 64 held values need no heap allocation; deeper formulas get a vector of exactly the
    // recorded depth.
    constexpr int ON_STACK = 64;
    double onStack[ON_STACK];
    std::vector<double> onHeap;
    double* top = onStack;
    if (m_depth > ON_STACK) {
        onHeap.resize(size_t(m_depth));
        top = onHeap.data();
    }
    double* const bottom = top;
    for (const Step& step : m_steps) {
        switch (step.op) {
        case Op::Number:
            *top++ = step.number;
            break;
        case Op::Input:
            *top++ = inputs[step.input];
            break;
        case Op::Add:
            // `top` points one past the last value. After the decrement top[0] is the right
            // operand and top[-1] the left, which takes the result; the order matters for
            // Subtract, Divide and Power.
            --top;
            top[-1] += top[0];
            break;
        case Op::Subtract:
            --top;
            top[-1] -= top[0];
            break;
        case Op::Multiply:
            --top;
            top[-1] *= top[0];
            break;
        case Op::Divide:
            --top;
            // Also true for -0.0. A NaN divisor compares unequal, so it passes through as NaN
            // without a fault.
            if (top[0] == 0.0) {
                *fault = Fault::DivisionByZero;
                top[-1] = NaN;
            } else {
                top[-1] /= top[0];
            }
            break;
        case Op::Power:
            --top;
            // A power without a real result, such as (-8)^0.5, comes back from std::pow as NaN
            // with no fault set.
            top[-1] = std::pow(top[-1], top[0]);
            break;
        case Op::Negate:
            top[-1] = -top[-1];
            break;
        case Op::Sqrt:
            if (top[-1] < 0) {
                *fault = Fault::SqrtOfNegative;
                top[-1] = NaN;
            } else {
                top[-1] = std::sqrt(top[-1]);
            }
            break;
        case Op::Sin:
            top[-1] = std::sin(top[-1]);
            break;
        case Op::Cos:
            top[-1] = std::cos(top[-1]);
            break;
        case Op::Abs:
            top[-1] = std::fabs(top[-1]);
            break;
        }
    }
    // A fault anywhere voids the result, even if later steps produced a number, and the steps must
    // have left exactly one value.
    return *fault == Fault::None && top == bottom + 1 ? bottom[0] : NaN;
}

QString CompiledFormula::faultText(Fault fault)
{
    switch (fault) {
    case Fault::None:
        return QString();
    case Fault::DivisionByZero:
        return QStringLiteral("Division by zero");
    case Fault::SqrtOfNegative:
        return QStringLiteral("sqrt of negative number");
    }
    return QString();
}
