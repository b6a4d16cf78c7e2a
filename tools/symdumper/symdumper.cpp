// symdumper: reads the DWARF debug information of an ELF file with elfutils
// and writes the target's global variables and their types as SYD text.
//
//   symdumper <elf file> -o <output file>
//
// Exit codes: 0 written; 1 bad command line; 2 not an ELF file or unreadable;
// 3 no debug information; 4 damaged debug information; 5 output not written.
//
// How types are written: every entry that serves as the type of a variable,
// of a member or of an array element carries the tag, size, bound, pointer
// flag and children of the type it stands for, so that a reader can expand it
// without following references:
// - a structure or union (also through typedefs and qualifiers) lists its
//   members as children, each with its byte offset; members of anonymous
//   structures and unions are listed in place, with their offsets adjusted,
//   as C names them;
// - an array gives its element count and its element entry; an array of more
//   dimensions is an array of arrays;
// - a pointer refers to its target and lists the target's members as its
//   children when the target is a structure or union;
// - a typedef of a scalar keeps tag 22 and refers along its chain to the C
//   base type; an enumeration refers to its underlying type when DWARF gives one;
// - a bit-field member gives the offset and size of its storage unit; its bit
//   position and width go into "off" as (width << 8) | position, the position
//   counted from the unit's least significant bit.
// Sizes and counts are written as they are, also when they exceed 16 bits.

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <gelf.h>
#include <libelf.h>
#include <sys/mman.h>
#include <unistd.h>

#include "SydText.h"

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>
#include <unordered_map>
#include <vector>

namespace {

constexpr int kExitUsage = 1;
constexpr int kExitNotElf = 2;
constexpr int kExitNoDebugInfo = 3;
constexpr int kExitDamaged = 4;
constexpr int kExitOutput = 5;

constexpr int kMaxChain = 64;  // typedef and qualifier hops followed at most
constexpr int kMaxDepth = 256; // nesting of type construction followed at most

struct TypeEntry {
    unsigned tag = 0;
    uint64_t size = 0;
    uint64_t bound = 0;
    unsigned ptr = 0;
    unsigned isConst = 0;
    uint64_t suboff = 0;
    uint64_t off = 0;
    std::string name;
    bool hasName = false;
    uint32_t ref = 0;
    uint32_t child = 0;
    uint32_t sibling = 0;
};

struct VarEntry {
    uint64_t addr = 0;
    uint64_t size = 0;
    std::string name;
    uint32_t type = 0;
};

struct DamagedDwarf {
    std::string what;
};

bool isQualifier(int tag)
{
    return tag == DW_TAG_const_type || tag == DW_TAG_volatile_type || tag == DW_TAG_restrict_type
           || tag == DW_TAG_atomic_type || tag == DW_TAG_immutable_type || tag == DW_TAG_packed_type
           || tag == DW_TAG_shared_type;
}

bool isAggregate(int tag)
{
    return tag == DW_TAG_structure_type || tag == DW_TAG_union_type || tag == DW_TAG_class_type;
}

bool typeOf(Dwarf_Die *die, Dwarf_Die *out)
{
    Dwarf_Attribute attr;
    if (!dwarf_attr_integrate(die, DW_AT_type, &attr) || !dwarf_formref_die(&attr, out))
        return false;
    // A declaration that stands for a type kept in a type unit: the type itself.
    Dwarf_Attribute signature;
    Dwarf_Die full;
    if (dwarf_attr(out, DW_AT_signature, &signature) && dwarf_formref_die(&signature, &full))
        *out = full;
    return true;
}

const char *nameOf(Dwarf_Die *die)
{
    Dwarf_Attribute attr;
    if (!dwarf_attr_integrate(die, DW_AT_name, &attr))
        return nullptr;
    return dwarf_formstring(&attr);
}

bool unsignedAttr(Dwarf_Die *die, unsigned name, uint64_t *out)
{
    Dwarf_Attribute attr;
    Dwarf_Word v = 0;
    if (!dwarf_attr_integrate(die, name, &attr) || dwarf_formudata(&attr, &v) != 0)
        return false;
    *out = v;
    return true;
}

class SydWriter {
public:
    explicit SydWriter(Dwarf *dwarf) : m_dwarf(dwarf) {}

