#!/usr/bin/env python3
"""Makes the designer's ZIP with CPack from a built Windows tree, unpacks it
and checks what a designer is handed:

- the files the designer needs are there (every schema of schema/ among
  them) and no debug information is (lockout.debug, *.pdb stay with the
  build);
- lockout.exe and Lockout.dll carry no DWARF sections, while the debug file
  the build keeps for the tool does, and the tool's debug link names it;
- every link of every Markdown and HTML document resolves inside the ZIP:
  to a file or directory it holds and, with a #fragment, to an id of that
  document (Markdown is read as markdown_py renders it for the kits' HTML);
- the unpacked tool runs under wine and reports the project's version.

--plant FILE copies FILE into the unpacked docs/ before the links are
checked, to show that a link leaving the ZIP is caught.
"""

import argparse
import html.parser
import os
import pathlib
import re
import shutil
import subprocess
import sys
import urllib.parse
import zipfile

# What the ZIP must hold besides the schemas, by path from its top directory.
REQUIRED = [
    "README.md",
    "lockout.exe",
    "Lockout.dll",
    "examples/scp/Lockout.res",
    "docs/designer-guide.md",
    "docs/designer-guide.html",
    "docs/graph.svg",
]


class Links(html.parser.HTMLParser):
    """The link targets (href, src) and the ids of one HTML document."""

    def __init__(self):
        super().__init__()
        self.targets = []
        self.ids = set()

    def handle_starttag(self, tag, attrs):
        for name, value in attrs:
            if value is None:
                continue
            if name in ("href", "src"):
                self.targets.append((tag, value))
            elif name == "id" or (name == "name" and tag == "a"):
                self.ids.add(value)


# Python-Markdown's markdown_py, with the extensions the kits render with.
MARKDOWN = []


def read_document(path):
    """The links and ids of a shipped document, Markdown as it renders."""
    if path.suffix == ".md":
        run = subprocess.run(MARKDOWN + [str(path)], capture_output=True, text=True, encoding="utf-8")
        if run.returncode != 0:
            raise SystemExit(f"{MARKDOWN[0]} {path} failed: {run.stderr}")
        text = run.stdout
    else:
        text = path.read_text(encoding="utf-8")
    parser = Links()
    parser.feed(text)
    return parser


def check_links(top):
    """The problems of every link of the documents under top, one per line."""
    problems = []
    documents = sorted(p for p in top.rglob("*") if p.suffix in (".md", ".html") and p.is_file())
    if not documents:
        return ["the ZIP holds no Markdown or HTML document"]
    parsed = {}

    def parse(path):
        if path not in parsed:
            parsed[path] = read_document(path)
        return parsed[path]

    checked = 0
    for document in documents:
        name = document.relative_to(top).as_posix()
        for tag, target in parse(document).targets:
            checked += 1
            split = urllib.parse.urlsplit(target)
            if split.scheme or split.netloc:
                problems.append(f"{name}: <{tag}> {target} points outside the ZIP")
                continue
            path = urllib.parse.unquote(split.path)
            if path.startswith("/"):
                problems.append(f"{name}: <{tag}> {target} is an absolute path, outside the ZIP")
                continue
            resolved = (document.parent / path) if path else document
            resolved = pathlib.Path(os.path.normpath(resolved))
            if resolved != top and top not in resolved.parents:
                problems.append(f"{name}: <{tag}> {target} points outside the ZIP")
                continue
            if not resolved.exists():
                problems.append(f"{name}: <{tag}> {target}: the ZIP has no "
                                f"{resolved.relative_to(top).as_posix()}")
                continue
            fragment = urllib.parse.unquote(split.fragment)
            if fragment and resolved.suffix in (".md", ".html"):
                if fragment not in parse(resolved).ids:
                    problems.append(f"{name}: <{tag}> {target}: "
                                    f"{resolved.relative_to(top).as_posix()} has no #{fragment}")
    print(f"links: {checked} in {len(documents)} documents")
    if checked == 0:
        problems.append("the ZIP's documents hold no link: the guide did not render")
    return problems


def sections(objdump, path):
    """The section names of a PE file, from objdump -h."""
    run = subprocess.run([objdump, "-h", str(path)], capture_output=True, text=True)
    if run.returncode != 0:
        raise SystemExit(f"{objdump} -h {path} failed: {run.stderr}")
    names = re.findall(r"^\s*\d+\s+(\S+)\s", run.stdout, re.MULTILINE)
    if not names:
        raise SystemExit(f"{objdump} -h {path} listed no section:\n{run.stdout}")
    return set(names)


