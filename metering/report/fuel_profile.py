#!/usr/bin/env python3
"""Fuel profile of a profiling build's run.

Joins a count file (written at the end of a run to METERING_PROFILE_FILE)
with the build's manifests, and the lines files beside them when present,
and prints where the fuel went: a table, folded stacks, an SVG flame chart,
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
from pathlib import Path

EXIT_MISMATCH = 1
EXIT_INVALID = 2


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
    blocks: list[Block]
    # (function, block index or None for the declaration) -> (file, line)
    lines: dict = field(default_factory=dict)

    def location(self, function, index=None):
        found = self.lines.get((function, index))
        return f"{found[0]}:{found[1]}" if found else ""

    def layout(self):
        return [(b.function, b.index) for b in self.blocks]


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
    groups: dict  # source -> list of (function, block, count)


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
    rows = content_lines(path, "# metering manifest 1")
    header = {}
    blocks = []
    for number, fields in rows:
        where = f"{path}:{number}"
        if fields[0] in ("source", "seed") and len(fields) == 2 and not blocks:
            if fields[0] in header:
                raise InputError(f"{where}: {fields[0]} given twice")
            header[fields[0]] = fields[1] if fields[0] == "source" else parse_padded_hex(fields[1], where, "seed")
        elif len(fields) == 4:
            blocks.append(Block(fields[0], parse_unsigned(fields[1], where, "block"),
                                parse_unsigned(fields[2], where, "cost"), parse_padded_hex(fields[3], where, "key")))
        else:
            raise InputError(f"{where}: unexpected line")
    if "source" not in header or "seed" not in header:
        raise InputError(f"{path}: no source or seed line")
    check_block_numbering(blocks, path)
    return Manifest(path, directory, header["source"], header["seed"], blocks)


def read_lines_file(path, manifest):
    """Adds the lines file's locations to its manifest."""
    rows = content_lines(path, "# metering lines 1")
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


HEADER_FIELDS = ("seed", "start_signature", "fuel_remaining", "runtime_signature", "pending")


def parse_header_field(fields, where, header):
    name = fields[0]
    if name in header:
        raise InputError(f"{where}: {name} given twice")
    if name == "pending" and len(fields) == 3:
        header[name] = (parse_signed(fields[1], where, "pending fuel"),
                        parse_hex(fields[2], where, "pending signature"))
    elif name == "fuel_remaining" and len(fields) == 2:
        header[name] = parse_signed(fields[1], where, name)
    elif name in ("seed", "start_signature", "runtime_signature") and len(fields) == 2:
        header[name] = parse_hex(fields[1], where, name)
    else:
        raise InputError(f"{where}: unexpected line")


def make_section(number, header, groups, path):
    missing = [name for name in HEADER_FIELDS if name not in header]
    if missing:
        raise InputError(f"{path}: section {number} has no {', '.join(missing)} line")
    pending_fuel, pending_signature = header["pending"]
    return Section(number, header["seed"], header["start_signature"], header["fuel_remaining"],
                   header["runtime_signature"], pending_fuel, pending_signature, groups)


def split_sections(path):
    """The count file's sections, each a list of (line number, line)."""
    sections = []
    for number, line in file_lines(path):
        if line.startswith("# metering profile"):
            if line != "# metering profile 1":
                raise InputError(f"{path}:{number}: unsupported format: {quoted(line)}")
            sections.append([])
        elif not sections:
            raise InputError(f"{path}: not a '# metering profile 1' file")
        elif not line.startswith("#"):
            sections[-1].append((number, line))
    if not sections:
        raise InputError(f"{path}: no profile in it")
    return sections


def read_section(number, lines, path):
    header = {}
    groups = {}
    rows = None
    for line_number, line in lines:
        fields = line.split("\t")
        where = f"{path}:{line_number}"
        if fields[0] == "source" and len(fields) == 2:
            if fields[1] in groups:
                raise InputError(f"{where}: source {fields[1]} given twice in one section")
            rows = groups[fields[1]] = []
        elif rows is None:
            parse_header_field(fields, where, header)
        elif len(fields) == 3:
            rows.append((fields[0], parse_unsigned(fields[1], where, "block"),
                         parse_unsigned(fields[2], where, "count")))
        else:
            raise InputError(f"{where}: unexpected line")
    return make_section(number, header, groups, path)


def read_count_file(path):
    return [read_section(n, lines, path) for n, lines in enumerate(split_sections(path), 1)]


# ---------------------------------------------------------------- joining