    void collect()
    {
        reserveForUnits();
        Dwarf_CU *cu = nullptr;
        Dwarf_Half version = 0;
        uint8_t unitType = 0;
        Dwarf_Die cuDie, subDie;
        int rc;
        while ((rc = dwarf_get_units(m_dwarf, cu, &cu, &version, &unitType, &cuDie, &subDie)) == 0) {
            if (unitType == DW_UT_type || unitType == DW_UT_split_type)
                continue;
            Dwarf_Die *unitDie = (unitType == DW_UT_skeleton) ? &subDie : &cuDie;
            uint8_t addrSize = 0;
            if (dwarf_cu_info(cu, nullptr, nullptr, nullptr, nullptr, nullptr, &addrSize, nullptr) == 0 && addrSize)
                m_addrSize = addrSize;
            collectScope(unitDie);
        }
        if (rc < 0)
            throw DamagedDwarf{ dwarf_errmsg(-1) };
        copyMemberShapes();
        breakSelfReferences();
    }

    bool write(FILE *out) const
    {
        SydText text(out);
        text.put("#SYD 1\nMETA root_types=0\n");
        for (size_t i = 0; i < m_types.size(); i++) {
            const TypeEntry &t = m_types[i];
            text.put("TYPE id=").dec(i + 1).put(" tag=").dec(t.tag).put(" size=").dec(t.size);
            text.put(" bound=").dec(t.bound).put(" ptr=").dec(t.ptr).put(" const=").dec(t.isConst);
            text.put(" suboff=0x").hex(t.suboff).put(" off=0x").hex(t.off).put(" refaddr=0x0 name=");
            writeName(text, t.hasName, t.name);
            text.put(" ref=").dec(t.ref).put(" child=").dec(t.child).put(" sibling=").dec(t.sibling).put('\n');
        }
        for (size_t i = 0; i < m_vars.size(); i++) {
            const VarEntry &v = m_vars[i];
            text.put("VAR id=").dec(i + 1).put(" level=0 addr=0x").hex(v.addr).put(" size=").dec(v.size);
            text.put(" sub=0 val=0x0 val2=0x0 name=");
            writeName(text, true, v.name);
            text.put(" type=").dec(v.type).put(" child=0 sibling=0\n");
        }
        text.put("END types=").dec(m_types.size()).put(" vars=").dec(m_vars.size()).put('\n');
        return text.finish();
    }

    size_t varCount() const { return m_vars.size(); }

private:
    // Compiled C spends some 20 bytes of .debug_info on each type entry and
    // more on each variable: room for that many, taken from the units'
    // sizes, spares the records the copies and fresh memory of growing one
    // step at a time (a guess too large costs address space, not memory).
    static constexpr uint64_t kUnitBytesPerType = 16;
    static constexpr uint64_t kUnitBytesPerVar = 32;
    static constexpr uint64_t kMaxReserve = uint64_t(1) << 24;

    void reserveForUnits()
    {
        uint64_t bytes = 0;
        Dwarf_Off offset = 0, next = 0;
        size_t headerSize = 0;
        while (dwarf_next_unit(m_dwarf, offset, &next, &headerSize, nullptr, nullptr, nullptr, nullptr, nullptr,
                               nullptr)
               == 0) {
            bytes += next - offset;
            offset = next;
        }
        const uint64_t types = std::min(bytes / kUnitBytesPerType, kMaxReserve);
        m_types.reserve(types);
        m_typeIds.reserve(types);
        m_vars.reserve(std::min(bytes / kUnitBytesPerVar, kMaxReserve));
        prefault(m_types.data(), m_types.capacity() * sizeof(TypeEntry));
    }

