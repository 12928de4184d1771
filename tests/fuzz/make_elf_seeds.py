#!/usr/bin/env python3
"""Writes the seed corpus of elf_check_fuzz: small ELF headers of both
targets, built field by field, some whole and some broken. Run from this
folder; the files in corpus/elf_check/ are its output."""
import os
import struct

ET_EXEC, ET_DYN = 2, 3
PT_LOAD, PT_DYNAMIC = 1, 2


def image(bits, *, machine=None, kind=ET_DYN, data=1, phnum=None, phoff=None, segments=None, size=None):
    """An ELF header, its program header table right behind it, and zeros up to size."""
    wide = bits == 64
    machine = machine if machine is not None else (62 if wide else 3)
    ehsize, phentsize = (64, 56) if wide else (52, 32)
    endian = "<" if data == 1 else ">"
    if segments is None:
        segments = [(PT_LOAD, 0, 512), (PT_DYNAMIC, 384, 64)]
    phoff = ehsize if phoff is None else phoff
    phnum = len(segments) if phnum is None else phnum
    ident = b"\x7fELF" + bytes([2 if wide else 1, data, 1]) + bytes(9)
    if wide:
        header = ident + struct.pack(endian + "HHIQQQIHHHHHH", kind, machine, 1, 0, phoff, 0, 0, ehsize, phentsize,
                                     phnum, 64, 0, 0)
    else:
        header = ident + struct.pack(endian + "HHIIIIIHHHHHH", kind, machine, 1, 0, phoff, 0, 0, ehsize, phentsize,
                                     phnum, 40, 0, 0)
    table = b""
    for kind_, offset, length in segments:
        if wide:
            table += struct.pack(endian + "IIQQQQQQ", kind_, 4, offset, offset, offset, length, length, 0x1000)
        else:
            table += struct.pack(endian + "IIIIIIII", kind_, offset, offset, offset, length, length, 4, 0x1000)
    body = header + table
    size = 512 if size is None else size
    return (body + bytes(max(0, size - len(body))))[:size]


seeds = {
    "whole-64": image(64),
    "whole-32": image(32),
    "cut-in-header-64": image(64)[:40],
    "cut-in-table-64": image(64)[:100],
    "cut-in-segment-64": image(64, size=300),
    "cut-in-segment-32": image(32, size=300),
    "table-past-end-64": image(64, phnum=900),
    "table-offset-overflow-64": image(64, phoff=0xFFFFFFFFFFFFFFF0),
    "segment-overflow-64": image(64, segments=[(PT_LOAD, 0xFFFFFFFFFFFFFF00, 0x200)]),
    "segment-overflow-32": image(32, segments=[(PT_LOAD, 0xFFFFFF00, 0x200)]),
    "dynamic-past-end-64": image(64, segments=[(PT_LOAD, 0, 512), (PT_DYNAMIC, 500, 64)]),
    "no-load-64": image(64, segments=[(PT_DYNAMIC, 384, 64)]),
    "executable-64": image(64, kind=ET_EXEC),
    "other-machine-64": image(64, machine=183),
    "big-endian-64": image(64, data=2),
    "not-elf": b"not an ELF file\n",
}

folder = os.path.join(os.path.dirname(os.path.abspath(__file__)), "corpus", "elf_check")
os.makedirs(folder, exist_ok=True)
for name, content in seeds.items():
    with open(os.path.join(folder, name), "wb") as out:
        out.write(content)
