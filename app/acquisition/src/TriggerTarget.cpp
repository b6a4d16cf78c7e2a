// The target's side of the trigger manager: packing the enabled conditions
// into the target's trigger record and switching its trigger monitor.
#include "acquisition/TriggerManager.h"

#include "elfreader/elfreader.h"
#include "formula/FormulaEngine.h"
#include "foundation/Logger.h"
#include "xcp/SuperVarManager.h"
#include "xcp/XcpMasterWrapper.h"

#include <cfloat>
#include <cmath>
#include <cstring>

namespace {
const quint8 TRIG_TYPE = 2;
const quint8 GLOBAL_LOGIC = 1;
const quint8 GROUP_LOGIC_OR = 1;
const quint8 GROUP_LOGIC_AND = 0;
const int NAME_BYTES = 31;  // the 32-byte name field always ends in a zero

// Zero-padded lower-case digits without a prefix: 0x1A2B gives "00001a2b", and the log texts
// supply the "0x" themselves.
QString hex8(quint32 v) { return QStringLiteral("%1").arg(v, 8, 16, QChar('0')); }
QString num6(double v) { return QString::number(v, 'g', 6); }

// Substring match in any letter case, so "float", "FLOAT32" and "double" all count. The result
// picks both the sizes accepted by isComparableSize and the slot's isFloat flag.
bool isFloatType(const QString& typeText)
{
    const QString lower = typeText.toLower();
    return lower.contains("float") || lower.contains("double") || lower.contains("real");
}

bool isUnknownType(const QString& typeText) { return typeText.isEmpty() || typeText == QLatin1String("unknown"); }

// Whether the target can read and compare a value of this size.
bool isComparableSize(int size, bool isFloat)
{
    return isFloat ? (size == 4 || size == 8) : (size == 1 || size == 2 || size == 4 || size == 8);
}

// Guards the double-to-float casts in buildSlaveConfig: converting a finite double beyond FLT_MAX
// (about 3.4e38) is undefined in C++. NaN and infinities are refused as well.
bool fitsFloat(double v) { return std::isfinite(v) && std::fabs(v) <= double(FLT_MAX); }

bool usesThreshold(TriggerOperator op) { return op != TriggerOperator::InRange && op != TriggerOperator::OutOfRange; }
} // namespace

quint8 TriggerManager::targetOpcode(TriggerOperator op)
{
    switch (op) {
    case TriggerOperator::GreaterThan: return XCP_TRIG_OP_GT;
    case TriggerOperator::LessThan: return XCP_TRIG_OP_LT;
    case TriggerOperator::Equal: return XCP_TRIG_OP_EQ;
    case TriggerOperator::NotEqual: return XCP_TRIG_OP_NE;
    case TriggerOperator::GreaterEqual: return XCP_TRIG_OP_GE;
    case TriggerOperator::LessEqual: return XCP_TRIG_OP_LE;
    case TriggerOperator::InRange: return XCP_TRIG_OP_IN_RANGE;
    case TriggerOperator::OutOfRange: return XCP_TRIG_OP_OUT_RANGE;
    }
    // Reached only by a value outside the enumeration. buildSlaveConfig never gets here with one,
    // because conditionThreshold has already refused it.
    return XCP_TRIG_OP_GT;
}

// Fallback for variables without ELF type information. A text in none of the lists counts as 4
// bytes, so "int", "float" and even an empty text give 4; the caller has to reject unknown types
// separately.
int TriggerManager::sizeOfTypeText(const QString& typeText)
{
    QString t = typeText.toLower().trimmed();
    // "unsigned " has to go first because it contains "signed ": in the other order "unsigned
    // char" would become "unchar", match no list and be sized 4 instead of 1.
    t.remove(QStringLiteral("unsigned "));
    t.remove(QStringLiteral("signed "));
    static const QStringList one = {"char", "int8_t", "uint8_t", "bool"};
    static const QStringList two = {"short", "int16_t", "uint16_t"};
    static const QStringList eight = {"long long", "int64_t", "uint64_t", "double"};
    if (one.contains(t)) return 1;
    if (two.contains(t)) return 2;
    if (eight.contains(t)) return 8;
    return 4;
}

