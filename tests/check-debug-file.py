#!/usr/bin/env python3
"""Checks the shipped DLL and its separate debug file belong together: the
DLL carries no debug information and a .gnu_debuglink naming the debug file
with the file's CRC, the debug file holds the DWARF, and it resolves the
DLL's export to the library's own source line.

usage: check-debug-file.py DLL DEBUG_FILE OBJDUMP ADDR2LINE
"""
import pathlib
import re
import subprocess
import sys
import zlib


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def sections(objdump, path):
    return set(re.findall(r"^\s*\d+\s+(\S+)\s", run(objdump, "-h", path), re.MULTILINE))


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    dll, debug, objdump, addr2line = sys.argv[1:]
    problems = []

    dll_sections = sections(objdump, dll)
    kept = sorted(s for s in dll_sections if s.startswith(".debug"))
    if kept:
        problems.append(f"{dll} still carries {', '.join(kept)}")
    debug_sections = sections(objdump, debug)
    for needed in (".debug_info", ".debug_line"):
        if needed not in debug_sections:
            problems.append(f"{debug} has no {needed}")

    # .gnu_debuglink: the file name, zero-padded to 4 bytes, then its CRC-32.
    if ".gnu_debuglink" not in dll_sections:
        problems.append(f"{dll} has no .gnu_debuglink")
    else:
        dump = run(objdump, "-s", "-j", ".gnu_debuglink", dll)
        words = re.findall(r"^\s*[0-9a-f]+((?: [0-9a-f]{2,8}){1,4})", dump, re.MULTILINE)
        raw = bytes.fromhex("".join(w.replace(" ", "") for w in words))
        name = raw.split(b"\0", 1)[0].decode()
        crc = int.from_bytes(raw[-4:], "little")
        actual = zlib.crc32(pathlib.Path(debug).read_bytes()) & 0xFFFFFFFF
        if name != pathlib.Path(debug).name:
            problems.append(f"the debug link names {name}, not {pathlib.Path(debug).name}")
        if crc != actual:
            problems.append(f"the debug link's CRC {crc:08x} is not {debug}'s {actual:08x}")

    # The export's address in the stripped DLL, looked up in the debug file.
    header = run(objdump, "-p", dll)
    base = re.search(r"^ImageBase\s+([0-9a-fA-F]+)", header, re.MULTILINE)
    # The name table gives the export's slot in the address table: 0 with
    # GNU ld (ordinal base 1), 1 with lld (ordinal base 0, slot 0 empty).
    slot = re.search(r"^\s*\[\s*(\d+)\] CreateLockoutSysObject$", header, re.MULTILINE)
    rva = slot and re.search(r"^\s*\[\s*%s\] \+base\[\s*\d+\]\s+([0-9a-fA-F]+) Export RVA" % slot.group(1),
                             header, re.MULTILINE)
    if not base or not rva:
        problems.append(f"no export address found in {dll}")
    else:
        address = int(base.group(1), 16) + int(rva.group(1), 16)
        found = run(addr2line, "-f", "-e", debug, f"{address:x}").split("\n")
        if found[0] != "CreateLockoutSysObject" or "LockoutModule.cpp:" not in found[1]:
            problems.append(f"{debug} puts the export at {found[0]} {found[1]}")

    for problem in problems:
        print(f"check-debug-file: {problem}", file=sys.stderr)
    if not problems:
        print(f"check-debug-file: {dll} is stripped and {debug} holds its debug information")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
