// The named conversion methods of ASAP2 COMPU_METHOD blocks and the
// arithmetic that turns a raw value into a physical one and back.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QStringList>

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
    static CompuMethodType parseType(const QString& text);
    static void parseLinearParams(const QString& text, double& a, double& b);
    static void parseRatFuncParams(const QString& text, double& a, double& b, double& c, double& d, double& e, double& f);
    static QList<TableEntry> parseTableParams(const QString& text);

    CompuMethodType getCompuMethodType(const QString& name) const;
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