// Takes address and size from the measurement list and the type name from the project's variable
// maps. True means only that the list holds the variable; when no map names it, out.typeName stays
// as the caller passed it.
bool TriggerManager::findInProjectList(const _TXcpVarList* list, const QList<QVariantMap>& variables,
                                       const QString& variableName, TriggerTargetVariable& out)
{
    if (!list) return false;
    // Keeps the loop inside the items array whatever count says: a negative count scans nothing,
    // an excessive one stops at the slot limit.
    const int count = qBound(0, int(list->count), int(XCP_MASTER_VAR_LIST_SLOTS));
    bool found = false;
    for (int i = 0; i < count && !found; ++i) {
        const _TXcpVarItem* item = list->items[i];
        if (!item || !item->userPtr || *static_cast<const QString*>(item->userPtr) != variableName) continue;
        out.address = item->address;
        // Only the low byte is taken as the size, the same masking resolveTargetVariable applies
        // to ELF sizes.
        out.size = item->size & 0xFF;
        found = true;
    }
    if (!found) return false;
    for (const QVariantMap& v : variables) {
        // The name may stand under any of these keys. The first map that matches supplies the
        // type, and one without a "type" entry yields an empty text, which resolveTargetVariable
        // refuses.
        for (const char* key : {"symbolName", "path", "elfVarName", "name"}) {
            if (v.value(QLatin1String(key)).toString() == variableName) {
                out.typeName = v.value(QStringLiteral("type")).toString();
                return true;
            }
        }
    }
    return true;
}

// Tries the parsed variable tree first, then the project lookup, and holds both results to the
// same checks. On false, problem carries the reason and out may be partly filled, so it must not
// be used.
bool TriggerManager::resolveTargetVariable(const TriggerConfig& condition, TriggerTargetVariable& out,
                                           QString& problem) const
{
    const QString name = condition.variableName();
    const SuperVarNode* node = SuperVarManager::instance()->getVar(name);
    bool isFloat = false;
    // A node that exists but has address 0 counts as unresolved and also goes to the project
    // lookup.
    if (node && node->xcpItem.address != 0) {
        out.address = node->xcpItem.address;
        out.typeName = node->getBaseTypeName();
        if (out.typeName.isEmpty()) out.typeName = node->getTypeName();
        isFloat = isFloatType(out.typeName);
        // The ELF size is preferred because sizeOfTypeText falls back to 4 for names it does not
        // list, such as structures or typedefs.
        const bool hasElfType = node->isValid && node->leafNode && node->leafNode->type;
        out.size = hasElfType ? (node->leafNode->type->size & 0xFF) : sizeOfTypeText(out.typeName);
        Logger::logDebug(QStringLiteral("[TriggerManager] 触发变量 '%1': addr=0x%2, size=%3, type=%4, isFloat=%5")
                             .arg(name, hex8(out.address))
                             .arg(out.size)
                             .arg(out.typeName)
                             .arg(isFloat ? 1 : 0));
    } else {
        const bool known = m_projectLookup && m_projectLookup(m_projectName, name, out);
        // Drops whatever a failed lookup may have written, so that a leftover address cannot pass
        // the check below.
        if (!known) out = TriggerTargetVariable();
        isFloat = isFloatType(out.typeName);
        Logger::logWarning(
            QStringLiteral("[TriggerManager] 触发变量 '%1' 未在SuperVarManager中找到已解析地址，使用TXcpVarList查找: addr=0x%2, size=%3")
                .arg(name, hex8(out.address))
                .arg(out.size));
    }
    // Arming the target on a wrong address, size or number format would make
    // it compare other memory, or compare the right bytes wrongly.
    if (out.address == 0) {
        problem = QStringLiteral("变量 '%1' 没有已解析的地址").arg(name);
        return false;
    }
    if (isUnknownType(out.typeName)) {
        problem = QStringLiteral("变量 '%1' 的类型未知").arg(name);
        return false;
    }
    // For example, a 2-byte "float" or a 12-byte structure is refused, while a 2-byte integer
    // passes.
    if (!isComparableSize(out.size, isFloat)) {
        problem = QStringLiteral("变量 '%1' (%2, %3 字节) 无法在目标端比较").arg(name, out.typeName).arg(out.size);
        return false;
    }
    return true;
}