def manifest_for(source, rows, seed, by_source, path):
    """The one manifest of `source` that the group's rows match line for line."""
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
    if any(m.blocks != matching[0].blocks for m in matching[1:]):
        raise InputError(f"source {source}: manifests {matching[0].path} and {matching[1].path} "
                         f"differ in costs or keys; give only one build's manifest directory")
    return matching[0]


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
        holders = [m.directory for m in by_source[source] if m.blocks == manifest.blocks and m.seed == manifest.seed]
        if any(directories.get(directory, set()) <= present for directory in holders):
            continue
        missing = sorted(directories[holders[0]] - present)[0]
        raise InputError(f"{path}: section {section.number} has no group of source {missing}, though it has "
                         f"{source} of the same manifest directory {holders[0]} (unless that manifest is "
                         f"left from a source since removed)")


def join(sections, by_source, path):
    manifests = {}
    counts = {}
    for section in sections:
        matched = {}
        for source, rows in section.groups.items():
            manifest = matched[source] = manifest_for(source, rows, section.seed, by_source, path)
            if manifests.setdefault(source, manifest) is not manifest:
                raise InputError(f"{path}: source {source} matches different manifests in different sections")
            total = counts.setdefault(source, [0] * len(rows))
            for n, (_, _, count) in enumerate(rows):
                total[n] += count
        check_whole_directories(section, matched, by_source, path)
    return Profile(manifests, counts)


def load(path, by_source):
    """The count file's sections, the profile of each and of all together."""
    sections = read_count_file(path)
    return sections, [join([s], by_source, path) for s in sections], join(sections, by_source, path)


def demangler():
    return shutil.which("c++filt") or shutil.which("llvm-cxxfilt-19")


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


def names_of(profile):
    return demangle(block.function for _, block, _ in profile.rows())


# ---------------------------------------------------------------- output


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
    fuel: int = 0
    calls: int = 0


def fuel_by_function(profile):
    functions = {}
    for manifest, block, count in profile.rows():
        entry = functions.setdefault((manifest.source, block.function), FunctionFuel(manifest, block.function))
        entry.fuel += block.cost * count
        if block.index == 0:
            entry.calls = count
    return sorted(functions.values(), key=lambda f: (-f.fuel, f.manifest.source, f.function))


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
        header.append((f"signature{copy}", f"0x{signature_of(section, counted):016x}"))
    print("\n".join(aligned(header, right=set())))
    print()
    functions = fuel_by_function(profile)
    if not args.all:
        functions = functions[:args.top]
    names = names_of(profile)
    # Names last: C++ names run long, the columns before them stay aligned.
    rows = [("fuel", "share", "calls", "location", "function")]
    rows += [(str(f.fuel), percent(f.fuel, total), str(f.calls), f.manifest.location(f.function),
              names[f.function]) for f in functions]
    print("\n".join(aligned(rows, right={0, 1, 2}, last_free=True)))
    return 0


def frame(text):
    return text.replace(";", "")


def block_frame(manifest, block):
    location = manifest.location(block.function, block.index)
    return frame(f"block {block.index} {location}".rstrip())


def stacks(profile):
    """(source, function, block frame, fuel) of every block that charged fuel."""
    names = names_of(profile)
    for manifest, block, count in profile.rows():
        if block.cost * count:
            yield (frame(manifest.source), frame(names[block.function]),
                   block_frame(manifest, block), block.cost * count)


def print_folded(args):
    _, _, profile = load(args.counts, find_manifests(args.manifests))
    for source, function, block, fuel in stacks(profile):
        print(f"{source};{function};{block} {fuel}")
    return 0


# The chart: an icicle, the whole run on top, then sources, functions, blocks.
CHART_WIDTH = 1200
CHART_MARGIN = 10
ROW_HEIGHT = 18
HEADING_HEIGHT = 44
CHAR_WIDTH = 7.3  # of the 12px monospace labels, a little over


@dataclass
class Frame:
    name: str
    fuel: int = 0
    children: dict = field(default_factory=dict)


def frame_tree(profile):
    root = Frame("all")
    for path in stacks(profile):
        *names, fuel = path
        node = root
        node.fuel += fuel
        for name in names:
            node = node.children.setdefault(name, Frame(name))
            node.fuel += fuel
    return root


# What XML 1.0 does not allow (control characters, the lone surrogates that
# stand for a file name's undecodable bytes, U+FFFE, U+FFFF): the chart
# shows U+FFFD instead and still opens.
NOT_XML = re.compile("[^\t\n\r\x20-\ud7ff\ue000-\ufffd\U00010000-\U0010ffff]")


def xml_text(text):
    return NOT_XML.sub("\ufffd", text)


def colour(name, depth):
    # Warm colours, stable for a name across charts.
    hash_value = sum(ord(c) * (n + 1) for n, c in enumerate(name)) % 997
    return f"rgb({205 + hash_value % 50},{80 + (hash_value * 7 + depth * 40) % 130},{40 + hash_value % 40})"


