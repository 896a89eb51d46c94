"""What the tree checkers (docs_links.py, no_fixed_tmp.py) share: each first proves, on a small
tree planted with known faults and known good cases, that it finds exactly the planted faults, so
it cannot pass by finding nothing."""
import tempfile
from contextlib import contextmanager
from pathlib import Path


@contextmanager
def planted_tree(files, below=""):
    """A scratch folder holding files ({relative name: text}), removed afterwards."""
    with tempfile.TemporaryDirectory() as scratch:
        root = Path(scratch) / below if below else Path(scratch)
        for name, text in files.items():
            (root / name).parent.mkdir(parents=True, exist_ok=True)
            (root / name).write_text(text, encoding="utf-8")
        yield root


def agrees(tool, expected, found):
    """True when the checker found exactly what was planted; else says what it got wrong."""
    if found == expected:
        return True
    print(f"{tool}: the checker itself is wrong on its own test tree")
    for item in sorted(expected - found):
        print("  missed:", item)
    for item in sorted(found - expected):
        print("  wrongly reported:", item)
    return False