// Gives the number to be sent for the condition, or false with the reason in problem. Apart from
// the operator, it checks that the values survive the conversion to the record's single-precision
// fields.
bool TriggerManager::conditionThreshold(const TriggerConfig& condition, double& threshold, QString& problem) const
{
    threshold = condition.fixedThreshold();
    const int op = int(condition.triggerOperator());
    if (op < 0 || op > int(TriggerOperator::OutOfRange)) {
        // Never true on the host; the target must not fire on it either.
        problem = QStringLiteral("条件 '%1' 的比较运算符 %2 无效").arg(condition.name()).arg(op);
        return false;
    }
    if (!usesThreshold(condition.triggerOperator())) {
        // The target ignores the threshold of a range; it only has to convert.
        if (std::isfinite(threshold) && !fitsFloat(threshold)) threshold = 0.0;
        if (fitsFloat(condition.rangeLower()) && fitsFloat(condition.rangeUpper())) return true;
        problem = QStringLiteral("条件 '%1' 的范围超出单精度数值范围").arg(condition.name());
        return false;
    }
    // An empty expression falls back to the fixed threshold. The evaluated result is a snapshot:
    // if the formula's inputs change later, the target keeps the old number until the
    // configuration is sent again.
    if (condition.useExpression() && !condition.thresholdExpression().isEmpty()) {
        // The target knows numbers only: the expression is evaluated now.
        if (!m_formulaEngine) {
            problem = QStringLiteral("条件 '%1' 的阈值表达式无法计算: FormulaEngine not set").arg(condition.name());
            return false;
        }
        const FormulaResult result = m_formulaEngine->evaluateDetailed(condition.thresholdExpression());
        if (!result.success) {
            problem = QStringLiteral("条件 '%1' 的阈值表达式无法计算: %2").arg(condition.name(), result.error);
            return false;
        }
        threshold = result.value;
    }
    // Covers fixed and evaluated thresholds alike: 1e39 or a NaN from the expression is refused
    // here.
    if (!fitsFloat(threshold)) {
        problem = QStringLiteral("条件 '%1' 的阈值 %2 超出单精度数值范围").arg(condition.name(), num6(threshold));
        return false;
    }
    return true;
}

// Fills the record completely or returns false; after a failure it may be partly filled and must
// not be sent. With no enabled condition it succeeds with zero counts.
bool TriggerManager::buildSlaveConfig(XcpMasterTrig_Config_t& record, QString* error) const
{
    // Needed because sendConfigToSlave passes an uninitialised record. The zeros also end the
    // names and leave the unused slots defined.
    std::memset(&record, 0, sizeof record);
    record.trigType = TRIG_TYPE;
    record.globalLogic = GLOBAL_LOGIC;

    QList<TriggerConfig*> included;
    // Skips triggers that have been deleted, and treats an id missing from m_enabled as disabled.
    for (const QPointer<TriggerConfig>& t : m_triggers) {
        if (t && m_enabled.value(t->id(), false)) included.append(t.data());
    }
    // Each condition takes a variable slot of its own, so the condition limit
    // is always the first one reached.
    if (included.size() > MAX_TARGET_CONDITIONS) {
        Logger::logWarning("[TriggerManager] 触发条件数量超过限制");
        if (error)
            *error = QStringLiteral("启用的触发条件有 %1 个，目标最多接受 %2 个")
                         .arg(included.size())
                         .arg(MAX_TARGET_CONDITIONS);
        return false;
    }

    // Problems are collected over all conditions, so the user sees every faulty one in a single
    // message instead of one per attempt.
    QStringList problems;
    for (int c = 0; c < included.size(); ++c) {
        const TriggerConfig& condition = *included.at(c);
        TriggerTargetVariable variable;
        double threshold = 0.0;
        QString problem;
        if (!resolveTargetVariable(condition, variable, problem) || !conditionThreshold(condition, threshold, problem)) {
            problems << problem;
            continue;
        }
        // Later conditions are still checked, just not written. A slot is therefore filled only
        // when all earlier ones were, which keeps c + 1 a correct count.
        if (!problems.isEmpty()) continue; // nothing is sent anyway

        XcpMasterTrig_Var_t& slot = record.variables[c];
        // The limit counts UTF-8 bytes, not characters. memcpy adds no terminator; the last byte
        // stays zero from the memset.
        const QByteArray name = condition.variableName().toUtf8().left(NAME_BYTES);
        std::memcpy(slot.name, name.constData(), size_t(name.size()));
        slot.address = variable.address;
        slot.size = quint8(variable.size);
        slot.isFloat = isFloatType(variable.typeName) ? 1 : 0;
        record.varCount = quint8(c + 1);

        XcpMasterTrig_Cond_t& cond = record.conditions[c];
        cond.op = targetOpcode(condition.triggerOperator());
        // Slot and condition share the index c, so two conditions on the same variable occupy two
        // slots.
        cond.varIndex = quint8(c);
        cond.threshold = float(threshold);
        cond.rangeLower = float(condition.rangeLower());
        cond.rangeUpper = float(condition.rangeUpper());
        cond.operandCount = 0;
        record.condCount = quint8(c + 1);
        Logger::logInfo(QStringLiteral("[TriggerManager] 触发条件[%1]: var='%2' op=0x%3 threshold=%4")
                            .arg(c)
                            .arg(condition.variableName())
                            .arg(cond.op, 2, 16, QChar('0'))
                            .arg(num6(double(cond.threshold))));
    }
    if (!problems.isEmpty()) {
        if (error) *error = problems.join(QStringLiteral("; "));
        return false;
    }
    // All conditions go into a single group: three of them give members 0, 1, 2 and memberCount 3.
    // Without conditions, groupCount stays 0.
    if (record.condCount > 0) {
        record.groupCount = 1;
        record.groups[0].groupLogic = m_allMustHold ? GROUP_LOGIC_AND : GROUP_LOGIC_OR;
        for (int i = 0; i < record.condCount; ++i) record.groups[0].members[i] = quint8(i);
        record.groups[0].memberCount = record.condCount;
    }
    return true;
}

