#!/usr/bin/env python3
"""The include checker against small trees: each case is one file with one
include under the tables of docs/developing.md; a forbidden include must fail
naming the file, its line and the include, an allowed one must pass.

Usage: check_includes_test.py SOURCE_ROOT
"""
import os
import shutil
import subprocess
import sys
import tempfile

# (file, include line, None when allowed or else a text the report must hold
# besides the file's name)
CASES = [
    ("mlp/a.cpp", '#include "model/blob_reader.hpp"', None),
    ("mlp/a.cpp", "#include <fnn/model.hpp>", None),
    ("mlp/a.cpp", "#include <vector>", None),
    ("mlp/a.cpp", '#include "rbf/rbf_internal.hpp"', "mlp/a.cpp:2: mlp/ may not include rbf/rbf_internal.hpp"),
    ("mlp/a.cpp", "#include <fnn/rbf.hpp>", "mlp/a.cpp:2: mlp/ may not include fnn/rbf.hpp"),
    ("rbf/a.cpp", '#include "cluster/kmeans_internal.hpp"', None),
    ("cluster/a.cpp", "#include <fnn/rbf.hpp>", "cluster/a.cpp:2: cluster/ may not include fnn/rbf.hpp"),
    ("model/restore.cpp", "#include <fnn/mlp.hpp>", None),
    ("model/base.cpp", "#include <fnn/mlp.hpp>", "model/base.cpp:2: model/ may not include fnn/mlp.hpp"),
    ("model/base.cpp", "#include <fnn/random.hpp>", "model/ may not include fnn/random.hpp"),
    ("platform/a.cpp", '#include "diag/debug_internal.hpp"', "platform/ may not include diag/debug_internal.hpp"),
    ("api/entry.cpp", "#include <fnn/model.hpp>", None),
    ("api/entry.cpp", "#include <fnn/rbf.hpp>", "api/ may not include fnn/rbf.hpp"),
    ("include/fnn/model.hpp", '#include "model/blob_reader.hpp"', "a public header includes the internal"),
    ("include/fnn/model.hpp", "#include <fnn/mlp.hpp>", "model/ may not include fnn/mlp.hpp"),
    ("include/fnn/mlp.hpp", "#include <fnn/model.hpp>", None),
    ("include/fnn/unlisted.hpp", "#include <fnn/model.hpp>", "missing from the table of public headers"),
    ("mlp/a.cpp", "#include <fnn/unlisted.hpp>", "includes fnn/unlisted.hpp, which is no public header"),
    ("tools/a.cpp", "#include <fnn/rbf.hpp>", None),
    ("tools/a.cpp", '#include "model/blob_reader.hpp"', "tools/ may not include model/blob_reader.hpp"),
    ("tests/a.cpp", '#include "rbf/rbf_internal.hpp"', None),
    ("newfolder/a.cpp", "#include <vector>", "the folder newfolder/ has no row"),
]


def run_case(root, rel, line):
    with tempfile.TemporaryDirectory() as tree:
        os.makedirs(os.path.join(tree, "docs"))
        shutil.copy(os.path.join(root, "docs", "developing.md"), os.path.join(tree, "docs", "developing.md"))
        path = os.path.join(tree, rel)
        os.makedirs(os.path.dirname(path), exist_ok=True)
        with open(path, "w", encoding="utf-8") as f:
            f.write("// a file of the case\n" + line + "\n")
        checker = os.path.join(os.path.dirname(os.path.abspath(__file__)), "check_includes.py")
        done = subprocess.run([sys.executable, checker, tree], capture_output=True, text=True)
        return done.returncode, done.stdout + done.stderr


def main():
    root = sys.argv[1] if len(sys.argv) > 1 else "."
    failures = 0
    for rel, line, expected in CASES:
        code, out = run_case(root, rel, line)
        ok = code == 0 if expected is None else code == 1 and rel in out and expected in out
        if not ok:
            failures += 1
            print("FAIL %s with %s (%s expected): exit %d\n%s" %
                  (rel, line, "a pass" if expected is None else repr(expected), code, out))
    print("check_includes_test: %d of %d cases failed" % (failures, len(CASES)))
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
