#!/usr/bin/env python3
"""The main job's report and status from given plugin-host results: targets
that agree pass whatever their fuel and signatures; a score one bit apart,
another result, a failed run or output that is not JSON fail it. And
scripts/run.sh's own command line (--help, a bad target), which needs no
build.

usage: main_job_report.py SCRIPTS_DIR"""
import json
import os
import struct
import subprocess
import sys
import tempfile

SEED = "00" * 32
TRACK = "num_queries=3"
SCORE = 16.553573608398438  # an f32, widened
NEXT_SCORE = struct.unpack("<f", struct.pack("<I", struct.unpack("<I", struct.pack("<f", SCORE))[0] + 1))[0]

NATIVE = {"result": "This algorithm is no longer compatible.", "fuel_budget": 10000, "fuel_remaining": 9456,
          "runtime_signature": 1787082410604228039, "curr_memory_usage": 89, "total_memory_usage": 176,
          "max_memory_usage": 73, "nuvex_fuel_used": 0, "nuvex_runtime_signature": 0,
          "nuvex_host_memory_used": 0, "nuvex_device_memory_used": 0, "hyperparameters_capacity": 7,
          "instance": {"num_queries": 3, "vector_dims": 250, "database_size": 300, "num_clusters": 1},
          "average_distance": SCORE, "evaluation_error": None}
# Another target's instructions: other fuel and signatures, the same figures.
AARCH64 = dict(NATIVE, fuel_remaining=9444, runtime_signature=11352651999952229865,
               nuvex_fuel_used=3, nuvex_runtime_signature=5)

failures = []


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def report(scratch, runs, *options):
    """runs: (target, status, standard output) each."""
    arguments = []
    for target, status, output in runs:
        path = os.path.join(scratch, f"{target}.out")
        with open(path, "w") as file:
            file.write(output)
        arguments += ["--run", target, str(status), "1500000", "the CPU image", path]
    return subprocess.run([sys.executable, REPORT, *options, "--seed", SEED, "--track", TRACK, *arguments],
                          capture_output=True, text=True, timeout=60)


def line(obj):
    return json.dumps(obj) + "\n"


def check_report(scratch):
    agreed = report(scratch, [("native", 0, line(NATIVE)), ("aarch64", 0, line(AARCH64))])
    out = agreed.stdout
    check("agree", agreed.returncode == 0 and out.splitlines()[-1].startswith("native and aarch64 agree"),
          f"status {agreed.returncode}: {out!r}")
    for shown in (f"seed {SEED}, track {TRACK}", "3 queries and 300 database vectors of 250 dimensions",
                  'returned the error "This algorithm is no longer compatible."',
                  "fuel:            544 used of a budget of 10000; signature 1787082410604228039",
                  "fuel:            556 used of a budget of 10000; signature 11352651999952229865",
                  "89 held at the end, 176 allocated in all, 73 at most at once",
                  "reference score: 16.5535736 (f32 0x41846db8): the host's exact nearest neighbours",
                  "time:            1.50 s"):
        check(f"report shows {shown!r}", shown in out, out)

    # What must agree, differing in one figure each; the verdict names it.
    for name, changed, named in (
            ("score one bit apart", {"average_distance": NEXT_SCORE}, "average_distance"),
            ("another result", {"result": None}, "result"),
            ("other heap bytes", {"total_memory_usage": 177}, "total_memory_usage"),
            ("another instance", {"instance": dict(NATIVE["instance"], num_clusters=2)}, "instance"),
            ("no score", {"average_distance": None}, "average_distance")):
        done = report(scratch, [("native", 0, line(NATIVE)), ("aarch64", 0, line(dict(AARCH64, **changed)))])
        last = done.stdout.splitlines()[-1] if done.stdout else ""
        check(name, done.returncode == 1 and last.startswith("native and aarch64 disagree: ")
              and named in last, f"status {done.returncode}: {done.stdout!r}")

    # A run that ended without its report fails the job, naming why.
    for name, status, output, why in (
            ("overdrawn", 87, "\nRuntime signature: 14459613139650902562\n", "the plug-in overdrew its fuel budget"),
            ("killed", 134, "", "killed by signal 6"),
            ("not JSON", 0, "result: success\n", "no JSON object on standard output")):
        done = report(scratch, [("native", 0, line(NATIVE)), ("aarch64", status, output)])
        check(name, done.returncode == 1 and f"the main job failed on aarch64: " in done.stdout
              and why in done.stdout, f"status {done.returncode}: {done.stdout!r}")

    alone = report(scratch, [("native", 0, line(NATIVE))])
    check("one target", alone.returncode == 0 and "no other target to compare with" in alone.stdout,
          f"status {alone.returncode}: {alone.stdout!r}")

    # --json: the objects as they came, the same status, the verdict of a
    # failure on standard error only.
    same = report(scratch, [("native", 0, line(NATIVE)), ("aarch64", 0, line(AARCH64))], "--json")
    check("--json agree", same.returncode == 0 and same.stdout == line(NATIVE) + line(AARCH64)
          and same.stderr == "", f"status {same.returncode}: {same.stdout!r} {same.stderr!r}")
    apart = report(scratch, [("native", 0, line(NATIVE)), ("aarch64", 87, "\nRuntime signature: 1\n")], "--json")
    check("--json failed run", apart.returncode == 1 and apart.stdout == line(NATIVE)
          and "the main job failed on aarch64" in apart.stderr,
          f"status {apart.returncode}: {apart.stdout!r} {apart.stderr!r}")


def check_run_command_line():
    helped = subprocess.run(["bash", RUN, "--help"], capture_output=True, text=True, timeout=60)
    check("run.sh --help", helped.returncode == 0 and helped.stdout.startswith("usage: scripts/run.sh")
          and all(word in helped.stdout for word in ("--json", "SEED", "TRACK", "Exit status")),
          f"status {helped.returncode}: {helped.stdout!r}")
    bad = subprocess.run(["bash", RUN, "x86"], capture_output=True, text=True, timeout=60)
    check("run.sh bad target", bad.returncode == 2 and bad.stdout == ""
          and bad.stderr == "scripts/run.sh: unknown target: x86; try scripts/run.sh --help\n",
          f"status {bad.returncode}: {bad.stderr!r}")


def main():
    with tempfile.TemporaryDirectory() as scratch:
        check_report(scratch)
    check_run_command_line()
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    scripts = sys.argv[1]
    REPORT = os.path.join(scripts, "main-job-report.py")
    RUN = os.path.join(scripts, "run.sh")
    sys.exit(main())
