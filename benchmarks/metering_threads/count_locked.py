"""gdb script (x86_64): single-steps one warm call of entry_point and counts
the locked instructions it executes (lock prefix, xchg with memory): those
that move a metering global by the global's name, the others by the function
they are in. Run it on the thread-scaling host with one thread:

  gdb -q -batch -x count_locked.py --args metering_thread_scaling \
      --calls 3 --threads 1 --repeats 1 METERED UNMETERED

The third call of each plug-in is counted (the first two settle lazy binding
and one-time initialisation)."""
import collections

import gdb

PREFIXES = {0x66, 0x67, 0x2E, 0x36, 0x3E, 0x26, 0x64, 0x65, 0xF2, 0xF3}


def is_locked(inferior, pc):
    code = bytes(inferior.read_memory(pc, 16))
    i = 0
    locked = False
    while code[i] in PREFIXES or code[i] == 0xF0:
        locked |= code[i] == 0xF0
        i += 1
    if locked:
        return True
    if 0x40 <= code[i] <= 0x4F:  # REX
        i += 1
    # xchg with a memory operand is locked without a prefix.
    return code[i] in (0x86, 0x87) and (code[i + 1] >> 6) != 3


def function_at(pc):
    block = gdb.progspaces()[0].block_for_pc(pc)
    while block is not None and block.function is None:
        block = block.superblock
    if block is not None:
        return block.function.name
    name = gdb.execute(f"info symbol {pc:#x}", to_string=True).split(" in section")[0]
    return name.split(" + ")[0].strip()


COUNTERS = ("__fuel_remaining", "__runtime_signature", "__curr_memory_usage",
            "__total_memory_usage", "__max_memory_usage")


def counter_addresses():
    found = {}
    for name in COUNTERS:
        try:
            found[name] = int(gdb.parse_and_eval(f"(long)&{name}"))
        except gdb.error:
            pass  # a build without metering
    return found


def read_counters(inferior, addresses):
    return {name: bytes(inferior.read_memory(a, 8)) for name, a in addresses.items()}


def count_one_call(addresses):
    frame = gdb.newest_frame()
    caller_sp = frame.older().read_register("rsp")
    return_pc = frame.older().pc()
    inferior = gdb.selected_inferior()
    counts = collections.Counter()
    steps = 0
    while True:
        pc = int(gdb.parse_and_eval("$pc"))
        if pc == return_pc and int(gdb.parse_and_eval("$rsp")) >= caller_sp:
            break
        if is_locked(inferior, pc):
            before = read_counters(inferior, addresses)
            gdb.execute("stepi", to_string=True)
            after = read_counters(inferior, addresses)
            moved = [n for n in addresses if before[n] != after[n]]
            counts[moved[0] if moved else "other: " + function_at(pc)] += 1
        else:
            gdb.execute("stepi", to_string=True)
        steps += 1
    return steps, counts


gdb.execute("set pagination off")
gdb.execute("set breakpoint pending on")
gdb.execute("break entry_point")
gdb.execute("run", to_string=True)
hit = 1
for label in ("first plug-in (metered)", "second plug-in (unmetered)"):
    while hit % 3 != 0:
        gdb.execute("continue", to_string=True)
        hit += 1
    steps, counts = count_one_call(counter_addresses() if "unmetered" not in label else {})
    print(f"{label}: {sum(counts.values())} locked instructions in {steps} instructions")
    for name, n in counts.most_common():
        print(f"  {n:4d}  {name}")
    gdb.execute("continue", to_string=True)
    hit += 1

