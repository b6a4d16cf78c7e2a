#!/usr/bin/python3
"""Prints every variable of a base type that an ELF file's DWARF describes at
a fixed address: each global, and the members and elements of structures and
arrays down to base types, as path text (g.m[2].x). Pointers are not followed
and bit-fields are left out. One line each, tab-separated:
path, address (decimal), size, kind (float, signed, unsigned), compile unit.

Written from the DWARF standard with pyelftools, apart from the workbench's
own ELF reader, so that a test can compare what the reader found."""
import sys

from elftools.elf.elffile import ELFFile

STRIP = {"DW_TAG_typedef", "DW_TAG_const_type", "DW_TAG_volatile_type", "DW_TAG_restrict_type",
         "DW_TAG_atomic_type"}


def type_of(die):
    return die.get_DIE_from_attribute("DW_AT_type") if "DW_AT_type" in die.attributes else None


def strip(die):
    while die is not None and die.tag in STRIP:
        die = type_of(die)
    return die


def kind_of(base):
    if base.tag == "DW_TAG_enumeration_type":
        under = type_of(base)
        if under is None:
            return "signed"
        base = strip(under)
    enc = base.attributes["DW_AT_encoding"].value
    if enc == 4:
        return "float"
    if enc in (5, 6, 0xD):
        return "signed"
    return "unsigned"


def dims(array):
    out = []
    for sub in array.iter_children():
        if sub.tag != "DW_TAG_subrange_type":
            continue
        if "DW_AT_count" in sub.attributes:
            out.append(sub.attributes["DW_AT_count"].value)
        elif "DW_AT_upper_bound" in sub.attributes:
            out.append(sub.attributes["DW_AT_upper_bound"].value + 1)
        else:
            out.append(0)
    return out


def walk(path, address, die, unit, out, depth=0):
    t = strip(die)
    if t is None or depth > 32:
        return
    if t.tag in ("DW_TAG_base_type", "DW_TAG_enumeration_type"):
        out.append((path, address, t.attributes["DW_AT_byte_size"].value, kind_of(t), unit))
    elif t.tag in ("DW_TAG_structure_type", "DW_TAG_union_type"):
        for m in t.iter_children():
            if m.tag != "DW_TAG_member" or "DW_AT_bit_size" in m.attributes:
                continue
            offset = m.attributes["DW_AT_data_member_location"].value if "DW_AT_data_member_location" in m.attributes else 0
            if "DW_AT_name" in m.attributes:
                walk(path + "." + m.attributes["DW_AT_name"].value.decode(), address + offset, type_of(m), unit, out, depth + 1)
    elif t.tag == "DW_TAG_array_type":
        shape = dims(t)
        element = type_of(t)
        walk_array(path, address, shape, element, unit, out, depth)


def size_of(die):
    t = strip(die)
    if t.tag == "DW_TAG_array_type":
        n = 1
        for d in dims(t):
            n *= d
        return n * size_of(type_of(t))
    if t.tag == "DW_TAG_pointer_type":
        return t.attributes["DW_AT_byte_size"].value if "DW_AT_byte_size" in t.attributes else 8
    return t.attributes["DW_AT_byte_size"].value


def walk_array(path, address, shape, element, unit, out, depth):
    if not shape:
        walk(path, address, element, unit, out, depth + 1)
        return
    inner = 1
    for d in shape[1:]:
        inner *= d
    step = inner * size_of(element)
    for i in range(shape[0]):
        walk_array("%s[%d]" % (path, i), address + i * step, shape[1:], element, unit, out, depth + 1)


def main():
    out = []
    with open(sys.argv[1], "rb") as f:
        elf = ELFFile(f)
        dwarf = elf.get_dwarf_info()
        for cu in dwarf.iter_CUs():
            top = cu.get_top_DIE()
            unit = top.attributes["DW_AT_name"].value.decode() if "DW_AT_name" in top.attributes else ""
            for die in top.iter_children():
                if die.tag != "DW_TAG_variable":
                    continue
                # A definition of a variable declared elsewhere (extern in a
                # header) takes its name and type from the declaration.
                named = die
                if "DW_AT_specification" in die.attributes:
                    named = die.get_DIE_from_attribute("DW_AT_specification")
                if "DW_AT_name" not in named.attributes:
                    continue
                loc = die.attributes.get("DW_AT_location")
                if loc is None or not isinstance(loc.value, list) or len(loc.value) != 1 + elf.elfclass // 8 or loc.value[0] != 3:
                    continue
                address = int.from_bytes(bytes(loc.value[1:]), "little")
                walk(named.attributes["DW_AT_name"].value.decode(), address, type_of(named), unit, out)
    for path, address, size, kind, unit in out:
        print("%s\t%d\t%d\t%s\t%s" % (path, address, size, kind, unit))


main()
