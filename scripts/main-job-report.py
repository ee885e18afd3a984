#!/usr/bin/env python3
"""The main job's report (scripts/run.sh): what each target's plug-in run
gave, read from plugin-host's --json objects, and whether the targets agree
on what must not depend on the target.

usage: main-job-report.py [--json] --seed HEX --track TEXT
                          --run TARGET STATUS MICROSECONDS KERNELS OUTPUT_FILE ...

Each --run is one target's plugin-host run: its exit status, its wall time,
where its kernels came from and the file holding its standard output.
Exit status: 0 when every run succeeded and the targets agree, else 1.
--json prints each run's object as plugin-host wrote it, one line per run
that gave one, instead of the report; the status and the messages on standard error are
the same."""
import argparse
import json
import struct
import sys

# plugin-host's exit statuses that end a run without its report.
HOST_STATUSES = {
    1: "setting up failed, the solution failed evaluation, or the report could not be written",
    2: "a bad command line",
    82: "the device-memory limit was exceeded",
    87: "the plug-in overdrew its fuel budget",
}

# Fuel and signatures count the target's own instructions: shown, never
# compared. Everything else the host reports must be the same everywhere.
PER_TARGET = {"fuel_budget", "fuel_remaining", "runtime_signature",
              "nuvex_fuel_used", "nuvex_runtime_signature"}


class Run:
    def __init__(self, target, status, microseconds, kernels, output_file):
        self.target = target
        self.status = int(status)
        self.seconds = int(microseconds) / 1e6
        self.kernels = kernels
        with open(output_file, encoding="utf-8", errors="replace") as file:
            self.output = file.read()
        self.report = None
        try:
            parsed = json.loads(self.output)
            if isinstance(parsed, dict):
                self.report = parsed
        except json.JSONDecodeError:
            pass

    def failure(self):
        """Why this run gave no usable report, or None."""
        if self.status != 0:
            if self.status > 128:
                return f"status {self.status} (killed by signal {self.status - 128})"
            meaning = HOST_STATUSES.get(self.status)
            return f"status {self.status}" + (f" ({meaning})" if meaning else "")
        if self.report is None:
            return "no JSON object on standard output"
        return None


def f32_bits(value):
    return struct.unpack("<I", struct.pack("<f", value))[0]


def describe_score(value):
    if value is None:
        return "none"
    return f"{value:.9g} (f32 0x{f32_bits(value):08x})"


def print_run(run, seed, track):
    print(f"== {run.target}: kernels from {run.kernels}")
    failure = run.failure()
    if failure:
        print(f"  failed:          {failure}")
        if run.output.strip():
            print("  standard output: " + run.output.strip().replace("\n", "\n                   "))
        print(f"  time:            {run.seconds:.2f} s")
        return
    r = run.report
    instance = r.get("instance") or {}
    print(f"  instance:        seed {seed}, track {track}")
    if instance:
        print(f"                   {instance.get('num_queries')} queries and {instance.get('database_size')} "
              f"database vectors of {instance.get('vector_dims')} dimensions, "
              f"{instance.get('num_clusters')} cluster(s)")
    result = r.get("result")
    print("  algorithm:       " + ("returned success" if result is None
                                   else f"returned the error {json.dumps(result)}"))
    budget, remaining = r.get("fuel_budget", 0), r.get("fuel_remaining", 0)
    print(f"  fuel:            {budget - remaining} used of a budget of {budget}; "
          f"signature {r.get('runtime_signature')}")
    print(f"  GPU layer:       fuel {r.get('nuvex_fuel_used')} used; signature {r.get('nuvex_runtime_signature')}; "
          f"{r.get('nuvex_host_memory_used')} host bytes, {r.get('nuvex_device_memory_used')} device bytes held")
    print(f"  heap bytes:      {r.get('curr_memory_usage')} held at the end, {r.get('total_memory_usage')} "
          f"allocated in all, {r.get('max_memory_usage')} at most at once")
    if "average_distance" in r:
        print(f"  reference score: {describe_score(r['average_distance'])}: the host's exact nearest "
              "neighbours, not the algorithm's solution")
    print(f"  time:            {run.seconds:.2f} s")


def differences(first, second):
    """The figures that must agree and do not, as 'name: a vs b'."""
    found = []
    for key in sorted((first.keys() | second.keys()) - PER_TARGET):
        a, b = first.get(key), second.get(key)
        if key == "average_distance" and isinstance(a, float) and isinstance(b, float):
            same = f32_bits(a) == f32_bits(b)
            a, b = describe_score(a), describe_score(b)
        else:
            same = a == b
            a, b = json.dumps(a), json.dumps(b)
        if not same:
            found.append(f"{key}: {a} vs {b}")
    return found


def verdict(runs):
    """The closing line and whether the job passed."""
    failed = [f"{run.target}: {run.failure()}" for run in runs if run.failure()]
    if failed:
        return "the main job failed on " + "; ".join(failed), False
    if len(runs) < 2:
        return f"{runs[0].target} ran; no other target to compare with", True
    first = runs[0]
    for other in runs[1:]:
        found = differences(first.report, other.report)
        if found:
            return f"{first.target} and {other.target} disagree: " + "; ".join(found), False
    names = " and ".join(run.target for run in runs)
    score = describe_score(first.report.get("average_distance"))
    return (f"{names} agree: result, instance, reference score {score} bit for bit, heap and GPU memory "
            "(fuel and signatures are per target)"), True


def main(argv):
    parser = argparse.ArgumentParser(prog="main-job-report.py")
    parser.add_argument("--json", action="store_true")
    parser.add_argument("--seed", required=True)
    parser.add_argument("--track", required=True)
    parser.add_argument("--run", nargs=5, action="append", required=True,
                        metavar=("TARGET", "STATUS", "MICROSECONDS", "KERNELS", "OUTPUT_FILE"))
    arguments = parser.parse_args(argv)
    runs = [Run(*run) for run in arguments.run]
    line, passed = verdict(runs)
    if arguments.json:
        for run in runs:
            if run.report is not None:
                sys.stdout.write(run.output)
        if not passed:
            print(line, file=sys.stderr)
    else:
        for run in runs:
            print_run(run, arguments.seed, arguments.track)
        print(line)
    return 0 if passed else 1


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
