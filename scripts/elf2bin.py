#!/usr/bin/env python3
"""Convert a firmware ELF file into a flat BIN image for the bootloader.

The image starts at --base-addr. Every loadable byte of the ELF file is placed
at its load (physical) address: the PT_LOAD segments, refined by the sections
inside them where the file has section headers, so that alignment gaps between
sections read 0xFF as the flash does after an erase. Bytes that no section
writes are 0xFF. Data below the base address, or beyond --max-size bytes from
it, are refused: the image would not be what the target runs.

Output lines on standard output (one per line, UTF-8):
  PROGRESS:<percent>:<message>   while working
  BIN_SIZE:<decimal bytes>       size of the image written
  CRC32:<8 hex digits>           with --crc32: standard CRC-32 of the image
  OUTPUT:<path>                  the image written
  MAP:<path>                     with --map: the map written
On failure the reason goes to standard error and the exit code is not zero;
a write that failed ends with the line "WRITE_ERROR:<errno>" there, and
whatever part of the files was written is removed.

--output and --map name files of the caller's own (temporary files that the
caller puts where the user asked once the whole conversion has succeeded):
they are written as they are named.

Map file (--map): a text file of our own, one line per placed block,
  "<name> lma=0x<8 hex> vma=0x<8 hex> size=<decimal> offset=0x<hex in image>"
after a first line "# elf2bin map of <input> base=0x<8 hex> size=<decimal>".

--encrypt is not supported: the option is refused (exit code 3) rather than
writing an image that is not encrypted as asked.
"""
import argparse
import errno
import os
import struct
import sys
import zlib

PT_LOAD = 1
SHT_NOBITS = 8
SHF_ALLOC = 0x2


class ElfError(Exception):
    pass


def progress(percent, message):
    print("PROGRESS:%d:%s" % (percent, message), flush=True)


def read_elf(data):
    if len(data) < 16 or data[:4] != b"\x7fELF":
        raise ElfError("not an ELF file")
    cls, order = data[4], data[5]
    if cls not in (1, 2) or order not in (1, 2):
        raise ElfError("unknown ELF class or byte order")
    end = "<" if order == 1 else ">"
    if cls == 1:
        hdr = struct.unpack_from(end + "HHIIIIIHHHHHH", data, 16)
        phoff, shoff = hdr[4], hdr[5]
        phentsize, phnum, shentsize, shnum = hdr[8], hdr[9], hdr[10], hdr[11]
        ph_fmt, sh_fmt = end + "IIIIIIII", end + "IIIIIIIIII"
    else:
        hdr = struct.unpack_from(end + "HHIQQQIHHHHHH", data, 16)
        phoff, shoff = hdr[4], hdr[5]
        phentsize, phnum, shentsize, shnum = hdr[8], hdr[9], hdr[10], hdr[11]
        ph_fmt, sh_fmt = end + "IIQQQQQQ", end + "IIQQQQIIQQ"
    segments = []
    for i in range(phnum):
        f = struct.unpack_from(ph_fmt, data, phoff + i * phentsize)
        if cls == 1:
            p_type, p_offset, p_vaddr, p_paddr, p_filesz = f[0], f[1], f[2], f[3], f[4]
        else:
            p_type, p_offset, p_vaddr, p_paddr, p_filesz = f[0], f[2], f[3], f[4], f[5]
        if p_type == PT_LOAD and p_filesz > 0:
            if p_offset + p_filesz > len(data):
                raise ElfError("segment %d lies outside the file" % i)
            segments.append((p_offset, p_vaddr, p_paddr, p_filesz))
    sections = []
    if shoff and shnum:
        raw = [struct.unpack_from(sh_fmt, data, shoff + i * shentsize) for i in range(shnum)]
        strtab_index = hdr[12]
        names = raw[strtab_index] if strtab_index < len(raw) else None
        for f in raw:
            sh_name, sh_type, sh_flags, sh_addr, sh_offset, sh_size = f[0], f[1], f[2], f[3], f[4], f[5]
            if sh_type == SHT_NOBITS or not (sh_flags & SHF_ALLOC) or sh_size == 0:
                continue
            name = ""
            if names is not None:
                start = names[4] + sh_name
                name = data[start:data.index(b"\0", start)].decode("utf-8", "replace")
            sections.append((name, sh_addr, sh_offset, sh_size))
    return segments, sections


