#!/usr/bin/env python3
"""The documents hold together: every link between them names a file that is
there and a heading that file has, and the documents the release archives
carry link to nothing the archives lack.

    check_docs.py ROOT SHIPPED...

ROOT is the checkout; SHIPPED are the documents (paths under ROOT) that the
release archives carry beside the programs.  Exits 1 naming every broken
link, 0 when there is none.
"""
import os
import re
import sys

LINK = re.compile(r"\]\(([^)\s]+)\)")
HEADING = re.compile(r"^(#{1,6})\s+(.*?)\s*$")


def slug(heading):
    """A heading's anchor as the common Markdown renderers make it."""
    text = re.sub(r"[`*_]", "", heading).strip().lower()
    text = re.sub(r"[^\w\- ]", "", text)
    return text.replace(" ", "-")


def anchors(path):
    found = set()
    in_code = False
    with open(path, encoding="utf-8") as f:
        for line in f:
            if line.startswith("```"):
                in_code = not in_code
                continue
            m = None if in_code else HEADING.match(line)
            if m:
                found.add(slug(m.group(2)))
    return found


def links(path):
    in_code = False
    with open(path, encoding="utf-8") as f:
        for number, line in enumerate(f, 1):
            if line.startswith("```"):
                in_code = not in_code
                continue
            if in_code:
                continue
            for m in LINK.finditer(line):
                yield number, m.group(1)


def main():
    root, shipped = sys.argv[1], set(sys.argv[2:])
    documents = ["README.md", "CHANGELOG.md"]
    documents += sorted("docs/" + n for n in os.listdir(os.path.join(root, "docs")) if n.endswith(".md"))
    documents = [d for d in documents if os.path.exists(os.path.join(root, d))]
    missing = [s for s in shipped if s not in documents]
    problems = ["%s: shipped but not there" % s for s in missing]
    for doc in documents:
        for number, target in links(os.path.join(root, doc)):
            if re.match(r"^[a-z]+:", target):
                continue  # an address outside the tree
            file_part, _, anchor = target.partition("#")
            resolved = os.path.normpath(os.path.join(os.path.dirname(doc), file_part)) if file_part else doc
            where = "%s:%d: %s" % (doc, number, target)
            if not os.path.exists(os.path.join(root, resolved)):
                problems.append(where + ": no such file")
                continue
            if doc in shipped and resolved not in shipped:
                problems.append(where + ": the archives carry %s but not %s" % (doc, resolved))
            if anchor and resolved.endswith(".md") and anchor not in anchors(os.path.join(root, resolved)):
                problems.append(where + ": %s has no heading #%s" % (resolved, anchor))
    for p in problems:
        print(p)
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
