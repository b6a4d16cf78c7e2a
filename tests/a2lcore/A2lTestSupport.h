#pragma once

// Helpers of the liba2lcore unit tests: parse a text, wrap a MODULE body into
// a whole file, and read the parse tree through the library's internals.

#include "A2lCaseName.h"
#include "a2l_internal.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace a2ltest {

struct ParseResult {
    int rc;
    std::string error;
};

inline ParseResult parse(const std::string& text)
{
    int rc = a2l_parse_buffer(text.data(), static_cast<uint32_t>(text.size()));
    char error[512];
    a2l_get_last_error(error, sizeof error);
    return { rc, error };
}

// A whole file around the blocks of one MODULE.
inline std::string inModule(const std::string& body)
{
    return "ASAP2_VERSION 1 71\n/begin PROJECT P \"project\"\n  /begin MODULE M \"module\"\n" + body +
           "\n  /end MODULE\n/end PROJECT\n";
}

inline ParseResult parseModule(const std::string& body)
{
    return parse(inModule(body));
}

inline std::string text(int64_t offset)
{
    return a2lText(offset);
}

inline std::vector<A2lNode*> children(const A2lNode* parent)
{
    std::vector<A2lNode*> out;
    for (A2lNode* c = parent ? parent->child : nullptr; c; c = c->sibling)
        out.push_back(c);
    return out;
}

// The n-th block of the first module whose type is `type`.
inline A2lNode* block(uint16_t type, int n = 0)
{
    for (A2lNode* c : children(a2lModuleAt(0)))
        if (c->type == type && n-- == 0)
            return c;
    return nullptr;
}

// The parameter node of an optional keyword, by its keyword text.
inline A2lNode* param(const A2lNode* parent, const std::string& keyword)
{
    for (A2lNode* c : children(parent))
        if (!c->child && text(c->name) == keyword)
            return c;
    return nullptr;
}

inline uint32_t slot(uint32_t index)
{
    return a2lSlotGet(index);
}

inline float slotFloat(uint32_t index)
{
    return a2lBitsFloat(a2lSlotGet(index));
}

inline std::string slotText(uint32_t index)
{
    return text(static_cast<int32_t>(a2lSlotGet(index)));
}

inline float bitsFloat(uint32_t bits)
{
    return a2lBitsFloat(bits);
}

// The tree as text: kinds, texts and numbers (record pointers left out), so
// that two parses can be compared.
inline void describe(const A2lNode* n, std::string& out, int depth)
{
    for (; n; n = n->sibling) {
        out += std::string(static_cast<size_t>(depth) * 2, ' ') + std::to_string(n->type) + "/" +
               std::to_string(n->flags) + " key=" + std::to_string(n->key) + " name=" + text(n->name) +
               " value=" + std::to_string(n->value);
        if (n->valueEnd < (uint64_t(1) << 32))
            out += " end=" + std::to_string(n->valueEnd);
        out += "\n";
        describe(n->child, out, depth + 1);
    }
}

inline std::string describeTree()
{
    std::string out;
    describe(g_pRoot, out, 0);
    out += "slots:";
    for (uint32_t i = 0; i < g_iTxtAntnNum; i++)
        out += " " + std::to_string(a2lSlotGet(i));
    return out;
}

} // namespace a2ltest
