#!/usr/bin/env python3
"""plugin-host with --module FILE.ptx: the host loads the kernels' PTX as a
host does, and the job reports exactly what it reports on the CPU image (the
instance, the score, every counter), for the tracks given.

usage: check_host_on_ptx.py DRIVER_DIR HOST PTX [EMULATOR...]"""
import json
import os
import subprocess
import sys


def job(emulator, driver_dir, host, track, module):
    env = dict(os.environ)
    env["LD_LIBRARY_PATH"] = driver_dir
    args = emulator + [host, "--json", "--seed", "5a" * 32, "--track", "num_queries=%d" % track,
            "--nearest-solution", "--hyperparameters", '{"a":1}'] + (["--module", module] if module else [])
    done = subprocess.run(args, capture_output=True, text=True, env=env, timeout=600)
    if done.returncode != 0:
        raise SystemExit("FAIL: %s exited %d\n%s" % (" ".join(args), done.returncode, done.stderr[-3000:]))
    return json.loads(done.stdout.strip().splitlines()[-1])


def main():
    driver_dir, host, ptx, *emulator = sys.argv[1:]
    failures = 0
    for track in (3, 100):
        on_image = job(emulator, driver_dir, host, track, None)
        on_ptx = job(emulator, driver_dir, host, track, ptx)
        if on_ptx != on_image or on_image.get("average_distance") is None:
            failures += 1
            print("FAIL: num_queries=%d\n  image: %s\n  PTX:   %s" % (track, on_image, on_ptx))
    print("%d tracks differ between the PTX module and the image" % failures)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())
