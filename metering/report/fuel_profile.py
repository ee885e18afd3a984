#!/usr/bin/env python3
"""Fuel profile of a profiling build's run.

Joins a count file (written at the end of a run to METERING_PROFILE_FILE)
with the build's manifests, and the lines files beside them when present,
and prints where the fuel went: a table, folded stacks, an SVG flame graph,
the difference of two runs, or a check of the counts against the fuel and
signature the run recorded. A count file that does not belong to the
manifests given is refused, never shown.
"""

import argparse
import os
import re
import shutil
import subprocess
import sys
import xml.etree.ElementTree as ET
from dataclasses import dataclass, field
from pathlib import Path, PurePosixPath

EXIT_MISMATCH = 1
EXIT_INVALID = 2

# The first line of each file, which carries its format's version, as the
# pass and the runtime write it (metering/include/metering/profile_format.h).
MANIFEST_HEADER = "# metering manifest 2"
LINES_HEADER = "# metering lines 1"
COUNT_FILE_HEADER = "# metering profile 3"


class InputError(Exception):
    """Input that cannot be read as a profile of the given build."""


# ---------------------------------------------------------------- reading


@dataclass(frozen=True)
class Block:
    function: str
    index: int
    cost: int
    key: int


@dataclass
class Manifest:
    path: Path
    directory: Path  # the manifest directory it was found under
    source: str
    seed: int
    identity: int  # the hash of its rows, which the module's counts carry
    blocks: list[Block]
    # (function, block index or None for the declaration) -> (file, line)
    lines: dict = field(default_factory=dict)

    def location(self, function, index=None):
        found = self.lines.get((function, index))
        return f"{found[0]}:{found[1]}" if found else ""

    def layout(self):
        return [(b.function, b.index) for b in self.blocks]

    def functions(self):
        """Its functions in manifest order, as the count file numbers them."""
        return list(dict.fromkeys(b.function for b in self.blocks))

    def blocks_of(self, function):
        return [b for b in self.blocks if b.function == function]


@dataclass
class Group:
    """One module's counts: its manifest's identity and a row per block."""

    identity: int
    rows: list  # (function, block, count)


@dataclass
class Section:
    """One copy's counts: its header and, per source, one count per block."""

    number: int
    seed: int
    start_signature: int
    fuel_remaining: int
    runtime_signature: int
    pending_fuel: int
    pending_signature: int
    refused: int  # calling contexts past the limit, counted under the root instead
    uncounted: int  # entries that found no memory for a context
    contexts: dict  # number -> (parent number, module, function, counts, where), in file order
    groups: dict  # source -> Group


# Numbers as the writers write them, and nothing that int() would also take
# (signs, spaces, underscores, leading zeros, capitals, other scripts'
# digits). The runtime writes hex without leading zeros, the pass 16 digits.
UNSIGNED_DECIMAL = re.compile(r"0|[1-9][0-9]*")
SIGNED_DECIMAL = re.compile(r"0|-?[1-9][0-9]*")
HEX = re.compile(r"0x(0|[1-9a-f][0-9a-f]*)")
PADDED_HEX = re.compile(r"0x[0-9a-f]{16}")
UNSIGNED_64 = range(0, 1 << 64)
SIGNED_64 = range(-(1 << 63), 1 << 63)

# Only a newline ends a line and only a tab parts fields: no other control
# character, nor a character that str.splitlines() would take for a break.
STRAY_CHARACTER = re.compile("[\x00-\x08\x0b-\x1f\x7f-\x9f\u2028\u2029]")


def quoted(text):
    """A field as a message shows it: escaped, and cut when long."""
    return repr(text if len(text) <= 40 else text[:40] + "...")


def decimal_in(values, text, where, what):
    # No 64-bit number has more than 20 digits: longer ones are not converted.
    if len(text.lstrip("-")) > 20 or int(text) not in values:
        raise InputError(f"{where}: {what} does not fit in 64 bits: {quoted(text)}")
    return int(text)


def parse_unsigned(text, where, what):
    if not UNSIGNED_DECIMAL.fullmatch(text):
        raise InputError(f"{where}: {what} is not an unsigned decimal number: {quoted(text)}")
    return decimal_in(UNSIGNED_64, text, where, what)


def parse_signed(text, where, what):
    if not SIGNED_DECIMAL.fullmatch(text):
        raise InputError(f"{where}: {what} is not a decimal number: {quoted(text)}")
    return decimal_in(SIGNED_64, text, where, what)


def parse_hex(text, where, what):
    if not HEX.fullmatch(text):
        raise InputError(f"{where}: {what} is not a 0x hex number: {quoted(text)}")
    if len(text) > 2 + 16:
        raise InputError(f"{where}: {what} does not fit in 64 bits: {quoted(text)}")
    return int(text, 16)


def parse_padded_hex(text, where, what):
    if not PADDED_HEX.fullmatch(text):
        raise InputError(f"{where}: {what} is not a 0x hex number of 16 digits: {quoted(text)}")
    return int(text, 16)


def file_lines(path):
    """(line number, line) of each line of a UTF-8 file whose lines each end
    in a newline, none of them empty or with a stray character."""
    try:
        text = path.read_bytes().decode("utf-8")
    except (OSError, UnicodeDecodeError) as error:
        raise InputError(f"cannot read {path}: {error}") from None
    if text and not text.endswith("\n"):
        raise InputError(f"{path}: does not end in a newline (cut short?)")
    lines = list(enumerate(text.split("\n")[:-1], 1))
    for number, line in lines:
        if not line:
            raise InputError(f"{path}:{number}: empty line")
        stray = STRAY_CHARACTER.search(line)
        if stray:
            raise InputError(f"{path}:{number}: stray character {stray.group()!r} "
                             f"(lines end in a newline alone, tabs alone part fields)")
    return lines


def content_lines(path, header):
    """(line number, tab-split fields) of each line after the version line
    `header` that is no comment."""
    lines = file_lines(path)
    if not lines or lines[0][1] != header:
        kind = header.rsplit(" ", 1)[0]
        if lines and lines[0][1].startswith(kind + " "):
            raise InputError(f"{path}: unsupported format: {quoted(lines[0][1])} (this report reads '{header}')")
        raise InputError(f"{path}: not a '{header}' file")
    return [(n, line.split("\t")) for n, line in lines[1:] if not line.startswith("#")]


def check_block_numbering(blocks, where):
    """Blocks run 0.. per function, each function in one run of lines."""
    seen = set()
    previous = None
    for block in blocks:
        expected = previous.index + 1 if previous and previous.function == block.function else 0
        if block.index != expected or (expected == 0 and block.function in seen):
            raise InputError(f"{where}: blocks of {block.function} are not numbered 0.. in order")
        seen.add(block.function)
        previous = block


