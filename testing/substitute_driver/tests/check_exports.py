"""Checks that a driver library defines exactly the listed entry points plus
the subdrv_ control functions among its dynamic symbols."""
import re
import subprocess
import sys

nm, library, entry_list = sys.argv[1:4]
expected = set(re.findall(r"^\s*X\((\w+),", open(entry_list).read(), re.M))
out = subprocess.run([nm, "-D", "--defined-only", library], check=True, capture_output=True, text=True).stdout
defined = {line.split()[-1] for line in out.splitlines() if line.strip()}
missing = sorted(expected - defined)
extra = sorted(n for n in defined - expected if not n.startswith("subdrv_"))
if missing or extra:
    print("missing:", missing[:20], "\nextra:", extra[:20])
    sys.exit(1)
print(f"{len(expected)} entry points, {len(defined) - len(expected)} control functions")
