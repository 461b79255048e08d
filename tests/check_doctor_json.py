#!/usr/bin/env python3
"""Every JSON object the doctor writes, validated against its command's schema.

Runs the built veltodb-doctor with --json, every command, in both languages,
on real folders (new, a v30 file, a damaged one, one with damaged pages, a
held one, refusals and bad use), validates each output against
docs/schemas/COMMAND.schema.json, and holds the README's JSON shapes to the
schemas: every key the README shows is in a schema, and every key a schema
allows is shown in the README.

usage: check_doctor_json.py DOCTOR SCHEMAS CONFIG_V30_SQL DOCUMENT...

DOCUMENT: a document with a section of JSON shapes (the updater's
contract in each language).
"""
import json
import os
import pathlib
import re
import shutil
import sqlite3
import subprocess
import sys
import tempfile

import jsonschema

doctor, schemas_dir, v30_sql = sys.argv[1:4]
documents = sys.argv[4:]
doctor = os.path.abspath(doctor)
schemas_dir = pathlib.Path(schemas_dir).resolve()
failures = []
checked = 0


def validator(name):
    path = schemas_dir / (name + ".schema.json")
    schema = json.loads(path.read_text(encoding="utf-8"))
    jsonschema.Draft202012Validator.check_schema(schema)
    resolver = jsonschema.RefResolver(base_uri=path.as_uri(), referrer=schema)
    return jsonschema.Draft202012Validator(schema, resolver=resolver)


COMMANDS = ["status", "verify", "backup", "restore", "upgrade", "plan", "repair", "note"]
validators = {c: validator(c) for c in COMMANDS + ["identity"]}
# An outcome with no command of its own: the stopped shape alone.
validators["common"] = jsonschema.Draft202012Validator(
    {"$ref": "common.schema.json#/$defs/stopped"},
    resolver=jsonschema.RefResolver(base_uri=(schemas_dir / "stopped").as_uri(), referrer={}))


def validate(name, document, what):
    global checked
    checked += 1
    error = jsonschema.exceptions.best_match(validators[name].iter_errors(document))
    if error is not None:
        # Of a report or a stopped outcome: the report's own error where it has no "error".
        if error.context:
            error = min(error.context, key=lambda e: ("error" in document) == (e.relative_schema_path[0] == 0))
        failures.append(f"{what}: {'/'.join(map(str, error.absolute_path))}: {error.message[:300]}")


def run(args, cwd, schema=None, exits=None):
    """Runs the doctor with --json; the output must be one JSON object of the schema."""
    env = dict(os.environ, LC_ALL="C")
    p = subprocess.run([doctor] + args + ["--json"], cwd=cwd, env=env, capture_output=True, timeout=300)
    what = "veltodb-doctor " + " ".join(args) + " --json (exit %d)" % p.returncode
    try:
        document = json.loads(p.stdout.decode("utf-8"))
    except ValueError as e:
        failures.append(f"{what}: not one JSON object: {e}: {p.stdout[:200]!r}")
        return None
    name = schema or (args[0] if args and args[0] in COMMANDS else "common")
    validate(name, document, what)
    if document.get("exit") != p.returncode:
        failures.append(f"{what}: \"exit\" is {document.get('exit')}")
    if exits is not None and p.returncode not in exits:
        failures.append(f"{what}: exit {p.returncode}, not one of {exits}")
    return document


def sqlite_script(db, sql_path):
    with open(sql_path, "rb") as f:
        subprocess.run(["sqlite3", str(db)], stdin=f, check=True)


