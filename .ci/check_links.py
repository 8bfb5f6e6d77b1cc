#!/usr/bin/python3
"""Checks that every relative link in README.md, HACKING.md and docs/*.md
resolves: the file or directory it names exists, and its #anchor, if any, is a
heading of the Markdown page it names (or of the page itself). Links to other
sites (http:, https:, mailto:) are not followed.

    /usr/bin/python3 .ci/check_links.py [FILE.md ...]

Prints one line per broken link, FILE:LINE: TARGET: REASON, and exits 1 when
there is one; with no FILE, checks the pages named above, from the source tree.
"""

import os
import re
import sys
import unicodedata
from pathlib import Path

ROOT = Path(__file__).resolve().parent.parent

# [text](target) and [text](target "title"), images included; <target> too.
INLINE_LINK = re.compile(r"\]\(\s*<?([^)\s>]+)>?(?:\s+\"[^\"]*\")?\s*\)")
# [label]: target, a reference definition at the start of a line.
REFERENCE = re.compile(r"^\s{0,3}\[[^\]]+\]:\s*<?(\S+?)>?(?:\s+.*)?$")
HEADING = re.compile(r"^\s{0,3}(#{1,6})\s+(.*?)\s*#*\s*$")
FENCE = re.compile(r"^\s{0,3}(```|~~~)")
EXTERNAL = re.compile(r"^[a-zA-Z][a-zA-Z0-9+.-]*:")


def shown(path):
    """A path as the line names it: from the source tree's top when inside it."""
    relative = os.path.relpath(path, ROOT)
    return str(path) if relative.startswith("..") else relative


def anchor_of(heading):
    """The anchor GitHub gives a heading: lower case, punctuation dropped,
    spaces made hyphens."""
    text = re.sub(r"!?\[([^\]]*)\]\([^)]*\)", r"\1", heading)  # a link's text only
    text = text.strip().lower()
    kept = []
    for char in text:
        category = unicodedata.category(char)
        if char in "-_" or category[0] in "LN" or category == "Mn":
            kept.append(char)
        elif char == " ":
            kept.append("-")
    return "".join(kept)


def lines_outside_code(path):
    """Each line of a page with its number, leaving out fenced code blocks."""
    fenced = None
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        fence = FENCE.match(line)
        if fence:
            if fenced is None:
                fenced = fence.group(1)
            elif fence.group(1) == fenced:
                fenced = None
            continue
        if fenced is None:
            yield number, line


def anchors(path, cache={}):
    """The anchors of a page's headings, repeated ones numbered as GitHub does."""
    if path not in cache:
        found, seen = set(), {}
        for _, line in lines_outside_code(path):
            heading = HEADING.match(line)
            if heading:
                anchor = anchor_of(heading.group(2))
                count = seen.get(anchor, 0)
                seen[anchor] = count + 1
                found.add(anchor if count == 0 else f"{anchor}-{count}")
        cache[path] = found
    return cache[path]


def links(path):
    for number, line in lines_outside_code(path):
        code_free = re.sub(r"`[^`]*`", "", line)  # a link inside `code` is no link
        for match in INLINE_LINK.finditer(code_free):
            yield number, match.group(1)
        reference = REFERENCE.match(code_free)
        if reference:
            yield number, reference.group(1)


def broken_links(path):
    for number, target in links(path):
        if EXTERNAL.match(target):
            continue
        file_part, _, anchor = target.partition("#")
        linked = (path.parent / file_part).resolve() if file_part else path
        where = f"{shown(path)}:{number}: {target}"
        if not linked.exists():
            yield f"{where}: no such file"
        elif anchor:
            if linked.suffix != ".md" or linked.is_dir():
                yield f"{where}: an anchor into a file that is not a Markdown page"
            elif anchor not in anchors(linked):
                yield f"{where}: no heading with the anchor #{anchor} in {shown(linked)}"


def main(arguments):
    pages = [Path(a).resolve() for a in arguments] or [
        ROOT / "README.md",
        ROOT / "HACKING.md",
        *sorted((ROOT / "docs").glob("*.md")),
    ]
    broken, checked = [], 0
    for page in pages:
        if not page.exists():
            broken.append(f"{shown(page)}: no such page")
            continue
        for problem in broken_links(page):
            broken.append(problem)
        checked += sum(1 for _ in links(page))
    for problem in broken:
        print(problem)
    if broken:
        print(f"check_links: {len(broken)} broken link(s) in {len(pages)} page(s)")
        return 1
    print(f"check_links: {checked} link(s) in {len(pages)} page(s), all resolve")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
