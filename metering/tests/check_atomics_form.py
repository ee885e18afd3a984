#!/usr/bin/env python3
"""Checks, in the disassembly of an aarch64 library, that the metering's
read-modify-writes of the shared counters take LSE instructions on cores that
have them and exclusive load/store loops on ARMv8.0 cores:

- the commit has exclusive loops and, when the compiler runtime's LSE flag
  is set, goes to a form with ldadd and ldeor instead;
- the helpers that counted heap requests call hold both forms, chosen by the
  same flag.

  check_atomics_form.py <llvm-objdump> <library> [<heap site>...]

Each heap site named (a metered function that counts an allocation or
resize) must reach its additions and the peak's compare-and-swap through the
helpers, with no exclusive loop of its own."""
import re
import subprocess
import sys

FUNCTION = re.compile(r"^[0-9a-f]+ <([^>]+)>:$")
INSTRUCTION = re.compile(r"^\s*[0-9a-f]+:\s+(\S+)")
CALL = re.compile(r"\bbl\s+\S+\s+<([^>+]+)>")
# Mnemonics of the exclusive loads and stores and of the LSE instructions
# the metering uses.
EXCLUSIVE = {"ldxr", "ldaxr", "stxr", "stlxr"}
LSE = {"ldadd", "ldeor", "steor", "stadd", "cas"}
PAGE = re.compile(r"\badrp\s+(x\d+), 0x([0-9a-f]+)")
BYTE_LOAD = re.compile(r"\bldrb\s+w(\d+), \[x(\d+), #0x([0-9a-f]+)\]")
LSE_COMMIT = "(anonymous namespace)::commit_with_lse()"

HELPERS = {"__aarch64_ldadd8_relax": "ldadd", "__aarch64_cas8_relax": "cas"}


def functions(disassembly):
    bodies, name = {}, None
    for line in disassembly.splitlines():
        match = FUNCTION.match(line)
        if match:
            name = match.group(1)
            bodies[name] = []
        elif name is not None and "\t" in line:
            bodies[name].append(line)
    return bodies


def mnemonics(body):
    return {m.group(1) for line in body for m in [INSTRUCTION.match(line)] if m}


def flags_read(body):
    """Addresses of the bytes the function loads by adrp and ldrb."""
    pages, found = {}, set()
    for line in body:
        page = PAGE.search(line)
        if page:
            pages[page.group(1)] = int(page.group(2), 16)
        load = BYTE_LOAD.search(line)
        if load and f"x{load.group(2)}" in pages:
            found.add(pages[f"x{load.group(2)}"] + int(load.group(3), 16))
    return found


def calls(body):
    return {m.group(1) for line in body for m in [CALL.search(line)] if m}


def main(argv):
    if len(argv) < 3:
        print(__doc__.strip(), file=sys.stderr)
        return 2
    objdump, library, heap_sites = argv[1], argv[2], argv[3:]
    text = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", library], check=True, capture_output=True,
                          text=True).stdout
    bodies = functions(text)
    failures = []

    def body_of(name):
        if name not in bodies:
            failures.append(f"no function {name}")
        return bodies.get(name, [])

    with_lse = mnemonics(body_of(LSE_COMMIT))
    if not {"ldadd", "ldeor"} <= with_lse or with_lse & EXCLUSIVE:
        failures.append("the LSE commit does not charge and fold with ldadd and ldeor alone")
    commit = body_of("__commit_tls")
    if not {"ldxr", "stxr"} <= mnemonics(commit) or mnemonics(commit) & LSE:
        failures.append("__commit_tls does not commit with exclusive loops alone")
    if not any(f"<{LSE_COMMIT}>" in line for line in commit):
        failures.append("__commit_tls never goes to the LSE commit")
    flags = flags_read(commit)
    if len(flags) != 1:
        failures.append(f"__commit_tls reads {len(flags)} flag bytes, not one")

    for helper, lse in HELPERS.items():
        found = mnemonics(body_of(helper))
        if lse not in found:
            failures.append(f"{helper}: no {lse} (the LSE form)")
        if not ({"ldxr", "ldaxr"} & found and {"stxr", "stlxr"} & found):
            failures.append(f"{helper}: no exclusive loop (the ARMv8.0 form)")
        if flags and flags_read(body_of(helper)) != flags:
            failures.append(f"{helper} chooses by another flag than __commit_tls")

    for site in heap_sites:
        body = body_of(site)
        for helper in HELPERS:
            if helper not in calls(body):
                failures.append(f"{site} does not call {helper}")
        if mnemonics(body) & (EXCLUSIVE | LSE):
            failures.append(f"{site} holds an atomic of its own")

    for failure in failures:
        print(f"{library}: {failure}", file=sys.stderr)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