def label(name, width):
    fits = int((width - 6) // CHAR_WIDTH)
    if fits < 3:
        return ""
    return name if len(name) <= fits else name[:fits - 2] + ".."


def draw_frame(svg, node, x, depth, scale, total, parent=""):
    width = node.fuel * scale
    y = HEADING_HEIGHT + depth * ROW_HEIGHT
    rect = ET.SubElement(svg, "rect", x=f"{x:.2f}", y=str(y), width=f"{width:.2f}",
                         height=str(ROW_HEIGHT - 1), fill=colour(node.name, depth), stroke="#fff")
    # A block's label alone does not say whose block it is.
    full_name = f"{parent}\n{node.name}" if depth == 3 else node.name
    ET.SubElement(rect, "title").text = xml_text(f"{full_name}\nfuel {node.fuel} ({percent(node.fuel, total)})")
    text = label(node.name, width)
    if text:
        # Hovering the label must still show the rectangle's title.
        ET.SubElement(svg, "text", x=f"{x + 3:.2f}", y=str(y + ROW_HEIGHT - 5),
                      style="pointer-events:none").text = xml_text(text)
    for child in sorted(node.children.values(), key=lambda c: (-c.fuel, c.name)):
        draw_frame(svg, child, x, depth + 1, scale, total, node.name)
        x += child.fuel * scale


def tree_depth(node):
    return 1 + max((tree_depth(child) for child in node.children.values()), default=0)


def chart(profile, title):
    root = frame_tree(profile)
    height = HEADING_HEIGHT + tree_depth(root) * ROW_HEIGHT + CHART_MARGIN
    svg = ET.Element("svg", xmlns="http://www.w3.org/2000/svg", width=str(CHART_WIDTH), height=str(height),
                     viewBox=f"0 0 {CHART_WIDTH} {height}",
                     style="font-family:monospace;font-size:12px;background:#fff")
    ET.SubElement(svg, "text", x=str(CHART_MARGIN), y="24", style="font-size:16px").text = xml_text(
        f"Fuel profile of {title}: total fuel {root.fuel}")
    if root.fuel:
        draw_frame(svg, root, CHART_MARGIN, 0, (CHART_WIDTH - 2 * CHART_MARGIN) / root.fuel, root.fuel)
    return ET.tostring(svg, encoding="unicode", xml_declaration=True)


def write_chart(args):
    _, _, profile = load(args.counts, find_manifests(args.manifests))
    svg = chart(profile, args.counts.name)
    try:
        args.output.write_text(svg + "\n", encoding="utf-8")
    except OSError as error:
        raise InputError(f"cannot write {args.output}: {error}") from None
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


def print_diff(args):
    by_source = find_manifests(args.manifests)
    sections_a, _, a = load(args.a, by_source)
    sections_b, _, b = load(args.b, by_source)
    rows = differing_blocks(a, b)
    parity = [r for r in rows if (r[2] - r[3]) % 2 and r[1].key]
    names = demangle([r[1].function for r in rows])
    print("blocks whose counts differ in parity (they make the signatures differ):")
    print("\n".join(diff_table(parity, names)))
    print("blocks whose counts differ:")
    print("\n".join(diff_table(rows, names)))
    predicted = 0
    for _, block, _, _ in parity:
        predicted ^= block.key
    recorded = recorded_odd_keys(sections_a) ^ recorded_odd_keys(sections_b)
    print(f"fuel A {a.fuel()}")
    print(f"fuel B {b.fuel()}")
    verdict = "agree" if predicted == recorded else "disagree"
    print(f"signature difference predicted 0x{predicted:016x} recorded 0x{recorded:016x} {verdict}")
    return 0


def section_mismatches(section, profile, budget):
    """What the section records that its counts do not give."""
    problems = []
    counted = signature_of(section, profile)
    recorded = section.runtime_signature ^ section.pending_signature
    if counted != recorded:
        problems.append(f"signature mismatch: counts give 0x{counted:016x}, the run recorded 0x{recorded:016x} "
                        f"(runtime 0x{section.runtime_signature:016x} ^ pending 0x{section.pending_signature:016x})")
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
        print(f"signature 0x{signature_of(section, profile):016x}")
        problems = section_mismatches(section, profile, args.budget)
        print("\n".join(problems) if problems else "ok")
        if problems:
            status = EXIT_MISMATCH
    return status


# ---------------------------------------------------------------- command line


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


def add_manifests_option(parser):
    parser.add_argument("--manifests", metavar="DIR", type=Path, action="append", required=True,
                        help="a directory searched recursively for *.manifest files (each with its "
                             ".lines file beside it, when there is one); repeatable")


def parse_arguments(argv):
    parser = OneLineErrorParser(
        description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter,
        epilog="Exit status: 0 on success; 1 when check finds a mismatch, or when the reader of the "
               "output stops early; 2 on invalid input (unreadable or malformed files, a count file whose "
               "seed, sources or rows do not match the manifests, or that lacks a module) and when the "
               "output cannot be written. Each failure is one line on standard error.")
    commands = parser.add_subparsers(dest="command", required=True, metavar="COMMAND")

    table = commands.add_parser(
        "table", help="fuel per function",
        description="Prints the total fuel, the number of blocks that ran and the signature the counts "
                    "give (one per copy), then the functions by fuel charged in their own blocks: fuel, "
                    "share of the total, calls (runs of the entry block), name, file:line. Counts of "
                    "several copies are summed.")
    table.add_argument("counts", metavar="COUNTS", type=Path, help="the count file")
    add_manifests_option(table)
    shown = table.add_mutually_exclusive_group()
    shown.add_argument("--top", metavar="N", type=positive, default=25,
                       help="show the N functions that charged most (default 25)")
    shown.add_argument("--all", action="store_true", help="show every function")
    table.set_defaults(run=print_table)

    folded = commands.add_parser(
        "folded", help="folded stacks for flame-graph tools",
        description="Prints one line per block that charged fuel: "
                    "'<source>;<function>;block <n> <file>:<line> <fuel>'. Stacks are source -> function "
                    "-> block, not call paths: the counters count blocks. Counts of several copies are summed.")
    folded.add_argument("counts", metavar="COUNTS", type=Path, help="the count file")
    add_manifests_option(folded)
    folded.set_defaults(run=print_folded)

    chart_parser = commands.add_parser(
        "chart", help="an SVG flame chart",
        description="Writes a self-contained SVG icicle chart of the folded stacks (the run, sources, "
                    "functions, blocks), widths by fuel; hover a frame for its full name, fuel and share.")
    chart_parser.add_argument("counts", metavar="COUNTS", type=Path, help="the count file")
    add_manifests_option(chart_parser)
    chart_parser.add_argument("-o", "--output", metavar="OUT.svg", type=Path, required=True,
                              help="the chart to write")
    chart_parser.set_defaults(run=write_chart)

    diff = commands.add_parser(
        "diff", help="the blocks two runs of the same build counted differently",
        description="Prints the blocks whose counts differ in parity (exactly those that make the two "
                    "signatures differ), then every block whose counts differ: function, block, file:line, "
                    "count A, count B, fuel difference (B - A), largest difference first. Then 'fuel A <n>', "
                    "'fuel B <n>' and 'signature difference predicted 0x<hex> recorded 0x<hex> agree|disagree': "
                    "the XOR of the parity blocks' keys beside the XOR of the signatures the files record. "
                    "Exits 0 whether or not the runs differ; 2 on invalid input.")
    diff.add_argument("a", metavar="A", type=Path, help="the first count file")
    diff.add_argument("b", metavar="B", type=Path, help="the second count file")
    add_manifests_option(diff)
    diff.set_defaults(run=print_diff)

    check = commands.add_parser(
        "check", help="check the counts against the recorded signature (and fuel)",
        description="Per section (copy): prints 'section <n>', 'fuel <sum of count x cost>', "
                    "'signature 0x<16 hex>' (from the counts), then 'ok' or a line per mismatch: the "
                    "counts' signature must equal runtime_signature ^ pending signature and, with "
                    "--budget, the fuel must equal budget - fuel_remaining + pending fuel. "
                    "Exits 1 on a mismatch, 2 on invalid input.")
    check.add_argument("counts", metavar="COUNTS", type=Path, help="the count file")
    add_manifests_option(check)
    check.add_argument("--budget", metavar="N", type=int, help="the fuel budget before the run")
    check.set_defaults(run=print_check)
    return parser.parse_args(argv)


# Control characters (of file names, say) shown escaped: an error is one line.
CONTROL_CHARACTER = re.compile("[\x00-\x1f\x7f-\x9f\u2028\u2029]")


def report_error(message):
    one_line = CONTROL_CHARACTER.sub(lambda found: repr(found.group())[1:-1], message)
    print(f"fuel_profile: error: {one_line}", file=sys.stderr)


def discard_standard_output():
    """What is still buffered goes nowhere: no second error when the
    interpreter flushes standard output at exit."""
    os.dup2(os.open(os.devnull, os.O_WRONLY), sys.stdout.fileno())


def main(argv=None):
    args = parse_arguments(argv)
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
        # A reader that stopped early (head): quietly.
        discard_standard_output()
        return 1
    except OSError as error:
        # Every file read, and the chart written, turn their errors into
        # InputErrors: this one is standard output's (a full disk, /dev/full).
        report_error(f"cannot write standard output: {error.strerror or error}")
        discard_standard_output()
        return EXIT_INVALID


if __name__ == "__main__":
    sys.exit(main())
