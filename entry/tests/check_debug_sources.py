#!/usr/bin/env python3
"""The plug-in's debug information names its sources so that a debugger
started in the clone finds them, whatever the build tree's path: every file
of every line table, resolved as a debugger resolves it (relative directories
against the compilation directory), is either a file of the source tree given
relative to its root or a system file outside both trees. With a GDB, it
lists entry_point's source from the clone's root.

usage: check_debug_sources.py DWARFDUMP PLUGIN SOURCE_DIR BUILD_DIR [GDB]"""
import os
import re
import subprocess
import sys

DIRECTORY = re.compile(r'^include_directories\[\s*(\d+)\] = "(.*)"$')
FILE_NAME = re.compile(r'^file_names\[\s*\d+\]:$')
NAME = re.compile(r'^name: "(.*)"$')
DIR_INDEX = re.compile(r'^dir_index: (\d+)$')

failures = []


def line_table_files(dwarfdump, plugin):
    """(comp_dir, directory, name) of every file of every line table."""
    dump = subprocess.run([dwarfdump, "--debug-line", plugin], check=True,
                          capture_output=True, text=True).stdout
    directories, name, files = {}, None, []
    for line in map(str.strip, dump.splitlines()):
        if line.startswith("debug_line["):
            directories = {}
        elif match := DIRECTORY.match(line):
            directories[int(match.group(1))] = match.group(2)
        elif FILE_NAME.match(line):
            name = None
        elif match := NAME.match(line):
            name = match.group(1)
        elif (match := DIR_INDEX.match(line)) and name is not None:
            # DWARF 5: directory 0 is the compilation directory, and the
            # others, when relative, are relative to it.
            index = int(match.group(1))
            files.append((directories[0], directories[index] if index else "", name))
            name = None
    return files


def check_paths(files, source_dir, build_dir):
    trees = tuple(os.path.realpath(tree) + os.sep for tree in (source_dir, build_dir))
    seen = set()
    for comp_dir, directory, name in files:
        if name.startswith("<"):
            continue  # "<stdin>": recorded by the compiler's assembler, no file of ours
        path = os.path.normpath(os.path.join(comp_dir, directory, name))
        if path in seen:
            continue
        seen.add(path)
        if os.path.isabs(path):
            if path.startswith(trees):
                failures.append(f"{path}: names the tree by its absolute path")
        elif not os.path.isfile(os.path.join(source_dir, path)):
            failures.append(f"{path} (compilation directory {comp_dir!r}): "
                            "not a file of the source tree relative to its root")
    if not seen:
        failures.append("no line table files found")


def check_gdb(gdb, plugin, source_dir):
    listed = subprocess.run([gdb, "-batch", "-nx", "-ex", "list entry_point", plugin],
                            cwd=source_dir, capture_output=True, text=True)
    if 'extern "C" PluginError* entry_point(' not in listed.stdout:
        failures.append(f"gdb in {source_dir} does not list entry_point's source: "
                        f"{(listed.stdout + listed.stderr).strip()!r}")


def main():
    dwarfdump, plugin, source_dir, build_dir, *gdb = sys.argv[1:]
    check_paths(line_table_files(dwarfdump, plugin), source_dir, build_dir)
    if gdb:
        check_gdb(gdb[0], plugin, source_dir)
    for failure in failures[:20]:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
