"""The README's Python section runs as written: every python block of it, from a
folder laid out like the source tree (examples/, build/libfnn.so), and every
print whose line ends in a comment prints that comment (the text before a
": " that starts an explanation)."""

import json
import os
import re
import subprocess
import sys
import textwrap

import pytest

from conftest import SOURCE_DIR

# Runs one snippet: each print's caller line and text are recorded.
RUNNER = textwrap.dedent("""
    import builtins, io, json, sys
    records = []
    plain_print = builtins.print
    def recording_print(*args, **kwargs):
        if kwargs.get("file") is None:
            text = io.StringIO()
            plain_print(*args, **dict(kwargs, file=text))
            records.append((sys._getframe(1).f_lineno, text.getvalue()))
        plain_print(*args, **kwargs)
    builtins.print = recording_print
    source = open(sys.argv[1]).read()
    exec(compile(source, "README snippet", "exec"), {"__name__": "__main__"})
    with open(sys.argv[2], "w") as out:
        json.dump(records, out)
""")


def python_section():
    text = (SOURCE_DIR / "README.md").read_text()
    match = re.search(r"^### Python\n(.*?)^#{2,3} ", text, re.S | re.M)
    assert match, "the README has no Python section"
    return match.group(1)


def snippets():
    blocks = re.findall(r"^```python\n(.*?)^```", python_section(), re.S | re.M)
    assert len(blocks) >= 3, "the Python section shows load/predict, training and a conversion"
    return blocks


def needs(block):
    """What a snippet needs beyond the package: modules it imports, the library."""
    modules = set(re.findall(r"^(?:from|import)\s+(\w+)", block, re.M)) - {"fnn", "numpy", "ctypes"}
    return sorted(modules), "libfnn.so" in block


@pytest.mark.parametrize("block", snippets(), ids=lambda b: re.sub(r"\W+", "-", b.strip().splitlines()[-1])[:40])
def test_readme_python_snippet_runs_as_written(block, tmp_path):
    modules, library = needs(block)
    for name in modules:
        pytest.importorskip(name)
    (tmp_path / "examples").symlink_to(SOURCE_DIR / "examples", target_is_directory=True)
    if library:
        path = os.environ.get("FNN_LIBRARY")
        if not path:
            pytest.skip("FNN_LIBRARY names no shared library")
        (tmp_path / "build").mkdir()
        (tmp_path / "build" / "libfnn.so").symlink_to(os.path.abspath(path))
    (tmp_path / "snippet.py").write_text(block)
    (tmp_path / "runner.py").write_text(RUNNER)
    env = dict(os.environ, PYTHONPATH=os.pathsep.join(p for p in sys.path if p))
    run = subprocess.run([sys.executable, "runner.py", "snippet.py", "prints.json"], cwd=tmp_path, env=env,
                         capture_output=True, text=True, timeout=300)
    assert run.returncode == 0, run.stderr
    printed = {line: text for line, text in json.loads((tmp_path / "prints.json").read_text())}
    for number, line in enumerate(block.splitlines(), start=1):
        match = re.match(r"\s*print\(.*\)\s+#\s*(.*?)(?::\s.*)?$", line)
        if match:
            assert number in printed, f"line {number} printed nothing: {line}"
            assert printed[number].rstrip("\n") == match.group(1), line