work = pathlib.Path(tempfile.mkdtemp(prefix="doctor-json-"))
try:
    new = work / "new"
    v30 = work / "v30"
    damaged = work / "damaged"
    pages = work / "pages"
    held = work / "held"
    upgraded = work / "upgraded"
    for d in (new, v30, damaged, pages, held, upgraded):
        d.mkdir()
    sqlite_script(v30 / "veltodb.dat", v30_sql)
    for d in (damaged, pages, held, upgraded):
        shutil.copy(v30 / "veltodb.dat", d / "veltodb.dat")
    # Repairable damage: an index the ladder makes, dropped.
    con = sqlite3.connect(damaged / "veltodb.dat")
    index = con.execute("select name from sqlite_master where type='index' and sql is not null").fetchone()
    assert index, "the v30 file has an index of its own"
    con.execute(f'drop index "{index[0]}"')
    con.commit()
    con.close()
    # Damaged pages: the last page zeroed.
    with open(pages / "veltodb.dat", "r+b") as f:
        size = f.seek(0, 2)
        f.seek(size - 4096)
        f.write(b"\0" * 4096)

    for lang in ("en", "zh"):
        L = ["--lang", lang]
        for folder in (new, v30, damaged, pages):
            for c in (["status"], ["verify"], ["verify", "--rows"], ["plan"], ["plan", "--from", "0"],
                      ["repair", "--dry-run"]):
                run(c + [str(folder)] + L, work)
        # Bad use and errors, every command.
        for c in COMMANDS:
            folder_args = ["a note"] if c == "note" else []  # note's FOLDER follows its TEXT
            run([c] + folder_args + [str(work / "no-such-folder")] + L, work, schema=c, exits=[2])
            run([c, "--no-such-option"] + L, work, schema=c, exits=[2])
        run(["stauts"] + L, work, exits=[2])
        run([] + L, work, schema="common")
        # Refusals: upgrade and repair of damaged pages, restore of what is not a backup.
        run(["upgrade", str(pages)] + L, work, exits=[1, 2])
        run(["repair", str(pages)] + L, work, exits=[1, 2])
        run(["restore", str(v30 / "veltodb.dat")] + L, work, exits=[2])

    # A held file: another connection holds its write lock.
    con = sqlite3.connect(held / "veltodb.dat", isolation_level=None)
    con.execute("begin exclusive")
    try:
        for c in (["status"], ["verify"], ["backup"], ["upgrade"], ["repair"], ["plan"]):
            run(c + [str(held), "--lang", "en"], work)
    finally:
        con.close()

    # What writes: backup, repair, upgrade, restore and restore --set.
    b = run(["backup", str(upgraded), "--lang", "en"], work, exits=[0])
    run(["repair", str(damaged), "--lang", "zh"], work, exits=[0])
    run(["repair", str(damaged), "--lang", "en"], work, exits=[0])
    run(["upgrade", str(upgraded), "--lang", "en"], work, exits=[0])
    run(["upgrade", str(upgraded), "--lang", "zh"], work, exits=[0])
    run(["upgrade", str(new), "--lang", "en"], work, exits=[0])
    run(["backup", str(upgraded), "--to", str(work / "no-such-folder"), "--lang", "en"], work, exits=[2])
    if b and b.get("backups"):
        for m in b["backups"]:
            validate("identity", json.loads(pathlib.Path(m["identity"]).read_text(encoding="utf-8")),
                     m["identity"])
        first = b["backups"][0]["path"]
        run(["restore", first, "--lang", "en"], work, exits=[0, 2])
        run(["restore", first, "--force", "--lang", "en"], work, exits=[0])
        run(["restore", first, "--set", "--force", "--lang", "zh"], work, exits=[0])
    run(["note", "handed to support", str(upgraded), "--lang", "en"], work, exits=[0])
    run(["note", "handed to support", str(work / "no-such-folder"), "--lang", "en"], work, exits=[2])
    run(["status", str(upgraded), "--lang", "en"], work, exits=[0])
    run(["verify", str(upgraded), "--lang", "en"], work, exits=[0])
finally:
    shutil.rmtree(work, ignore_errors=True)

# Each document's JSON shapes against the schemas.
allowed = set()


def walk(node):
    if isinstance(node, dict):
        allowed.update(node.get("properties", {}).keys())
        for v in node.values():
            walk(v)
    elif isinstance(node, list):
        for v in node:
            walk(v)


for path in schemas_dir.glob("*.schema.json"):
    walk(json.loads(path.read_text(encoding="utf-8")))
for document in documents:
    name = os.path.basename(document)
    text = pathlib.Path(document).read_text(encoding="utf-8")
    section = re.search(r"^(#{2,3}) JSON (?:shapes|格式)\n(.*?)(?=^\1 |\Z)", text, re.S | re.M)
    if not section:
        failures.append(f"{name}: no section of JSON shapes")
        continue
    documented = set(re.findall(r'"([a-z_0-9]+)":', section.group(2)))
    for k in sorted(documented - allowed):
        failures.append(f"{name}: the key \"{k}\" is shown in the JSON shapes but no schema has it")
    for k in sorted(allowed - documented):
        failures.append(f"{name}: the key \"{k}\" of the schemas is not shown in the JSON shapes")

for f in failures:
    print("FAIL:", f)
print(f"{checked} JSON documents validated, {len(failures)} failures")
sys.exit(1 if failures else 0)
