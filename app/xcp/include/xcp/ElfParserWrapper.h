#pragma once

#include <QObject>
#include <QString>

struct _TElfParseContext;
struct _TDwarfInfo;

// Owns one elfreader parse: the variable tree of a loaded ELF file lives
// exactly as long as the wrapper holds it. Every node taken from the tree
// (the variable model's included) must be dropped before the wrapper parses
// another file or is destroyed.
class ElfParserWrapper : public QObject {
    Q_OBJECT
public:
    explicit ElfParserWrapper(QObject* parent = nullptr);
    ~ElfParserWrapper() override;

    // Releases the current tree and parses the file into a new one; false
    // (and no tree) when the file cannot be parsed.
    bool parseFile(const QString& elfPath);
    // The tree of the last successful parse, null when there is none.
    _TDwarfInfo* getDwarfInfo() const;
    // elfreader's error code of the last failed parse (0 after a success).
    quint32 lastErrorCode() const { return m_lastErrorCode; }

private:
    void release();

    _TElfParseContext* m_context = nullptr;
    quint32 m_lastErrorCode = 0;
};