def read_manifest(path, directory):
    rows = content_lines(path, MANIFEST_HEADER)
    header = {}
    blocks = []
    for number, fields in rows:
        where = f"{path}:{number}"
        if fields[0] in ("source", "seed", "identity") and len(fields) == 2 and not blocks:
            if fields[0] in header:
                raise InputError(f"{where}: {fields[0]} given twice")
            header[fields[0]] = fields[1] if fields[0] == "source" else parse_padded_hex(fields[1], where, fields[0])
        elif len(fields) == 4:
            blocks.append(Block(fields[0], parse_unsigned(fields[1], where, "block"),
                                parse_unsigned(fields[2], where, "cost"), parse_padded_hex(fields[3], where, "key")))
        else:
            raise InputError(f"{where}: unexpected line")
    missing = [name for name in ("source", "seed", "identity") if name not in header]
    if missing:
        raise InputError(f"{path}: no {', '.join(missing)} line")
    check_block_numbering(blocks, path)
    return Manifest(path, directory, header["source"], header["seed"], header["identity"], blocks)


def read_lines_file(path, manifest):
    """Adds the lines file's locations to its manifest."""
    rows = content_lines(path, LINES_HEADER)
    if not rows or rows[0][1][0] != "source" or len(rows[0][1]) != 2:
        raise InputError(f"{path}: no source line before the rows")
    number, (_, source) = rows[0]
    if source != manifest.source:
        raise InputError(f"{path}:{number}: source {source} is not its manifest's ({manifest.source})")
    known = set(manifest.layout())
    located = set()
    for number, fields in rows[1:]:
        where = f"{path}:{number}"
        if fields[0] == "source" and len(fields) == 2:
            raise InputError(f"{where}: source given twice")
        if len(fields) != 4:
            raise InputError(f"{where}: unexpected line")
        function, block, file, line = fields
        index = None if block == "-" else parse_unsigned(block, where, "block")
        if (function, 0 if index is None else index) not in known:
            raise InputError(f"{where}: {function} block {block} is not in {manifest.path}")
        if (function, index) in located:
            raise InputError(f"{where}: {function} block {block} given twice")
        located.add((function, index))
        line_number = parse_unsigned(line, where, "line")
        if file and line_number > 0:
            manifest.lines[(function, index)] = (file, line_number)


def manifest_paths(directory):
    if not directory.is_dir():
        raise InputError(f"manifest directory {directory} does not exist")
    try:
        return sorted(directory.rglob("*.manifest"))
    except OSError as error:
        raise InputError(f"cannot search manifest directory {directory}: {error}") from None


def find_manifests(directories):
    """source -> manifests of it found under the directories (several when
    one source is compiled into several targets)."""
    by_source = {}
    for directory in directories:
        for path in manifest_paths(directory):
            manifest = read_manifest(path, directory)
            lines_path = path.with_suffix(".lines")
            if lines_path.is_file():
                read_lines_file(lines_path, manifest)
            by_source.setdefault(manifest.source, []).append(manifest)
    return by_source


HEADER_FIELDS = ("seed", "start_signature", "fuel_remaining", "runtime_signature", "pending", "truncated")


def parse_header_field(fields, where, header):
    name = fields[0]
    if name in header:
        raise InputError(f"{where}: {name} given twice")
    if name == "pending" and len(fields) == 3:
        header[name] = (parse_signed(fields[1], where, "pending fuel"),
                        parse_hex(fields[2], where, "pending signature"))
    elif name == "truncated" and len(fields) == 3:
        header[name] = (parse_unsigned(fields[1], where, "refused contexts"),
                        parse_unsigned(fields[2], where, "uncounted entries"))
    elif name == "fuel_remaining" and len(fields) == 2:
        header[name] = parse_signed(fields[1], where, name)
    elif name in ("seed", "start_signature", "runtime_signature") and len(fields) == 2:
        header[name] = parse_hex(fields[1], where, name)
    else:
        raise InputError(f"{where}: unexpected line")


def make_section(number, header, contexts, groups, path):
    missing = [name for name in HEADER_FIELDS if name not in header]
    if missing:
        raise InputError(f"{path}: section {number} has no {', '.join(missing)} line")
    pending_fuel, pending_signature = header["pending"]
    refused, uncounted = header["truncated"]
    return Section(number, header["seed"], header["start_signature"], header["fuel_remaining"],
                   header["runtime_signature"], pending_fuel, pending_signature, refused, uncounted, contexts,
                   groups)


def parse_context(fields, where, contexts):
    """context, number, parent (0: the root, else an earlier context), module,
    function, then one count per block."""
    if len(fields) < 6:
        raise InputError(f"{where}: unexpected line")
    number, parent, module, function = (parse_unsigned(f, where, what) for f, what in
                                        zip(fields[1:5], ("context", "parent", "module", "function")))
    previous = next(reversed(contexts), 0)
    if number <= previous:
        raise InputError(f"{where}: context {number} after context {previous}: contexts come in increasing order")
    if parent != 0 and parent not in contexts:
        raise InputError(f"{where}: context {number} has the parent {parent}, which no context before it is")
    counts = [parse_unsigned(f, where, "count") for f in fields[5:]]
    contexts[number] = (parent, module, function, counts, where)


def split_sections(path):
    """The count file's sections, each a list of (line number, line)."""
    sections = []
    for number, line in file_lines(path):
        if line.startswith("# metering profile"):
            if line != COUNT_FILE_HEADER:
                raise InputError(f"{path}:{number}: unsupported format: {quoted(line)} "
                                 f"(this report reads '{COUNT_FILE_HEADER}')")
            sections.append([])
        elif not sections:
            raise InputError(f"{path}: not a '{COUNT_FILE_HEADER}' file")
        elif not line.startswith("#"):
            sections[-1].append((number, line))
    if not sections:
        raise InputError(f"{path}: no profile in it")
    return sections


def read_section(number, lines, path):
    header = {}
    contexts = {}
    groups = {}
    group = None
    for line_number, line in lines:
        fields = line.split("\t")
        where = f"{path}:{line_number}"
        if fields[0] == "source" and len(fields) == 2:
            if fields[1] in groups:
                raise InputError(f"{where}: source {fields[1]} given twice in one section")
            source, group = fields[1], groups.setdefault(fields[1], Group(None, []))
        elif group is None and fields[0] == "context":
            parse_context(fields, where, contexts)
        elif group is None:
            parse_header_field(fields, where, header)
        elif group.identity is None:
            # Right after its source line, as the runtime writes it.
            if fields[0] != "identity" or len(fields) != 2:
                raise InputError(f"{where}: no identity line after source {source}")
            group.identity = parse_hex(fields[1], where, "identity")
        elif len(fields) == 3:
            group.rows.append((fields[0], parse_unsigned(fields[1], where, "block"),
                               parse_unsigned(fields[2], where, "count")))
        else:
            raise InputError(f"{where}: unexpected line")
    unidentified = [source for source, group in groups.items() if group.identity is None]
    if unidentified:
        raise InputError(f"{path}: section {number} has no identity line after source {unidentified[0]}")
    return make_section(number, header, contexts, groups, path)


def read_count_file(path):
    return [read_section(n, lines, path) for n, lines in enumerate(split_sections(path), 1)]


# ---------------------------------------------------------------- joining


