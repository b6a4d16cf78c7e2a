// The named conversion methods of ASAP2 COMPU_METHOD blocks and the
// arithmetic that turns a raw value into a physical one and back.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>
#include <QVector>

enum class CompuMethodType : int { Identical = 0, Linear = 1, RatFunc = 2, TabIntp = 3, TabNoIntp = 4, Unknown = 5 };

struct TableEntry {
    double raw = 0.0;
    double phys = 0.0;
};

struct CompuMethod {
    QString name;
    CompuMethodType type = CompuMethodType::Identical;
    QString unit;
    double linearA = 1.0;
    double linearB = 0.0;
    double ratA = 0.0, ratB = 1.0, ratC = 0.0, ratD = 0.0, ratE = 1.0, ratF = 0.0;
    QList<TableEntry> table;
};

class A2LCompuMethodEngine : public QObject {
    Q_OBJECT
public:
    static A2LCompuMethodEngine* instance();

    void registerCompuMethod(const CompuMethod& method);
    bool parseCompuMethod(const QString& name, const QString& typeText, const QString& parameters);
    // Registers a COMPU_METHOD of an A2L file as its file defines it: the
    // conversion type keyword, the coefficients in file order (COEFFS_LINEAR
    // a, b or COEFFS a to f, which give the internal value from the physical
    // one) and a table's points (internal, physical). False, and nothing
    // registered, for a method this engine cannot compute: a formula, a
    // verbal table, a rational function of second degree, or one whose
    // coefficients or points are missing.
    bool registerA2LMethod(const QString& name, const QString& typeText, const QVector<double>& coefficients,
                           const QList<TableEntry>& table);
    static CompuMethodType parseType(const QString& text);
    static void parseLinearParams(const QString& text, double& a, double& b);
    static void parseRatFuncParams(const QString& text, double& a, double& b, double& c, double& d, double& e, double& f);
    static QList<TableEntry> parseTableParams(const QString& text);

    CompuMethodType getCompuMethodType(const QString& name) const;
    // The registered method of that name; a default method (IDENTICAL, no
    // name) when there is none.
    CompuMethod getCompuMethod(const QString& name) const { return m_methods.value(name); }
    QString getFormulaString(const QString& name) const;
    QStringList getRegisteredMethods() const { return m_methods.keys(); }
    void clear();

    double convertToPhysical(const QString& name, double raw);
    double testConversion(const QString& name, double raw) { return convertToPhysical(name, raw); }
    double convertToRaw(const QString& name, double physical);
    static double tableIntpConvert(const QList<TableEntry>& table, double value);
    static double tableNoIntpConvert(const QList<TableEntry>& table, double value);

signals:
    void conversionError(const QString& methodName, const QString& error);

private:
    A2LCompuMethodEngine();
    static A2LCompuMethodEngine* s_instance;
    QMap<QString, CompuMethod> m_methods;
};
