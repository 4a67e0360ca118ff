#!/usr/bin/env python3
"""Proves that check_interface_layouts.py fails for each kind of change to
the binary contract: each case changes a copy of include/ the way a careless
edit would and expects the check to report a difference, never a pass and
never an error of the check itself.

usage: interface_layout_mutations.py CLANG INCLUDE_DIR SOURCE LISTING
"""
import pathlib
import re
import shutil
import subprocess
import sys
import tempfile

CHECKER = pathlib.Path(__file__).with_name("check_interface_layouts.py")


def swap_lines(first, second):
    """Swaps the declaration lines that contain `first` and `second`."""
    def mutate(text):
        lines = text.splitlines(True)
        a = next(i for i, l in enumerate(lines) if first in l)
        b = next(i for i, l in enumerate(lines) if second in l)
        lines[a], lines[b] = lines[b], lines[a]
        return "".join(lines)
    return mutate


def substitute(pattern, replacement):
    def mutate(text):
        changed, count = re.subn(pattern, replacement, text, count=1)
        if count != 1:
            raise LookupError(f"'{pattern}' not found")
        return changed
    return mutate


# (what the case does, header, change, text the report must show)
CASES = [
    ("two part slots swapped", "ILockoutPart.h",
     swap_lines(" CanPerform(", " Perform("), "ILockoutPart[11] int32_t/4 Perform("),
    ("an operation without LOCKOUT_THISCALL", "IEntity.h",
     substitute(r"int32_t LOCKOUT_THISCALL GetKind\(", "int32_t GetKind("), "GetKind() default"),
    ("an operation declared stdcall", "ILockoutPart.h",
     substitute(r"void LOCKOUT_THISCALL OnLockout\(", "void __stdcall OnLockout("),
     "OnLockout(int32_t/4) stdcall"),
    ("an argument retyped to the same width", "ILockoutSys.h",
     substitute(r"GetSelfLockoutTime\(int32_t type, int32_t value\)",
                "GetSelfLockoutTime(int32_t type, uint32_t value)"),
     "GetSelfLockoutTime(int32_t/4, uint32_t/4)"),
    ("a result widened", "IEntity.h",
     # The first GetIntProp of the header is the server entity's.
     substitute(r"virtual int32_t LOCKOUT_THISCALL GetIntProp\(",
                "virtual int64_t LOCKOUT_THISCALL GetIntProp("),
     "IEntity[5] int64_t/8 GetIntProp("),
    ("an operation added at the end", "ITraceSink.h",
     substitute(r"(int32_t toScreen, int32_t toFile\) = 0;\n)",
                r"\1    virtual void LOCKOUT_THISCALL Flush() = 0;\n"),
     "ITraceSink[1] void/0 Flush() thiscall"),
    ("an operation removed", "ILockoutPart.h",
     substitute(r"\n[^\n]*HostHookB\(\) = 0;", ""), "IEntityPart[5] int32_t/4 HostHookC("),
]


def main():
    if len(sys.argv) != 5:
        print(__doc__, file=sys.stderr)
        sys.exit(2)
    clang, include_dir, source, listing = sys.argv[1:]
    failed = 0
    for name, header, mutate, shown in CASES:
        with tempfile.TemporaryDirectory(prefix="lockout-layout-") as work:
            copy = pathlib.Path(work) / "include"
            shutil.copytree(include_dir, copy)
            target = copy / "lockout" / header
            try:
                target.write_text(mutate(target.read_text(encoding="utf-8")), encoding="utf-8")
            except (LookupError, StopIteration) as error:
                print(f"FAILED {name}: the case no longer applies to {header}: {error}")
                failed += 1
                continue
            result = subprocess.run([sys.executable, str(CHECKER), clang, str(copy), source,
                                     listing], capture_output=True, text=True)
            added = [l for l in result.stdout.splitlines() if l.startswith("+  ")]
            if result.returncode == 1 and any(shown in l for l in added):
                print(f"ok     {name}")
                continue
            print(f"FAILED {name}: exit {result.returncode}, expected 1 with a line "
                  f"showing '{shown}'\n{result.stdout}{result.stderr}")
            failed += 1
    print(f"interface layout mutations: {len(CASES) - failed} passed, {failed} failed")
    sys.exit(1 if failed else 0)


if __name__ == "__main__":
    main()
