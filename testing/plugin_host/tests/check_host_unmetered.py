#!/usr/bin/env python3
"""plugin-host carries the plain GPU layer and challenge module: nothing of
the metering (globals, commits, heap primitives, metered copies).

usage: check_host_unmetered.py NM HOST"""
import re
import subprocess
import sys

METERING = re.compile(r"^(__fuel_remaining|__runtime_signature|__(curr|total|max)_memory_usage|"
                      r"__commit_tls|__check_fuel|__heap_(alloc|realloc|free)|"
                      r"__thread_local_\w+)$|\.metered$")
nm, host = sys.argv[1:]
symbols = [line.split()[-1] for line in
           subprocess.run([nm, host], check=True, capture_output=True, text=True).stdout.splitlines()
           if line.strip()]
found = [s for s in symbols if METERING.search(s)]
for s in found:
    print("FAIL: metering symbol in the host:", s)
sys.exit(1 if found else 0)