    // Faults the pages of a large fresh block in at once: one fault per page
    // as the records are filled costs far more on loaded machines.
    static void prefault(void *start, size_t len)
    {
#ifdef MADV_POPULATE_WRITE
        const uintptr_t page = static_cast<uintptr_t>(sysconf(_SC_PAGESIZE));
        const uintptr_t from = (reinterpret_cast<uintptr_t>(start) + page - 1) & ~(page - 1);
        const uintptr_t to = (reinterpret_cast<uintptr_t>(start) + len) & ~(page - 1);
        if (to > from)
            (void)madvise(reinterpret_cast<void *>(from), to - from, MADV_POPULATE_WRITE); // a hint only
#else
        (void)start;
        (void)len;
#endif
    }

    static void writeName(SydText &text, bool has, const std::string &name)
    {
        if (!has) {
            text.put('-');
            return;
        }
        text.put('"');
        for (unsigned char c : name) {
            switch (c) {
            case '"': text.put("\\\""); break;
            case '\\': text.put("\\\\"); break;
            case '\n': text.put("\\n"); break;
            case '\r': text.put("\\r"); break;
            case '\t': text.put("\\t"); break;
            default:
                if (c < 0x20 || c == 0x7f)
                    text.put("\\x").hex(c, 2);
                else
                    text.put(char(c));
            }
        }
        text.put('"');
    }

    // ---- variables ----------------------------------------------------------

    void collectScope(Dwarf_Die *scope)
    {
        Dwarf_Die child;
        if (dwarf_child(scope, &child) != 0)
            return;
        do {
            int tag = dwarf_tag(&child);
            if (tag == DW_TAG_variable)
                collectVariable(&child);
            else if (tag == DW_TAG_namespace)
                collectScope(&child);
        } while (dwarf_siblingof(&child, &child) == 0);
    }

    bool fixedAddress(Dwarf_Die *var, uint64_t *addr)
    {
        Dwarf_Attribute attr;
        if (!dwarf_attr(var, DW_AT_location, &attr))
            return false;
        Dwarf_Op *ops = nullptr;
        size_t nops = 0;
        if (dwarf_getlocation(&attr, &ops, &nops) != 0 || nops != 1)
            return false;
        if (ops[0].atom == DW_OP_addr) {
            *addr = ops[0].number;
            return true;
        }
        if (ops[0].atom == DW_OP_addrx || ops[0].atom == DW_OP_GNU_addr_index) {
            Dwarf_Attribute result;
            Dwarf_Addr a = 0;
            if (dwarf_getlocation_attr(&attr, &ops[0], &result) == 0 && dwarf_formaddr(&result, &a) == 0) {
                *addr = a;
                return true;
            }
        }
        return false;
    }

    void collectVariable(Dwarf_Die *die)
    {
        uint64_t addr = 0;
        if (!fixedAddress(die, &addr))
            return;
        const char *name = nameOf(die);
        if (!name)
            return;
        VarEntry v;
        v.addr = addr;
        v.name = name;
        Dwarf_Die type;
        if (typeOf(die, &type)) {
            v.type = typeEntry(&type, 0);
            Dwarf_Word size = 0;
            if (dwarf_aggregate_size(&type, &size) == 0)
                v.size = size;
            else if (v.type)
                v.size = m_types[v.type - 1].size;
        }
        m_vars.push_back(std::move(v));
    }

    // ---- types --------------------------------------------------------------

    uint32_t newEntry()
    {
        m_types.emplace_back();
        return static_cast<uint32_t>(m_types.size());
    }

    TypeEntry &entry(uint32_t id) { return m_types[id - 1]; }

    // Follows qualifiers (and typedefs too when asked) to the type they
    // qualify. Returns false for void (no type at the end).
    bool strip(Dwarf_Die *die, Dwarf_Die *out, bool typedefsToo, bool *isConst = nullptr)
    {
        *out = *die;
        for (int i = 0; i < kMaxChain; i++) {
            int tag = dwarf_tag(out);
            if (tag == DW_TAG_const_type && isConst)
                *isConst = true;
            if (!isQualifier(tag) && !(typedefsToo && tag == DW_TAG_typedef))
                return true;
            Dwarf_Die next;
            if (!typeOf(out, &next))
                return false;
            *out = next;
        }
        throw DamagedDwarf{ "type reference chain does not end" };
    }

