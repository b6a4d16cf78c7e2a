#pragma once

#include "formula/CompiledFormula.h"

#include <QList>
#include <QMap>
#include <QObject>
#include <QString>
#include <QStringList>

#include <vector>

class IParamResolver;
class IParamValueProvider;

// Outcome of one evaluation: the value, or why there is none.
struct FormulaResult {
    bool success = false;
    double value = 0.0;
    QString error;
};

// Evaluates arithmetic formulas over named double variables, in double
// precision, and computes the fixed motor-control transforms.
//
// Grammar (blanks between tokens are skipped):
//   term    := factor (('+' | '-') factor)*
//   factor  := power (('*' | '/') power)*
//   power   := primary ('^' power)?            right-associative
//   primary := number | '(' term ')' | '-' primary | name | name '(' term ')'
//   name    := identifier ('.' identifier)*      a structure member is one name
// Unary minus binds tighter than '^' (-2^2 is 4). Numbers are digits with at
// most one '.' and maybe an exponent (1e3, 2.5E-4). Functions of one argument
// each: sqrt, sin, cos, abs (any letter case); the constant pi. Text left over
// after a complete expression is an error. A formula is read once into steps
// (CompiledFormula) and evaluated from them as long as its text and the set
// of registered names stay the same: evaluating it again for new values of
// its variables does not read it again.
//
// References ${configuration.component.parameter} are replaced by numbers
// from the attached resolver (or, failing that, the value provider) before
// parsing. One engine belongs to one thread at a time.
class FormulaEngine : public QObject {
    Q_OBJECT
public:
    enum TransformType {
        Clark_Alpha = 0,
        Clark_Beta = 1,
        Park_D = 2,
        Park_Q = 3,
        Torque = 4,
        Efficiency = 5,
    };

    // Deepest nesting of parentheses, unary minus, function arguments and
    // exponents that a formula may use; deeper text is refused, not parsed.
    static constexpr int MAX_NESTING = 256;

    explicit FormulaEngine(QObject* parent = nullptr);

    void setParamResolver(IParamResolver* resolver) { m_paramResolver = resolver; }
    void setParamValueProvider(IParamValueProvider* provider) { m_paramValueProvider = provider; }

    void registerVariable(const QString& name, double value);
    void registerVariables(const QMap<QString, double>& variables);
    void unregisterVariable(const QString& name);
    void clearVariables();
    bool hasVariable(const QString& name) const;
    // NaN when the name is not registered.
    double getVariableValue(const QString& name) const;

    FormulaResult evaluateDetailed(const QString& formula);
    // The value, or NaN when the evaluation fails.
    double evaluate(const QString& formula);
    bool isValidFormula(const QString& formula);
    // The formula with every reference replaced by its number; empty (and the
    // error text set) when a reference cannot be replaced.
    QString preprocessFormula(const QString& formula);
    // Parses a whole text (no reference substitution); NaN with the error text
    // set on failure.
    double parseExpression(const QString& text);

    QString lastError() const { return m_errorText; }
    void clearError() { m_errorText.clear(); }

    FormulaResult applyTransformDetailed(TransformType type, const QList<double>& inputs);
    double applyTransform(TransformType type, const QList<double>& inputs);
    static QString transformTypeDescription(TransformType type);

    static QStringList supportedOperators();
    static QStringList supportedFunctions();

    static bool isIdentifierChar(QChar c);
    static bool isDigit(QChar c);
    // The variable names a formula reads, in order of first use, each once:
    // names read as the parser reads them, without function names, the
    // constant pi and the text of ${...} references. The text is not checked.
    static QStringList variableNames(const QString& formula);
    // The error that evaluating `formula` gives whatever values `names`
    // hold: text that does not parse, a name that is neither one of them nor
    // a function or constant, a reference that cannot be resolved here, a
    // division by a constant zero. Empty when the formula is well formed
    // (a value may still fail at a sample, as sqrt(x) for x < 0).
    static QString structuralError(const QString& formula, const QStringList& names);

    // A number written so that the parser reads back exactly the same double:
    // plain decimal digits (no exponent, so that it reads as written in any
    // formula text), negative values in parentheses.
    // Empty for NaN and infinities, which have no such form.
    static QString formatNumberForFormula(double value);

signals:
    void calculationError(const QString& formula, const QString& error);

private:
    // The steps of `text` over the registered names: read again only when
    // the text or the set of names changed since the last call.
    const CompiledFormula& compiled(const QString& text);
    // Evaluates a text without references; sets the error text.
    FormulaResult evaluateText(const QString& text);
    bool substituteReference(const QString& reference, QString& number);

    QMap<QString, double> m_variables;
    QString m_errorText;
    IParamResolver* m_paramResolver = nullptr;
    IParamValueProvider* m_paramValueProvider = nullptr;
    // The last formula read, for the names it was read over.
    CompiledFormula m_compiled;
    QString m_compiledText;
    quint64 m_compiledNames = 0;
    quint64 m_names = 1; // changes whenever a name is added or removed
    std::vector<double> m_values; // the variables' values in name order, for one evaluation
};
