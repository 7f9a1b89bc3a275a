#!/usr/bin/python3
"""Every relative link and image of README.md and docs/*.md must lead to a
file of the checkout, and a link's #anchor to a heading of that file (as
the usual Markdown renderers make anchors of headings).

Usage: tests/check_links.py
"""
import glob
import os
import re
import sys

top = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))


def anchors(path):
    """The anchors of a Markdown file's headings."""
    found = set()
    with open(path, encoding="utf-8") as f:
        for line in f:
            heading = re.match(r"#+\s+(.*)", line)
            if heading:
                text = re.sub(r"[`*_]", "", heading.group(1)).strip().lower()
                found.add(re.sub(r"[^\w\- ]", "", text).replace(" ", "-"))
    return found


def main():
    pages = [os.path.join(top, "README.md")] + sorted(glob.glob(os.path.join(top, "docs", "*.md")))
    bad = []
    count = 0
    for page in pages:
        text = open(page, encoding="utf-8").read()
        text = re.sub(r"```.*?```", "", text, flags=re.S)  # code is not links
        for target in re.findall(r"\]\(([^)\s]+)\)", text):
            if re.match(r"[a-z]+:", target):
                continue  # another site's: not checked here
            count += 1
            path, _, anchor = target.partition("#")
            file = os.path.normpath(os.path.join(os.path.dirname(page), path)) if path else page
            if not os.path.exists(file):
                bad.append(f"{os.path.relpath(page, top)}: {target}: no such file")
            elif anchor and file.endswith(".md") and anchor not in anchors(file):
                bad.append(f"{os.path.relpath(page, top)}: {target}: no such heading")
    for line in bad:
        print(line)
    if bad:
        sys.exit(1)
    print(f"links: {count} relative links in {len(pages)} pages, all resolve")


main()
