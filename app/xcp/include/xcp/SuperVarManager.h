#pragma once

#include "data/IqFormatConfig.h"
#include "data/VariableFormatTable.h"
#include "xcpcore/xcp_master.h"

#include <QHash>
#include <QList>
#include <QObject>
#include <QSet>
#include <QString>

#include <memory>

struct _TVarNode;
struct _TDwarfInfo;
class GlobalVariableManager;

// A measurable variable: one node of an ELF file's variable tree (a global,
// or what is reached from one through members, pointers and array elements)
// with the chain of nodes that leads to it. Identified by its path text.
class SuperVarNode {
public:
    _TXcpVarItem xcpItem{};          // userPtr: the leaf node; address: static address; size: bytes
    _TVarNode* leafNode = nullptr;   // null while invalid
    QString varId;                   // the path text, key of the registry
    QString path;                    // shown path; equal to varId
    QList<_TVarNode*> nodePath;      // root global first, leaf last; empty while invalid
    QString elfFile;
    QString parentVarId;             // root global of a derived variable
    bool isDerived = false;
    IqFormatConfig iqFormat;         // change through SuperVarManager::setIqFormat
    QString name;
    QString typeName;
    int typeTag = 0;
    bool isValid = false;

    QString getTypeName() const;
    QString getBaseTypeName() const;
    bool isComplex() const;
    bool isPointer() const;
    bool isPointerPath() const;

    // How the variable's bytes are read, as last known from its leaf (kept
    // while the variable is invalid during an ELF reload).
    ValueEncoding encoding = ValueEncoding::Unsigned;
    // A bit-field member: its bits within the storage unit that `xcpItem`
    // addresses (bitSize 0: a variable of whole bytes).
    quint8 bitOffset = 0;
    quint8 bitSize = 0;
    bool isBitField() const { return bitSize != 0; }
};

// The bit position and width of a bit-field member node (its member entry
// carries them as (width << 8) | position); false, with both 0, for any other
// node or for bits that do not lie within the node's storage unit.
bool bitFieldOf(const _TVarNode* node, quint8* offset, quint8* width);

// How a plain `char` (neither "signed char" nor "unsigned char") is read and
// written. The ELF's type names do not tell the compiler's choice, so the
// watch list's display, its writes and DAQ decoding all follow this one rule:
// a byte 0xFB is -5 wherever it is shown, and -5 can be typed back.
constexpr ValueEncoding PLAIN_CHAR_ENCODING = ValueEncoding::Signed;

// How a base type name and size are read as measured bytes.
ValueEncoding valueEncodingOf(const QString& baseTypeName, int size);

// The base type a variable's bytes are read by: the ELF's, through its
// typedefs ("real32_t" is "float"), when the registry knows the variable;
// else `typeText` as it is given.
QString baseTypeNameOf(const QString& varId, const QString& typeText);

// The process-wide registry of measurable variables. It lives on the GUI
// thread; after every change it publishes the facts the protocol thread needs
// (size, encoding, fixed-point setting) as an immutable VariableFormatTable.
class SuperVarManager : public QObject {
    Q_OBJECT
public:
    static SuperVarManager* instance();
    ~SuperVarManager() override;

    SuperVarNode* getVar(const QString& varId) const;
    SuperVarNode* getVarByNode(_TVarNode* node) const;

    SuperVarNode* addSuperVariable(const QString& varId, const QList<_TVarNode*>& nodes, const QString& elfFile);
    SuperVarNode* addSuperVariable(const QList<_TVarNode*>& nodes, const QString& elfFile);
    SuperVarNode* addDerivedVariable(const QList<_TVarNode*>& nodes, const QString& elfFile,
                                     const QString& parentVarId);
    SuperVarNode* ensureVarRegistered(const QString& varId, const QString& elfFileName,
                                      GlobalVariableManager* globalVarManager, const QString& projectName = QString());

    void assignToProject(const QString& varId, const QString& projectName);
    void removeFromProject(const QString& varId, const QString& projectName);
    bool isVarInProject(const QString& varId, const QString& projectName) const;
    QSet<QString> getProjectVarIds(const QString& projectName) const;
    QSet<QString> getRegisteredVarIds(const QString& projectName) const;
    QList<SuperVarNode*> getProjectVars(const QString& projectName) const;
    void registerVariable(const QString& varId, const QString& projectName);

    // Replaces a variable's fixed-point setting; false for an unknown id.
    bool setIqFormat(const QString& varId, const IqFormatConfig& config);

    quint32 calcStaticAddr(const QList<_TVarNode*>& nodes);
    void refreshExpandedAddresses(_TVarNode* node);
    QString resolveStaticAddress(const QString& varId, const QString& elfFileName,
                                 GlobalVariableManager* globalVarManager);
    bool hasPendingAddresses(const QString& projectName) const;

    int markVarsInvalidForElfFile(const QString& elfFile);
    int restoreVarsForElfFile(const QString& elfFile, _TDwarfInfo* dwarfInfo);
    int removeUnrestoredVarsForElfFile(const QString& elfFile);
    int removeVarsForElfFile(const QString& elfFile);
    int refreshAddressesForElfFile(const QString& elfFile);

    // Path text of a chain of nodes, and the chain a path text names below a root.
    QString buildVarId(const QList<_TVarNode*>& nodes) const;
    QList<_TVarNode*> rebuildVarNodePath(const QString& varId, _TVarNode* root) const;

    // Empties the registry (as at start), without signals.
    void clear();

signals:
    void varAdded(QString varId);
    void varRemoved(QString varId);
    void addressResolved(QString varId, unsigned int address);
    void projectVarsChanged(QString projectName);
    void derivedVarAdded(QString varId, QString parentVarId);
    void derivedVarRemoved(QString varId, QString parentVarId);
    void elfFileReloading(QString elfFile);
    void elfFileReloaded(QString elfFile);

private:
    SuperVarManager() = default;
    void fillFromChain(SuperVarNode& var, const QList<_TVarNode*>& nodes);
    bool belongsTo(const SuperVarNode& var, const QString& elfFile) const;
    void removeVar(const QString& varId);
    int removeVarsOfFile(const QString& elfFile, bool onlyInvalid, const char* logFormat);
    void publishFormats();
    static VariableFormat formatOf(const SuperVarNode& var);

    QHash<QString, std::shared_ptr<SuperVarNode>> m_vars;
    QHash<_TVarNode*, QString> m_nodeToVarId;
    QHash<QString, QSet<QString>> m_projectVars;
    QHash<QString, QSet<QString>> m_registeredVars;
    QHash<QString, QSet<QString>> m_derivedVars;
    // How removed variables were read, kept for the lists still measuring them.
    QHash<QString, VariableFormat> m_formerFormats;
};

// Whether a registered variable can carry a fixed-point setting: a resolved
// integer variable (not float/double, not a pointer, array, structure or union).
bool isIqApplicableType(const SuperVarNode* node);
