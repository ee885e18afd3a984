#!/usr/bin/env python3
"""Checks the compiled kernel module against what the host pushes.

usage: check_kernel_entries.py [--ptx-isa=X.Y] MODULE.ptx [MODULE.cubin ...]

The PTX must declare exactly the kernels below, each with exactly these
parameter types in this order (buffers are 64-bit device addresses), and the
device-side fuel budget starting at 2^64 - 1, and round like the host: no
fused multiply-adds, no approximate square roots or divisions. Each cubin must
carry the same kernel and global names. With --ptx-isa the PTX must declare
that ISA version (the oldest driver that loads a module depends on it).
"""
import re
import sys

# kernel -> parameter types, in the order generation, evaluation and the fuel
# check push them.
EXPECTED_ENTRIES = {
    "generate_clusters": [
        "u64",  # seed_buffer
        "f32",  # 6.4510803
        "u32",  # vector_dims
        "f32",  # 0.2
        "f32",  # 0.05
        "u32",  # num_clusters
        "u64",  # cluster_vectors_a
        "u64",  # cluster_vectors_b
        "u64",  # cluster_weights
    ],
    "generate_vectors": [
        "u64",  # seed_buffer
        "u32",  # database_size
        "u32",  # num_queries
        "u32",  # vector_dims
        "u32",  # num_clusters
        "u64",  # cluster_bounds
        "u64",  # cluster_vectors_a
        "u64",  # cluster_vectors_b
        "u64",  # database_vectors
        "u64",  # query_vectors
    ],
    "evaluate_total_distance": [
        "u32",  # vector_dims
        "u32",  # database_size
        "u32",  # num_queries
        "u64",  # query_vectors
        "u64",  # database_vectors
        "u64",  # index_buffer
        "u64",  # total_distance
        "u64",  # error_code
    ],
    "finalize_kernel": [
        "u64",  # fuel_taken
        "u64",  # spare_word
        "u64",  # fuel_exhausted
    ],
}
FUEL_BUDGET = re.compile(
    r"^\s*(?:\.visible\s+)?\.global\s+\.align\s+8\s+\.(?:u64|b64)\s+fuel_budget\s*=\s*"
    r"(-1|18446744073709551615|0xffffffffffffffff)\s*;", re.MULTILINE | re.IGNORECASE)
FUEL_OVERDRAWN = re.compile(
    r"^\s*(?:\.visible\s+)?\.global\s+\.align\s+8\s+\.(?:u64|b64)\s+fuel_overdrawn(?:\s*=\s*0)?\s*;",
    re.MULTILINE | re.IGNORECASE)
HOST_DIFFERENT_ROUNDING = re.compile(
    r"\b(?:(?:fma|mad)\.[\w.]*f(?:32|64)|sqrt\.approx[\w.]*|div\.(?:approx|full)[\w.]*)\b")
PTX_ISA = re.compile(r"^\s*\.version\s+(\d+\.\d+)\s*$", re.MULTILINE)
ENTRY = re.compile(r"\.entry\s+([A-Za-z_$][\w$]*)\s*\(([^)]*)\)", re.DOTALL)


def ptx_entries(text):
    entries = {}
    for name, params in ENTRY.findall(text):
        types = []
        for param in filter(None, (p.strip() for p in params.split(","))):
            # ".param .u64 .ptr .global .align 4 name": the first type is the width.
            words = param.split()
            if words[0] != ".param":
                raise ValueError(f"{name}: unexpected parameter text {param!r}")
            types.append(words[1].lstrip("."))
        entries[name] = types
    return entries


def main(argv):
    ptx_isa = None
    if len(argv) > 1 and argv[1].startswith("--ptx-isa="):
        ptx_isa = argv.pop(1).split("=", 1)[1]
    if len(argv) < 2:
        print(__doc__, file=sys.stderr)
        return 2
    failures = []
    with open(argv[1], encoding="utf-8") as f:
        ptx = f.read()
    if ptx_isa is not None and PTX_ISA.findall(ptx) != [ptx_isa]:
        failures.append(f"PTX ISA {PTX_ISA.findall(ptx)} != [{ptx_isa!r}]")
    entries = ptx_entries(ptx)
    if set(entries) != set(EXPECTED_ENTRIES):
        failures.append(f"PTX kernels {sorted(entries)} != {sorted(EXPECTED_ENTRIES)}")
    for name, expected in EXPECTED_ENTRIES.items():
        if name in entries and entries[name] != expected:
            failures.append(f"{name}: parameters {entries[name]} != {expected}")
    if not FUEL_BUDGET.search(ptx):
        failures.append("PTX lacks the u64 global fuel_budget starting at 2^64 - 1")
    if not FUEL_OVERDRAWN.search(ptx):
        failures.append("PTX lacks the u64 global fuel_overdrawn starting at 0")
    rounding = sorted(set(HOST_DIFFERENT_ROUNDING.findall(ptx)))
    if rounding:
        failures.append(f"PTX rounds unlike the host: {rounding}")
    for cubin in argv[2:]:
        with open(cubin, "rb") as f:
            image = f.read()
        if image[:4] != b"\x7fELF":
            failures.append(f"{cubin}: not an ELF image")
        for name in list(EXPECTED_ENTRIES) + ["fuel_budget", "fuel_overdrawn"]:
            if b"\0" + name.encode() + b"\0" not in image:
                failures.append(f"{cubin}: no symbol {name}")
    for failure in failures:
        print("FAIL:", failure)
    if not failures:
        print(f"ok: {len(EXPECTED_ENTRIES)} kernels in {argv[1]} and {len(argv) - 2} cubins")
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
