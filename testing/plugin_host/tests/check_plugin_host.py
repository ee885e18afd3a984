#!/usr/bin/env python3
"""plugin-host end to end, with the plug-in and the substitute driver of this
build: outcomes, counters, exit statuses.

usage: check_plugin_host.py DRIVER_DIR HOST [EMULATOR...]"""
import base64
import json
import os
import random
import re
import struct
import subprocess
import sys
import tempfile
import zlib

DECLINED = "This algorithm is no longer compatible."
PANIC = "Panic occurred calling solve_challenge"
COUNTERS = ["fuel_remaining", "runtime_signature", "curr_memory_usage", "total_memory_usage",
            "max_memory_usage", "nuvex_fuel_used", "nuvex_runtime_signature",
            "nuvex_host_memory_used", "nuvex_device_memory_used"]
ZERO_SEED = "00" * 32
INSTANCE = ["--seed", ZERO_SEED, "--track", "num_queries=3"]
# The longest single argument Linux passes to a program.
MAX_ARGUMENT = 32 * 4096
# The most a text option reads from a file.
MAX_TEXT_FILE = 64 << 20

failures = []


def host(*args, driver=True, stdout=subprocess.PIPE):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if driver:
        env["LD_LIBRARY_PATH"] = DRIVER_DIR
    return subprocess.run(EMULATOR + [HOST, *args], stdout=stdout, stderr=subprocess.PIPE,
                          text=True, env=env, timeout=300)


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def run_json(name, *args):
    done = host("--json", *args)
    check(name, done.returncode == 0, f"status {done.returncode}, stderr {done.stderr!r}")
    try:
        return json.loads(done.stdout), done
    except json.JSONDecodeError:
        check(name, False, f"not JSON: {done.stdout!r}")
        return {}, done


def solution_text(indexes):
    """The text form: count and entries as little-endian u64, zlib, base64."""
    binary = struct.pack(f"<{len(indexes) + 1}Q", len(indexes), *indexes)
    return base64.b64encode(zlib.compress(binary)).decode()


def check_solution_files(scratch):
    short = os.path.join(scratch, "short.txt")
    with open(short, "w") as file:
        file.write(solution_text([0, 1, 2]))
    from_file, _ = run_json("solution file", *INSTANCE, "--solution-file", short)
    from_list, _ = run_json("solution indexes", *INSTANCE, "--solution-indexes", "0,1,2")
    check("solution file", isinstance(from_file.get("average_distance"), float)
          and from_file.get("average_distance") == from_list.get("average_distance"),
          f"{from_file} vs {from_list}")

    # Far too long for one argument, and read whole: every index is counted.
    rng = random.Random(7)
    long_text = solution_text([rng.getrandbits(40) for _ in range(40000)])
    check("long solution text", len(long_text) > MAX_ARGUMENT, len(long_text))
    long = os.path.join(scratch, "long.txt")
    with open(long, "w") as file:
        file.write(long_text)
    counted, _ = run_json("long solution file", *INSTANCE, "--solution-file", long)
    check("long solution file",
          counted.get("evaluation_error") == "Invalid number of indexes. Expected: 3, Actual: 40000", counted)


def check_unreadable_files(scratch):
    """A file option naming what cannot be read, or what is not a regular
    file, or (text options) a file above the limit, is a bad command line,
    with the option and the path in the message; nothing is read without
    bound and nothing waits for a writer."""
    unreadable = [scratch, os.path.join(scratch, "missing"), "/dev/zero"]
    if os.geteuid() != 0:  # root reads files of any mode
        locked = os.path.join(scratch, "locked")
        open(locked, "w").close()
        os.chmod(locked, 0)
        unreadable.append(locked)
    fifo = os.path.join(scratch, "fifo")
    os.mkfifo(fifo)
    unreadable.append(fifo)
    too_large = os.path.join(scratch, "too-large.txt")
    with open(too_large, "w") as file:
        file.truncate(MAX_TEXT_FILE + 1)  # sparse: costs no disk
    cases = [(option, path, extra) for option, extra in (("--hyperparameters-file", []),
                                                        ("--solution-file", INSTANCE))
             for path in unreadable + [too_large]]
    cases += [(option, path, []) for option in ("--library", "--module")
              for path in unreadable]
    for option, path, extra in cases:
        done = host(option, path, *extra)
        check(f"unusable {option} {path}", done.returncode == 2
              and f"plugin-host: {option}: cannot" in done.stderr and path in done.stderr,
              f"status {done.returncode}, stderr {done.stderr!r}")

    # A readable file that does not load as the plug-in is a failed setup.
    not_a_library = os.path.join(scratch, "not-a-library.so")
    with open(not_a_library, "w") as file:
        file.write("text")
    done = host("--library", not_a_library)
    check("not a library", done.returncode == 1 and "cannot use the plug-in" in done.stderr,
          f"status {done.returncode}, stderr {done.stderr!r}")

    # The limit itself is allowed: read whole, then refused by the parser.
    at_limit = os.path.join(scratch, "at-limit.txt")
    with open(at_limit, "w") as file:
        file.truncate(MAX_TEXT_FILE)
    read, _ = run_json("hyperparameters at the limit", "--hyperparameters-file", at_limit)
    check("hyperparameters at the limit", read.get("result") == PANIC
          and read.get("hyperparameters_capacity") == MAX_TEXT_FILE, read)


