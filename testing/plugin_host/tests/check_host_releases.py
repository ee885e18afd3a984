#!/usr/bin/env python3
"""plugin-host releases all it made, its own shares of the stream and the
module included, with the driver and without (--no-gpu): LeakSanitizer,
preloaded into the uninstrumented host, finds nothing left at exit.

usage: check_host_releases.py LSAN_LIBRARY DRIVER_DIR HOST"""
import os
import subprocess
import sys

RUNS = [
    ["--no-gpu"],
    ["--no-gpu", "--hyperparameters", '{"a":1}'],
    ["--hyperparameters", '{"a":1}'],
    ["--seed", "00" * 32, "--track", "num_queries=3", "--nearest-solution"],
]


def main(lsan, driver_dir, host):
    failures = []
    for args in RUNS:
        env = dict(os.environ, LD_PRELOAD=lsan, LD_LIBRARY_PATH=driver_dir)
        done = subprocess.run([host, "--json", *args], capture_output=True, text=True, env=env, timeout=300)
        if done.returncode != 0 or "LeakSanitizer" in done.stderr:
            failures.append(f"{args}: status {done.returncode}, stderr {done.stderr}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(*sys.argv[1:]))
