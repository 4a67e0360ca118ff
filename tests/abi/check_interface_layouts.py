#!/usr/bin/env python3
"""Checks the binary contract of every interface in include/.

clang lays out each interface's table of operations for the 32-bit MSVC ABI
(the ABI of a host built with Microsoft's compiler) and dumps it; this turns
the dump into a listing, one line per slot:

    ILockoutPart[11] int32_t/4 CanPerform(int32_t/4, int32_t/4) thiscall

(interface and slot, result type and width, operation, argument types and
widths in bytes, calling convention) and compares it with the checked-in
listing. Moving, adding, removing or retyping an operation changes the
listing; so does an operation declared without LOCKOUT_THISCALL, whose
convention then reads "default". Run with --update to write the listing
after a change made on purpose (and say so in CHANGELOG.md).

usage: check_interface_layouts.py CLANG INCLUDE_DIR SOURCE LISTING [--update]

Exit status: 0 when the layouts match, 1 when they differ, 2 when the check
itself could not be made.
"""
import difflib
import pathlib
import re
import subprocess
import sys

TARGET = "--target=i686-pc-windows-msvc"

# Widths in bytes on the 32-bit target. A type not named here stops the
# check: the listing must never guess.
WIDTHS = {
    "void": 0,
    "char": 1, "int8_t": 1, "uint8_t": 1, "bool": 1,
    "short": 2, "int16_t": 2, "uint16_t": 2,
    "int": 4, "unsigned int": 4, "long": 4, "unsigned long": 4,
    "int32_t": 4, "uint32_t": 4, "float": 4,
    "long long": 8, "unsigned long long": 8, "int64_t": 8, "uint64_t": 8, "double": 8,
}


def fail(message):
    print(f"check-interface-layouts: {message}", file=sys.stderr)
    sys.exit(2)


def width(type_name):
    type_name = type_name.strip()
    if type_name.endswith("*") or type_name.endswith("&"):
        return 4
    base = re.sub(r"\b(const|volatile)\b", "", type_name).strip()
    base = re.sub(r"\s+", " ", base)
    if base not in WIDTHS:
        fail(f"no width known for the type '{type_name}'")
    return WIDTHS[base]


def typed(type_name):
    return f"{type_name.strip()}/{width(type_name)}"


def run_clang(clang, include_dir, source, *args):
    command = [clang, TARGET, "-x", "c++", "-std=c++17", f"-I{include_dir}", *args, str(source)]
    result = subprocess.run(command, capture_output=True, text=True)
    if result.returncode != 0:
        fail(f"{' '.join(command)} failed:\n{result.stderr}{result.stdout}")
    return result.stdout + result.stderr


def interfaces_declared(include_dir):
    """Interface name -> its base interface (or None), from the headers."""
    found = {}
    for header in sorted(pathlib.Path(include_dir).glob("lockout/*.h")):
        for match in re.finditer(r"^class (I\w+)(?:\s*:\s*public\s+(I\w+))?\s*$",
                                 header.read_text(encoding="utf-8"), re.MULTILINE):
            found[match.group(1)] = match.group(2)
    return found


def conventions(ast_dump):
    """(interface, operation) -> the convention the declaration states
    ('thiscall', 'stdcall', ...) or 'default' when it states none."""
    result = {}
    current = None
    for line in ast_dump.splitlines():
        record = re.search(r"CXXRecordDecl .* class (\w+) definition$", line)
        if record:
            current = record.group(1)
            continue
        method = re.search(r"CXXMethodDecl .* (\w+) '([^']*)'(:'[^']*')? virtual", line)
        if method and current:
            # clang gives every method the target's convention, so the type
            # names one either way; a convention the declaration states shows
            # as sugar over that type ('as written':'as meant').
            convention = re.search(r"__attribute__\(\((\w+)\)\)", method.group(2))
            stated = method.group(3) is not None and convention is not None
            result[(current, method.group(1))] = convention.group(1) if stated else "default"
    return result


def slots(vtable_dump):
    """[(interface, slot, result, operation, [argument types])] in dump order."""
    entries = []
    current = None
    for line in vtable_dump.splitlines():
        header = re.match(r"VFTable indices for '(\w+)'", line)
        if header:
            current = header.group(1)
            continue
        if not line.strip():
            current = None
            continue
        entry = re.match(r"\s*(\d+) \| (.*?)(\w+)::(\w+)\((.*)\)(?: const)?\s*$", line)
        if entry and current:
            slot, result, owner, name, arguments = entry.groups()
            if owner != current:
                fail(f"slot {slot} of {current} belongs to {owner}")
            argument_list = [a for a in (s.strip() for s in arguments.split(",")) if a]
            entries.append((current, int(slot), result, name, argument_list))
    return entries


def listing(clang, include_dir, source):
    declared = interfaces_declared(include_dir)
    ast = run_clang(clang, include_dir, source, "-fsyntax-only", "-Xclang", "-ast-dump")
    # The layouts are computed as code is generated; the code is thrown away.
    dump = run_clang(clang, include_dir, source, "-S", "-emit-llvm", "-o", "-",
                     "-Xclang", "-fdump-vtable-layouts")
    stated = conventions(ast)
    table = slots(dump)

    laid_out = {interface for interface, *_ in table}
    missing = sorted(set(declared) - laid_out)
    if missing:
        fail(f"{', '.join(missing)} not laid out: call an operation of each in {source.name}")

    lines = []
    for interface in sorted(declared):
        base = declared[interface]
        lines.append(f"{interface}" + (f" : {base}" if base else ""))
        seen = set()
        for owner, slot, result, name, arguments in table:
            if owner != interface or (slot, name) in seen:
                continue
            seen.add((slot, name))
            convention = stated.get((interface, name))
            if convention is None:
                fail(f"{interface}::{name} not found in the syntax tree")
            args = ", ".join(typed(a) for a in arguments)
            lines.append(f"  {interface}[{slot}] {typed(result)} {name}({args}) {convention}")
    return "\n".join(lines) + "\n"


def listed(expected_file):
    """The checked-in listing without its comment lines."""
    return "".join(l for l in pathlib.Path(expected_file).read_text(encoding="utf-8")
                   .splitlines(True) if not l.startswith("#"))


def main():
    args = [a for a in sys.argv[1:] if a != "--update"]
    if len(args) != 4:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    clang, include_dir, source, expected_file = args
    source = pathlib.Path(source)
    expected_file = pathlib.Path(expected_file)
    actual = listing(clang, include_dir, source)

    if "--update" in sys.argv:
        text = expected_file.read_text(encoding="utf-8") if expected_file.exists() else ""
        head = "".join(l for l in text.splitlines(True) if l.startswith("#"))
        expected_file.write_text(head + actual, encoding="utf-8")
        print(f"check-interface-layouts: wrote {expected_file}")
        return

    expected = listed(expected_file)
    if actual == expected:
        count = sum(1 for l in actual.splitlines() if l.startswith("  "))
        print(f"check-interface-layouts: {count} operations laid out as {expected_file.name} says")
        return
    print("check-interface-layouts: the interfaces' layout differs from "
          f"{expected_file.name} (- listed, + built):")
    sys.stdout.writelines(difflib.unified_diff(expected.splitlines(True), actual.splitlines(True),
                                               str(expected_file), "include/"))
    sys.exit(1)


if __name__ == "__main__":
    main()