def main():
    absent, _ = run_json("no hyperparameters")
    check("no hyperparameters", absent.get("result") == DECLINED, absent)
    check("no hyperparameters", absent.get("hyperparameters_capacity", 0) is None, absent)
    for key in COUNTERS:
        check("counters", isinstance(absent.get(key), int), f"{key} in {absent}")
    # A fresh process: the budget minus this one call, which does charge.
    check("fuel", 0 < absent.get("fuel_remaining", 0) < 10000, absent)

    one_key, _ = run_json("one key", "--hyperparameters", '{"a":1}')
    check("one key", one_key.get("result") == DECLINED, one_key)
    check("one key", one_key.get("hyperparameters_capacity") == 7, one_key)
    # The same error object stays counted; the host's 7 bytes were released.
    check("one key memory", one_key.get("curr_memory_usage") == absent.get("curr_memory_usage", 0) - 7,
          f"{one_key.get('curr_memory_usage')} vs {absent.get('curr_memory_usage')}")
    check("parse costs fuel", one_key.get("fuel_remaining", 0) < absent.get("fuel_remaining", 0))

    refused, done = run_json("array", "--hyperparameters", "[1]")
    check("array", refused.get("result") == PANIC, refused)
    check("array report", "panicked at" in done.stderr and "line 1, column 1" in done.stderr,
          done.stderr)

    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        file.write(json.dumps({f"key{i}": i for i in range(10)}))
    # Ten keys cost more than the default budget of 10000.
    ten_keys, _ = run_json("ten keys from a file", "--fuel", "1000000", "--hyperparameters-file",
                           file.name)
    os.unlink(file.name)
    check("ten keys from a file", ten_keys.get("result") == DECLINED, ten_keys)

    driverless, _ = run_json("no GPU", "--no-gpu", "--hyperparameters", "{}")
    check("no GPU", driverless.get("result") == DECLINED, driverless)

    helped = host("--help-text", "--json")
    check("help", helped.returncode == 0 and helped.stdout.startswith("No help information available.\n"),
          repr(helped.stdout))

    # help cannot unwind: its failed write is a panic that ends the process.
    with open("/dev/full", "w") as full:
        unwritable = host("--help-text", stdout=full)
    check("help on a full device", unwritable.returncode not in (0, 1, 2)
          and "failed printing to stdout" in unwritable.stderr,
          f"status {unwritable.returncode}, stderr {unwritable.stderr!r}")

    overdrawn = host("--fuel", "10")
    check("overdrawn budget", overdrawn.returncode == 87, f"status {overdrawn.returncode}")
    check("overdrawn budget", re.fullmatch(r"\nRuntime signature: \d+\n", overdrawn.stdout) is not None,
          repr(overdrawn.stdout))

    for args in (["--fuel", "ten"], ["--bogus"], ["--library"], ["--seed", ZERO_SEED],
                 ["--seed", "12", "--track", "num_queries=1"],
                 ["--seed", ZERO_SEED, "--track", "queries=1"],
                 [*INSTANCE, "--solution", "x", "--solution-file", "y"],
                 ["--solution-file", "y"],
                 ["--seed", ZERO_SEED, "--track", "num_queries=0"]):
        bad = host(*args)
        check(f"bad command line {args}", bad.returncode == 2 and "plugin-host:" in bad.stderr,
              f"status {bad.returncode}, stderr {bad.stderr!r}")

    missing = host("--json", driver=False)
    check("no driver", missing.returncode not in (0, 2) and "LD_LIBRARY_PATH" in missing.stderr,
          f"status {missing.returncode}, stderr {missing.stderr!r}")

    scored, _ = run_json("nearest solution", *INSTANCE, "--nearest-solution")
    instance = scored.get("instance", {})
    check("nearest solution", instance.get("num_queries") == 3 and instance.get("vector_dims") == 250
          and instance.get("database_size") == 300 and instance.get("num_clusters", 0) >= 1, scored)
    check("nearest solution", isinstance(scored.get("average_distance"), float)
          and scored.get("evaluation_error", 0) is None, scored)
    check("nearest solution", scored.get("result") == DECLINED, scored)

    wrong, _ = run_json("wrong solution", *INSTANCE, "--solution-indexes", "0")
    check("wrong solution", wrong.get("average_distance", 0) is None and
          wrong.get("evaluation_error") == "Invalid number of indexes. Expected: 3, Actual: 1", wrong)

    with tempfile.TemporaryDirectory() as scratch:
        check_solution_files(scratch)
        check_unreadable_files(scratch)

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    DRIVER_DIR, HOST, *EMULATOR = sys.argv[1:]
    sys.exit(main())