    uint64_t sizeOf(Dwarf_Die *die)
    {
        Dwarf_Word size = 0;
        if (dwarf_aggregate_size(die, &size) == 0)
            return size;
        Dwarf_Die final;
        if (strip(die, &final, true)) {
            int tag = dwarf_tag(&final);
            if (tag == DW_TAG_pointer_type || tag == DW_TAG_reference_type || tag == DW_TAG_rvalue_reference_type)
                return m_addrSize;
        }
        return 0;
    }

    std::string displayName(Dwarf_Die *die, int depth)
    {
        if (depth > kMaxChain)
            return "?";
        bool isConst = false;
        Dwarf_Die d;
        if (!strip(die, &d, false, &isConst))
            return "void";
        if (const char *n = nameOf(&d)) {
            int tag = dwarf_tag(&d);
            if (tag == DW_TAG_structure_type || tag == DW_TAG_class_type)
                return std::string("struct ") + n;
            if (tag == DW_TAG_union_type)
                return std::string("union ") + n;
            if (tag == DW_TAG_enumeration_type)
                return std::string("enum ") + n;
            return n;
        }
        Dwarf_Die target;
        switch (dwarf_tag(&d)) {
        case DW_TAG_pointer_type:
            return (typeOf(&d, &target) ? displayName(&target, depth + 1) : std::string("void")) + " *";
        case DW_TAG_array_type:
            return typeOf(&d, &target) ? displayName(&target, depth + 1) + "[]" : std::string("[]");
        case DW_TAG_subroutine_type:
            return "function";
        default:
            return std::string();
        }
    }

    // The entry that stands for the type DIE (qualifiers passed over).
    uint32_t typeEntry(Dwarf_Die *die, int depth)
    {
        if (depth > kMaxDepth)
            throw DamagedDwarf{ "types nest too deep" };
        bool isConst = false;
        Dwarf_Die d;
        if (!strip(die, &d, false, &isConst))
            return 0; // void
        // A qualified and an unqualified use of one type get entries of their own.
        const uintptr_t key = dieKey(&d) * 2 + (isConst ? 1 : 0);
        auto it = m_typeIds.find(key);
        if (it != m_typeIds.end())
            return it->second;
        uint32_t id = newEntry();
        m_typeIds.emplace(key, id);
        const char *name = nameOf(&d);
        if (name) {
            entry(id).name = name;
            entry(id).hasName = true;
        }
        int tag = dwarf_tag(&d);
        if (tag == DW_TAG_typedef) {
            Dwarf_Die target;
            uint32_t ref = typeOf(&d, &target) ? typeEntry(&target, depth + 1) : 0;
            entry(id).ref = ref;
            Dwarf_Die final;
            if (strip(&d, &final, true) && standsAsAggregate(dwarf_tag(&final))) {
                fillShape(id, &final, depth);
            } else {
                entry(id).tag = DW_TAG_typedef;
                entry(id).size = sizeOf(&d);
            }
        } else {
            fillShape(id, &d, depth);
            if (!entry(id).hasName) {
                std::string shown = displayName(&d, 0);
                if (!shown.empty() && tag != DW_TAG_structure_type && tag != DW_TAG_union_type) {
                    entry(id).name = shown;
                    entry(id).hasName = true;
                }
            }
        }
        if (isConst)
            entry(id).isConst = 1;
        return id;
    }

    // Identity of a DIE across sections: offsets in type units and in the
    // units of .debug_info may coincide, the DIE's place in memory does not.
    static uintptr_t dieKey(Dwarf_Die *die) { return reinterpret_cast<uintptr_t>(die->addr); }

