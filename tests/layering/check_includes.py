#!/usr/bin/env python3
"""Checks every project #include against the dependency rule of docs/developing.md.

Usage: check_includes.py SOURCE_ROOT

Reads the three tables between their markers in docs/developing.md, then every
C and C++ file git tracks (or, outside a checkout, every such file below the
root), and reports each include the rule does not allow. Exit status 0 when
there is none, 1 otherwise (and for a table it cannot read).
"""
import os
import re
import subprocess
import sys

SOURCE_SUFFIXES = (".c", ".cpp", ".h", ".hpp")
INCLUDE = re.compile(r'^\s*#\s*include\s*([<"])([^>"]+)[>"]')


def table(doc, name):
    """Rows of the markdown table between '<!-- NAME: begin -->' and its end."""
    m = re.search(r"<!-- %s: begin -->(.*?)<!-- %s: end -->" % (name, name), doc, re.S)
    if not m:
        raise ValueError("docs/developing.md has no table '%s'" % name)
    rows = []
    for line in m.group(1).splitlines():
        cells = [c.strip() for c in line.strip().strip("|").split("|")]
        if len(cells) != 2 or set(cells[0]) <= set("-") or cells[0] in ("folder", "file", "header"):
            continue
        key = cells[0].strip("`")
        rows.append((key, re.findall(r"`([^`]+)`", cells[1])))
    if not rows:
        raise ValueError("table '%s' is empty" % name)
    return rows


def tracked_files(root):
    try:
        out = subprocess.run(["git", "-C", root, "ls-files"], check=True, capture_output=True, text=True).stdout
        files = out.splitlines()
    except (OSError, subprocess.CalledProcessError):
        files = []
        for base, dirs, names in os.walk(root):
            dirs[:] = [d for d in dirs if not d.startswith(".") and not d.startswith("build")]
            files += [os.path.relpath(os.path.join(base, n), root) for n in names]
    return [f for f in files if f.endswith(SOURCE_SUFFIXES) and os.path.isfile(os.path.join(root, f))]


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    with open(os.path.join(root, "docs", "developing.md"), encoding="utf-8") as f:
        doc = f.read()
    try:
        rule = {folder.rstrip("/"): [d.rstrip("/") for d in deps] for folder, deps in table(doc, "dependency rule")}
        exceptions = {path: [d.rstrip("/") for d in deps] for path, deps in table(doc, "dependency exceptions")}
        owner = {header: deps[0].rstrip("/") for header, deps in table(doc, "public headers")}
    except ValueError as e:
        print("check_includes: %s" % e)
        return 1

    problems = []
    for path in tracked_files(root):
        parts = path.split("/")
        public = parts[:2] == ["include", "fnn"]
        if public:
            name = parts[2]
            if name not in owner:
                problems.append("%s: a public header missing from the table of public headers" % path)
                continue
            folder = owner[name]
        else:
            folder = parts[0] if len(parts) > 1 else ""
        if folder not in rule:
            # A new folder needs its row before its first source file.
            problems.append("%s: the folder %s/ has no row in the dependency rule" % (path, folder or "."))
            continue
        allowed = set(rule[folder]) | set(exceptions.get(path, []))
        with open(os.path.join(root, path), encoding="utf-8", errors="replace") as f:
            lines = f.readlines()
        for number, line in enumerate(lines, 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            target = m.group(2)
            if m.group(1) == "<" and not target.startswith("fnn/"):
                continue  # the C and C++ libraries, the system, GoogleTest, pybind11
            if target.startswith("fnn/"):
                header = target[len("fnn/"):]
                if header not in owner:
                    problems.append("%s:%d: includes %s, which is no public header" % (path, number, target))
                    continue
                to, is_public = owner[header], True
            else:
                to, is_public = target.split("/")[0], False
                if public:
                    problems.append("%s:%d: a public header includes the internal %s" % (path, number, target))
                    continue
            if to == folder or "any" in allowed or (is_public and "public" in allowed) or to in allowed:
                continue
            problems.append("%s:%d: %s/ may not include %s (%s/)" % (path, number, folder, target, to))
    for p in problems:
        print(p)
    print("check_includes: %d include(s) against the rule" % len(problems) if problems else "check_includes: ok")
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main())