// Always returns false, so a caller can record, log and leave in one statement.
bool TriggerManager::failWith(const QString& message)
{
    m_lastError = message;
    Logger::logError(QStringLiteral("[TriggerManager] %1").arg(message));
    return false;
}

// Sends the configuration only; monitoring is switched by separate calls. The record is built
// before the session is fetched, so a faulty condition is reported even when there is no session.
bool TriggerManager::sendConfigToSlave()
{
    m_lastError.clear();
    if (m_projectName.isEmpty()) return failWith(QStringLiteral("项目名未设置，无法下发配置"));
    XcpMasterTrig_Config_t record;
    QString problem;
    if (!buildSlaveConfig(record, &problem)) return failWith(QStringLiteral("触发配置未下发: %1").arg(problem));
    Logger::logInfo(QStringLiteral("[TriggerManager] 下发触发配置: %1 个条件, %2 个变量引用, trigType=%3, globalLogic=%4")
                        .arg(record.condCount)
                        .arg(record.varCount)
                        .arg(record.trigType)
                        .arg(record.globalLogic));
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) return failWith(QStringLiteral("XcpMasterWrapper实例不存在"));
    if (session->triggerSetConfig(m_projectName, &record)) return true;
    m_lastError = QStringLiteral("触发配置未下发: %1").arg(session->lastRecorderFailure());
    return false;
}

// Neither builds nor sends the conditions; that is left to sendConfigToSlave. After a failure
// m_lastError holds the reason, and each call clears the previous one.
bool TriggerManager::switchSlaveTrigger(bool enable)
{
    m_lastError.clear();
    if (m_projectName.isEmpty())
        return failWith(enable ? QStringLiteral("项目名未设置，无法启用触发") : QStringLiteral("项目名未设置，无法禁用触发"));
    XcpMasterWrapper* session = XcpMasterWrapper::instance();
    if (!session) return failWith(QStringLiteral("XcpMasterWrapper实例不存在"));
    Logger::logInfo((enable ? QStringLiteral("[TriggerManager] 启用Slave端触发监测: %1")
                            : QStringLiteral("[TriggerManager] 禁用Slave端触发监测: %1"))
                        .arg(m_projectName));
    if (enable ? session->triggerEnable(m_projectName) : session->triggerDisable(m_projectName)) return true;
    m_lastError = session->lastRecorderFailure();
    return false;
}

bool TriggerManager::enableSlaveTrigger() { return switchSlaveTrigger(true); }

bool TriggerManager::disableSlaveTrigger() { return switchSlaveTrigger(false); }
