#!/usr/bin/env python3
"""The plug-in's surface: an ELF shared object for the expected machine whose
dynamic symbol table defines exactly the host contract, that needs only the C
and C++ runtimes, and that runs none of our code at load time.

usage: check_plugin_surface.py READELF NM PLUGIN MACHINE [OBJECT_OR_ARCHIVE...]
The objects are the plug-in's own inputs, checked for static constructors."""
import re
import subprocess
import sys

FUNCTIONS = {"entry_point", "help"}
DATA = {
    "__fuel_remaining", "__runtime_signature", "__curr_memory_usage",
    "__total_memory_usage", "__max_memory_usage", "__nuvex_fuel_used",
    "__nuvex_runtime_signature", "__nuvex_host_memory_used", "__nuvex_device_memory_used",
}
ALLOWED_NEEDED = re.compile(r"^(libc\.so\.6|libm\.so\.6|libgcc_s\.so\.1|libstdc\+\+\.so\.6|ld-linux-[\w.-]+\.so\.\d)$")
# The toolchain's own start-up files register the first; the compiler
# runtime's outline atomics (aarch64) the second, which reads whether the core
# has LSE. Nothing of ours may.
ALLOWED_INIT = {"frame_dummy", "init_have_lse_atomics"}
CONSTRUCTOR_SECTIONS = re.compile(r"\s\.(init_array|ctors|preinit_array)(\.\S*)?\s")

failures = []


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def check_header(readelf, plugin, machine):
    header = run(readelf, "-h", plugin)
    if not re.search(r"Type:\s+DYN", header):
        failures.append("not a shared object")
    found = re.search(r"Machine:\s+(.*)", header).group(1).strip()
    if found != machine:
        failures.append(f"machine {found!r}, expected {machine!r}")


def check_dynamic_symbols(readelf, plugin):
    defined = {}
    for line in run(readelf, "--dyn-syms", "--wide", plugin).splitlines():
        fields = line.split()
        if len(fields) < 8 or not fields[0].rstrip(":").isdigit():
            continue
        kind, bind, ndx, name = fields[3], fields[4], fields[6], fields[7].split("@")[0]
        if ndx == "UND" or bind == "LOCAL" or not name:
            continue
        defined[name] = kind
    expected = {n: "FUNC" for n in FUNCTIONS} | {n: "OBJECT" for n in DATA}
    for name, kind in sorted(expected.items()):
        if defined.get(name) != kind:
            failures.append(f"{name}: expected a defined {kind}, found {defined.get(name)}")
    extra = sorted(set(defined) - set(expected))
    if extra:
        failures.append(f"exported beyond the contract: {extra}")


def check_needed(readelf, plugin):
    needed = re.findall(r"\(NEEDED\)\s+Shared library: \[(.*)\]", run(readelf, "-d", plugin))
    bad = [n for n in needed if not ALLOWED_NEEDED.match(n)]
    if bad:
        failures.append(f"needs more than the C and C++ runtimes: {bad}")


def check_load_time_code(readelf, nm, plugin, inputs):
    sections = run(readelf, "-S", "--wide", plugin)
    match = re.search(r"\.init_array\s+\S+\s+([0-9a-f]+)\s+[0-9a-f]+\s+([0-9a-f]+)", sections)
    if match:
        start, size = int(match.group(1), 16), int(match.group(2), 16)
        symbols = {}
        for line in run(nm, "--defined-only", plugin).splitlines():
            fields = line.split()
            if len(fields) == 3:
                symbols.setdefault(int(fields[0], 16), fields[2])
        targets = []
        for line in run(readelf, "-r", "--wide", plugin).splitlines():
            fields = line.split()
            if len(fields) >= 4 and re.fullmatch(r"[0-9a-f]{8,16}", fields[0]):
                offset = int(fields[0], 16)
                if start <= offset < start + size:
                    targets.append(int(fields[-1], 16))
        names = [symbols.get(t, hex(t)) for t in targets]
        bad = [n for n in names if n not in ALLOWED_INIT]
        if bad or len(targets) != size // 8:
            failures.append(f"code run at load time: {names} ({size // 8} entries)")
    if re.search(r"\s\.(ctors|preinit_array)\s", sections):
        failures.append("has .ctors or .preinit_array")
    for path in inputs:
        if CONSTRUCTOR_SECTIONS.search(run(readelf, "-S", "--wide", path)):
            failures.append(f"{path}: has static constructors")


def main():
    readelf, nm, plugin, machine, *inputs = sys.argv[1:]
    check_header(readelf, plugin, machine)
    check_dynamic_symbols(readelf, plugin)
    check_needed(readelf, plugin)
    check_load_time_code(readelf, nm, plugin, inputs)
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"{plugin}: surface as contracted")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
