#!/usr/bin/env python3
"""plugin-host end to end, with the plug-in and the substitute driver of this
build: outcomes, counters, exit statuses, the command line's conventions and
the progress shown at a terminal.

usage: check_plugin_host.py DRIVER_DIR HOST HELP_TEXT_PLUGIN VERSION_NOTE_FIXTURE [EMULATOR...]
HELP_TEXT_PLUGIN: a stand-in plug-in whose help text JSON must escape.
VERSION_NOTE_FIXTURE: a file with the version note of another seed, nothing else."""
import base64
import json
import os
import pty
import random
import re
import shutil
import struct
import subprocess
import sys
import tempfile
import zlib

DECLINED = "This algorithm is no longer compatible."
PANIC = "Panic occurred calling solve_challenge"
COUNTERS = ["fuel_remaining", "runtime_signature", "curr_memory_usage", "total_memory_usage",
            "max_memory_usage", "nuvex_fuel_used", "nuvex_runtime_signature",
            "nuvex_host_memory_used", "nuvex_device_memory_used"]
ZERO_SEED = "00" * 32
INSTANCE = ["--seed", ZERO_SEED, "--track", "num_queries=3"]
# The longest single argument Linux passes to a program.
MAX_ARGUMENT = 32 * 4096
# The most a text option reads from a file.
MAX_TEXT_FILE = 64 << 20

failures = []


def host_environment(driver, extra=None):
    env = dict(os.environ)
    env.pop("LD_LIBRARY_PATH", None)
    if driver:
        env["LD_LIBRARY_PATH"] = DRIVER_DIR
    env.update(extra or {})
    return env


def host(*args, driver=True, stdout=subprocess.PIPE, cwd=None, env=None):
    return subprocess.run(EMULATOR + [HOST, *args], stdout=stdout, stderr=subprocess.PIPE,
                          text=True, errors="replace", env=host_environment(driver, env), timeout=300, cwd=cwd)


def host_at_terminal(*args):
    """Runs the host with standard error on a pseudo-terminal and standard
    output on a pipe: (status, stdout, what the terminal showed)."""
    controller, terminal = pty.openpty()
    with subprocess.Popen(EMULATOR + [HOST, *args], stdout=subprocess.PIPE, stderr=terminal,
                          stdin=subprocess.DEVNULL, env=host_environment(True)) as process:
        os.close(terminal)
        shown = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # EIO: the last writer has gone
                break
            if not chunk:
                break
            shown += chunk
        os.close(controller)
        stdout = process.stdout.read().decode()
        status = process.wait(timeout=300)
    # The terminal turns each newline into CR LF.
    return status, stdout, shown.decode().replace("\r\n", "\n")


def check(name, condition, detail=""):
    if not condition:
        failures.append(f"{name}: {detail}")


def run_json(name, *args, status=0, cwd=None):
    done = host("--json", *args, cwd=cwd)
    check(name, done.returncode == status, f"status {done.returncode}, stderr {done.stderr!r}")
    try:
        return json.loads(done.stdout), done
    except json.JSONDecodeError:
        check(name, False, f"not JSON: {done.stdout!r}")
        return {}, done


def solution_text(indexes):
    """The text form: count and entries as little-endian u64, zlib, base64."""
    binary = struct.pack(f"<{len(indexes) + 1}Q", len(indexes), *indexes)
    return base64.b64encode(zlib.compress(binary)).decode()


def check_solution_files(scratch):
    short = os.path.join(scratch, "short.txt")
    with open(short, "w") as file:
        file.write(solution_text([0, 1, 2]))
    from_file, _ = run_json("solution file", *INSTANCE, "--solution-file", short)
    from_list, _ = run_json("solution indexes", *INSTANCE, "--solution-indexes", "0,1,2")
    check("solution file", isinstance(from_file.get("average_distance"), float)
          and from_file.get("average_distance") == from_list.get("average_distance"),
          f"{from_file} vs {from_list}")

    # Far too long for one argument, and read whole: every index is counted.
    rng = random.Random(7)
    long_text = solution_text([rng.getrandbits(40) for _ in range(40000)])
    check("long solution text", len(long_text) > MAX_ARGUMENT, len(long_text))
    long = os.path.join(scratch, "long.txt")
    with open(long, "w") as file:
        file.write(long_text)
    counted, _ = run_json("long solution file", *INSTANCE, "--solution-file", long, status=1)
    check("long solution file",
          counted.get("evaluation_error") == "Invalid number of indexes. Expected: 3, Actual: 40000", counted)


