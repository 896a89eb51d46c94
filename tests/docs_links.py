#!/usr/bin/env python3
"""Every relative link in README.md and docs/*.md leads somewhere.

A link resolves when its path names a file or folder inside the repository and, when it carries a
#fragment, the Markdown file it names (or the page itself, for a bare #fragment) has a heading
with that anchor, worked out the way the repository host does. Links with a scheme (https:,
mailto:...) are left alone, as is anything inside code. The checker first proves on a small tree
of its own that it finds broken links, so it cannot pass by finding none.

Usage: docs_links.py REPO_ROOT
"""
import os
import re
import sys
from pathlib import Path

from planted import agrees, planted_tree

FENCE = re.compile(r"^\s*(```|~~~)")
CODE_SPAN = re.compile(r"(`+)(?:(?!\1).)+?\1")
# [text](target "title") and ![alt](target); the text may hold one level of brackets.
INLINE = re.compile(r"!?\[(?:[^\[\]]|\[[^\[\]]*\])*\]\(\s*<?([^)\s>]*)>?(?:\s+\"[^\"]*\")?\s*\)")
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
SCHEME = re.compile(r"^[A-Za-z][A-Za-z0-9+.-]*:")


def outside_fences(text):
    """(line number, line) of the lines outside fenced code blocks."""
    fenced = None
    for number, line in enumerate(text.splitlines(), 1):
        fence = FENCE.match(line)
        if fence:
            if fenced is None:
                fenced = fence.group(1)
            elif fence.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def prose_lines(text):
    """The lines outside fenced code, with code spans blanked: a link in code is no link."""
    for number, line in outside_fences(text):
        yield number, CODE_SPAN.sub(lambda m: " " * len(m.group(0)), line)


def anchors(path):
    """The anchors of a Markdown file's headings as the repository host makes them: the text
    without markup, lower case, punctuation dropped, spaces as hyphens, a repeated anchor
    numbered -1, -2..."""
    seen = {}
    for _, line in outside_fences(path.read_text(encoding="utf-8")):
        heading = HEADING.match(line)
        if not heading:
            continue
        title = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading.group(2)).replace("`", "")
        slug = re.sub(r"[^\w\- ]", "", title.lower()).replace(" ", "-")
        seen[slug] = seen.get(slug, -1) + 1
        yield slug if seen[slug] == 0 else f"{slug}-{seen[slug]}"


def broken_links(root):
    """(page, line, target, why) for every relative link that does not resolve."""
    root = root.resolve()
    pages = [root / "README.md"] + sorted((root / "docs").glob("*.md"))
    problems = []
    for page in pages:
        if not page.is_file():
            problems.append((page, 0, "", "the page itself is missing"))
            continue
        for number, line in prose_lines(page.read_text(encoding="utf-8")):
            targets = [m.group(1) for m in INLINE.finditer(line)]
            reference = REFERENCE.match(line)
            if reference:
                targets.append(reference.group(1))
            for target in targets:
                why = check(root, page, target)
                if why:
                    problems.append((page, number, target, why))
    return problems


def check(root, page, target):
    if not target:
        return "empty link"
    if SCHEME.match(target) or target.startswith("//"):
        return None
    path_part, _, fragment = target.partition("#")
    resolved = (page.parent / path_part).resolve() if path_part else page
    if resolved != root and root not in resolved.parents:
        return "leads outside the repository"
    if not resolved.exists():
        return "no such file or folder"
    if fragment:
        if resolved.is_dir() or resolved.suffix.lower() != ".md":
            return "an anchor into something that is not a Markdown page"
        if fragment.lower() not in set(anchors(resolved)):
            return f"no heading with the anchor #{fragment} in {resolved.relative_to(root)}"
    return None


SELF_TEST_PAGES = {
    "README.md": """# Title
## Running against `another` library
## Notes
## Notes
[ok dir](src/) [ok file](docs/a.md) [ok anchor](docs/a.md#the-librarys-folder)
[ok own anchor](#running-against-another-library) [ok repeated](#notes-1)
[ok external](https://example.org/nowhere) ![ok image](docs/pic.png)
`[in code](nowhere.md)`
```
[in a fence](nowhere.md)
```
[missing file](docs/nowhere.md)
[missing anchor](docs/a.md#nowhere)
[outside](../elsewhere/README.md)
[anchor into a folder](src/#x)
[ref]: docs/gone.md
""",
    "docs/a.md": "# A\n## The library's folder\n[back](../README.md#title) [bad back](../README.md#gone)\n",
    "docs/pic.png": "",
    "src/keep": "",
}
SELF_TEST_BROKEN = {
    ("README.md", "docs/nowhere.md"),
    ("README.md", "docs/a.md#nowhere"),
    ("README.md", "../elsewhere/README.md"),
    ("README.md", "src/#x"),
    ("README.md", "docs/gone.md"),
    ("docs/a.md", "../README.md#gone"),
}


def self_test():
    """The checker finds exactly the broken links of a tree made to hold both kinds."""
    with planted_tree(SELF_TEST_PAGES, below="repo") as root:
        found = {(str(p.relative_to(root.resolve())), t) for p, _, t, _ in broken_links(root)}
    return agrees("docs_links", SELF_TEST_BROKEN, found)


def main():
    if len(sys.argv) != 2:
        print(__doc__.strip().splitlines()[-1], file=sys.stderr)
        return 2
    if not self_test():
        return 1
    root = Path(sys.argv[1])
    problems = broken_links(root)
    for page, number, target, why in problems:
        print(f"{os.path.relpath(page, root)}:{number}: ({target}): {why}")
    if problems:
        print(f"{len(problems)} broken link(s)")
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
