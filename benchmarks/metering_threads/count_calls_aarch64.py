#!/usr/bin/env python3
"""aarch64 (under qemu-user): the instructions of one warm call of
entry_point, from its first instruction to its return, and the atomic
read-modify-writes it runs, by the function they are in. The thread-scaling
host runs one thread; qemu logs every instruction it executes (one per
translation block, tagged by thread), and the last call of the metered
plug-in is counted:

  count_calls_aarch64.py [--cpu NAME] cmake/qemu-aarch64-run \\
      build/aarch64/benchmarks/metering_threads/metering_thread_scaling \\
      build/aarch64/plugin/libvector_search_plugin.so \\
      build/aarch64/benchmarks/metering_threads/libvector_search_plugin_unmetered.so

--cpu NAME: qemu's CPU model (default: qemu's own, which has LSE; cortex-a53
has not). Needs llvm-nm-19 and llvm-objdump-19."""
import collections
import os
import re
import subprocess
import sys
import tempfile

ATOMICS = re.compile(r"^(ldadd|ldeor|ldset|ldclr|swp|cas|ld[a]?xr)[al]*$")
INSTRUCTION = re.compile(r"^\s*([0-9a-f]+):\s+(\S+)")
FUNCTION = re.compile(r"^([0-9a-f]+) <(.+)>:$")
PAGE = 4096


def offsets_of(plugin, *names):
    found = {}
    for line in subprocess.run(["llvm-nm-19", "--defined-only", plugin], check=True, capture_output=True,
                               text=True).stdout.splitlines():
        fields = line.split()
        if len(fields) == 3 and fields[2] in names:
            found[fields[2]] = int(fields[0], 16)
    return [found[name] for name in names]


def atomic_instructions(plugin):
    """Offset -> "function: mnemonic" for every atomic read-modify-write."""
    text = subprocess.run(["llvm-objdump-19", "-d", "-C", "--no-show-raw-insn", plugin], check=True,
                          capture_output=True, text=True).stdout
    atomics, function = {}, None
    for line in text.splitlines():
        match = FUNCTION.match(line)
        if match:
            function = match.group(2)
            continue
        match = INSTRUCTION.match(line)
        if match and ATOMICS.match(match.group(2)):
            atomics[int(match.group(1), 16)] = f"{function}: {match.group(2)}"
    return atomics


def main(argv):
    args = argv[1:]
    cpu = []
    if args[:1] == ["--cpu"]:
        cpu, args = ["-cpu", args[1]], args[2:]
    if len(args) != 4:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    emulator, host, metered, unmetered = args
    entry, commit = offsets_of(metered, "entry_point", "__commit_tls")
    with tempfile.TemporaryDirectory() as scratch:
        log = os.path.join(scratch, "exec.log")
        subprocess.run([emulator, *cpu, "-singlestep", "-d", "exec,nochain", "-D", log, host, "--calls", "3",
                        "--threads", "1", "--repeats", "1", metered, unmetered], check=True,
                       stdout=subprocess.DEVNULL)
        # "Trace <cpu>: <host address> [<flags>/<guest pc>/...]"; each
        # thread is a cpu of its own, and their lines interleave.
        traced = [(line.split(":", 1)[0], int(line.split("/", 2)[1], 16)) for line in open(log)
                  if line.startswith("Trace")]
    executed = {pc for _, pc in traced}
    # A base puts entry_point where something calls it (code that runs
    # straight into that offset from the instruction before is another
    # library's) and __commit_tls where code runs.
    called = set()
    last_pc = {}
    for cpu, pc in traced:
        if last_pc.get(cpu, pc) != pc - 4:
            called.add(pc)
        last_pc[cpu] = pc
    bases = [pc - entry for pc in called if (pc - entry) % PAGE == 0 and pc - entry + commit in executed]
    if len(bases) != 1:
        print(f"count_calls_aarch64.py: cannot place {metered} ({len(bases)} candidates)", file=sys.stderr)
        return 1
    base = bases[0]
    calling_thread = next(cpu for cpu, pc in reversed(traced) if pc == base + entry)
    pcs = [pc for cpu, pc in traced if cpu == calling_thread]
    start = max(i for i, pc in enumerate(pcs) if pc == base + entry)
    back = pcs[start - 1] + 4
    end = next(i for i in range(start, len(pcs)) if pcs[i] == back)
    atomics = atomic_instructions(metered)
    counts = collections.Counter(atomics[pc - base] for pc in pcs[start:end] if pc - base in atomics)
    print(f"last call of entry_point: {end - start} instructions, {sum(counts.values())} atomic read-modify-writes")
    for name, n in counts.most_common():
        print(f"  {n:4d}  {name}")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
