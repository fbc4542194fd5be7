#!/usr/bin/env python3
"""Checks that the folders of app/ form a stack: a folder includes only
folders of a lower level (or its own). Prints each include that reaches up or
sideways and exits 1 when there is one."""
import pathlib
import re
import sys

# Lowest first; folders on one level must not include each other.
LEVELS = [
    ["common", "session"],
    ["model"],
    ["grid", "editor", "sidebar", "structure", "connect", "transfer"],
    ["browse", "query"],
    ["workspace"],
    ["shell"],
]
KIT = {"core", "postgres", "data", "security", "ssh"}

app = pathlib.Path(sys.argv[1])
level = {folder: i for i, folders in enumerate(LEVELS) for folder in folders}
faults = []
for path in sorted(app.rglob("*")):
    if path.suffix not in (".h", ".cpp") or path.parent == app:
        continue
    folder = path.relative_to(app).parts[0]
    if folder not in level:
        faults.append(f"{path.relative_to(app)}: folder {folder} has no level")
        continue
    for number, line in enumerate(path.read_text(encoding="utf-8").splitlines(), 1):
        match = re.match(r'\s*#\s*include\s+"([a-z]+)/', line)
        if not match or match.group(1) in KIT or match.group(1) == folder:
            continue
        target = match.group(1)
        if target not in level or level[target] >= level[folder]:
            faults.append(f"{path.relative_to(app)}:{number}: {folder} includes {target}")
for fault in faults:
    print(fault)
sys.exit(1 if faults else 0)
