#!/usr/bin/env python3
"""Every benchmark answers --help alike: its usage on standard output,
nothing on standard error, status 0, and nothing measured.

usage: check_help.py PROGRAM... [-- EMULATOR...]"""
import subprocess
import sys


def main(argv):
    split = argv.index("--") if "--" in argv else len(argv)
    programs, emulator = argv[:split], argv[split + 1:]
    failures = []
    for program in programs:
        done = subprocess.run(emulator + [program, "--help"], capture_output=True, text=True, timeout=120)
        if done.returncode != 0 or not done.stdout.startswith("usage: ") or done.stderr != "":
            failures.append(f"{program} --help: status {done.returncode}, stdout {done.stdout[:200]!r}, "
                            f"stderr {done.stderr[:200]!r}")
    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