    static bool standsAsAggregate(int tag)
    {
        return isAggregate(tag) || tag == DW_TAG_array_type || tag == DW_TAG_pointer_type
               || tag == DW_TAG_reference_type || tag == DW_TAG_rvalue_reference_type;
    }

    // Tag, size, bound, pointer flag, children and (for pointers, enums)
    // reference of entry id, from the type DIE d (no qualifier, no typedef
    // unless it ends in a scalar).
    void fillShape(uint32_t id, Dwarf_Die *d, int depth)
    {
        int tag = dwarf_tag(d);
        switch (tag) {
        case DW_TAG_structure_type:
        case DW_TAG_class_type:
        case DW_TAG_union_type: {
            entry(id).tag = tag == DW_TAG_union_type ? DW_TAG_union_type : DW_TAG_structure_type;
            entry(id).size = sizeOf(d);
            uint32_t members = memberList(d, depth + 1);
            entry(id).child = members;
            break;
        }
        case DW_TAG_array_type:
            fillArray(id, d, depth);
            break;
        case DW_TAG_pointer_type:
        case DW_TAG_reference_type:
        case DW_TAG_rvalue_reference_type: {
            entry(id).tag = DW_TAG_pointer_type;
            entry(id).ptr = 1;
            entry(id).size = sizeOf(d);
            Dwarf_Die target;
            if (typeOf(d, &target)) {
                uint32_t ref = typeEntry(&target, depth + 1);
                entry(id).ref = ref;
                Dwarf_Die final;
                if (strip(&target, &final, true) && isAggregate(dwarf_tag(&final))) {
                    uint32_t members = memberList(&final, depth + 1);
                    entry(id).child = members;
                }
            }
            break;
        }
        case DW_TAG_enumeration_type:
        case DW_TAG_typedef: {
            // An enumeration refers to its underlying type, a typedef to its target.
            entry(id).tag = static_cast<unsigned>(tag);
            entry(id).size = sizeOf(d);
            Dwarf_Die target;
            if (typeOf(d, &target)) {
                uint32_t ref = typeEntry(&target, depth + 1);
                entry(id).ref = ref;
            }
            break;
        }
        default:
            entry(id).tag = static_cast<unsigned>(tag);
            entry(id).size = sizeOf(d);
            break;
        }
    }

    // A constant of a subrange: false for a missing, non-constant or negative one.
    static bool boundValue(Dwarf_Die *sub, unsigned name, uint64_t *out)
    {
        Dwarf_Attribute attr;
        if (!dwarf_attr_integrate(sub, name, &attr))
            return false;
        unsigned form = dwarf_whatform(&attr);
        if (form == DW_FORM_sdata || form == DW_FORM_implicit_const) {
            Dwarf_Sword v = 0;
            if (dwarf_formsdata(&attr, &v) != 0 || v < 0)
                return false;
            *out = static_cast<uint64_t>(v);
            return true;
        }
        Dwarf_Word v = 0;
        if (dwarf_formudata(&attr, &v) != 0)
            return false;
        // All ones in the operand's width: no bound (a flexible array).
        if ((form == DW_FORM_data1 && v == 0xff) || (form == DW_FORM_data2 && v == 0xffff)
            || (form == DW_FORM_data4 && v == 0xffffffffu) || v == ~Dwarf_Word(0))
            return false;
        *out = v;
        return true;
    }

    static uint64_t subrangeCount(Dwarf_Die *sub)
    {
        uint64_t v = 0;
        if (boundValue(sub, DW_AT_count, &v))
            return v;
        if (boundValue(sub, DW_AT_upper_bound, &v)) {
            uint64_t lower = 0;
            boundValue(sub, DW_AT_lower_bound, &lower);
            return v + 1 >= lower ? v + 1 - lower : 0;
        }
        return 0;
    }

