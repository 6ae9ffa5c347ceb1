#!/usr/bin/env python3
"""Fails when two subjects of the tree need each other.

A subject is a file name without its extension (foo.h and foo.cpp are one
subject). Subject A needs B when a file of A includes a header of B. The
needs must form no cycle: within a folder and between folders every chain of
includes runs one way, so each subject can be read, built and changed with
only those below it. Prints each cycle found.

    include_cycles.py ROOT FOLDER...
"""
import os
import re
import sys

root, folders = sys.argv[1], sys.argv[2:]
include = re.compile(r'^\s*#\s*include\s+"([^"]+)"', re.M)
needs = {}
for folder in folders:
    for path, _, files in os.walk(os.path.join(root, folder)):
        for name in files:
            if not name.endswith(('.h', '.cpp')):
                continue
            file = os.path.relpath(os.path.join(path, name), root)
            subject = os.path.splitext(file)[0]
            with open(os.path.join(root, file), errors='replace') as f:
                for header in include.findall(f.read()):
                    other = os.path.splitext(header)[0]
                    if other != subject:
                        needs.setdefault(subject, set()).add(other)

# Strongly connected components (Tarjan), iteratively.
index, low, on_stack, stack, cycles = {}, {}, set(), [], []
counter = 0
for start in sorted(needs):
    if start in index:
        continue
    work = [(start, iter(sorted(needs.get(start, ()))))]
    index[start] = low[start] = counter
    counter += 1
    stack.append(start)
    on_stack.add(start)
    while work:
        node, successors = work[-1]
        advanced = False
        for succ in successors:
            if succ not in index:
                index[succ] = low[succ] = counter
                counter += 1
                stack.append(succ)
                on_stack.add(succ)
                work.append((succ, iter(sorted(needs.get(succ, ())))))
                advanced = True
                break
            if succ in on_stack:
                low[node] = min(low[node], index[succ])
        if advanced:
            continue
        work.pop()
        if work:
            low[work[-1][0]] = min(low[work[-1][0]], low[node])
        if low[node] == index[node]:
            component = []
            while True:
                member = stack.pop()
                on_stack.discard(member)
                component.append(member)
                if member == node:
                    break
            if len(component) > 1:
                cycles.append(sorted(component))

for cycle in cycles:
    print('these need each other: ' + ', '.join(cycle))
sys.exit(1 if cycles else 0)