def manifest_for(source, group, seed, by_source, path):
    """The one manifest of `source` that the group's rows match line for line
    and whose identity it carries: counts of a build whose costs or keys
    differ are refused, though their rows are the same."""
    rows = group.rows
    candidates = by_source.get(source)
    if not candidates:
        raise InputError(f"{path}: source {source} has no manifest in the directories given")
    with_seed = [m for m in candidates if m.seed == seed]
    if not with_seed:
        raise InputError(f"{path}: seed 0x{seed:016x} differs from the seed 0x{candidates[0].seed:016x} "
                         f"of {candidates[0].path} (source {source}): counts of another build")
    layout = [(function, block) for function, block, _ in rows]
    matching = [m for m in with_seed if m.layout() == layout]
    if not matching:
        raise InputError(f"{path}: the rows of source {source} do not match {with_seed[0].path} "
                         f"line for line ({first_difference(layout, with_seed[0].layout())}): "
                         f"counts of another build")
    identified = [m for m in matching if m.identity == group.identity]
    if not identified:
        raise InputError(f"{path}: source {source} has the identity 0x{group.identity:016x}, not that of "
                         f"{matching[0].path} (0x{matching[0].identity:016x}): counts of another build, "
                         f"whose costs or keys differ")
    if any(m.blocks != identified[0].blocks for m in identified[1:]):
        raise InputError(f"source {source}: manifests {identified[0].path} and {identified[1].path} "
                         f"have one identity but differ in costs or keys; give only one build's manifest directory")
    return identified[0]


def first_difference(counted, listed):
    for n, (a, b) in enumerate(zip(counted, listed)):
        if a != b:
            return f"row {n + 1}: {a[0]} block {a[1]} where the manifest has {b[0]} block {b[1]}"
    return f"{len(counted)} rows where the manifest has {len(listed)}"


@dataclass
class Profile:
    """Counts joined with their manifests: per source, one count per block
    of its manifest, summed over the sections given."""

    manifests: dict  # source -> Manifest, in count-file order
    counts: dict  # source -> list of counts
    # call path, a tuple of (source, function) from the outermost -> the
    # counts of that context's blocks
    contexts: dict = field(default_factory=dict)

    def rows(self):
        """(manifest, block, count) of every counted block."""
        for source, manifest in self.manifests.items():
            yield from ((manifest, b, c) for b, c in zip(manifest.blocks, self.counts[source]))

    def fuel(self):
        return sum(block.cost * count for _, block, count in self.rows())

    def odd_keys(self):
        result = 0
        for _, block, count in self.rows():
            if count % 2:
                result ^= block.key
        return result

    def costs(self, frame):
        source, function = frame
        return [b.cost for b in self.manifests[source].blocks_of(function)]

    def own_fuel(self):
        """call path -> the fuel its context's own blocks charged."""
        costs = {}
        fuel = {}
        for path, counts in self.contexts.items():
            frame_costs = costs.get(path[-1]) or costs.setdefault(path[-1], self.costs(path[-1]))
            fuel[path] = sum(c * n for c, n in zip(frame_costs, counts))
        return fuel

    def inclusive_fuel(self):
        """call path -> the fuel of its context and every context under it."""
        inclusive = {}
        for path, fuel in self.own_fuel().items():
            for n in range(1, len(path) + 1):
                inclusive[path[:n]] = inclusive.get(path[:n], 0) + fuel
        return inclusive

    def context_mismatches(self):
        """The functions whose contexts do not add up to their rows."""
        summed = {}
        for path, counts in self.contexts.items():
            total = summed.setdefault(path[-1], [0] * len(counts))
            for n, count in enumerate(counts):
                total[n] += count
        problems = []
        for source, manifest in self.manifests.items():
            rows = self.counts[source]
            for function in manifest.functions():
                listed = [rows[n] for n, b in enumerate(manifest.blocks) if b.function == function]
                given = summed.get((source, function), [0] * len(listed))
                if given != listed:
                    problems.append((source, function, given, listed))
        return problems


def sources_by_directory(by_source):
    """manifest directory -> the sources of its manifests that have blocks
    (a module with nothing metered has a manifest but no group)."""
    directories = {}
    for manifests in by_source.values():
        for manifest in manifests:
            if manifest.blocks:
                directories.setdefault(manifest.directory, set()).add(manifest.source)
    return directories


def check_whole_directories(section, matched, by_source, path):
    """A library links a target's modules all together: each group's module
    must come with every other module of a manifest directory that has it."""
    directories = sources_by_directory(by_source)
    present = set(section.groups)
    for source, manifest in matched.items():
        holders = [m.directory for m in by_source[source] if m.identity == manifest.identity and m.seed == manifest.seed]
        if any(directories.get(directory, set()) <= present for directory in holders):
            continue
        missing = sorted(directories[holders[0]] - present)[0]
        raise InputError(f"{path}: section {section.number} has no group of source {missing}, though it has "
                         f"{source} of the same manifest directory {holders[0]} (unless that manifest is "
                         f"left from a source since removed)")


def context_paths(section, matched, path):
    """The section's contexts by call path, each resolved against the
    manifests its groups matched: module, function and block count."""
    sources = list(section.groups)
    functions = {}
    block_counts = {}
    paths = {}
    result = {}
    for number, (parent, module, function, counts, where) in section.contexts.items():
        if module >= len(sources):
            raise InputError(f"{where}: context {number} is of module {module}, but the section has {len(sources)}")
        manifest = matched[sources[module]]
        names = functions.get(manifest.source) or functions.setdefault(manifest.source, manifest.functions())
        if function >= len(names):
            raise InputError(f"{where}: context {number} is of function {function} of {manifest.source}, "
                             f"which has {len(names)}")
        name = names[function]
        if (manifest.source, name) not in block_counts:
            block_counts[(manifest.source, name)] = len(manifest.blocks_of(name))
        blocks = block_counts[(manifest.source, name)]
        if len(counts) != blocks:
            raise InputError(f"{where}: context {number} has {len(counts)} counts for {name}, "
                             f"which has {blocks} blocks")
        call_path = paths[number] = (paths[parent] if parent else ()) + ((manifest.source, name),)
        total = result.setdefault(call_path, [0] * len(counts))
        for n, count in enumerate(counts):
            total[n] += count
    return result


def join(sections, by_source, path):
    manifests = {}
    counts = {}
    contexts = {}
    for section in sections:
        matched = {}
        for source, group in section.groups.items():
            rows = group.rows
            manifest = matched[source] = manifest_for(source, group, section.seed, by_source, path)
            if manifests.setdefault(source, manifest) is not manifest:
                raise InputError(f"{path}: source {source} matches different manifests in different sections")
            total = counts.setdefault(source, [0] * len(rows))
            for n, (_, _, count) in enumerate(rows):
                total[n] += count
        check_whole_directories(section, matched, by_source, path)
        for call_path, context_counts in context_paths(section, matched, path).items():
            total = contexts.setdefault(call_path, [0] * len(context_counts))
            for n, count in enumerate(context_counts):
                total[n] += count
    return Profile(manifests, counts, contexts)


def load(path, by_source):
    """The count file's sections, the profile of each and of all together."""
    sections = read_count_file(path)
    return sections, [join([s], by_source, path) for s in sections], join(sections, by_source, path)