    void fillArray(uint32_t id, Dwarf_Die *array, int depth)
    {
        std::vector<uint64_t> dims;
        Dwarf_Die sub;
        if (dwarf_child(array, &sub) == 0) {
            do {
                int tag = dwarf_tag(&sub);
                if (tag == DW_TAG_subrange_type || tag == DW_TAG_enumeration_type)
                    dims.push_back(subrangeCount(&sub));
            } while (dwarf_siblingof(&sub, &sub) == 0 && dims.size() < 64);
        }
        if (dims.empty())
            dims.push_back(0);
        Dwarf_Die elemDie;
        uint32_t elem = typeOf(array, &elemDie) ? typeEntry(&elemDie, depth + 1) : 0;
        // From the DWARF data, not the element's entry, which may still be
        // under construction.
        uint64_t elemSize = elem ? sizeOf(&elemDie) : 0;
        std::string elemName = elem ? displayName(&elemDie, 0) : std::string("?");
        // Innermost dimension first: each array is the element of the next.
        std::vector<uint64_t> sizes(dims.size());
        uint64_t size = elemSize;
        for (size_t i = dims.size(); i-- > 0;) {
            size *= dims[i];
            sizes[i] = size;
        }
        uint32_t inner = elem;
        std::string suffix;
        for (size_t i = dims.size(); i-- > 1;) {
            uint32_t a = newEntry();
            suffix = "[" + std::to_string(dims[i]) + "]" + suffix;
            TypeEntry &t = entry(a);
            t.tag = DW_TAG_array_type;
            t.bound = dims[i];
            t.size = sizes[i];
            t.child = inner;
            t.ref = inner;
            t.name = elemName + suffix;
            t.hasName = true;
            inner = a;
        }
        TypeEntry &t = entry(id);
        t.tag = DW_TAG_array_type;
        t.bound = dims[0];
        uint64_t declared = sizeOf(array);
        t.size = declared ? declared : sizes[0];
        t.child = inner;
        t.ref = inner;
        if (!t.hasName) {
            t.name = elemName + "[" + std::to_string(dims[0]) + "]" + suffix;
            t.hasName = true;
        }
    }

    struct PendingMember {
        Dwarf_Die die;
        uint64_t offset;
    };

    uint64_t memberOffset(Dwarf_Die *m)
    {
        Dwarf_Attribute attr;
        if (dwarf_attr_integrate(m, DW_AT_data_member_location, &attr)) {
            Dwarf_Word v = 0;
            if (dwarf_formudata(&attr, &v) == 0)
                return v;
            Dwarf_Op *ops = nullptr;
            size_t nops = 0;
            if (dwarf_getlocation(&attr, &ops, &nops) == 0 && nops >= 1
                && (ops[0].atom == DW_OP_plus_uconst || ops[0].atom == DW_OP_constu))
                return ops[0].number;
            return 0;
        }
        uint64_t bitOffset = 0;
        if (unsignedAttr(m, DW_AT_data_bit_offset, &bitOffset)) {
            // Offset of the storage unit that holds the bit-field.
            Dwarf_Die type;
            uint64_t unit = typeOf(m, &type) ? sizeOf(&type) : 0;
            if (unit == 0)
                return bitOffset / 8;
            return (bitOffset / (unit * 8)) * unit;
        }
        return 0;
    }

    void gatherMembers(Dwarf_Die *aggregate, uint64_t base, std::vector<PendingMember> *out, int depth)
    {
        if (depth > kMaxDepth)
            throw DamagedDwarf{ "anonymous members nest too deep" };
        Dwarf_Die m;
        if (dwarf_child(aggregate, &m) != 0)
            return;
        do {
            if (dwarf_tag(&m) != DW_TAG_member)
                continue;
            uint64_t offset = base + memberOffset(&m);
            Dwarf_Die type, final;
            if (!nameOf(&m) && typeOf(&m, &type) && strip(&type, &final, true) && isAggregate(dwarf_tag(&final))) {
                gatherMembers(&final, offset, out, depth + 1);
                continue;
            }
            out->push_back(PendingMember{ m, offset });
        } while (dwarf_siblingof(&m, &m) == 0);
    }

