#!/usr/bin/env python3
"""Instructions executed by each workload in each variant of the metering
benchmark, counted by valgrind's callgrind, with their ratios to unmetered
and the profiling build's ratio to metered (the cost of its block counters).
Counts do not depend on the machine's load, so they separate the variants'
costs where times on a busy machine cannot.

  instruction_counts.py <metering_benchmark> [--scale F] [--workloads LIST] [--variants LIST]

Valgrind 3.19 cannot read clang 19's DWARF 5, so the variant libraries are
run from copies without debug information (their RUNPATH yields to
LD_LIBRARY_PATH)."""
import math
import os
import re
import shutil
import subprocess
import sys
import tempfile

WORKLOADS = {"scan": "(anonymous namespace)::scan(", "sort": "(anonymous namespace)::sort(",
             "json": "(anonymous namespace)::parse("}
VARIANTS = ["plain", "steps", "commits", "metered", "profiled", "coverage"]
# The profiling build over the build it is woven like.
PAIR = ("profiled", "metered")
NAME_LINE = re.compile(r"^(c?ob|c?fn|c?fl|c?fi|c?fe)=(?:\((\d+)\))? ?(.*)$")


def inclusive_costs(profile):
    """Inclusive Ir of every (object, function) of a callgrind profile."""
    names, costs = {}, {}
    ob = fn = None
    after_calls = False
    for line in open(profile):
        match = NAME_LINE.match(line)
        if match:
            kind, ident, name = match.groups()
            key = (kind.lstrip("c"), ident)
            if ident is not None and name:
                names[key] = name
            name = names.get(key, name) if ident is not None else name
            if kind == "ob":
                ob = name
            elif kind == "fn":
                fn = name
            continue
        if line.startswith("calls="):
            after_calls = True
            continue
        fields = line.split()
        if ob is not None and fn is not None and len(fields) == 2 and fields[1].isdigit():
            # A cost line: the function's own cost, or (after calls=) the
            # inclusive cost of one call it made.
            costs[(ob, fn)] = costs.get((ob, fn), 0) + int(fields[1])
        after_calls = False
    return costs


def main(argv):
    if len(argv) >= 2 and argv[1] in ("-h", "--help"):
        print(__doc__.strip())
        return 0
    if len(argv) < 2:
        print("instruction_counts.py: no benchmark named\n" + __doc__.strip(), file=sys.stderr)
        return 2
    benchmark, options = argv[1], argv[2:]
    library_dir = os.path.dirname(os.path.abspath(benchmark))
    objcopy = shutil.which("llvm-objcopy-19") or shutil.which("objcopy")
    with tempfile.TemporaryDirectory() as scratch:
        for variant in VARIANTS:
            library = f"libmetering_bench_{variant}.so"
            subprocess.run([objcopy, "--strip-debug", os.path.join(library_dir, library),
                            os.path.join(scratch, library)], check=True)
        profile = os.path.join(scratch, "callgrind.out")
        environment = dict(os.environ, LD_LIBRARY_PATH=scratch)
        run = subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={profile}", benchmark,
                              "--reps", "1", *options], env=environment, stdout=subprocess.DEVNULL,
                             stderr=subprocess.PIPE, text=True)
        if run.returncode != 0:
            sys.stderr.write(run.stderr)
            return run.returncode
        costs = inclusive_costs(profile)

    # counts[workload][variant]: both rounds of the run (warm-up and one).
    counts = {}
    for (ob, fn), cost in costs.items():
        variant = re.search(r"libmetering_bench_(\w+)\.so$", ob)
        workload = next((w for w, prefix in WORKLOADS.items() if fn.startswith(prefix)), None)
        if variant and workload:
            counts.setdefault(workload, {})[variant.group(1)] = cost
    present = [v for v in VARIANTS if any(v in row for row in counts.values())]
    paired = all(v in present for v in PAIR)
    pair_name = "/".join(PAIR)
    print("instructions per run (callgrind), ratio to unmetered" + (f"; {pair_name}" if paired else ""))
    print(f"{'workload':<8} " + " ".join(f"{'unmetered' if v == 'plain' else v:>18}" for v in present)
          + (f" {pair_name:>17}" if paired else ""))
    logs = {v: [] for v in present + ([pair_name] if paired else [])}
    for workload in WORKLOADS:
        row = counts.get(workload)
        if not row:
            continue
        cells = []
        for v in present:
            ratio = row[v] / row["plain"]
            logs[v].append(math.log(ratio))
            cells.append(f"{row[v] / 2:>11.4g} {ratio:>6.3f}")
        if paired:
            ratio = row[PAIR[0]] / row[PAIR[1]]
            logs[pair_name].append(math.log(ratio))
            cells.append(f"{ratio:>17.3f}")
        print(f"{workload:<8} " + " ".join(cells))
    print(f"{'geomean':<8} " + " ".join(f"{math.exp(sum(logs[v]) / len(logs[v])):>18.3f}" for v in present)
          + (f" {math.exp(sum(logs[pair_name]) / len(logs[pair_name])):>17.3f}" if paired else ""))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