def demangler():
    # LLVM's first: it is the build's own, and it reads the constraints
    # (requires-clauses) that binutils' 2.40 leaves mangled.
    return shutil.which("llvm-cxxfilt-19") or shutil.which("c++filt")


def demangle(names):
    """name -> demangled name, in one call of the demangler; names as they
    are when there is none."""
    names = sorted(set(names))
    tool = demangler()
    if tool is None or not names:
        return {name: name for name in names}
    try:
        # UTF-8 whatever the locale: the names are, and are only shown.
        result = subprocess.run([tool], input="\n".join(names) + "\n", capture_output=True,
                                encoding="utf-8", errors="replace", check=True)
    except (OSError, subprocess.CalledProcessError):
        return {name: name for name in names}
    demangled = result.stdout.splitlines()
    if len(demangled) != len(names):
        return {name: name for name in names}
    return dict(zip(names, demangled))


# ---------------------------------------------------------------- short names

# A clone's suffix as either demangler writes it, and on a name that is not
# mangled (`__clang_call_terminate.metered`).
CLONE_SUFFIX = re.compile(r"( \[clone [^\]]*\]| \(\.[^)]*\))+$")
PLAIN_CLONE = re.compile(r"^([A-Za-z_]\w*)\.[\w.]+$")
# The characters of an operator's name that would otherwise open a group.
OPERATOR_SYMBOL = re.compile(r"\(\)|\[\]|<=>|<<=|>>=|<<|>>|<=|>=|->\*|->|<|>")
ENDS_IN_OPERATOR = re.compile(r"(^|\W)operator$")
# Scopes that say nothing to a reader: the standard library's namespaces
# and their inline and detail namespaces, ABI-versioned inline namespaces
# (nlohmann's json_abi_v3_11_2), the anonymous namespace.
ELIDED_SCOPE = re.compile(r"(?<!\w)(std|__gnu_cxx|__gnu_debug|__cxx11|__cxx1998|__1|__ndk1|__detail|__ops|__debug|_V2"
                          r"|\w*abi_v\d+(_\d+)*|\(anonymous namespace\))::")
TRAILING_QUALIFIERS = {"const", "volatile", "&", "&&", "noexcept"}
ANONYMOUS_NAMESPACE = "(anonymous namespace)"
GROUP_END = {"(": ")", "<": ">", "[": "]"}
# Stands for a space that does not part words ({unnamed type#1}).
BOUND_SPACE = "\0"


def operator_symbol(name, at):
    """The operator's symbol at `at`: the longest after which the brackets
    still pair (operator<<int> is operator< of <int>)."""
    for length in (3, 2, 1):
        symbol = OPERATOR_SYMBOL.fullmatch(name, at, at + length)
        if symbol and brackets_pair(name[at + length:]):
            return symbol
    return None


def brackets_pair(text):
    depth = 0
    for character in text:
        depth += (character in "(<[") - (character in ")>]")
        if depth < 0:
            return False
    return True


def without_groups(name):
    """The demangled name without its bracketed groups: template arguments,
    parameter lists, ABI tags, a lambda's parameters."""
    kept = []
    open_groups = []
    braces = 0
    at = 0
    while at < len(name):
        character = name[at]
        operator = not open_groups and ENDS_IN_OPERATOR.search("".join(kept[-9:])) and operator_symbol(name, at)
        if open_groups:
            if character in GROUP_END:
                open_groups.append(GROUP_END[character])
            elif character == open_groups[-1]:
                open_groups.pop()
        elif operator:
            kept.append(operator.group())
            at = operator.end()
            continue
        elif name.startswith(ANONYMOUS_NAMESPACE, at):
            kept.append(ANONYMOUS_NAMESPACE.replace(" ", BOUND_SPACE))
            at += len(ANONYMOUS_NAMESPACE)
            continue
        elif character in GROUP_END:
            open_groups.append(GROUP_END[character])
        else:
            braces += (character == "{") - (character == "}")
            kept.append(BOUND_SPACE if character == " " and braces else character)
        at += 1
    return "".join(kept)


def short_name(demangled):
    """A function's name as profilers show it: its scopes and name alone,
    without return type, template arguments, parameters, qualifiers,
    clone suffix or the standard library's namespaces."""
    name = PLAIN_CLONE.sub(r"\1", CLONE_SUFFIX.sub("", demangled))
    words = without_groups(name).split(" requires ")[0].split(" ")
    while len(words) > 1 and words[-1] in TRAILING_QUALIFIERS:
        words.pop()
    # The name is the last word, or from `operator` on (operator new, a
    # conversion operator); the words before it are the return type.
    operator_at = next((n for n, word in enumerate(words) if ENDS_IN_OPERATOR.search(word)), len(words) - 1)
    function = " ".join(words[operator_at:]).replace(BOUND_SPACE, " ")
    return ELIDED_SCOPE.sub("", function) or demangled


@dataclass
class Names:
    """Function names as a view shows them: short, or in full."""

    demangled: dict  # mangled -> demangled
    full: bool

    def __getitem__(self, function):
        return self.demangled[function] if self.full else short_name(self.demangled[function])


def names_of(profile, full=False):
    return Names(demangle(block.function for _, block, _ in profile.rows()), full)


# ---------------------------------------------------------------- output

# Lines of a view when standard output is no terminal (a file, a pipe).
DEFAULT_LINE_WIDTH = 160


def line_width(args):
    """How long a line of the table or the diff may be: the terminal's
    width, 160 elsewhere, no limit with --full-names."""
    if args.full_names:
        return None
    if sys.stdout.isatty():
        return shutil.get_terminal_size((DEFAULT_LINE_WIDTH, 24)).columns
    return DEFAULT_LINE_WIDTH


def clipped(line, width):
    return line if width is None or len(line) <= width else line[:max(width - 3, 0)] + "..."


def print_lines(lines, width):
    print("\n".join(clipped(line, width) for line in lines))


def signature_text(signature):
    # In decimal, as the plug-in prints its "Runtime signature" line.
    return str(signature)


def percent(part, whole):
    return f"{100.0 * part / whole:.1f}%" if whole else "-"


def aligned(rows, right, last_free=False):
    """Rows of cells as lines with columns padded; `right` holds the
    indices of right-aligned columns; `last_free` leaves the last unpadded."""
    widths = [max(len(row[n]) for row in rows) for n in range(len(rows[0]))]
    if last_free:
        widths[-1] = 0
    lines = []
    for row in rows:
        cells = [cell.rjust(w) if n in right else cell.ljust(w) for n, (cell, w) in enumerate(zip(row, widths))]
        lines.append("  ".join(cells).rstrip())
    return lines


@dataclass
class FunctionFuel:
    manifest: Manifest
    function: str
    fuel: int = 0  # its own blocks'
    calls: int = 0
    inclusive: int = 0  # with the functions it called, in its contexts
    callers: dict = field(default_factory=dict)  # (source, function) or None for the root -> calls