    // The first of the member entries of an aggregate; they are created all
    // at once before their types, so that a member that points back to the
    // aggregate finds the list.
    uint32_t memberList(Dwarf_Die *aggregate, int depth)
    {
        const uintptr_t key = dieKey(aggregate);
        auto it = m_memberLists.find(key);
        if (it != m_memberLists.end())
            return it->second;
        std::vector<PendingMember> members;
        gatherMembers(aggregate, 0, &members, depth);
        if (members.empty()) {
            m_memberLists.emplace(key, 0);
            return 0;
        }
        uint32_t first = static_cast<uint32_t>(m_types.size()) + 1;
        for (size_t i = 0; i < members.size(); i++) {
            uint32_t id = newEntry();
            if (i + 1 < members.size())
                entry(id).sibling = id + 1;
        }
        m_memberLists.emplace(key, first);
        for (size_t i = 0; i < members.size(); i++)
            fillMember(first + static_cast<uint32_t>(i), &members[i].die, members[i].offset, depth);
        return first;
    }

    void fillMember(uint32_t id, Dwarf_Die *m, uint64_t offset, int depth)
    {
        const char *name = nameOf(m);
        entry(id).suboff = offset;
        if (name) {
            entry(id).name = name;
            entry(id).hasName = true;
        }
        Dwarf_Die type;
        if (!typeOf(m, &type))
            return;
        uint32_t ref = typeEntry(&type, depth + 1);
        entry(id).ref = ref;
        // The type's entry may still be under construction (a member whose
        // typedef'd pointer type leads back here): its shape is copied once
        // every type is complete.
        if (ref)
            m_memberShapes.emplace_back(id, ref);
        uint64_t bitSize = 0;
        if (unsignedAttr(m, DW_AT_bit_size, &bitSize)) {
            uint64_t unit = sizeOf(&type);
            uint64_t storage = 0;
            if (unsignedAttr(m, DW_AT_byte_size, &storage) && storage)
                unit = storage;
            uint64_t position = 0;
            uint64_t dataBitOffset = 0, msbOffset = 0;
            if (unsignedAttr(m, DW_AT_data_bit_offset, &dataBitOffset) && unit) {
                position = dataBitOffset - memberOffset(m) * 8;
            } else if (unsignedAttr(m, DW_AT_bit_offset, &msbOffset) && unit) {
                position = unit * 8 - msbOffset - bitSize;
            }
            entry(id).off = (bitSize << 8) | (position & 0xff);
        }
    }

    void copyMemberShapes()
    {
        for (const auto &[member, type] : m_memberShapes) {
            const TypeEntry from = entry(type);
            TypeEntry &t = entry(member);
            t.tag = from.tag;
            t.size = from.size;
            t.bound = from.bound;
            t.ptr = from.ptr;
            t.isConst = from.isConst;
            t.child = from.child;
        }
        m_memberShapes.clear();
    }

    // A member that points to its own structure and is that structure's first
    // member would list itself as its child; a reader cannot tell that from a
    // damaged dump, so such a member gets a copy of the list instead.
    void breakSelfReferences()
    {
        const uint32_t count = static_cast<uint32_t>(m_types.size());
        for (uint32_t id = 1; id <= count; id++) {
            if (entry(id).child != id)
                continue;
            std::vector<uint32_t> list;
            for (uint32_t m = id; m && list.size() <= count; m = entry(m).sibling)
                list.push_back(m);
            const uint32_t first = static_cast<uint32_t>(m_types.size()) + 1;
            for (size_t i = 0; i < list.size(); i++) {
                TypeEntry copy = entry(list[i]);
                copy.sibling = i + 1 < list.size() ? first + static_cast<uint32_t>(i) + 1 : 0;
                m_types.push_back(std::move(copy));
            }
            entry(id).child = first;
        }
    }

