#pragma once

#include "Framing.h"

#include <cstdint>
#include <string>
#include <vector>

namespace targetsim {

// The target's trigger monitor: a stored trigger configuration (variables,
// comparisons, groups) evaluated against the live firmware variables.
class TriggerMonitor
{
public:
    // Parses the body of a "set trigger configuration" message (the bytes
    // after 0xC0 0x05). False, with the old configuration kept, when the
    // message is malformed.
    bool configure(const Bytes& body, std::string& error);
    void clear();
    bool isConfigured() const { return m_configured; }

    void setEnabled(bool enabled) { m_enabled = enabled; }
    bool isEnabled() const { return m_enabled; }

    // The stored configuration as it was received (after 0xC0 0x05), or an
    // empty configuration of the same layout when none is stored.
    Bytes storedConfiguration() const;

    // Whether the configured conditions hold now.
    bool evaluate() const;

    size_t variableCount() const { return m_variables.size(); }
    size_t conditionCount() const { return m_conditions.size(); }
    size_t groupCount() const { return m_groups.size(); }

private:
    struct Variable
    {
        std::string name;
        uint32_t address = 0;
        uint8_t size = 0;
        bool isFloat = false;
        bool readable = false;
    };
    struct Condition
    {
        uint8_t op = 0;
        uint8_t varIndex = 0;
        float threshold = 0.0f;
        float lower = 0.0f;
        float upper = 0.0f;
    };
    struct Group
    {
        uint8_t logic = 0;
        std::vector<uint8_t> members;
    };

    bool conditionHolds(const Condition& condition) const;
    bool readValue(const Variable& variable, double& value) const;
    static bool combine(uint8_t logic, const std::vector<bool>& results);

    bool m_configured = false;
    bool m_enabled = false;
    Bytes m_raw;
    std::vector<Variable> m_variables;
    std::vector<Condition> m_conditions;
    std::vector<Group> m_groups;
    uint8_t m_globalLogic = 0;
};

} // namespace targetsim