def fuel_by_function(profile):
    functions = {}
    for manifest, block, count in profile.rows():
        entry = functions.setdefault((manifest.source, block.function), FunctionFuel(manifest, block.function))
        entry.fuel += block.cost * count
        if block.index == 0:
            entry.calls = count
    # Recursion is folded, so a path holds a function at most once: the
    # inclusive fuel of its contexts adds up without counting any twice.
    for path, fuel in profile.inclusive_fuel().items():
        entry = functions[path[-1]]
        entry.inclusive += fuel
        calls = profile.contexts.get(path, [0])[0]
        if calls:
            caller = path[-2] if len(path) > 1 else None
            entry.callers[caller] = entry.callers.get(caller, 0) + calls
    return sorted(functions.values(), key=lambda f: (-f.fuel, f.manifest.source, f.function))


def callers_text(function, names, shown=3):
    """The callers with most calls first: `parse 3, (root) 1`, and how many more."""
    callers = sorted(function.callers.items(), key=lambda item: (-item[1], item[0] or ("", "")))
    texts = [f"{names[caller[1]] if caller else '(root)'} {calls}" for caller, calls in callers[:shown]]
    if len(callers) > shown:
        texts.append(f"+{len(callers) - shown} more")
    return ", ".join(texts)


def signature_of(section, profile):
    return section.start_signature ^ profile.odd_keys()


def print_table(args):
    sections, per_section, profile = load(args.counts, find_manifests(args.manifests))
    total = profile.fuel()
    blocks = list(profile.rows())
    header = [("total fuel", str(total)),
              ("blocks run", f"{sum(1 for _, _, count in blocks if count)} of {len(blocks)}")]
    for section, counted in zip(sections, per_section):
        copy = f" (copy {section.number})" if len(sections) > 1 else ""
        header.append((f"signature{copy}", signature_text(signature_of(section, counted))))
    print("\n".join(aligned(header, right=set())))
    print()
    functions = fuel_by_function(profile)
    if not args.all:
        functions = functions[:args.top]
    names = names_of(profile, args.full_names)
    # Names last: C++ names run long, the columns before them stay aligned;
    # the callers after the name, which matters more.
    rows = [("fuel", "share", "inclusive", "share", "calls", "location", "function", "callers")]
    rows += [(str(f.fuel), percent(f.fuel, total), str(f.inclusive), percent(f.inclusive, total), str(f.calls),
              f.manifest.location(f.function), names[f.function], callers_text(f, names)) for f in functions]
    print_lines(aligned(rows, right={0, 1, 2, 3, 4}, last_free=True), line_width(args))
    report_truncation(sections)
    return 0


def report_truncation(sections):
    """A profile whose tree reached its limit is still exact, but coarser."""
    refused = sum(s.refused for s in sections)
    if refused:
        print(f"{PROGRAM}: profile truncated: {refused} calling contexts past the limit "
              f"(METERING_PROFILE_CONTEXTS) were counted in their function's context under the root",
              file=sys.stderr)


# ---------------------------------------------------------------- stacks


@dataclass(frozen=True)
class StackFrame:
    """One frame of a stack, as every view of stacks shows it."""

    key: tuple  # frames of one key under one parent are one frame
    name: str  # as folded stacks write it
    label: str  # the chart's label
    full_name: str  # the chart's hover
    location: str = ""
    folder: str = ""  # the source folder that colours it
    calls: int = None  # runs of the frame, when it has a number of its own


def folded_name(text):
    return text.replace(";", "")


def source_folder(path):
    """The part of the project a file is in (the path before its src/ or
    include/: `challenges/vector_search`), or a system header's library
    (`/usr/include/c++`)."""
    parts = PurePosixPath(path).parts[:-1]
    for n, part in enumerate(parts):
        if part in ("src", "include"):
            if parts[0] == "/":
                return str(PurePosixPath(*parts[:n + 2]))
            if n > 0:
                return str(PurePosixPath(*parts[:n]))
    return str(PurePosixPath(*parts)) if parts else ""


def context_frame(profile, frame, calls, names, full_names):
    """A call path's last frame: its function, `calls` runs of its entry."""
    source, function = frame
    manifest = profile.manifests[source]
    location = manifest.location(function)
    folder = source_folder(location.rsplit(":", 1)[0] or source)
    return StackFrame(("function", source, function), folded_name(names[function]), names[function],
                      full_names[function], location, folder, calls)


def stacks(profile, full=False):
    """(frames, own fuel) of every calling context that charged fuel, the
    frames its call path's functions from the outermost."""
    names = names_of(profile, full)
    full_names = Names(names.demangled, full=True)
    frames = {}
    for path, fuel in profile.own_fuel().items():
        if not fuel:
            continue
        for n in range(1, len(path) + 1):
            if path[:n] not in frames:
                calls = profile.contexts.get(path[:n], [0])[0]
                frames[path[:n]] = context_frame(profile, path[n - 1], calls, names, full_names)
        yield tuple(frames[path[:n]] for n in range(1, len(path) + 1)), fuel


def print_folded(args):
    _, _, profile = load(args.counts, find_manifests(args.manifests))
    for frames, fuel in stacks(profile, args.full_names):
        print(";".join(f.name for f in frames), fuel)
    return 0
# ---------------------------------------------------------------- chart

# A flame graph: the whole run at the bottom, each stack's frames above it
# from the outermost, widths by fuel. Laid out here for a width of 1200, as
# it shows where no script runs; its script (fuel_chart.js) lays it out again
# for the window, and zooms and searches.
CHART_WIDTH = 1200
CHART_MARGIN = 10
ROW_HEIGHT = 18
TITLE_HEIGHT = 32
LEGEND_ROW_HEIGHT = 18
FOOTER_HEIGHT = 46  # the search's sum and the hovered frame's details
CHAR_WIDTH = 7.3  # of the 12px monospace labels, a little over
MIN_CUT = 6  # characters of a name cut short, and fewer say nothing
SVG_NAMESPACE = "http://www.w3.org/2000/svg"
CHART_SCRIPT = Path(__file__).with_name("fuel_chart.js")
CHART_STYLE = """
text { font-family: monospace; font-size: 12px; fill: #000; }
#title { font-size: 16px; }
.frame { cursor: pointer; }
.frame rect { stroke: #fff; stroke-width: 0.5; }
.frame:hover rect { stroke: #000; stroke-width: 1; }
.frame text { pointer-events: none; }
.frame text.figures { fill: #333; }
.frame.match rect { fill: #e600e6; }
.frame.below { opacity: 0.55; }
#matched { fill: #a000a0; font-weight: bold; }
"""
# Hues of the source folders, by their fuel; folders past these are grey.
FOLDER_HUES = (28, 205, 120, 340, 270, 50, 180, 0, 85, 235)
ROOT_COLOUR = "#c8c8c8"


@dataclass
class ChartFrame:
    frame: StackFrame
    fuel: int = 0
    children: dict = field(default_factory=dict)

    def own_fuel(self):
        return self.fuel - sum(child.fuel for child in self.children.values())


def frame_tree(profile, full_names):
    root = ChartFrame(StackFrame(("all",), "all", "all", "all"))
    for frames, fuel in stacks(profile, full_names):
        node = root
        node.fuel += fuel
        for frame in frames:
            node = node.children.setdefault(frame.key, ChartFrame(frame))
            node.fuel += fuel
    return root


