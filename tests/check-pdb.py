#!/usr/bin/env python3
"""Checks the DLL and its PDB belong together and name the library's code:
the DLL's CodeView debug entry names the PDB by file name only (no path of
the build machine) with the PDB's own GUID and age; the PDB holds the export
among its publics and line tables for the library's sources; and, with only
the DLL and the PDB in a directory, llvm-symbolizer names the export and its
source line at the export's address.

usage: check-pdb.py DLL PDB LLVM_READOBJ LLVM_PDBUTIL LLVM_SYMBOLIZER BUILD_DIR
"""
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


def main():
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
        with tempfile.TemporaryDirectory() as alone:
            shutil.copy(dll, alone)
            shutil.copy(pdb, alone)
            found = run(symbolizer, "--obj=" + str(pathlib.Path(alone) / pathlib.Path(dll).name),
                        "--relative-address", rva.group(1)).split("\n")
        if found[0] != "CreateLockoutSysObject" or not re.search(r"LockoutModule\.cpp:[1-9]", found[1]):
            problems.append(f"the PDB puts the export at {found[0]} {found[1]}")

    for problem in problems:
        print(f"check-pdb: {problem}", file=sys.stderr)
    if not problems:
        print(f"check-pdb: {pdb} is {dll}'s and names the export at its source line")
    sys.exit(1 if problems else 0)


if __name__ == "__main__":
    main()
