#!/usr/bin/env python3
"""Fails every driver call of one plugin-host job in turn, one per run.

The job generates an instance, hands the plug-in its shares and scores the
nearest solution on a fuel-check stream. A reference run lists the driver
calls; then, for each call, a run fails exactly that call (the nth call of
its entry point) and must end in order: exit status 0, or 1 with a
DriverError text; no crash, no hang, no sanitizer finding; and nothing left
live in the driver except the one object whose release was failed.

usage: sweep.py [--module FILE] HOST DRIVER_DIR SHIM [PRELOAD...]
--module: the kernel module the job loads (plugin-host's default otherwise),
e.g. the kernels' PTX.
PRELOAD: libraries that must come before the shim (a sanitizer's runtime).
"""
import concurrent.futures
import json
import os
import subprocess
import sys
import tempfile

JOB = ["--json", "--fuel-check", "--hyperparameters", "{}",
       "--seed", "5a" * 32, "--track", "num_queries=20", "--nearest-solution"]
CODE = 999  # CUDA_ERROR_UNKNOWN
RELEASES = {"cuMemFree_v2", "cuMemFreeAsync", "cuMemFreeHost", "cuStreamDestroy_v2",
            "cuEventDestroy_v2", "cuModuleUnload", "cuDevicePrimaryCtxRelease_v2",
            "cuCtxDestroy_v2", "cuGraphDestroy", "cuGraphExecDestroy",
            "cuDestroyExternalMemory"}
TIMEOUT = 120
# A sanitizer's finding ends the run with its own status, never 0 or 1.
SANITIZER_STATUS = 66


def run(host, driver_dir, preload, failure, workdir):
    report = os.path.join(workdir, "report")
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = driver_dir + (":" + env["LD_LIBRARY_PATH"] if env.get("LD_LIBRARY_PATH") else "")
    env["LD_PRELOAD"] = ":".join(preload)
    env["FAULT_SHIM_REPORT"] = report
    if failure:
        env["FAULT_SHIM_FAIL"] = "%s:%d:%d" % (failure[0], failure[1], CODE)
    for name in ("ASAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"):
        env[name] = ":".join(filter(None, [env.get(name, ""), "exitcode=%d" % SANITIZER_STATUS]))
    try:
        done = subprocess.run([host] + JOB, env=env, capture_output=True, text=True,
                              timeout=TIMEOUT)
    except subprocess.TimeoutExpired:
        return None, "", "", None
    live, calls = {}, []
    if os.path.exists(report):
        with open(report) as f:
            for line in f:
                kind, *rest = line.split()
                if kind == "live":
                    live[rest[0]] = int(rest[1])
                else:
                    calls.append((rest[0], int(rest[1])))
        os.remove(report)
    return done.returncode, done.stdout, done.stderr, (live, calls)


def judge(failure, outcome):
    status, stdout, stderr, seen = outcome
    if status is None:
        return "hung (no end within %d s)" % TIMEOUT
    if seen is None or not seen[0]:
        return "status %d without the driver's report\n%s" % (status, stderr[-3000:])
    live, calls = seen
    if status not in (0, 1):
        return "status %d\n%s" % (status, stderr[-3000:])
    if failure and not any(name == failure[0] and result == CODE for name, result in calls):
        return "the failure was never injected"
    if status == 1 and "DriverError(" not in stderr:
        return "status 1 without a DriverError text\n%s" % stderr[-3000:]
    if status == 0:
        try:
            result = json.loads(stdout.strip().splitlines()[-1])
        except (ValueError, IndexError):
            return "status 0 without the JSON report\n%s" % stdout[-2000:]
        problem = result.get("evaluation_error")
        if problem is not None and "DriverError(" not in problem:
            return "evaluation error without a DriverError text: %s" % problem
        if not failure and (problem is not None or result.get("average_distance") is None):
            return "the job without failures did not score: %s" % stdout
    allowed = 1 if failure and failure[0] in RELEASES else 0
    if sum(live.values()) > allowed:
        return "left live: %s" % {k: v for k, v in live.items() if v}
    return None


def main():
    args = sys.argv[1:]
    if args[:1] == ["--module"]:
        JOB.extend(args[:2])
        args = args[2:]
    host, driver_dir, shim = args[:3]
    preload = args[3:] + [shim]
    with tempfile.TemporaryDirectory() as tmp:
        reference = run(host, driver_dir, preload, None, tmp)
        problem = judge(None, reference)
        if problem:
            print("FAIL: the job without failures: " + problem)
            return 1
        points, counts = [], {}
        for name, _ in reference[3][1]:
            counts[name] = counts.get(name, 0) + 1
            points.append((name, counts[name]))

        def sweep(index):
            workdir = os.path.join(tmp, str(index))
            os.mkdir(workdir)
            return points[index], judge(points[index], run(host, driver_dir, preload, points[index], workdir))

        failures = 0
        # One job per core this process may run on (taskset narrows it).
        jobs = int(os.environ.get("FAULT_SWEEP_JOBS", len(os.sched_getaffinity(0))))
        with concurrent.futures.ThreadPoolExecutor(max_workers=jobs) as pool:
            for (name, nth), problem in pool.map(sweep, range(len(points))):
                if problem:
                    failures += 1
                    print("FAIL: %s call %d failed: %s" % (name, nth, problem))
        print("%d driver calls of the job failed in turn, %d runs not in order" % (len(points), failures))
        return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