def preorder(node, depth=0, start=0):
    """(frame, depth, start) of the tree's frames, each before its
    children, the children by fuel, largest first; `start` is the fuel of
    the frames left of it."""
    yield node, depth, start
    for child in sorted(node.children.values(), key=lambda c: (-c.fuel, c.frame.label, c.frame.key)):
        yield from preorder(child, depth + 1, start)
        start += child.fuel


def folders_by_fuel(order):
    """(folder, fuel charged in its frames' own blocks), largest first."""
    fuel = {}
    for node, _, _ in order:
        if node.own_fuel():
            fuel[node.frame.folder] = fuel.get(node.frame.folder, 0) + node.own_fuel()
    return sorted(fuel.items(), key=lambda item: (-item[1], item[0]))


# What XML 1.0 does not allow (control characters, the lone surrogates that
# stand for a file name's undecodable bytes, U+FFFE, U+FFFF): the chart
# shows U+FFFD instead and still opens.
NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def xml_text(text):
    return NOT_XML.sub("\ufffd", text)


def frame_colour(node, depth, hues):
    hue = hues.get(node.frame.folder)
    if depth == 0:
        return ROOT_COLOUR
    # Neighbours of one folder told apart by a shade, stable for a name.
    lightness = 66 + sum(ord(c) * (n + 1) for n, c in enumerate(node.frame.label)) % 13
    return f"hsl({hue},62%,{lightness}%)" if hue is not None else f"hsl(0,0%,{lightness}%)"


