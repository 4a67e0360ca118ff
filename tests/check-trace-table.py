#!/usr/bin/env python3
"""Checks the host guide's tables of trace messages against the library's list.

usage: check-trace-table.py TRACE_MESSAGES_CPP HOST_GUIDE_MD [--drop KIND]

Every text of TRACE_MESSAGES_CPP (a `// "UTF-8 text"` comment above a
`const char NAME[] = "GBK escapes";`) must have its GBK bytes decode to the
comment's text, and appear exactly once in the guide's section "Trace
messages, for operators": the TRACE_ texts in its first table, the
ALARM_TEXT_ ones in its second, and no other text in either. Kinds are
unique lower-case words joined by '-'. --drop removes the row of KIND from
the guide before the check, to show that a missing row is caught.
"""
import re
import sys

SECTION = "## Trace messages, for operators"


def c_string_bytes(literals):
    """The bytes of adjacent C string literals holding \\xHH escapes and ASCII."""
    out = bytearray()
    for literal in literals:
        i = 0
        while i < len(literal):
            if literal.startswith("\\x", i):
                out.append(int(literal[i + 2:i + 4], 16))
                i += 4
            elif literal[i] == "\\":
                raise ValueError("unexpected escape in %r" % literal)
            else:
                out.append(ord(literal[i]))
                i += 1
    return bytes(out)


def library_texts(path):
    source = open(path, encoding="utf-8").read()
    pattern = re.compile(r'//\s*"(?P<utf8>.*)"\n\s*const char (?P<name>[A-Z_]+)\[\]\s*=(?P<body>[^;]*);')
    texts = {}
    for match in pattern.finditer(source):
        literals = re.findall(r'"((?:[^"\\]|\\.)*)"', match.group("body"))
        gbk = c_string_bytes(literals)
        decoded = gbk.decode("gbk")
        if decoded != match.group("utf8"):
            sys.exit("%s: %s's bytes read as GBK give %r, its comment says %r"
                     % (path, match.group("name"), decoded, match.group("utf8")))
        texts[match.group("name")] = decoded
    declared = re.findall(r"^const char ([A-Z_]+)\[\]", source, re.M)
    missing = sorted(set(declared) - set(texts))
    if missing:
        sys.exit("%s: no UTF-8 comment above %s" % (path, ", ".join(missing)))
    if not texts:
        sys.exit("%s: no message found" % path)
    return texts


def guide_tables(path, drop):
    lines = open(path, encoding="utf-8").read().split("\n")
    try:
        start = lines.index(SECTION)
    except ValueError:
        sys.exit("%s: no section %r" % (path, SECTION))
    tables = []
    in_table = False
    for line in lines[start + 1:]:
        if line.startswith("## "):
            break
        if not line.startswith("|"):
            in_table = False
            continue
        cells = [cell.strip() for cell in line.strip().strip("|").split("|")]
        if not in_table:
            tables.append([])
            in_table = True
            continue  # the header
        if set(line) <= set("|- "):
            continue  # the rule under the header
        if len(cells) != 4:
            sys.exit("%s: a row of %d cells, not 4: %s" % (path, len(cells), line))
        kind, text = cells[0], cells[1]
        if not (kind.startswith("`") and kind.endswith("`") and text.startswith("`") and text.endswith("`")):
            sys.exit("%s: kind and text are written as code: %s" % (path, line))
        kind, text = kind[1:-1], text[1:-1]
        if kind != drop:
            tables[-1].append((kind, text))
    return tables


def main():
    args = sys.argv[1:]
    drop = None
    if len(args) == 4 and args[2] == "--drop":
        drop = args[3]
        args = args[:2]
    if len(args) != 2:
        sys.exit(__doc__)
    texts = library_texts(args[0])
    tables = guide_tables(args[1], drop)
    if len(tables) != 2:
        sys.exit("%s: %d tables in %r, expected 2 (trace sink, alarm agent)" % (args[1], len(tables), SECTION))
    failures = []
    kinds = [kind for table in tables for kind, _ in table]
    for kind in kinds:
        if not re.fullmatch(r"[a-z]+(-[a-z]+)*", kind):
            failures.append("kind %r is not lower-case words joined by '-'" % kind)
        if kinds.count(kind) > 1:
            failures.append("kind %r is given to more than one text" % kind)
    for table, prefix in zip(tables, ("TRACE_", "ALARM_TEXT_")):
        listed = [text for _, text in table]
        expected = {name: text for name, text in texts.items() if name.startswith(prefix)}
        for name, text in sorted(expected.items()):
            count = listed.count(text)
            if count != 1:
                failures.append("%s (%s) is listed %d times in the %s table" % (name, text, count, prefix))
        for text in listed:
            if text not in expected.values():
                failures.append("the %s table lists %r, which the library does not send" % (prefix, text))
    if failures:
        sys.exit("\n".join("%s: %s" % (args[1], failure) for failure in failures))
    print("%d messages, each in the host guide with its kind" % len(texts))


if __name__ == "__main__":
    main()
