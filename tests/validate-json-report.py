#!/usr/bin/env python3
"""Runs one command of the lockout tool and validates the JSON report it
prints against the report's schema in schema/.

Usage: validate-json-report.py SCHEMA STATUS -- COMMAND [ARGUMENT...]
       validate-json-report.py --schemas SCHEMA...

The command must exit with STATUS (so the case is the one meant) and print
one JSON document on its standard output. With --schemas, each schema is
checked against the JSON Schema meta-schema instead.
"""
import json
import pathlib
import subprocess
import sys

import jsonschema


def validator_for(schema_path):
    path = pathlib.Path(schema_path).resolve()
    schema = json.loads(path.read_text(encoding="utf-8"))
    cls = jsonschema.validators.validator_for(schema)
    cls.check_schema(schema)
    # The reports share definitions in report-common.schema.json beside
    # them, named by relative references.
    store = {}
    for other in path.parent.glob("*.schema.json"):
        store[other.as_uri()] = json.loads(other.read_text(encoding="utf-8"))
    try:
        import referencing

        registry = referencing.Registry().with_resources(
            (uri, referencing.Resource.from_contents(contents, default_specification=referencing.jsonschema.DRAFT202012))
            for uri, contents in store.items()
        )
        schema = dict(schema, **{"$id": path.as_uri()})
        return cls(schema, registry=registry)
    except ImportError:
        resolver = jsonschema.RefResolver(base_uri=path.as_uri(), referrer=schema, store=store)
        return cls(schema, resolver=resolver)


def main(argv):
    if len(argv) >= 2 and argv[1] == "--schemas":
        for schema_path in argv[2:]:
            validator_for(schema_path)
            print(f"{schema_path}: a valid schema")
        return 0
    if len(argv) < 5 or argv[3] != "--":
        print(__doc__, file=sys.stderr)
        return 2
    validator = validator_for(argv[1])
    expected = int(argv[2])
    run = subprocess.run(argv[4:], stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if run.returncode != expected:
        print(f"exit status {run.returncode}, expected {expected}\n{run.stderr.decode(errors='replace')}", file=sys.stderr)
        return 1
    report = json.loads(run.stdout.decode("utf-8"))
    errors = sorted(validator.iter_errors(report), key=lambda e: list(e.absolute_path))
    for error in errors:
        where = "/".join(str(part) for part in error.absolute_path)
        print(f"{argv[1]}: /{where}: {error.message}", file=sys.stderr)
    if errors:
        return 1
    print(f"valid against {pathlib.Path(argv[1]).name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