def blocks_of(segments, sections):
    """(name, lma, vma, file offset, size) for every loadable block."""
    blocks = []
    for index, (p_offset, p_vaddr, p_paddr, p_filesz) in enumerate(segments):
        inside = [s for s in sections if p_offset <= s[2] and s[2] + s[3] <= p_offset + p_filesz]
        if not inside:
            blocks.append(("segment%d" % index, p_paddr, p_vaddr, p_offset, p_filesz))
            continue
        for name, sh_addr, sh_offset, sh_size in inside:
            blocks.append((name, p_paddr + (sh_offset - p_offset), sh_addr, sh_offset, sh_size))
    return blocks


def write_file(path, payload):
    try:
        with open(path, "wb") as out:
            out.write(payload)
            out.flush()
            os.fsync(out.fileno())
    except BaseException:
        if os.path.exists(path):
            os.unlink(path)
        raise


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--input", required=True, help="the ELF file")
    parser.add_argument("--output", required=True, help="the BIN file to write")
    parser.add_argument("--base-addr", required=True, help="load address of the image's first byte (0x...)")
    parser.add_argument("--max-size", type=int, default=0, help="largest image in bytes (0: no limit)")
    parser.add_argument("--map", help="write the map file described above")
    parser.add_argument("--crc32", action="store_true", help="print the image's CRC-32")
    parser.add_argument("--encrypt", metavar="KEYFILE", help="not supported: refused")
    args = parser.parse_args()

    if args.encrypt is not None:
        print("elf2bin: --encrypt is not supported; no image was written", file=sys.stderr)
        return 3
    try:
        base = int(args.base_addr, 0)
    except ValueError:
        print("elf2bin: bad --base-addr: %s" % args.base_addr, file=sys.stderr)
        return 2

    progress(5, "读取ELF文件")
    try:
        with open(args.input, "rb") as f:
            data = f.read()
        segments, sections = read_elf(data)
    except (OSError, ElfError, struct.error, ValueError) as e:
        print("elf2bin: %s: %s" % (args.input, e), file=sys.stderr)
        return 2
    blocks = blocks_of(segments, sections)
    if not blocks:
        print("elf2bin: %s has no loadable data" % args.input, file=sys.stderr)
        return 2

    progress(30, "检查地址范围")
    for name, lma, _vma, _off, size in blocks:
        if lma < base:
            print("elf2bin: %s at 0x%08x lies below the base address 0x%08x" % (name, lma, base), file=sys.stderr)
            return 2
    size = max(lma + size for _n, lma, _v, _o, size in blocks) - base
    if args.max_size and size > args.max_size:
        print("elf2bin: the image needs %d bytes, more than --max-size %d" % (size, args.max_size), file=sys.stderr)
        return 2

    progress(60, "生成BIN映像")
    image = bytearray(b"\xff" * size)
    for _name, lma, _vma, offset, length in blocks:
        image[lma - base:lma - base + length] = data[offset:offset + length]
    try:
        write_file(args.output, bytes(image))
        if args.map:
            lines = ["# elf2bin map of %s base=0x%08x size=%d" % (args.input, base, size)]
            lines += ["%s lma=0x%08x vma=0x%08x size=%d offset=0x%x" % (n, l, v, s, l - base)
                      for n, l, v, _o, s in blocks]
            write_file(args.map, ("\n".join(lines) + "\n").encode("utf-8"))
    except OSError as e:
        if os.path.exists(args.output):
            os.unlink(args.output)
        print("elf2bin: cannot write: %s" % e, file=sys.stderr)
        print("WRITE_ERROR:%d" % (e.errno or errno.EIO), file=sys.stderr)
        return 4

    progress(100, "转换完成")
    print("BIN_SIZE:%d" % size)
    if args.crc32:
        print("CRC32:%08X" % (zlib.crc32(bytes(image)) & 0xFFFFFFFF))
    print("OUTPUT:%s" % args.output)
    if args.map:
        print("MAP:%s" % args.map)
    return 0


if __name__ == "__main__":
    sys.exit(main())
