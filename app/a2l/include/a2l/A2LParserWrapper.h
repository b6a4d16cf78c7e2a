// The one caller of liba2lcore's C interface: parses an A2L file and copies
// its modules, their measurements and the conversion methods these name out
// of the library into variant maps.
#pragma once

#include <QObject>
#include <QString>
#include <QVariantList>
#include <QVariantMap>

class A2LParserWrapper : public QObject {
    Q_OBJECT
public:
    explicit A2LParserWrapper(QObject* parent = nullptr);
    ~A2LParserWrapper() override;

    bool parseFile(const QString& path);
    QString getLastError() const { return m_lastError; }
    int getModuleCount() const { return m_modules.size(); }
    QString getModuleName(int moduleIndex) const;
    int getMeasurementCount(int moduleIndex) const;
    // "name", "longName", "address", "dataType", "unit", "compuMethod" (the
    // name of its conversion method), "lowerLimit" and "upperLimit".
    QVariantMap getMeasurementInfo(int moduleIndex, int measurementIndex) const;
    // The conversion methods the module's measurements name, as the file
    // defines them: "name", "type" (its conversion type keyword),
    // "coefficients" (COEFFS_LINEAR a, b or COEFFS a to f, in file order;
    // none when it has neither) and, for a table, "table" (its points, each
    // a list of the internal and the physical value).
    QVariantList getCompuMethods(int moduleIndex) const;
    int getCharacteristicCount(int moduleIndex) const;
    QVariantMap getCharacteristicInfo(int moduleIndex, int characteristicIndex) const;
    void free();

private:
    QVariantList listOf(int moduleIndex, const char* key) const;

    QString m_lastError;
    QVariantList m_modules;
    bool m_parsed = false;
};
