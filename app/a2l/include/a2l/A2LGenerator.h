// Writes an ASAP2 1.71 description from target variables (name, C type,
// address, size): one PROJECT with a HEADER and one MODULE holding an
// identity conversion, a record layout per data type used, and per variable
// a MEASUREMENT, a CHARACTERISTIC of kind VALUE, or both.
#pragma once

#include "foundation/UserFile.h"

#include <QList>
#include <QObject>
#include <QString>

struct TElfVariableInfo {
    QString name;
    QString type; // C type text, e.g. "unsigned short"
    quint32 address = 0;
    quint32 size = 0;
};

struct ElfToA2LTypeMapping {
    QString elfType;
    QString a2lType;
    int size = 0;
};

struct A2LGenerationConfig {
    QString moduleName = QStringLiteral("GeneratedModule");
    QString projectName;
    QString version = QStringLiteral("1.0");
    QString defaultUnit = QStringLiteral("-");
    QString compuMethod = QStringLiteral("CM_IDENTICAL");
    bool generateMeasurements = true;
    bool generateCharacteristics = false;
    bool useVariableNameAsPhysicalName = true;
    QString variablePrefixFilter;
};

class A2LGenerator : public QObject {
    Q_OBJECT
public:
    explicit A2LGenerator(QObject* parent = nullptr);

    void setConfig(const A2LGenerationConfig& config) { m_config = config; }
    A2LGenerationConfig config() const { return m_config; }
    void addElfVariable(const TElfVariableInfo& variable);
    void addElfVariables(const QList<TElfVariableInfo>& variables);
    void clearVariables() { m_variables.clear(); }
    int variableCount() const { return m_variables.size(); }
    QList<TElfVariableInfo> elfVariables() const { return m_variables; }
    void setTypeMappings(const QList<ElfToA2LTypeMapping>& mappings) { m_typeMappings = mappings; }
    static QList<ElfToA2LTypeMapping> defaultTypeMappings();

    QString convertElfTypeToA2L(const QString& type) const;
    // The data type a variable is described with: its C type's, at the
    // width of its size for integers.
    QString dataTypeFor(const TElfVariableInfo& variable) const;
    static QString formatAddress(quint32 address);
    static QString normalizeIdentifier(const QString& name);
    // An ASAP2 string literal: quotes and backslashes escaped.
    static QString quoted(const QString& text);
    // The lower and upper limit of a data type for a variable of `size` bytes.
    static QString limitsFor(const QString& a2lType, quint32 size);

    QString generateHeader() const;
    QString generateCompuMethods() const;
    QString generateRecordLayouts() const;
    QString generateMeasurement(const TElfVariableInfo& variable) const;
    QString generateCharacteristic(const TElfVariableInfo& variable) const;
    QString generateModule();
    QString generateA2LContent();
    // Writes the description at `path` with the caller's leave (a file there
    // is replaced only with it); false, with generationFinished telling the
    // reason in the user's words, when it was not written.
    bool generateA2LFile(const QString& path, const userfile::Leave& leave = userfile::Leave::newFile());
    // The disk's answer to the last write.
    const userfile::Result& lastWrite() const { return m_lastWrite; }

signals:
    void generationProgress(int current, int total, const QString& message);
    void generationFinished(bool success, const QString& message);
    void generationWarning(const QString& message);

private:
    void assignIdentifiers();
    int indexOf(const TElfVariableInfo& variable) const;
    QString entryText(const char* keyword, const TElfVariableInfo& variable, const QString& id) const;

    A2LGenerationConfig m_config;
    userfile::Result m_lastWrite;
    QList<TElfVariableInfo> m_variables;
    QList<ElfToA2LTypeMapping> m_typeMappings;
    // Per variable, the name of its MEASUREMENT and of its CHARACTERISTIC:
    // every name unique within the module (a variable written as both gets
    // a characteristic named with "_CAL" after its measurement's name).
    QStringList m_measurementIds;
    QStringList m_characteristicIds;
};