def check_binaries(top, stage, objdump):
    problems = []
    for name in ("lockout.exe", "Lockout.dll"):
        found = sections(objdump, top / name)
        debug = sorted(s for s in found if s.startswith(".debug_"))
        if debug:
            problems.append(f"{name} is not stripped: it has {', '.join(debug)}")
        if ".text" not in found:
            problems.append(f"{name} has no .text: {sorted(found)}")
    if ".gnu_debuglink" not in sections(objdump, top / "lockout.exe"):
        problems.append("lockout.exe has no .gnu_debuglink naming its debug file")
    kept = stage / "lockout.debug"
    if not kept.is_file():
        problems.append(f"the build kept no debug file for the tool: {kept} is missing")
    elif ".debug_info" not in sections(objdump, kept):
        problems.append(f"{kept} has no .debug_info")
    shipped = (top / "lockout.exe").stat().st_size
    print(f"lockout.exe: {shipped:,} bytes; {kept.name} beside the build: "
          f"{kept.stat().st_size if kept.is_file() else 0:,} bytes")
    return problems


def main():
    arguments = argparse.ArgumentParser()
    arguments.add_argument("--cpack", required=True)
    arguments.add_argument("--build-dir", required=True, type=pathlib.Path)
    arguments.add_argument("--work-dir", required=True, type=pathlib.Path)
    arguments.add_argument("--version", required=True)
    arguments.add_argument("--schemas", required=True, type=pathlib.Path,
                           help="the source tree's schema/")
    arguments.add_argument("--stage", required=True, type=pathlib.Path,
                           help="where the build keeps the shipped tool and its debug file")
    arguments.add_argument("--objdump", required=True)
    arguments.add_argument("--wine-run", required=True)
    arguments.add_argument("--markdown", required=True, help="markdown_py")
    arguments.add_argument("--plant", type=pathlib.Path)
    options = arguments.parse_args()
    MARKDOWN[:] = [options.markdown, "-x", "tables", "-x", "fenced_code", "-x", "toc"]

    work = options.work_dir
    shutil.rmtree(work, ignore_errors=True)
    work.mkdir(parents=True)
    name = f"lockout-{options.version}-windows-x86"
    run = subprocess.run([options.cpack, "--config", str(options.build_dir / "CPackConfig.cmake"),
                          "-B", str(work / "cpack")], capture_output=True, text=True)
    archive = work / "cpack" / f"{name}.zip"
    if run.returncode != 0 or not archive.is_file():
        print(run.stdout, run.stderr, sep="\n")
        raise SystemExit(f"cpack made no {archive.name} (status {run.returncode})")
    with zipfile.ZipFile(archive) as z:
        entries = [e for e in z.namelist() if not e.endswith("/")]
        z.extractall(work / "unpacked")
    top = (work / "unpacked" / name).resolve()
    print(f"{archive.name}: {archive.stat().st_size:,} bytes, {len(entries)} files")

    problems = []
    schemas = sorted(p.name for p in options.schemas.iterdir()
                     if p.suffix in (".xsd", ".json"))
    for entry in REQUIRED + [f"schema/{s}" for s in schemas]:
        if not (top / entry).is_file():
            problems.append(f"the ZIP lacks {entry}")
    for entry in entries:
        if entry.endswith((".debug", ".pdb")):
            problems.append(f"the ZIP ships debug information: {entry}")
    problems += check_binaries(top, options.stage, options.objdump)

    if options.plant:
        shutil.copy(options.plant, top / "docs" / options.plant.name)
    problems += check_links(top)

    run = subprocess.run([options.wine_run, "lockout.exe", "--version"], cwd=top,
                         capture_output=True, text=True)
    expected = f"lockout {options.version}"
    if run.returncode != 0 or run.stdout.strip() != expected:
        problems.append(f"wine lockout.exe --version: status {run.returncode}, printed "
                        f"{run.stdout.strip()!r} {run.stderr.strip()!r}, not {expected!r}")

    for problem in problems:
        print(problem)
    if problems:
        sys.exit(1)
    print(f"{archive.name}: ok")


if __name__ == "__main__":
    main()