def check_unreadable_files(scratch):
    """A file option naming what cannot be read, or what is not a regular
    file, or (text options) a file above the limit, is a bad command line,
    with the option and the path in the message; nothing is read without
    bound and nothing waits for a writer."""
    unreadable = [scratch, os.path.join(scratch, "missing"), "/dev/zero"]
    if os.geteuid() != 0:  # root reads files of any mode
        locked = os.path.join(scratch, "locked")
        open(locked, "w").close()
        os.chmod(locked, 0)
        unreadable.append(locked)
    fifo = os.path.join(scratch, "fifo")
    os.mkfifo(fifo)
    unreadable.append(fifo)
    too_large = os.path.join(scratch, "too-large.txt")
    with open(too_large, "w") as file:
        file.truncate(MAX_TEXT_FILE + 1)  # sparse: costs no disk
    cases = [(option, path, extra) for option, extra in (("--hyperparameters-file", []),
                                                        ("--solution-file", INSTANCE))
             for path in unreadable + [too_large]]
    cases += [(option, path, []) for option in ("--library", "--module")
              for path in unreadable]
    # The count file: a regular file that can be written (nothing waits on a FIFO).
    cases += [("--profile", path, []) for path in (scratch, fifo, "/dev/zero",
                                                   os.path.join(scratch, "missing", "run.counts"))]
    for option, path, extra in cases:
        done = host(option, path, *extra)
        check(f"unusable {option} {path}", done.returncode == 2
              and f"plugin-host: {option}: cannot" in done.stderr and path in done.stderr,
              f"status {done.returncode}, stderr {done.stderr!r}")

    # This tree's plug-in counts no blocks: --profile, which would leave the
    # file empty, points to the profiling tree instead.
    done = host("--profile", os.path.join(scratch, "run.counts"))
    check("--profile outside the profiling tree", done.returncode == 2 and done.stdout == ""
          and "the plug-in of this tree counts no blocks" in done.stderr and "scripts/build.sh profile" in done.stderr,
          f"status {done.returncode}, stderr {done.stderr!r}")

    # A readable file that does not load as the plug-in is a failed setup.
    not_a_library = os.path.join(scratch, "not-a-library.so")
    with open(not_a_library, "w") as file:
        file.write("text")
    done = host("--library", not_a_library)
    check("not a library", done.returncode == 1 and "cannot use the plug-in" in done.stderr,
          f"status {done.returncode}, stderr {done.stderr!r}")

    # A name without a slash is the file in the current folder, not a library
    # of the loader's path (the host has libm.so.6 loaded already).
    for name in ("libm.so.6", "plugin.so"):
        shutil.copyfile(PLUGIN, os.path.join(scratch, name))
        loaded, _ = run_json(f"--library {name}", "--library", name, cwd=scratch)
        check(f"--library {name}", loaded.get("result") == DECLINED, loaded)

    # The limit itself is allowed: read whole, then refused by the parser.
    at_limit = os.path.join(scratch, "at-limit.txt")
    with open(at_limit, "w") as file:
        file.truncate(MAX_TEXT_FILE)
    read, _ = run_json("hyperparameters at the limit", "--hyperparameters-file", at_limit)
    check("hyperparameters at the limit", read.get("result") == PANIC
          and read.get("hyperparameters_capacity") == MAX_TEXT_FILE, read)


def check_bad_command_lines(scratch):
    """A bad command line: one line saying what is wrong and where help is,
    never the whole usage."""
    hint = "; try plugin-host --help\n"
    for args in (["--fuel", "ten"], ["--bogus"], ["--library"], ["--seed", ZERO_SEED],
                 ["--seed", "12", "--track", "num_queries=1"],
                 ["--seed", ZERO_SEED, "--track", "queries=1"],
                 [*INSTANCE, "--solution", "x", "--solution-file", "y"],
                 ["--solution-file", "y"],
                 # Only the profiling plug-in writes the count file.
                 ["--profile", os.path.join(scratch, "run.counts"), "--library", PLUGIN]):
        bad = host(*args)
        check(f"bad command line {args}", bad.returncode == 2 and bad.stdout == ""
              and re.fullmatch(r"plugin-host: [^\n]+", bad.stderr.removesuffix(hint)) is not None,
              f"status {bad.returncode}, stderr {bad.stderr!r}")

    # The words of the messages: one spelling of a refused track, the range
    # that is accepted, an empty argument named as such.
    for args, message in (
            (["--seed", ZERO_SEED, "--track", "num_queries=0"],
             '--track: invalid track "num_queries=0": num_queries must be from 1 to 171798'),
            (["--seed", ZERO_SEED, "--track", "num_queries=171799"],
             '--track: invalid track "num_queries=171799": num_queries must be from 1 to 171798'),
            (["--seed", ZERO_SEED, "--track", "num_queries=-1"],
             '--track: invalid track "num_queries=-1": value "-1" of "num_queries" is not an integer '
             '(decimal digits, at most 4294967295)'),
            ([""], "unknown argument: (empty)"),
            (["--fuel", ""], "--fuel: not a signed 64-bit number: (empty)"),
            (["--seed", "", "--track", "num_queries=1"], "--seed: not 64 hexadecimal digits (32 bytes): (empty)"),
            *(([option, ""], f"{option}: the path is empty")
              for option in ("--library", "--module", "--profile", "--hyperparameters-file", "--solution-file"))):
        bad = host(*args)
        check(f"message of {args}", (bad.returncode, bad.stdout, bad.stderr) == (2, "", f"plugin-host: {message}{hint}"),
              f"status {bad.returncode}, stderr {bad.stderr!r}")


