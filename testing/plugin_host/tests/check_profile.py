#!/usr/bin/env python3
"""The profiling plug-in end to end: runs that end normally, by an overdraw
(status 87) and at the device-memory limit (status 82), on one thread and on
several, through plugin-host, the profiled generation and evaluation and a
threaded host; each count file must add up exactly to the fuel the run
charged and to the signature it left, and its calling contexts to each
function's counts (so the root's inclusive fuel is the run's); the call
paths are those of the code. Eight threads overdrawing at once
write one section. A diff of two runs that differ in one
loop's trip count names that loop's blocks alone, and their call path.

usage: check_profile.py DRIVER_DIR HOST PROFILE_PLUGIN THREADS_HOST CHALLENGE_PROFILE FUEL_PROFILE [EMULATOR...]"""
import os
import re
import subprocess
import sys
import tempfile

PRINTED_BUDGET = None  # the challenge program prints the budget its counts start from
DEFAULT_BUDGET = 10000  # the plug-in's own, when the host sets none
TEN_KEYS = "{" + ",".join(f'"k{i}":{i}' for i in range(10)) + "}"

failures = []


def run(program, *args, emulated=True, profile_file=None):
    env = dict(os.environ)
    env.pop("METERING_PROFILE_FILE", None)
    if profile_file is not None:
        env["METERING_PROFILE_FILE"] = profile_file
    env["LD_LIBRARY_PATH"] = DRIVER_DIR
    command = (EMULATOR if emulated else []) + [program, *args]
    return subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, env=env,
                          timeout=600)


def host(counts, *args):
    return run(HOST, "--profile", counts, *args)


def challenge(counts, *args):
    return run(CHALLENGE_PROFILE, *args, "--profile", counts)


def threads(counts, budget, thread_count, calls):
    # The threaded host knows nothing of profiles: the variable names the file.
    return run(THREADS_HOST, PROFILE_PLUGIN, str(budget), str(thread_count), str(calls), profile_file=counts)


# name, the run (given the count file), the budget before it, its exit status
CASES = [
    ("entry_point without hyperparameters", lambda c: host(c, "--fuel", "100000"), 100000, 0),
    ("entry_point with {\"a\":1}", lambda c: host(c, "--fuel", "100000", "--hyperparameters", '{"a":1}'),
     100000, 0),
    ("entry_point with ten keys", lambda c: host(c, "--fuel", "100000", "--hyperparameters", TEN_KEYS), 100000, 0),
    ("an overdrawn budget", lambda c: host(c, "--fuel", "1000", "--hyperparameters", TEN_KEYS), 1000, 87),
    ("generation and evaluation", lambda c: challenge(c, "--num-queries", "100"), PRINTED_BUDGET, 0),
    ("the device-memory limit", lambda c: challenge(c, "--num-queries", "10", "--device-memory-limit", "4096"),
     PRINTED_BUDGET, 82),
    # The host's own generation ends the process: the plug-in's counts (all
    # zero, nothing of it ran yet) are still written.
    ("the device-memory limit in the host's generation",
     lambda c: host(c, "--seed", "0" * 64, "--track", "num_queries=10", "--device-memory-limit", "4096"),
     DEFAULT_BUDGET, 82),
    ("four threads", lambda c: threads(c, 100000000, 4, 60), 100000000, 0),
]


def check_counts(name, counts, budget):
    result = run(FUEL_PROFILE, "check", counts, "--budget", str(budget), emulated=False)
    if result.returncode != 0:
        failures.append(f"{name}: the counts do not add up:\n{result.stdout}{result.stderr}")
        return
    # The contexts' fuel is the rows': the root's inclusive fuel is the run's.
    for rows, contexts in re.findall(r"^fuel (\d+)\ncontexts \d+, fuel (\d+)$", result.stdout, re.M):
        if rows != contexts:
            failures.append(f"{name}: the contexts give {contexts} fuel, the rows {rows}")


# A call path of each kind of run, as folded stacks name it.
CALL_PATHS = {
    # take_hyperparameters and read_json_object are inlined into entry_point
    # (one metered unit), so the reader's object is entered from it.
    "entry_point with ten keys": "entry_point;entry::Reader::read_object ",
    "generation and evaluation": "vector_search::generate_instance;vector_search::cluster_bounds ",
}