def fitted_label(label, fuel, total, width):
    """The first of the frame's labels that fits its width (the script's
    rule too): the name with fuel and share, or one of its shorter tails
    (parse, for demo::parse) with them; else with the share alone; else the
    name or a tail alone; else the last tail cut."""
    fits = int((width - 6) // CHAR_WIDTH)
    figures = f" ({fuel} fuel, {percent(fuel, total)})"
    parts = label.split("::")
    tails = ["::".join(parts[n:]) for n in range(len(parts))]
    share_only = f" ({percent(fuel, total)})"
    for text in [tail + figures for tail in tails] + [tail + share_only for tail in tails] + tails:
        if len(text) <= fits:
            return text
    return tails[-1][:fits - 1] + "\u2026" if fits > MIN_CUT else ""


def hover_text(node, total):
    figures = f"fuel {node.fuel} ({percent(node.fuel, total)})"
    if node.frame.calls is not None:
        figures += f", calls {node.frame.calls}"
    return "\n".join(line for line in (node.frame.full_name, node.frame.location, figures) if line)


def folder_label(folder, fuel, total):
    return f"{folder or '(no folder)'} {percent(fuel, total)}"


def draw_legend(svg, folders, hues, total, top):
    """Swatch and folder of each source folder in rows; returns the rows' number."""
    legend = ET.SubElement(svg, "g", id="legend")
    x, row = CHART_MARGIN, 0
    for folder, fuel in folders:
        text = folder_label(folder, fuel, total)
        width = 18 + len(text) * CHAR_WIDTH + 16
        if x > CHART_MARGIN and x + width > CHART_WIDTH - CHART_MARGIN:
            x, row = CHART_MARGIN, row + 1
        y = top + row * LEGEND_ROW_HEIGHT
        key = ET.SubElement(legend, "g", {"class": "key"})
        hue = hues.get(folder)
        ET.SubElement(key, "rect", x=f"{x:.1f}", y=str(y), width="12", height="12",
                      fill=f"hsl({hue},62%,72%)" if hue is not None else "hsl(0,0%,72%)")
        ET.SubElement(key, "text", x=f"{x + 18:.1f}", y=str(y + 10)).text = xml_text(text)
        x += width
    return row + 1 if folders else 0


def draw_frame(group, node, depth, start, layout):
    total, scale, top, rows, hues = layout
    attributes = {"class": "frame", "data-depth": str(depth), "data-start": str(start), "data-fuel": str(node.fuel),
                  "data-name": xml_text(node.frame.label), "data-where": xml_text(node.frame.location)}
    if node.frame.calls is not None:
        attributes["data-calls"] = str(node.frame.calls)
    frame = ET.SubElement(group, "g", attributes)
    ET.SubElement(frame, "title").text = xml_text(hover_text(node, total))
    x, width, y = CHART_MARGIN + start * scale, node.fuel * scale, top + (rows - 1 - depth) * ROW_HEIGHT
    ET.SubElement(frame, "rect", x=f"{x:.2f}", y=str(y), width=f"{width:.2f}", height=str(ROW_HEIGHT - 1),
                  fill=frame_colour(node, depth, hues))
    ET.SubElement(frame, "text", x=f"{x + 3:.2f}", y=str(y + ROW_HEIGHT - 5)).text = xml_text(
        fitted_label(node.frame.label, node.fuel, total, width))


def chart_script():
    try:
        return CHART_SCRIPT.read_text(encoding="utf-8")
    except OSError as error:
        raise InputError(f"cannot read the chart's script {CHART_SCRIPT}: {error.strerror or error}") from None


def chart(profile, title, full_names=False):
    root = frame_tree(profile, full_names)
    order = list(preorder(root)) if root.fuel else []
    rows = 1 + max((depth for _, depth, _ in order), default=0)
    folders = folders_by_fuel(order)
    hues = dict(zip((folder for folder, _ in folders), FOLDER_HUES))
    svg = ET.Element("svg", xmlns=SVG_NAMESPACE, width=str(CHART_WIDTH))
    ET.SubElement(svg, "style").text = CHART_STYLE
    ET.SubElement(svg, "text", id="title", x=str(CHART_MARGIN), y="22").text = xml_text(
        f"Fuel profile of {title}: {root.fuel} fuel")
    legend_rows = draw_legend(svg, folders, hues, root.fuel, TITLE_HEIGHT)
    top = TITLE_HEIGHT + legend_rows * LEGEND_ROW_HEIGHT + 8
    height = top + rows * ROW_HEIGHT + FOOTER_HEIGHT
    svg.set("height", str(height))
    svg.set("viewBox", f"0 0 {CHART_WIDTH} {height}")
    for name, value in (("total", root.fuel), ("rows", rows)):
        svg.set(f"data-{name}", str(value))
    group = ET.SubElement(svg, "g", id="frames")
    layout = (root.fuel, (CHART_WIDTH - 2 * CHART_MARGIN) / root.fuel if root.fuel else 0, top, rows, hues)
    for node, depth, start in order:
        draw_frame(group, node, depth, start, layout)
    ET.SubElement(svg, "script").text = chart_script()
    return ET.tostring(svg, encoding="unicode", xml_declaration=True)


def chart_path(args):
    """-o, or the count file's name with .svg for its suffix, beside it."""
    if args.output is not None:
        return args.output
    path = args.counts.with_suffix(".svg") if args.counts.suffix != ".svg" else None
    return path or args.counts.with_name(args.counts.name + ".svg")


def write_chart(args):
    _, _, profile = load(args.counts, find_manifests(args.manifests))
    svg = chart(profile, args.counts.name, args.full_names)
    output = chart_path(args)
    try:
        output.write_text(svg + "\n", encoding="utf-8")
    except OSError as error:
        raise InputError(f"cannot write {output}: {error}") from None
    return 0
def recorded_odd_keys(sections):
    """The odd keys' XOR as the sections record it, summed over copies."""
    result = 0
    for section in sections:
        result ^= section.runtime_signature ^ section.pending_signature ^ section.start_signature
    return result


def differing_blocks(a, b):
    """(manifest, block, count A, count B) of the blocks whose counts differ,
    by the absolute fuel difference, largest first."""
    counts_a = {(m.source, blk.function, blk.index): c for m, blk, c in a.rows()}
    counts_b = {(m.source, blk.function, blk.index): c for m, blk, c in b.rows()}
    blocks = {(m.source, blk.function, blk.index): (m, blk) for m, blk, _ in [*a.rows(), *b.rows()]}
    rows = []
    for key, (manifest, block) in blocks.items():
        count_a, count_b = counts_a.get(key, 0), counts_b.get(key, 0)
        if count_a != count_b:
            rows.append((manifest, block, count_a, count_b))
    return sorted(rows, key=lambda r: (-abs((r[3] - r[2]) * r[1].cost), r[0].source, r[1].function, r[1].index))


def diff_table(rows, names):
    if not rows:
        return ["  (none)"]
    cells = [("fuel difference", "count A", "count B", "block", "location", "function")]
    cells += [(f"{(count_b - count_a) * block.cost:+d}", str(count_a), str(count_b), str(block.index),
               manifest.location(block.function, block.index), names[block.function])
              for manifest, block, count_a, count_b in rows]
    return ["  " + line for line in aligned(cells, right={0, 1, 2, 3}, last_free=True)]


def differing_paths(a, b):
    """(path, fuel A, fuel B, calls A, calls B) of the call paths whose
    contexts' counts differ, by the absolute fuel difference, largest first."""
    fuel_a, fuel_b = a.own_fuel(), b.own_fuel()
    rows = []
    for path in dict.fromkeys([*a.contexts, *b.contexts]):
        counts_a, counts_b = a.contexts.get(path), b.contexts.get(path)
        if counts_a != counts_b and any(counts_a or ()) | any(counts_b or ()):
            rows.append((path, fuel_a.get(path, 0), fuel_b.get(path, 0), (counts_a or [0])[0], (counts_b or [0])[0]))
    return sorted(rows, key=lambda r: (-abs(r[2] - r[1]), r[0]))


def path_diff_table(rows, names):
    if not rows:
        return ["  (none)"]
    cells = [("fuel difference", "calls A", "calls B", "call path")]
    cells += [(f"{fuel_b - fuel_a:+d}", str(calls_a), str(calls_b), ";".join(names[f] for _, f in path))
              for path, fuel_a, fuel_b, calls_a, calls_b in rows]
    return ["  " + line for line in aligned(cells, right={0, 1, 2}, last_free=True)]


def print_diff(args):
    by_source = find_manifests(args.manifests)
    sections_a, _, a = load(args.a, by_source)
    sections_b, _, b = load(args.b, by_source)
    rows = differing_blocks(a, b)
    paths = differing_paths(a, b)
    parity = [r for r in rows if (r[2] - r[3]) % 2 and r[1].key]
    names = Names(demangle([r[1].function for r in rows] + [f for p in paths for _, f in p[0]]), args.full_names)
    width = line_width(args)
    print("call paths whose counts differ (fuel of the context's own blocks):")
    print_lines(path_diff_table(paths, names), width)
    print("blocks whose counts differ in parity (they make the signatures differ):")
    print_lines(diff_table(parity, names), width)
    print("blocks whose counts differ:")
    print_lines(diff_table(rows, names), width)
    predicted = 0
    for _, block, _, _ in parity:
        predicted ^= block.key
    recorded = recorded_odd_keys(sections_a) ^ recorded_odd_keys(sections_b)
    print(f"fuel A {a.fuel()}")
    print(f"fuel B {b.fuel()}")
    verdict = "agree" if predicted == recorded else "disagree"
    print(f"signature difference predicted {signature_text(predicted)} recorded {signature_text(recorded)} {verdict}")
    return 0


def section_mismatches(section, profile, budget):
    """What the section records that its counts do not give."""
    problems = []
    counted = signature_of(section, profile)
    recorded = section.runtime_signature ^ section.pending_signature
    if counted != recorded:
        problems.append(f"signature mismatch: counts give {signature_text(counted)}, the run recorded "
                        f"{signature_text(recorded)} (runtime {signature_text(section.runtime_signature)} "
                        f"^ pending {signature_text(section.pending_signature)})")
    for source, function, given, listed in profile.context_mismatches():
        problems.append(f"context mismatch: the contexts of {function} ({source}) give the counts {given}, "
                        f"its rows {listed}")
    if section.uncounted:
        problems.append(f"{section.uncounted} entries found no memory for a calling context and were not counted")
    if budget is not None:
        charged = budget - section.fuel_remaining + section.pending_fuel
        if profile.fuel() != charged:
            problems.append(f"fuel mismatch: counts give {profile.fuel()}, the run charged {charged} "
                            f"(budget {budget} - remaining {section.fuel_remaining} "
                            f"+ pending {section.pending_fuel})")
    return problems


def print_check(args):
    sections, per_section, _ = load(args.counts, find_manifests(args.manifests))
    status = 0
    for section, profile in zip(sections, per_section):
        print(f"section {section.number}")
        print(f"fuel {profile.fuel()}")
        # The root's inclusive fuel: what the calling contexts add up to.
        print(f"contexts {len(section.contexts)}, fuel {sum(profile.own_fuel().values())}")
        if section.refused:
            print(f"truncated: {section.refused} contexts past the limit counted under the root")
        print(f"signature {signature_text(signature_of(section, profile))}")
        problems = section_mismatches(section, profile, args.budget)
        print("\n".join(problems) if problems else "ok")
        if problems:
            status = EXIT_MISMATCH
    return status


# ---------------------------------------------------------------- command line
# ---------------------------------------------------------------- command line

PROGRAM = "fuel-profile"
VERSION = "0.1.0"  # the project's
# Leading options the build's wrapper gives: its manifest directories.
BUILD_MANIFESTS_OPTION = "--build-manifests"


def positive(text):
    value = int(text)
    if value < 1:
        raise argparse.ArgumentTypeError(f"not a positive number: {text}")
    return value


class OneLineErrorParser(argparse.ArgumentParser):
    """Usage errors too are one line (the usage is in --help); subcommands'
    parsers are of the same class."""

    def error(self, message):
        report_error(f"{message}; see {self.prog} --help")
        sys.exit(EXIT_INVALID)


def add_manifests_option(parser, build_manifests):
    explained = ("a directory searched recursively for *.manifest files (each with its .lines file beside it, "
                 "when there is one); repeatable")
    if build_manifests:
        parser.add_argument("--manifests", metavar="DIR", type=Path, action="append",
                            help=explained + " (default: this build's profiling manifests)")
        parser.set_defaults(build_manifests=build_manifests)
    else:
        parser.add_argument("--manifests", metavar="DIR", type=Path, action="append", required=True, help=explained)


def add_full_names_option(parser):
    parser.add_argument("--full-names", action="store_true",
                        help="C++ names in full (return type, template arguments, parameters), and lines "
                             "as long as they are; by default names are short and lines at most the "
                             "terminal's width (160 characters when not a terminal)")


def add_command(commands, name, build_manifests, names=True, **description):
    parser = commands.add_parser(name, **description)
    parser.add_argument("counts", metavar="COUNTS", type=Path, help="the count file")
    add_manifests_option(parser, build_manifests)
    if names:
        add_full_names_option(parser)
    return parser


def parse_arguments(argv, build_manifests):
    parser = OneLineErrorParser(
        prog=PROGRAM, description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Exit status: 0 on success, also when the reader of the output stops early (head); 1 when "
               "check finds a mismatch; 2 on invalid input (unreadable or malformed files, a count file whose "
               "seed, sources, identities or rows do not match the manifests, or that lacks a module) and when the "
               "output cannot be written. Each failure is one line on standard error. Signatures are in "
               "decimal, as the plug-in prints its \"Runtime signature\" line.")
    parser.add_argument("--version", action="version",
                        version=f"{PROGRAM} {VERSION} (count files '{COUNT_FILE_HEADER}', manifests "
                                f"'{MANIFEST_HEADER}', lines files '{LINES_HEADER}')")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    table = add_command(
        commands, "table", build_manifests, help="fuel per function",
        description="Prints the total fuel, the number of blocks that ran and the signature the counts "
                    "give (one per copy), then the functions by fuel charged in their own blocks: fuel, "
                    "share of the total, calls (runs of the entry block), file:line, name. Counts of "
                    "several copies are summed.")
    shown = table.add_mutually_exclusive_group()
    shown.add_argument("--top", metavar="N", type=positive, default=25,
                       help="show the N functions that charged most (default 25)")
    shown.add_argument("--all", action="store_true", help="show every function")
    table.set_defaults(run=print_table)

    folded = add_command(
        commands, "folded", build_manifests, help="folded stacks for flame-graph tools",
        description="Prints one line per block that charged fuel: "
                    "'<source>;<function>;block <n> <file>:<line> <fuel>'. Stacks are source -> function "
                    "-> block, not call paths: the counters count blocks. Counts of several copies are summed. "
                    "Its lines are records, never cut.")
    folded.set_defaults(run=print_folded)

    chart_parser = add_command(
        commands, "chart", build_manifests, help="an SVG flame graph",
        description="Writes a self-contained, interactive SVG flame graph of the folded stacks (the run at "
                    "the bottom, then sources, functions, blocks), widths by fuel, as wide as the window, "
                    "coloured by source folder (the legend gives each folder's share). Each frame shows its "
                    "short name, with its fuel and share when they fit; hover a frame for its full name, "
                    "file:line, fuel, share and calls; click it to zoom in, the bottom frame or 'Reset zoom' "
                    "to zoom out; the search box highlights the frames whose name or location holds the "
                    "text and sums their share.")
    chart_parser.add_argument("-o", "--output", metavar="OUT.svg", type=Path,
                              help="the chart to write (default: the count file's name with .svg for its "
                                   "suffix, beside it: run.counts -> run.svg)")
    chart_parser.set_defaults(run=write_chart)

    diff = commands.add_parser(
        "diff", help="the blocks two runs of the same build counted differently",
        description="Prints the blocks whose counts differ in parity (exactly those that make the two "
                    "signatures differ), then every block whose counts differ: fuel difference (B - A), "
                    "count A, count B, block, file:line, function, largest difference first. Then "
                    "'fuel A <n>', 'fuel B <n>' and 'signature difference predicted <n> recorded <n> "
                    "agree|disagree': the XOR of the parity blocks' keys beside the XOR of the signatures "
                    "the files record. Exits 0 whether or not the runs differ; 2 on invalid input.")
    diff.add_argument("a", metavar="A", type=Path, help="the first count file")
    diff.add_argument("b", metavar="B", type=Path, help="the second count file")
    add_manifests_option(diff, build_manifests)
    add_full_names_option(diff)
    diff.set_defaults(run=print_diff)

    check = add_command(
        commands, "check", build_manifests, names=False,
        help="check the counts against the recorded signature (and fuel)",
        description="Per section (copy): prints 'section <n>', 'fuel <sum of count x cost>', "
                    "'signature <n>' (from the counts), then 'ok' or a line per mismatch: the "
                    "counts' signature must equal runtime_signature ^ pending signature and, with "
                    "--budget, the fuel must equal budget - fuel_remaining + pending fuel "
                    "(challenge_fuel_profile prints its budget). Exits 1 on a mismatch, 2 on invalid input.")
    check.add_argument("--budget", metavar="N", type=int, help="the fuel budget before the run")
    check.set_defaults(run=print_check)
    args = parser.parse_args(argv)
    if args.manifests is None:
        args.manifests = args.build_manifests
    return args


def split_build_manifests(argv):
    """The wrapper's leading --build-manifests DIR pairs, and the rest."""
    directories = []
    while len(argv) >= 2 and argv[0] == BUILD_MANIFESTS_OPTION:
        directories.append(Path(argv[1]))
        argv = argv[2:]
    return directories, argv


# Control characters (of file names, say) shown escaped: an error is one line.
CONTROL_CHARACTER = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def report_error(message):
    one_line = CONTROL_CHARACTER.sub(lambda found: repr(found.group())[1:-1], message)
    print(f"{PROGRAM}: error: {one_line}", file=sys.stderr)


def discard_standard_output():
    """What is still buffered goes nowhere: no second error when the
    interpreter flushes standard output at exit."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def main(argv=None):
    build_manifests, argv = split_build_manifests(sys.argv[1:] if argv is None else argv)
    args = parse_arguments(argv, build_manifests)
    if sys.stdout is None:
        # Started with standard output closed, which only the chart does not need.
        if args.run is not write_chart:
            report_error("cannot write standard output: it is closed")
            return EXIT_INVALID
        sys.stdout = open(os.devnull, "w")
    # A name that the output's encoding cannot carry is shown escaped.
    sys.stdout.reconfigure(errors="backslashreplace")
    try:
        status = args.run(args)
        sys.stdout.flush()  # so that a failed write of buffered output is reported here
        return status
    except InputError as error:
        report_error(str(error))
        return EXIT_INVALID
    except BrokenPipeError:
        # A reader that stopped early (head) took what it wanted: quietly, and no failure.
        discard_standard_output()
        return 0
    except OSError as error:
        # Every file read, and the chart written, turn their errors into
        # InputErrors: this one is standard output's (a full disk, /dev/full).
        report_error(f"cannot write standard output: {error.strerror or error}")
        discard_standard_output()
        return EXIT_INVALID


if __name__ == "__main__":
    sys.exit(main())