def usage_text():
    done = host("--help")
    check("--help", done.returncode == 0 and done.stdout.startswith("usage: plugin-host [options]\nLoads the plug-in ")
          and done.stderr == "", f"status {done.returncode}, stderr {done.stderr!r}")
    # Every exit status, each on its line.
    statuses = done.stdout.partition("\nexit status:\n")[2]
    check("--help exit statuses", re.findall(r"^ *(\d+)  ", statuses, re.M) == ["0", "1", "2", "82", "87"],
          repr(done.stdout))
    return done.stdout


def check_command_line_conventions():
    usage = usage_text()
    # --help wins wherever an option may stand, over errors before and after
    # it; the first of --help and --version wins.
    for args in (["--bogus", "--help"], ["--fuel", "ten", "--help", "--library"], ["--help", "--version"],
                 ["--seed", ZERO_SEED, "--help"]):
        done = host(*args)
        check(f"help in {args}", (done.returncode, done.stdout, done.stderr) == (0, usage, ""),
              f"status {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
    # As another option's value it is that value: not JSON.
    as_value, _ = run_json("--help as a value", "--hyperparameters", "--help")
    check("--help as a value", as_value.get("result") == PANIC, as_value)

    # --version reads the version note of the plug-in a run would load: the
    # default, or the file --library names (a stand-in built with another
    # seed, one without a note).
    version = (r"plugin-host \d+\.\d+\.\d+\nplug-in (\S+), read from its version note:\n"
               r"  version \d+\.\d+\.\d+, host contract \d+, metering seed (0x[0-9a-f]{16})\n")
    for args in (["--version"], ["--bogus", "--version", "--help"]):
        done = host(*args)
        shown = re.fullmatch(version, done.stdout)
        check(f"version in {args}", done.returncode == 0 and done.stderr == "" and shown is not None
              and shown[1].endswith("/libvector_search_plugin.so"),
              f"status {done.returncode}, stdout {done.stdout!r}, stderr {done.stderr!r}")
    done = host("--library", VERSION_NOTE_FIXTURE, "--version")
    shown = re.fullmatch(version, done.stdout)
    check("version of another build", done.returncode == 0 and shown is not None
          and shown.groups() == (VERSION_NOTE_FIXTURE, "0x0123456789abcdef"), f"{done.stdout!r} {done.stderr!r}")
    # As another option's value, "--library" names nothing: the default is read.
    done = host("--hyperparameters", "--library", VERSION_NOTE_FIXTURE, "--version")
    shown = re.fullmatch(version, done.stdout)
    check("--library as a value", done.returncode == 0 and shown is not None
          and shown[1].endswith("/libvector_search_plugin.so"), f"{done.stdout!r} {done.stderr!r}")
    done = host("--version", "--library", HELP_TEXT_PLUGIN)
    check("version of a plug-in without a note", done.returncode == 1
          and done.stderr.endswith("it carries no version note\n"), f"status {done.returncode}, {done.stderr!r}")

    # Every option the usage lists is one the parser knows. In a scratch
    # folder: an option that takes a file (--profile) creates the next word.
    with tempfile.TemporaryDirectory() as scratch:
        for option in sorted(set(re.findall(r"^\s+(--[a-z-]+)", usage, re.M))):
            done = host(option, "--no-such-option", cwd=scratch)
            check(f"usage lists {option}", f"unknown argument: {option}\n" not in done.stderr, done.stderr)

    # Output that could not be written is a failure, not a success.
    for args in (["--help"], ["--version"], ["--json"]):
        with open("/dev/full", "w") as full:
            done = host(*args, stdout=full)
        check(f"{args} on a full device", done.returncode == 1
              and "plugin-host: writing standard output: " in done.stderr,
              f"status {done.returncode}, stderr {done.stderr!r}")


def check_progress():
    """At a terminal a run with an instance shows its phases on standard
    error, each line rewritten in place with the phase's elapsed time (and
    the count, rate and time left of the counting phase); the report on
    standard output is the same byte for byte, and nothing else shows
    progress. How often a line is redrawn depends on time: only the shape of
    every drawing and each line's final state are checked."""
    args = ["--json", *INSTANCE, "--nearest-solution"]
    status, watched, shown = host_at_terminal(*args)
    unwatched = host(*args)
    check("progress", status == 0 and watched == unwatched.stdout,
          f"status {status}: {watched!r} vs {unwatched.stdout!r}")
    check("progress not in a pipe", unwatched.stderr == "", repr(unwatched.stderr))

    elapsed = r"\[\d+\.\d\d s"
    counting = "finding the nearest database vector of each query"
    phase_shapes = [rf"setting up the GPU {elapsed}\]",
                    rf"generating the instance: 3 queries, 300 database vectors {elapsed}\]",
                    rf"calling entry_point {elapsed}\]",
                    rf"{counting}: [0-3]/3 {elapsed}(, \d+/s(, about \d+(\.\d)? s left)?)?\]",
                    rf"scoring the solution {elapsed}\]"]
    lines = shown.split("\n")
    check("progress ends its lines", lines[-1] == "", repr(shown))
    finals = []
    for line in lines[:-1]:
        drawings = [d.rstrip(" ") for d in line.split("\r") if d]
        check("progress drawings", drawings and all(
            any(re.fullmatch(rf"plugin-host: {shape}", d) for shape in phase_shapes)
            or re.fullmatch(r"plugin-host: done in \d+\.\d\d s", d) for d in drawings), repr(line))
        finals.append(drawings[-1] if drawings else "")
    phases = [re.sub(r" \[[^]]*\]$|: done in .*| in \d.*$", "", final.removeprefix("plugin-host: "))
              for final in finals]
    check("progress phases", phases == ["setting up the GPU", "generating the instance: 3 queries, 300 database vectors",
                                        "calling entry_point", f"{counting}: 3/3", "scoring the solution", "done"],
          repr(shown))
    # The counting line starts at 0; finished, nothing is left.
    check("progress count starts", f"\rplugin-host: {counting}: 0/3 [" in shown, repr(shown))
    check("progress count ends", re.fullmatch(rf"plugin-host: {counting}: 3/3 {elapsed}(, \d+/s)?\]",
                                              finals[3] if len(finals) > 3 else "") is not None, repr(finals))

    status, _, shown = host_at_terminal("--json", "--hyperparameters", '{"a":1}')
    check("no progress without an instance", status == 0 and shown == "", repr(shown))


def main():
    absent, _ = run_json("no hyperparameters")
    check("no hyperparameters", absent.get("result") == DECLINED, absent)
    check("no hyperparameters", absent.get("hyperparameters_capacity", 0) is None, absent)
    for key in COUNTERS:
        check("counters", isinstance(absent.get(key), int), f"{key} in {absent}")
    # A fresh process: the budget minus this one call, which does charge.
    check("fuel", 0 < absent.get("fuel_remaining", 0) < 10000, absent)

    one_key, _ = run_json("one key", "--hyperparameters", '{"a":1}')
    check("one key", one_key.get("result") == DECLINED, one_key)
    check("one key", one_key.get("hyperparameters_capacity") == 7, one_key)
    # The same error object stays counted; the host's 7 bytes were released.
    check("one key memory", one_key.get("curr_memory_usage") == absent.get("curr_memory_usage", 0) - 7,
          f"{one_key.get('curr_memory_usage')} vs {absent.get('curr_memory_usage')}")
    check("parse costs fuel", one_key.get("fuel_remaining", 0) < absent.get("fuel_remaining", 0))

    refused, done = run_json("array", "--hyperparameters", "[1]")
    check("array", refused.get("result") == PANIC, refused)
    check("array report", "panicked at" in done.stderr and "line 1, column 1" in done.stderr,
          done.stderr)

    with tempfile.NamedTemporaryFile("w", suffix=".json", delete=False) as file:
        file.write(json.dumps({f"key{i}": i for i in range(10)}))
    # Ten keys cost more than the default budget of 10000.
    ten_keys, _ = run_json("ten keys from a file", "--fuel", "1000000", "--hyperparameters-file",
                           file.name)
    os.unlink(file.name)
    check("ten keys from a file", ten_keys.get("result") == DECLINED, ten_keys)

    driverless, _ = run_json("no GPU", "--no-gpu", "--hyperparameters", "{}")
    check("no GPU", driverless.get("result") == DECLINED, driverless)

    # With --json the help text goes into the one object, exactly.
    helped, _ = run_json("help", "--help-text")
    check("help", helped.get("help_text") == "No help information available.\n"
          and all(isinstance(helped.get(key), int) for key in COUNTERS), helped)
    plain = host("--help-text")
    check("help without --json", plain.returncode == 0
          and plain.stdout.startswith("No help information available.\nresult: success\n"), repr(plain.stdout))
    # Written through stdio unflushed and straight to the descriptor, with
    # bytes JSON escapes.
    escaped, _ = run_json("help to escape", "--help-text", "--library", HELP_TEXT_PLUGIN)
    check("help to escape", escaped.get("help_text") ==
          'straight "quoted" \\ \t\x01\x00end\nbuffered: caf\u00e9 \u20ac\n', escaped)
    # JSON holds no bytes that are not UTF-8: refused rather than altered.
    not_utf8 = host("--json", "--help-text", "--library", HELP_TEXT_PLUGIN, env={"HELP_TEXT_NOT_UTF8": "1"})
    check("help not UTF-8", not_utf8.returncode == 1 and not_utf8.stdout == ""
          and "plugin-host: the report cannot be JSON: " in not_utf8.stderr,
          f"status {not_utf8.returncode}, stdout {not_utf8.stdout!r}, stderr {not_utf8.stderr!r}")

    # help cannot unwind: its failed write is a panic that ends the process.
    with open("/dev/full", "w") as full:
        unwritable = host("--help-text", stdout=full)
    check("help on a full device", unwritable.returncode not in (0, 1, 2)
          and "failed printing to stdout" in unwritable.stderr,
          f"status {unwritable.returncode}, stderr {unwritable.stderr!r}")

    overdrawn = host("--fuel", "10")
    check("overdrawn budget", overdrawn.returncode == 87, f"status {overdrawn.returncode}")
    check("overdrawn budget", re.fullmatch(r"\nRuntime signature: \d+\n", overdrawn.stdout) is not None,
          repr(overdrawn.stdout))

    missing = host("--json", driver=False)
    check("no driver", missing.returncode not in (0, 2) and "LD_LIBRARY_PATH" in missing.stderr,
          f"status {missing.returncode}, stderr {missing.stderr!r}")

    scored, _ = run_json("nearest solution", *INSTANCE, "--nearest-solution")
    instance = scored.get("instance", {})
    check("nearest solution", instance.get("num_queries") == 3 and instance.get("vector_dims") == 250
          and instance.get("database_size") == 300 and instance.get("num_clusters", 0) >= 1, scored)
    check("nearest solution", isinstance(scored.get("average_distance"), float)
          and scored.get("evaluation_error", 0) is None, scored)
    check("nearest solution", scored.get("result") == DECLINED, scored)

    # A solution that fails evaluation fails the run: the report stands, the
    # error is on standard error too.
    for solution, error in ((["--solution-indexes", "0"], "Invalid number of indexes. Expected: 3, Actual: 1"),
                            (["--solution-indexes", "0,1,300"], None),
                            (["--solution", "not base64"], None)):
        wrong, done = run_json(f"wrong solution {solution}", *INSTANCE, *solution, status=1)
        problem = wrong.get("evaluation_error")
        check(f"wrong solution {solution}", wrong.get("average_distance", 0) is None
              and isinstance(problem, str) and (error is None or problem == error)
              and f"plugin-host: evaluating the solution: {problem}\n" in done.stderr,
              f"{wrong}, stderr {done.stderr!r}")

    with tempfile.TemporaryDirectory() as scratch:
        check_solution_files(scratch)
        check_unreadable_files(scratch)
        check_bad_command_lines(scratch)
    check_command_line_conventions()
    check_progress()

    for failure in failures:
        print("FAIL:", failure)
    return 1 if failures else 0


if __name__ == "__main__":
    DRIVER_DIR, HOST, HELP_TEXT_PLUGIN, VERSION_NOTE_FIXTURE, *EMULATOR = sys.argv[1:]
    PLUGIN = os.path.join(os.path.dirname(HOST), "libvector_search_plugin.so")
    sys.exit(main())
