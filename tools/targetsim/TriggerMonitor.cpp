/*
 * Decodes a binary trigger configuration and evaluates it against values read from TargetMemory.
 * configure checks the whole message before it replaces the stored configuration, both as raw
 * bytes and as parsed entries. evaluate then works upwards: each condition reads its variable and
 * compares it, groups combine condition results, and the global logic combines the groups, or the
 * conditions themselves when there are no groups. Values are read afresh on every call. The
 * enabled flag plays no part in evaluate, so callers have to check it themselves.
 */
#include "TriggerMonitor.h"

#include "ByteOrder.h"
#include "TargetMemory.h"

#include <cstring>

namespace targetsim {

namespace {
// Layout of the configuration message, counted from its first body byte
// (the trigger type): the header, then every variable, condition (with its
// operands) and group the counts announce, then the global logic. A count
// above the target's slots, an entry cut short or bytes after the global
// logic make the target refuse the message.
constexpr size_t HEADER_BYTES = 9; // trigger type and the six options
// 32 bytes of name, a 4-byte little-endian address, one byte of size and one float flag.
constexpr size_t VARIABLE_ENTRY = 38;
constexpr size_t MAX_VARIABLES = 16;
// Operator, variable index, one skipped byte, three 4-byte floats from offset 3, the operand count
// at offset 15 and one more skipped byte. The operands follow and are not included.
constexpr size_t CONDITION_BYTES = 17;
constexpr size_t OPERAND_BYTES = 8;
constexpr size_t MAX_OPERANDS = 16;
constexpr size_t MAX_CONDITIONS = 8;
constexpr size_t MAX_GROUPS = 4;
constexpr size_t MAX_MEMBERS = 8;
constexpr uint8_t LOGIC_OR = 1;

// Assembles the bits as an integer first and copies them over, which avoids an unaligned or
// aliasing read through a float pointer.
float readFloatLe(const uint8_t* p)
{
    uint32_t bits = readLe32(p);
    float value;
    std::memcpy(&value, &bits, sizeof(value));
    return value;
}
} // namespace

// Walks the body with pos, checking need() before each read so that no index passes the end.
// Results go into local vectors until the last check has passed; this is what keeps the old
// configuration intact on an error. The enabled flag is left as it was.
bool TriggerMonitor::configure(const Bytes& body, std::string& error)
{
    size_t pos = 0;
    auto need = [&](size_t n) { return pos + n <= body.size(); };
    // The extra byte is the variable count, read right after the header.
    if (!need(HEADER_BYTES + 1)) {
        error = "message too short";
        return false;
    }
    pos = HEADER_BYTES;
    const uint8_t varCount = body[pos++];
    if (varCount > MAX_VARIABLES) {
        error = "too many variables";
        return false;
    }
    std::vector<Variable> variables;
    for (size_t i = 0; i < varCount; ++i) {
        if (!need(VARIABLE_ENTRY)) {
            error = "variable entry cut short";
            return false;
        }
        Variable v;
        const char* name = reinterpret_cast<const char*>(&body[pos]);
        // A name that fills all 32 bytes has no terminator, so the search for one is bounded.
        v.name.assign(name, strnlen(name, 32));
        v.address = readLe32(&body[pos + 32]);
        v.size = body[pos + 36];
        v.isFloat = body[pos + 37] != 0;
        bool sizeOk = v.isFloat ? (v.size == 4 || v.size == 8) : (v.size == 1 || v.size == 2 || v.size == 4 || v.size == 8);
        // A variable the target cannot read never satisfies a condition.
        v.readable = sizeOk && TargetMemory::isValid(v.address, v.size);
        variables.push_back(v);
        pos += VARIABLE_ENTRY;
    }

    std::vector<Condition> conditions;
    std::vector<Group> groups;
    if (!need(1)) {
        error = "condition count missing";
        return false;
    }
    const uint8_t condCount = body[pos++];
    if (condCount > MAX_CONDITIONS) {
        error = "too many conditions";
        return false;
    }
    for (size_t i = 0; i < condCount; ++i) {
        if (!need(CONDITION_BYTES)) {
            error = "condition entry cut short";
            return false;
        }
        Condition c;
        c.op = body[pos];
        c.varIndex = body[pos + 1];
        c.threshold = readFloatLe(&body[pos + 3]);
        c.lower = readFloatLe(&body[pos + 7]);
        c.upper = readFloatLe(&body[pos + 11]);
        const size_t operands = body[pos + 15];
        if (operands > MAX_OPERANDS) {
            error = "too many operands";
            return false;
        }
        pos += CONDITION_BYTES;
        // The operands are skipped, but they must be present: with a count of 2, 16 more bytes are
        // needed before the next entry starts.
        if (!need(operands * OPERAND_BYTES)) {
            error = "operands cut short";
            return false;
        }
        pos += operands * OPERAND_BYTES; // operand items are not used by this target
        conditions.push_back(c);
    }
    if (!need(1)) {
        error = "group count missing";
        return false;
    }
    const uint8_t groupCount = body[pos++];
    if (groupCount > MAX_GROUPS) {
        error = "too many groups";
        return false;
    }
    for (size_t i = 0; i < groupCount; ++i) {
        if (!need(2)) {
            error = "group entry cut short";
            return false;
        }
        Group g;
        g.logic = body[pos];
        const size_t members = body[pos + 1];
        if (members > MAX_MEMBERS) {
            error = "too many group members";
            return false;
        }
        pos += 2;
        if (!need(members)) {
            error = "group members cut short";
            return false;
        }
        // Member indices are stored unchecked; evaluate drops those that name no condition.
        g.members.assign(body.begin() + static_cast<long>(pos), body.begin() + static_cast<long>(pos + members));
        pos += members;
        groups.push_back(g);
    }
    if (!need(1)) {
        error = "global logic missing";
        return false;
    }
    const uint8_t globalLogic = body[pos++];
    // The counts must account for every byte. The shortest accepted body has 13: nine header
    // bytes, three zero counts and the global logic.
    if (pos != body.size()) {
        error = "unexpected bytes after the global logic";
        return false;
    }

    m_raw = body;
    m_variables = std::move(variables);
    m_conditions = std::move(conditions);
    m_groups = std::move(groups);
    m_globalLogic = globalLogic;
    m_configured = true;
    return true;
}

void TriggerMonitor::clear()
{
    m_configured = false;
    m_enabled = false;
    m_raw.clear();
    m_variables.clear();
    m_conditions.clear();
    m_groups.clear();
    m_globalLogic = 0;
}

Bytes TriggerMonitor::storedConfiguration() const
{
    if (m_configured)
        return m_raw;
    // Type, options, no variables, no conditions, no groups, logic 0.
    return Bytes(HEADER_BYTES + 4, 0);
}

// Widens the variable to double so that one set of comparisons serves every type. Returns false,
// leaving value alone, when the variable is unreadable or the memory read fails.
bool TriggerMonitor::readValue(const Variable& variable, double& value) const
{
    if (!variable.readable)
        return false;
    uint8_t raw[8] = {};
    if (!TargetMemory::read(variable.address, raw, variable.size))
        return false;
    if (variable.isFloat) {
        if (variable.size == 4) {
            float f;
            std::memcpy(&f, raw, 4);
            value = f;
        } else {
            double d;
            std::memcpy(&d, raw, 8);
            value = d;
        }
        return true;
    }
    // Integer variables are compared as signed values of their size.
    switch (variable.size) {
    // The sign matters to the comparisons: a one-byte 0xFF counts as -1, not 255.
    case 1: value = static_cast<int8_t>(raw[0]); break;
    case 2: {
        int16_t v;
        std::memcpy(&v, raw, 2);
        value = v;
        break;
    }
    case 4: {
        int32_t v;
        std::memcpy(&v, raw, 4);
        value = v;
        break;
    }
    default: {
        int64_t v;
        std::memcpy(&v, raw, 8);
        value = static_cast<double>(v);
        break;
    }
    }
    return true;
}

bool TriggerMonitor::conditionHolds(const Condition& c) const
{
    // The index comes straight from the message, where configure does not compare it with the
    // variable count. One out of range makes the condition false.
    if (c.varIndex >= m_variables.size())
        return false;
    double v = 0.0;
    if (!readValue(m_variables[c.varIndex], v))
        return false;
    // Float to double is exact, so a 4-byte float variable holding the same number as the
    // threshold compares equal.
    const double t = c.threshold;
    const double lo = c.lower;
    const double hi = c.upper;
    switch (c.op) {
    case 0: return v == t;
    case 1: return v >= t;
    case 2: return v <= t;
    case 3: return v != t;
    case 4: return v > t;
    case 5: return v < t;
    // The range includes both bounds and case 7 is its complement: with bounds 10 and 20, the
    // value 20 is inside and 20.5 outside. A NaN value satisfies neither; of all the operators
    // only case 3 holds for it.
    case 6: return v >= lo && v <= hi;
    case 7: return v < lo || v > hi;
    default: return false;
    }
}

// Logic 1 means OR and every other value means AND. For {true, false}, OR returns true at the
// first entry and AND returns false at the second. An empty list is false under both, so an AND
// over nothing does not fire.
bool TriggerMonitor::combine(uint8_t logic, const std::vector<bool>& results)
{
    if (results.empty())
        return false;
    for (bool r : results) {
        if (logic == LOGIC_OR && r)
            return true;
        if (logic != LOGIC_OR && !r)
            return false;
    }
    return logic != LOGIC_OR;
}

bool TriggerMonitor::evaluate() const
{
    if (!m_configured || m_conditions.empty())
        return false;
    // Each condition is evaluated once, in message order, so that a group member index can select
    // its result directly.
    std::vector<bool> conditionResults;
    for (const Condition& c : m_conditions)
        conditionResults.push_back(conditionHolds(c));
    if (m_groups.empty())
        return combine(m_globalLogic, conditionResults);
    std::vector<bool> groupResults;
    for (const Group& g : m_groups) {
        std::vector<bool> members;
        for (uint8_t m : g.members) {
            // With two conditions, a group listing {0, 9} is decided by condition 0 alone. A group
            // left with no valid member counts as false.
            if (m < conditionResults.size())
                members.push_back(conditionResults[m]);
        }
        groupResults.push_back(combine(g.logic, members));
    }
    return combine(m_globalLogic, groupResults);
}

} // namespace targetsim