    Dwarf *m_dwarf;
    uint64_t m_addrSize = 4;
    std::vector<TypeEntry> m_types;
    std::vector<VarEntry> m_vars;
    std::unordered_map<uintptr_t, uint32_t> m_typeIds;
    std::unordered_map<uintptr_t, uint32_t> m_memberLists;
    std::vector<std::pair<uint32_t, uint32_t>> m_memberShapes; // member entry, its type's entry
};

bool hasDebugInfo(Elf *elf)
{
    size_t strIndex = 0;
    if (elf_getshdrstrndx(elf, &strIndex) != 0)
        return false;
    for (Elf_Scn *scn = elf_nextscn(elf, nullptr); scn; scn = elf_nextscn(elf, scn)) {
        GElf_Shdr shdr;
        if (!gelf_getshdr(scn, &shdr))
            continue;
        const char *name = elf_strptr(elf, strIndex, shdr.sh_name);
        if (name && (std::strcmp(name, ".debug_info") == 0 || std::strcmp(name, ".zdebug_info") == 0))
            return shdr.sh_type != SHT_NOBITS && shdr.sh_size > 0;
    }
    return false;
}

int usage()
{
    std::fprintf(stderr, "usage: symdumper <elf file> -o <output file>\n");
    return kExitUsage;
}

} // namespace

int main(int argc, char **argv)
{
    const char *elfPath = nullptr;
    const char *outPath = nullptr;
    // The layout the reader uses comes first, so that an ELF file named like
    // the option is still taken as the file.
    const bool readerLayout = argc == 4 && std::strcmp(argv[2], "-o") == 0;
    if (readerLayout) {
        elfPath = argv[1];
        outPath = argv[3];
    }
    for (int i = 1; i < argc && !readerLayout; i++) {
        if (std::strcmp(argv[i], "-o") == 0) {
            if (i + 1 >= argc || outPath)
                return usage();
            outPath = argv[++i];
        } else if (!elfPath) {
            elfPath = argv[i];
        } else {
            return usage();
        }
    }
    if (!elfPath || !outPath)
        return usage();

    int fd = open(elfPath, O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::fprintf(stderr, "symdumper: cannot open '%s': %s\n", elfPath, std::strerror(errno));
        return kExitNotElf;
    }
    elf_version(EV_CURRENT);
    Elf *elf = elf_begin(fd, ELF_C_READ_MMAP, nullptr);
    if (!elf || elf_kind(elf) != ELF_K_ELF) {
        std::fprintf(stderr, "symdumper: '%s' is not an ELF file\n", elfPath);
        if (elf)
            elf_end(elf);
        close(fd);
        return kExitNotElf;
    }
    if (!hasDebugInfo(elf)) {
        std::fprintf(stderr, "symdumper: '%s' has no DWARF debug information\n", elfPath);
        elf_end(elf);
        close(fd);
        return kExitNoDebugInfo;
    }
    Dwarf *dwarf = dwarf_begin_elf(elf, DWARF_C_READ, nullptr);
    if (!dwarf) {
        std::fprintf(stderr, "symdumper: cannot read the debug information of '%s': %s\n", elfPath,
                     dwarf_errmsg(-1));
        elf_end(elf);
        close(fd);
        return kExitDamaged;
    }

    int rc = 0;
    SydWriter writer(dwarf);
    try {
        writer.collect();
    } catch (const DamagedDwarf &e) {
        std::fprintf(stderr, "symdumper: damaged debug information in '%s': %s\n", elfPath, e.what.c_str());
        rc = kExitDamaged;
    } catch (const std::bad_alloc &) {
        std::fprintf(stderr, "symdumper: out of memory reading '%s'\n", elfPath);
        rc = kExitDamaged;
    }
    if (rc == 0) {
        FILE *out = std::fopen(outPath, "w");
        if (!out) {
            std::fprintf(stderr, "symdumper: cannot write '%s': %s\n", outPath, std::strerror(errno));
            rc = kExitOutput;
        } else {
            bool ok = writer.write(out);
            if (std::fclose(out) != 0 || !ok) {
                std::fprintf(stderr, "symdumper: cannot write '%s'\n", outPath);
                rc = kExitOutput;
            }
        }
    }
    dwarf_end(dwarf);
    elf_end(elf);
    close(fd);
    return rc;
}
