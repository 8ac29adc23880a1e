#!/usr/bin/env python3
"""Every folder of the repository is named in the README's code map.

The folders are the top-level ones and those one level under tools/ and
tests/, as git tracks them (or as the tree holds them outside a checkout); the map is the first code block under the
"## Code map" heading. A folder that the map does not name fails, so a new
room cannot arrive without its line.

  check_code_map.py REPOSITORY
"""

import os
import re
import subprocess
import sys


def tracked_files(repo):
    try:
        listed = subprocess.run(["git", "-C", repo, "ls-files"], check=True,
                                capture_output=True, text=True).stdout.split("\n")
        return [path for path in listed if path]
    except (OSError, subprocess.CalledProcessError):
        pass
    # Not a git checkout (an unpacked archive): the tree without build output.
    files = []
    for top, dirs, names in os.walk(repo):
        dirs[:] = [d for d in dirs if d == ".ci" or not (d.startswith(".") or d.startswith("build")
                                                          or d in ("dist", "node_modules"))]
        files += [os.path.relpath(os.path.join(top, n), repo) for n in names]
    return files


def tracked_folders(repo):
    files = tracked_files(repo)
    folders = set()
    for path in files:
        parts = path.split("/")
        if len(parts) > 1:
            folders.add(parts[0])
        if len(parts) > 2 and parts[0] in ("tools", "tests"):
            folders.add(parts[0] + "/" + parts[1])
    return folders


def code_map(readme):
    text = open(readme, encoding="utf-8").read()
    section = re.search(r"^## Code map\n(.*?)(?=^## |\Z)", text, re.S | re.M)
    if not section:
        raise SystemExit("check_code_map: the README has no '## Code map' section")
    block = re.search(r"^```\n(.*?)^```", section.group(1), re.S | re.M)
    if not block:
        raise SystemExit("check_code_map: the code map has no code block")
    return block.group(1)


def main():
    repo = sys.argv[1]
    listed = code_map(os.path.join(repo, "README.md"))
    named = set(re.findall(r"^(\S+)/", listed, re.M))
    # A folder counts as named when the map names it or a folder inside it.
    missing = sorted(f for f in tracked_folders(repo)
                     if f not in named and not any(n.startswith(f + "/") for n in named))
    if missing:
        print("check_code_map: the README's code map does not name " + ", ".join(missing),
              file=sys.stderr)
        sys.exit(1)
    print(f"check_code_map: all {len(tracked_folders(repo))} folders are named")


main()
