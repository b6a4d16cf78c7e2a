// Reads a linker map file and answers which function (and section) a crash
// address falls into, and at which offset. A file in which no memory region,
// symbol or function is found is refused as no map.
#pragma once

#include <QList>
#include <QMap>
#include <QObject>
#include <QRegularExpression>
#include <QString>
#include <QVector>

class MapFileParser : public QObject {
    Q_OBJECT
public:
    struct SymbolEntry {
        QString name;
        quint32 address = 0;
        quint32 size = 0;
        QString section;
        QString sourceFile;
        bool isFunction = false;
    };
    struct SectionEntry {
        QString name;
        quint32 startAddress = 0;
        quint32 endAddress = 0; // exclusive
        quint32 size = 0;
    };
    struct CrashInfo {
        quint32 address = 0;
        QString functionName;
        QString sourceFile;
        quint32 lineNumber = 0;
        quint32 offset = 0;
        QString section;
        bool found = false;
    };

    explicit MapFileParser(QObject* parent = nullptr);

    bool parse(const QString& path);
    bool parseContent(const QString& text);
    bool isParsed() const { return m_parsed; }
    QString lastError() const { return m_lastError; }
    quint32 startAddress() const { return m_startAddress; }
    quint32 endAddress() const { return m_endAddress; }

    CrashInfo resolveAddress(unsigned int address) const;
    CrashInfo resolveAddress(const QString& address) const;
    SymbolEntry findSymbol(const QString& name) const;
    SymbolEntry findSymbolByAddress(unsigned int address) const;
    QList<SymbolEntry> findSymbols(const QString& pattern) const;
    QList<SymbolEntry> findSymbolsInSection(const QString& section) const;
    QList<SymbolEntry> allSymbols() const { return m_byAddress.values(); }
    QList<SymbolEntry> allFunctions() const { return m_functions; }
    QList<SectionEntry> allSections() const { return m_sections; }
    QString normalizeSectionName(const QString& name) const;
    static QString formatAddress(unsigned int address);
    static quint32 parseAddress(const QString& text);
    void clear();

signals:
    void parseCompleted(bool success, int symbolCount, int functionCount);
    void parseError(const QString& message);

private:
    bool parseText(const QString& text, const QString& path);
    void parseSections(const QStringList& lines);
    void parseSymbols(const QStringList& lines);
    void parseFunctions(const QStringList& lines);
    void parseGnuMemoryMap(const QStringList& lines);
    void addSymbol(const SymbolEntry& entry);
    void addFunction(const SymbolEntry& entry);
    void buildFunctionIndex();

    // The functions sorted by start address (then list position), with the
    // largest end among each one and those before it, so that a lookup is a
    // binary search and a short walk back instead of a pass over the list.
    struct IndexedFunction {
        quint32 start;
        quint64 end;
        int position;
    };
    QVector<IndexedFunction> m_functionIndex;
    QVector<quint64> m_maxEndUpTo;

    bool m_parsed = false;
    QString m_lastError;
    QMap<quint32, SymbolEntry> m_byAddress;
    QMap<QString, SymbolEntry> m_byName;
    QList<SymbolEntry> m_functions;
    QList<SectionEntry> m_sections;
    quint32 m_startAddress = 0;
    quint32 m_endAddress = 0;
    QRegularExpression m_sectionPattern;
    QRegularExpression m_symbolPattern;
    QRegularExpression m_functionPattern;
};