def check_call_paths(name, counts):
    expected = CALL_PATHS.get(name)
    if expected is None:
        return
    folded = run(FUEL_PROFILE, "folded", counts, emulated=False).stdout
    if not any(line.startswith(expected) for line in folded.splitlines()):
        failures.append(f"{name}: no call path {expected.strip()!r} in the folded stacks:\n{folded}")


def expect_status(name, result, status):
    if result.returncode != status:
        failures.append(f"{name}: status {result.returncode}, expected {status}:\n{result.stderr}")
        return False
    return True


def check_exactness(directory):
    for index, (name, start, budget, status) in enumerate(CASES):
        counts = os.path.join(directory, f"run{index}.counts")
        result = start(counts)
        if not expect_status(name, result, status):
            continue
        if budget is PRINTED_BUDGET:
            printed = re.search(rf"fuel-profile check {re.escape(counts)} --budget (\d+)$", result.stdout, re.M)
            if not printed:
                failures.append(f"{name}: no budget printed:\n{result.stdout}")
                continue
            budget = int(printed.group(1))
        if not os.path.exists(counts) or os.path.getsize(counts) == 0:
            failures.append(f"{name}: no counts were written")
            continue
        check_counts(name, counts, budget)
        check_call_paths(name, counts)


def check_threads_overdraw(directory):
    """Eight threads overdraw at once, many times: each run prints one line and
    writes one section, which reads as a profile of this build. (Threads still
    in a call hold charges not committed, so the counts need not add up.)"""
    for run_number in range(10):
        counts = os.path.join(directory, f"overdraw{run_number}.counts")
        result = threads(counts, 20000, 8, 1000)
        name = f"eight threads overdrawing, run {run_number}"
        if not expect_status(name, result, 87):
            return
        lines = result.stdout.count("Runtime signature: ")
        if lines != 1 or not result.stdout.startswith("\nRuntime signature: "):
            failures.append(f"{name}: {lines} signature lines:\n{result.stdout}")
            return
        if not os.path.exists(counts) or open(counts).read().count("# metering profile ") != 1:
            failures.append(f"{name}: not one section of counts was written")
            return
        table = run(FUEL_PROFILE, "table", counts, emulated=False)
        if table.returncode != 0:
            failures.append(f"{name}: the counts do not read:\n{table.stderr}")
            return


def check_diff(directory):
    """{"a":1} and {"a":12}: the number's digit loop runs once more."""
    first, second = os.path.join(directory, "one.counts"), os.path.join(directory, "twelve.counts")
    for counts, text in ((first, '{"a":1}'), (second, '{"a":12}')):
        if not expect_status(f"diff run {text}", host(counts, "--hyperparameters", text), 0):
            return
    result = run(FUEL_PROFILE, "diff", first, second, emulated=False)
    if result.returncode != 0:
        failures.append(f"diff: status {result.returncode}:\n{result.stderr}")
        return
    report = result.stdout
    if "agree" not in report or "disagree" in report:
        failures.append(f"diff: predicted and recorded signatures differ:\n{report}")
    named = [line for line in report.splitlines() if "json_object_reader" in line]
    if not named:
        failures.append(f"diff: the number reader's blocks are not named:\n{report}")
    paths = report.split("blocks whose counts differ in parity")[0].splitlines()[2:]
    if not paths or not all(";entry::Reader::read_number" in line for line in paths):
        failures.append(f"diff: the call paths that differ are not the number reader's:\n{report}")
    strangers = [line for line in report.splitlines()
                 if ".cpp:" in line and "json_object_reader" not in line and "charconv" not in line]
    if strangers:
        failures.append("diff: blocks outside the number reader differ:\n" + "\n".join(strangers))


def main():
    global DRIVER_DIR, HOST, PROFILE_PLUGIN, THREADS_HOST, CHALLENGE_PROFILE, FUEL_PROFILE, EMULATOR
    (DRIVER_DIR, HOST, PROFILE_PLUGIN, THREADS_HOST, CHALLENGE_PROFILE, FUEL_PROFILE), EMULATOR = \
        sys.argv[1:7], sys.argv[7:]
    with tempfile.TemporaryDirectory() as directory:
        check_exactness(directory)
        check_threads_overdraw(directory)
        check_diff(directory)
    for failure in failures:
        print(failure, file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
