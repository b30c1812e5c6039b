#!/usr/bin/env python3
"""Fails when a Repeater (or an Instantiator) sits directly inside a Qt Quick layout anywhere in the
QML of the given folder. With Qt 6.4 a layout keeps the items of such a Repeater in its own list;
when the model changes and the layout is resized before its next polish, it reads items already
deleted and the program crashes. The items go into a positioner (Column, Row, Grid, Flow) instead.
A component whose root is a layout counts as a layout wherever it is used.

Usage: repeaters_outside_layouts.py FOLDER"""
import os
import re
import sys

LAYOUTS = {"RowLayout", "ColumnLayout", "GridLayout", "StackLayout"}
TOKENS = re.compile(r"([A-Z][A-Za-z0-9_]*(?:\.[A-Z][A-Za-z0-9_]*)*)\s*\{|\{|\}")


def code_of(path):
    text = open(path, encoding="utf-8").read()
    # Strings and comments hold no elements; keep the line breaks for the line numbers.
    text = re.sub(r'"(?:\\.|[^"\\\n])*"', '""', text)
    text = re.sub(r"'(?:\\.|[^'\\\n])*'", "''", text)
    text = re.sub(r"/\*.*?\*/", lambda m: "\n" * m.group(0).count("\n"), text, flags=re.S)
    return re.sub(r"//[^\n]*", "", text)


def elements(code):
    """(line, element type, parent element type or None) for every element in a QML file."""
    stack = []
    for m in TOKENS.finditer(code):
        token = m.group(0)
        if token == "}":
            if stack:
                stack.pop()
            continue
        name = m.group(1)
        if name:
            parent = next((s for s in reversed(stack) if s), None)
            yield code.count("\n", 0, m.start()) + 1, name.split(".")[-1], parent
        stack.append(name.split(".")[-1] if name else None)


def main(folder):
    files = []
    for root, _, names in os.walk(folder):
        files += [os.path.join(root, n) for n in names if n.endswith(".qml")]
    codes = {path: code_of(path) for path in files}
    roots = {}
    for path, code in codes.items():
        first = next(elements(code), None)
        if first:
            roots[os.path.splitext(os.path.basename(path))[0]] = first[1]

    def is_layout(name, seen=()):
        if name in LAYOUTS:
            return True
        return name in roots and name not in seen and is_layout(roots[name], seen + (name,))

    found = []
    for path in sorted(files):
        for line, name, parent in elements(codes[path]):
            if name in ("Repeater", "Instantiator") and parent and is_layout(parent):
                found.append(f"{os.path.relpath(path, folder)}:{line}: {name} directly inside {parent}")
    if not files:
        print(f"no QML files under {folder}")
        return 1
    for f in found:
        print(f)
    print(f"{len(files)} QML files, {len(found)} Repeaters inside layouts")
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1]))
