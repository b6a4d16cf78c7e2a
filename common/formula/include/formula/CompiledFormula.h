#pragma once

#include <QString>
#include <QStringList>

#include <vector>

// A formula read once into a list of steps over numbered inputs, then
// evaluated for as many samples as wanted without reading its text again:
// a formula of half a million terms over a thousand samples is read once,
// not a thousand times.
//
// The grammar is the formula engine's (see FormulaEngine): + - * / ^,
// parentheses, unary minus, numbers (digits with at most one '.', and an
// exponent such as 1e3 or 2.5E-4), names (a structure member "g.x" is one
// name), the functions sqrt, sin, cos and abs of one argument each, and
// the constant pi. References ${...} are not read here: the engine
// replaces them by numbers first.
//
// What the text gets wrong (it does not parse, or names what is neither an
// input, a function nor pi) is found when it is read; what a value gets
// wrong (a division by zero, the root of a negative number) when it is
// evaluated. Either is told in the engine's words.
class CompiledFormula {
public:
    // What an evaluation found wrong; None for a value.
    enum class Fault { None, DivisionByZero, SqrtOfNegative };

    CompiledFormula() = default;

    // Reads `text` over the inputs `names`: input k of an evaluation is the
    // value of names[k]. A formula that cannot be read says why in error().
    static CompiledFormula compile(const QString& text, const QStringList& names);

    bool isValid() const { return m_error.isEmpty() && !m_steps.empty(); }
    // Why the text cannot be read; empty for a formula that can.
    const QString& error() const { return m_error; }
    int inputCount() const { return m_inputCount; }
    // The steps one evaluation takes (the formula's size).
    int stepCount() const { return int(m_steps.size()); }

    // One evaluation, input k taken from inputs[k]. The value, or NaN with
    // `fault` set to the last fault met (a value computed past a fault, such
    // as NaN^0, is no result). Thread-safe: a formula is not changed by
    // evaluating it.
    double evaluate(const double* inputs, Fault* fault) const;

    // The engine's text of a fault ("Division by zero", ...).
    static QString faultText(Fault fault);

private:
    enum class Op : unsigned char { Number, Input, Add, Subtract, Multiply, Divide, Power, Negate, Sqrt, Sin, Cos, Abs };
    struct Step {
        Op op;
        int input;     // Input: which
        double number; // Number: its value
    };
    class Reader;

    std::vector<Step> m_steps; // in evaluation order (postfix)
    int m_depth = 0;           // the most values the steps hold at once
    int m_inputCount = 0;
    QString m_error;
};
