#!/usr/bin/env python3
"""Lists every include that crosses from one folder of src/ to another and fails on those that
break the layering: a folder includes only folders of lower floors, and no two folders include
each other.

    scripts/check_layers.py [--list] [ROOT]

Floors, from the ground up: platform; foundation; store, killvello, subprocess; cloud; mindmap;
editor, export; shell. localcloud is a program apart and includes no other folder. Folders of
one floor do not include each other. The store calls the API client, so store -> cloud is
allowed (and with it the pair store/cloud).
"""
import os
import re
import sys
from collections import defaultdict

FLOORS = {
    "platform": 1,
    "foundation": 2,
    "store": 3, "killvello": 3, "subprocess": 3,
    "cloud": 4,
    "mindmap": 5,
    "editor": 6, "export": 6,
    "shell": 7,
    "localcloud": 0,
}
ALLOWED = {("store", "cloud")}
INCLUDE = re.compile(r'\s*#\s*include\s*"([^"/]+)/[^"]*"')


def cross_includes(root):
    src = os.path.join(root, "src")
    folders = sorted(d for d in os.listdir(src) if os.path.isdir(os.path.join(src, d)))
    found = defaultdict(list)
    for folder in folders:
        for path, _, names in os.walk(os.path.join(src, folder)):
            for name in sorted(names):
                if not name.endswith((".h", ".cpp", ".inc")):
                    continue
                file = os.path.join(path, name)
                with open(file, encoding="utf-8", errors="replace") as f:
                    for no, line in enumerate(f, 1):
                        m = INCLUDE.match(line)
                        if m and m.group(1) in folders and m.group(1) != folder:
                            found[(folder, m.group(1))].append(f"{os.path.relpath(file, root)}:{no}")
    return folders, found


def main(argv):
    listing = "--list" in argv
    args = [a for a in argv if a != "--list"]
    root = args[0] if args else os.path.join(os.path.dirname(os.path.abspath(__file__)), "..")
    folders, found = cross_includes(root)
    faults = 0
    for folder in folders:
        if folder not in FLOORS:
            print(f"{folder}: a folder without a floor (add it to FLOORS)")
            faults += 1
    for (a, b), places in sorted(found.items()):
        why = []
        if (a, b) not in ALLOWED:
            if FLOORS.get(b, 99) >= FLOORS.get(a, 0) or a == "localcloud":
                why.append("runs upward or sideways")
            if (b, a) in found and (b, a) not in ALLOWED:
                why.append(f"{b} includes {a} too")
        if listing or why:
            print(f"{a} -> {b}: {len(places)}" + (f"  FAULT: {', '.join(why)}" if why else ""))
        if why:
            faults += 1
            for p in places:
                print(f"    {p}")
    print(f"{faults} fault(s)")
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
