#!/usr/bin/env python3
"""Checks the DLL and its PDB belong together and name the library's code:
the DLL's CodeView debug entry names the PDB by file name only (no path of
the build machine) with the PDB's own GUID and age; the PDB holds the export
among its publics and line tables for the library's sources; and, with only
the DLL and the PDB in a directory, llvm-symbolizer names the export and its
source line at the export's address.

usage: check-pdb.py DLL PDB LLVM_READOBJ LLVM_PDBUTIL LLVM_SYMBOLIZER BUILD_DIR
       check-pdb.py --dump-frame DUMP_DIR PROGRAM LLVM_SYMBOLIZER OBJCOPY

With --dump-frame: the one minidump in DUMP_DIR/log, written by PROGRAM
with the library's code, holds the dumping thread's place at the call (its
exception record) in the program; llvm-symbolizer, given only a copy of
PROGRAM without its DWARF and its PDB, names that frame in the library's
sources.
"""
import struct
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile


def run(*command):
    return subprocess.run(command, capture_output=True, text=True, check=True).stdout


def pdb_guid(raw_bytes):
    """The GUID as llvm-pdbutil writes it, from the DLL's 16 bytes."""
    b = bytes(int(x, 16) for x in raw_bytes.split())
    return "{%s-%s-%s-%s-%s}" % (b[3::-1].hex(), b[5:3:-1].hex(), b[7:5:-1].hex(), b[8:10].hex(),
                                 b[10:16].hex())


def symbolize_alone(symbolizer, module, pdb, rva, objcopy=None):
    """llvm-symbolizer's two lines for `rva` of `module`, with only the module
    (its DWARF removed by `objcopy`, when given) and its PDB in a directory."""
    with tempfile.TemporaryDirectory() as alone:
        copy = pathlib.Path(alone) / pathlib.Path(module).name
        shutil.copy(module, copy)
        shutil.copy(pdb, alone)
        if objcopy:
            run(objcopy, "--strip-debug", str(copy))
        return run(symbolizer, "--obj=" + str(copy), "--relative-address", hex(rva)).split("\n")


def minidump_streams(data):
    if data[:4] != b"MDMP":
        sys.exit("not a minidump")
    count, directory = struct.unpack_from("<II", data, 8)
    streams = {}
    for i in range(count):
        kind, size, rva = struct.unpack_from("<III", data, directory + 12 * i)
        streams[kind] = (size, rva)
    return streams


def dump_frame(dump_dir, program, symbolizer, objcopy):
    dumps = sorted(pathlib.Path(dump_dir).glob("log/*.dmp"))
    if len(dumps) != 1:
        sys.exit(f"check-pdb: {len(dumps)} dumps in {dump_dir}/log, expected 1")
    data = dumps[0].read_bytes()
    streams = minidump_streams(data)
    if 6 not in streams or 4 not in streams:
        sys.exit(f"check-pdb: {dumps[0]} has no exception or module list")
    # MINIDUMP_EXCEPTION_STREAM: thread ID, alignment, then the record:
    # code, flags, record, address.
    address = struct.unpack_from("<Q", data, streams[6][1] + 8 + 16)[0]
    # MINIDUMP_MODULE: base (8), size (4), checksum, time stamp, name RVA.
    modules = []
    count = struct.unpack_from("<I", data, streams[4][1])[0]
    for i in range(count):
        at = streams[4][1] + 4 + 108 * i
        base, size, _, _, name_rva = struct.unpack_from("<QIIII", data, at)
        length = struct.unpack_from("<I", data, name_rva)[0]
        name = data[name_rva + 4:name_rva + 4 + length].decode("utf-16-le")
        modules.append((name, base, size))
    wanted = pathlib.Path(program).name.lower()
    found = [m for m in modules if m[0].replace("\\", "/").lower().endswith("/" + wanted)]
    if not found:
        sys.exit(f"check-pdb: {dumps[0]} lists no module {wanted}: {[m[0] for m in modules]}")
    _, base, size = found[0]
    if not base <= address < base + size:
        sys.exit(f"check-pdb: the dump's frame {address:#x} is not in {wanted}")
    pdb = pathlib.Path(program).with_suffix(".pdb")
    frame = symbolize_alone(symbolizer, program, pdb, address - base, objcopy)
    if frame[0] in ("", "??") or not re.search(r"SrcServer/Lockout/.*\.cpp:[1-9]", frame[1].replace("\\", "/")):
        sys.exit(f"check-pdb: the PDB names the dump's frame {frame[0]} {frame[1]}")
    print(f"check-pdb: the dump's frame is {frame[0]} at {frame[1]}")


def main():
    if len(sys.argv) == 6 and sys.argv[1] == "--dump-frame":
        dump_frame(*sys.argv[2:])
        return
    if len(sys.argv) != 7:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    dll, pdb, readobj, pdbutil, symbolizer, build_dir = sys.argv[1:]
    problems = []

    directory = run(readobj, "--coff-debug-directory", dll)
    name = re.search(r"PDBFileName: (.*)", directory)
    guid = re.search(r"PDBGUID: \(([0-9A-Fa-f ]+)\)", directory)
    age = re.search(r"PDBAge: (\d+)", directory)
    if not name or not guid or not age:
        problems.append(f"{dll} has no CodeView debug entry naming a PDB")
    else:
        if name.group(1).strip() != pathlib.Path(pdb).name:
            problems.append(f"{dll} names its PDB {name.group(1).strip()!r}, not {pathlib.Path(pdb).name!r}")
        summary = run(pdbutil, "dump", "-summary", pdb)
        pdb_guid_text = re.search(r"GUID: (\{[0-9A-Fa-f-]+\})", summary)
        pdb_age = re.search(r"Age: (\d+)", summary)
        if not pdb_guid_text or pdb_guid_text.group(1).upper() != pdb_guid(guid.group(1)).upper():
            problems.append(f"{pdb} is not the PDB {dll} was linked with (GUID)")
        if not pdb_age or pdb_age.group(1) != age.group(1):
            problems.append(f"{pdb} is not the PDB {dll} was linked with (age)")
    if build_dir.encode() in pathlib.Path(dll).read_bytes():
        problems.append(f"{dll} carries the build directory {build_dir}")

    publics = run(pdbutil, "dump", "-publics", pdb)
    if not re.search(r"S_PUB32 .*`_?CreateLockoutSysObject`", publics):
        problems.append(f"{pdb} lists no public CreateLockoutSysObject")
    lines = run(pdbutil, "dump", "-l", pdb)
    for source in ("SrcServer/Lockout/LockoutModule.cpp", "SrcServer/Lockout/OperationMgr.cpp"):
        if source not in lines.replace("\\", "/"):
            problems.append(f"{pdb} has no line table for {source}")

    exports = run(readobj, "--coff-exports", dll)
    rva = re.search(r"Name: CreateLockoutSysObject\s+RVA: (0x[0-9A-Fa-f]+)", exports)
    if not rva:
        problems.append(f"{dll} exports no CreateLockoutSysObject")
    else:
        # Only the DLL and the PDB: nothing else (the DWARF debug file) can
        # answer.
        found = symbolize_alone(symbolizer, dll, pdb, int(rva.group(1), 16))
        if found[0] != "CreateLockoutSysObject" or not re.search(r"LockoutModule\.cpp:[1-9]", found[1]):
            problems.append(f"the PDB puts the export at {found[0]} {found[1]}")

    for problem in problems:
        print(f"check-pdb: {problem}", file=sys.stderr)
    if not problems:
        print(f"check-pdb: {pdb} is {dll}'s and names the export at its source line")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
