#!/usr/bin/env python3
"""The fuel profile tool against a handmade build of three sources.

fixture/manifests: alpha.cpp and beta.cpp with lines files, gamma.cpp
without. fixture/counts: run_a (fuel 183 of a budget of 1000); run_b, the same
run with one more pass through parse's branch (block 1 once more, the loop
of block 2 after it twice more); overdrawn (budget 150, 37 fuel still
pending); two_copies (run_a's and run_b's sections in one file).
Full names are as LLVM's demangler writes them (the tool's first choice).
"""

import json
import os
import pty
import random
import re
import shutil
import subprocess
import sys
import tempfile
import unittest
import xml.etree.ElementTree as ET
from pathlib import Path

HERE = Path(__file__).resolve().parent
TOOL = HERE.parent / "fuel_profile.py"
MANIFESTS = HERE / "fixture" / "manifests"
COUNTS = HERE / "fixture" / "counts"

PARSE = "demo::parse"
PARSE_FULL = "demo::parse(char const*)"
DIGEST_FULL = "unsigned long demo::digest<int>(std::vector<int, std::allocator<int>> const&)"
PARSE_BRANCH_KEY = 0x13a95c7e4d2f0b81  # parse's block 1
COUNT_FILE_HEADER = "# metering profile 3"
# alpha.cpp's manifest header and first row, and the same in a build where
# that row's cost is 7 (its identity as the pass computes it).
ALPHA_FIRST_ROW = ("identity\t0xb26f893bea947037\n# function\tblock\tcost\tkey\n"
                   "_ZN4demo5parseEPKc\t0\t6\t")
ALPHA_FIRST_ROW_COSTLIER = ("identity\t0xbfcc7b900524c197\n# function\tblock\tcost\tkey\n"
                            "_ZN4demo5parseEPKc\t0\t7\t")
GAMMA_GROUP = "source\tdemo/src/gamma.cpp\nidentity\t0x6a945c36cc740637\n# function\tblock\tcount\ngamma_tick\t0\t0\n"


def run(*args, manifests=(MANIFESTS,), stdout=subprocess.PIPE, **options):
    command = [sys.executable, str(TOOL), *map(str, args)]
    for directory in manifests:
        command += ["--manifests", str(directory)]
    return subprocess.run(command, stdout=stdout, stderr=subprocess.PIPE, text=True, **options)


def cells(line):
    return re.split(r"\s{2,}", line.strip())


def header_value(path, name, section=0):
    """A header field of the count file's section, as written."""
    sections = path.read_text().split(COUNT_FILE_HEADER + "\n")[1:]
    return re.search(rf"^{name}\t(.*)$", sections[section], re.M).group(1)


class Scratch(unittest.TestCase):
    def setUp(self):
        self.directory = Path(tempfile.mkdtemp())
        self.addCleanup(shutil.rmtree, self.directory)

    def derived(self, name, source, old, new):
        """A copy of a fixture count file with one change."""
        text = (COUNTS / source).read_text()
        self.assertIn(old, text)
        path = self.directory / name
        path.write_bytes(text.replace(old, new, 1).encode())
        return path

    def derived_manifests(self, name, old, new):
        """A copy of the fixture's manifest directory with one change in the
        manifest or lines file `name`."""
        copy = self.directory / "manifests"
        shutil.rmtree(copy, ignore_errors=True)
        shutil.copytree(MANIFESTS, copy)
        path = next(copy.rglob(name))
        text = path.read_text()
        self.assertIn(old, text)
        path.write_bytes(text.replace(old, new, 1).encode())
        return copy

    def assert_failed(self, result, message, status=2):
        """One line on standard error, no traceback, nothing on standard output."""
        self.assertEqual(result.returncode, status, (result.stdout or "") + result.stderr)
        self.assertIn(result.stdout, ("", None))
        self.assertEqual(len(result.stderr.splitlines()), 1, result.stderr)
        self.assertIn(message, result.stderr)


class TableTests(unittest.TestCase):
    def table(self, counts, *options):
        result = run("table", COUNTS / counts, *options)
        self.assertEqual(result.returncode, 0, result.stderr)
        header, rows = result.stdout.split("\n\n")
        return dict(cells(line) for line in header.splitlines()), [cells(line) for line in rows.splitlines()[1:]]

    def test_totals_and_functions_by_fuel(self):
        header, rows = self.table("run_a.profile")
        self.assertEqual(header["total fuel"], "183")
        self.assertEqual(header["blocks run"], "12 of 13")
        # In decimal, as the plug-in prints its signature.
        self.assertEqual(header["signature"], str(self.recorded_signature("run_a.profile")))
        # Own fuel and share, inclusive fuel (with what it called) and share, calls.
        self.assertEqual([row[:5] for row in rows],
                         [["60", "32.8%", "60", "32.8%", "5"], ["59", "32.2%", "109", "59.6%", "4"],
                          ["44", "24.0%", "50", "27.3%", "3"], ["14", "7.7%", "171", "93.4%", "1"],
                          ["6", "3.3%", "6", "3.3%", "2"], ["0", "0.0%", "0", "0.0%", "0"]])
        # Location, name, callers by calls.
        self.assertEqual(rows[0][5:], ["ratio", "beta_entry 5"])  # no lines: no location
        self.assertEqual(rows[1][5:], ["demo/src/alpha.cpp:12", PARSE, "beta_entry 3, (root) 1"])
        self.assertEqual(rows[2][5:], ["demo/include/digest.h:8", "demo::digest", "demo::parse 3"])
        self.assertEqual(rows[4][5:], ["demo/include/list.h:30", "demo::List::~List", "demo::digest 2"])
        _, rows = self.table("run_a.profile", "--full-names")
        self.assertEqual([row[-2] for row in rows[:3]], ["(anonymous namespace)::ratio(int, int)", PARSE_FULL,
                                                        DIGEST_FULL])

    def test_copies_are_summed_and_each_signed(self):
        header, rows = self.table("two_copies.profile", "--top", "2")
        self.assertEqual(header["total fuel"], str(183 + 194))
        self.assertEqual(header["signature (copy 2)"], str(self.recorded_signature("run_b.profile")))
        self.assertEqual([(row[0], row[2], row[4], row[-2]) for row in rows],
                         [("129", "229", "8", PARSE), ("120", "120", "10", "ratio")])

    @staticmethod
    def recorded_signature(counts):
        path = COUNTS / counts
        pending = header_value(path, "pending").split("\t")[1]
        return int(header_value(path, "runtime_signature"), 16) ^ int(pending, 16)


class FoldedTests(unittest.TestCase):
    def folded(self, counts):
        result = run("folded", COUNTS / counts)
        self.assertEqual(result.returncode, 0, result.stderr)
        return result.stdout.splitlines()

    def test_one_line_per_call_path_that_charged(self):
        # Each context's own fuel, its call path from the outermost; the
        # function at the root and the one called from beta_entry apart.
        self.assertEqual(self.folded("run_a.profile"), [
            "beta_entry 14", f"beta_entry;{PARSE} 47", f"beta_entry;{PARSE};demo::digest 44",
            f"beta_entry;{PARSE};demo::digest;demo::List::~List 6", "beta_entry;ratio 60", f"{PARSE} 12"])
        full = run("folded", COUNTS / "run_a.profile", "--full-names").stdout.splitlines()
        self.assertIn(f"beta_entry;{PARSE_FULL} 47", full)

    def test_values_sum_to_the_total(self):
        for counts, total in [("run_a.profile", 183), ("overdrawn.profile", 193), ("two_copies.profile", 377)]:
            with self.subTest(counts):
                self.assertEqual(sum(int(line.rsplit(" ", 1)[1]) for line in self.folded(counts)), total)


SVG = "{http://www.w3.org/2000/svg}"


def chart_frames(svg):
    return svg.find(f"{SVG}g[@id='frames']").findall(f"{SVG}g")


class ChartTests(Scratch):
    def test_one_frame_per_stack_node_widths_by_fuel(self):
        output = self.directory / "chart.svg"
        result = run("chart", COUNTS / "run_a.profile", "-o", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        svg = ET.parse(output).getroot()
        frames = chart_frames(svg)
        # The run and its 6 call paths, each frame by its path's inclusive fuel.
        self.assertEqual(len(frames), 7)
        titles = [frame.find(f"{SVG}title").text for frame in frames]
        self.assertEqual(titles[0], "all\nfuel 183 (100.0%)")
        self.assertIn(f"{DIGEST_FULL}\ndemo/include/digest.h:8\nfuel 50 (27.3%), calls 3", titles)
        labels = [(int(frame.get("data-depth")), frame.find(f"{SVG}text").text) for frame in frames]
        # demo::parse twice: called from beta_entry, and at the root.
        self.assertIn((2, "demo::parse (97 fuel, 53.0%)"), labels)
        self.assertIn((1, "parse"), labels)  # narrow: a tail of the name alone
        rows = {}
        for frame in frames:
            rect = frame.find(f"{SVG}rect")
            rows.setdefault(rect.get("y"), []).append(float(rect.get("width")))
        root_width = rows[frames[0].find(f"{SVG}rect").get("y")][0]
        for y, widths in rows.items():
            self.assertLessEqual(sum(widths), root_width + 0.05, msg=f"row at y={y}")
        # The run at the bottom, each frame's callees above it.
        depths = {int(frame.get("data-depth")): float(frame.find(f"{SVG}rect").get("y")) for frame in frames}
        self.assertEqual(sorted(depths, key=depths.get), [4, 3, 2, 1, 0])
        heading = svg.find(f"{SVG}text").text
        self.assertIn("run_a.profile", heading)
        self.assertIn("183", heading)
        self.assertEqual([key.find(f"{SVG}text").text for key in svg.find(f"{SVG}g[@id='legend']")], ["demo 100.0%"])

    def test_written_beside_the_counts_without_output(self):
        for name, written in [("run.counts", "run.svg"), ("run", "run.svg"), ("run.svg", "run.svg.svg")]:
            with self.subTest(name):
                shutil.copy(COUNTS / "run_a.profile", self.directory / name)
                result = run("chart", self.directory / name, cwd="/")
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(ET.parse(self.directory / written).getroot().tag, f"{SVG}svg")
                self.assertIn(COUNT_FILE_HEADER, (self.directory / name).read_text())


class ChartBrowserTests(Scratch):
    """The chart's script in a headless browser: a copy of the chart with a
    script of the test appended searches and zooms as a person would (typing,
    clicking) and leaves what it found in an attribute of the document,
    which --dump-dom prints."""

    WINDOW_WIDTH = 1000
    PROBE = """
    const results = {};
    const frames = () => Array.from(document.querySelectorAll("#frames > .frame"));
    const shown = () => frames().filter((g) => g.style.display !== "none").map((g) => ({
      name: g.dataset.name, width: Number(g.querySelector("rect").getAttribute("width")),
      label: g.querySelector("text").textContent, figures: g.querySelector("text.figures").textContent,
      below: g.classList.contains("below")}));
    const type = (text) => {
      const input = document.getElementById("search");
      input.value = text;
      input.dispatchEvent(new Event("input"));
      return {matches: frames().filter((g) => g.classList.contains("match")).map((g) => g.dataset.name),
              summary: document.getElementById("matched").textContent};
    };
    const click = (name) => document.querySelector(`#frames > .frame[data-name="${name}"] rect`)
      .dispatchEvent(new MouseEvent("click", {bubbles: true}));
    results.width = Number(document.documentElement.getAttribute("width"));
    results.initial = shown();
    results.parse = type("PARSE");
    results.alpha = type("alpha.cpp");
    results.cleared = type("");
    results.api = search("demo::digest");
    click("demo::parse");
    results.zoomed = shown();
    document.getElementById("reset").click();
    results.reset = shown();
    click("ratio");
    click("all");
    results.root = shown();
    document.documentElement.setAttribute("data-results", JSON.stringify(results));
    """

    def browse(self, counts, window_height=800):
        chromium = shutil.which("chromium")
        self.assertIsNotNone(chromium, "no chromium (scripts/setup.sh installs Debian's)")
        output = self.directory / "chart.svg"
        result = run("chart", counts, "-o", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        ET.register_namespace("", SVG[1:-1])
        svg = ET.parse(output).getroot()
        ET.SubElement(svg, "script").text = self.PROBE
        page = self.directory / "probe.svg"
        ET.ElementTree(svg).write(page, encoding="utf-8", xml_declaration=True)
        browser = subprocess.run(
            [chromium, "--headless", "--no-sandbox", "--disable-gpu", f"--user-data-dir={self.directory / 'profile'}",
             f"--window-size={self.WINDOW_WIDTH},{window_height}", "--dump-dom", page.as_uri()],
            stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
        self.assertEqual(browser.returncode, 0, browser.stderr)
        found = re.search(r'data-results="([^"]*)"', browser.stdout)
        self.assertIsNotNone(found, "the chart's script did not run:\n" + browser.stdout[-2000:])
        return json.loads(found.group(1).replace("&quot;", '"').replace("&amp;", "&").replace("&lt;", "<")
                          .replace("&gt;", ">"))

    def test_search_and_zoom(self):
        results = self.browse(COUNTS / "run_a.profile")
        full_width = self.WINDOW_WIDTH - 20
        self.assertEqual(results["width"], self.WINDOW_WIDTH)  # as wide as the window
        self.assertEqual(len(results["initial"]), 7)
        # Rows tall enough for the window's height: the figures under the name.
        self.assertEqual(results["initial"][0], {"name": "all", "width": full_width, "label": "all",
                                                 "figures": "183 fuel, 100.0%", "below": False})
        # parse on both its call paths (in any case), neither within the other.
        self.assertEqual(results["parse"]["matches"], ["demo::parse", "demo::parse"])
        self.assertEqual(results["parse"]["summary"], '"PARSE": 2 frames, 109 fuel (59.6% of the run)')
        # By file: the frames of functions defined in it.
        self.assertEqual(results["alpha"]["summary"], '"alpha.cpp": 2 frames, 109 fuel (59.6% of the run)')
        self.assertEqual(results["cleared"], {"matches": [], "summary": ""})
        self.assertEqual(results["api"], {"frames": 1, "fuel": "50", "share": "27.3%"})
        # parse called from beta_entry: its callers stay below, dimmed; its
        # callees widen with it; the other paths go.
        zoomed = {frame["name"]: frame for frame in results["zoomed"]}
        self.assertEqual(set(zoomed), {"all", "beta_entry", "demo::parse", "demo::digest", "demo::List::~List"})
        self.assertTrue(zoomed["all"]["below"] and zoomed["beta_entry"]["below"])
        self.assertEqual(zoomed["demo::parse"]["width"], full_width)
        self.assertAlmostEqual(zoomed["demo::digest"]["width"], full_width * 50 / 97, delta=0.05)
        self.assertEqual((zoomed["demo::digest"]["label"], zoomed["demo::digest"]["figures"]),
                         ("demo::digest", "50 fuel, 27.3%"))
        self.assertEqual(results["reset"], results["initial"])
        self.assertEqual(results["root"], results["initial"])

    def test_one_line_labels_in_a_low_window(self):
        results = self.browse(COUNTS / "run_a.profile", window_height=200)
        labels = [(frame["name"], frame["label"], frame["figures"]) for frame in results["initial"]]
        self.assertEqual(labels[0], ("all", "all (183 fuel, 100.0%)", ""))
        self.assertEqual(labels[2], ("demo::parse", "demo::parse (97 fuel, 53.0%)", ""))
        zoomed = {frame["name"]: frame["label"] for frame in results["zoomed"]}
        self.assertEqual(zoomed["demo::digest"], "demo::digest (50 fuel, 27.3%)")

    def test_fuel_beyond_2_to_the_53(self):
        count = 2**60 + 1
        counts = self.derived("huge.profile", "run_a.profile", "context\t2\t1\t0\t0\t3\t1\t",
                              f"context\t2\t1\t0\t0\t3\t{count}\t")
        results = self.browse(counts)
        parse_fuel = 109 + 3 * (count - 1)  # block 1 costs 3
        self.assertIn(f" {parse_fuel} fuel (", results["parse"]["summary"])


def import_tool():
    sys.path.insert(0, str(TOOL.parent))
    import fuel_profile
    return fuel_profile


class NameTests(Scratch):
    # Mangled names of this build's metered code -> their short names.
    SHORT_NAMES = [
        ("entry_point", "entry_point"),
        ("__clang_call_terminate.metered", "__clang_call_terminate"),
        ("_ZN5entry12_GLOBAL__N_16Reader10read_valueERN8nlohmann16json_abi_v3_11_210basic_jsonISt3mapSt6vectorNSt7__"
         "cxx1112basic_stringIcSt11char_traitsIcESaIcEEEblmdSaNS3_14adl_serializerES6_IhSaIhEEEEi",
         "entry::Reader::read_value"),
        ("_ZN13vector_search13base64_encodeB5cxx11ESt4spanIKhLm18446744073709551615EE", "vector_search::base64_encode"),
        ("_ZNSt7__cxx119to_stringEi.metered", "to_string"),
        ("_ZStplIcSt11char_traitsIcESaIcEENSt7__cxx1112basic_stringIT_T0_T1_EEOS8_PKS5_.metered", "operator+"),
        # A constraint, which binutils' demangler leaves mangled.
        ("_ZNSt8expectedIN13vector_search8SolutionEN2rt5ErrorEED2EvQoont27is_trivially_destructible_vIT_Ent27is_"
         "trivially_destructible_vIT0_E.metered", "expected::~expected"),
        ("_ZNK8nlohmann16json_abi_v3_11_26detail9iter_implIKNS0_10basic_jsonISt3mapSt6vectorNSt7__cxx1112basic_stri"
         "ngIcSt11char_traitsIcESaIcEEEblmdSaNS0_14adl_serializerES5_IhSaIhEEEEEdeEv.metered",
         "nlohmann::detail::iter_impl::operator*"),
        ("_ZNSt23_Sp_counted_ptr_inplaceIKN2rt5Error6HolderIN5nuvex11StatusErrorINS3_12DriverStatusEEEEESaIvELN9__g"
         "nu_cxx12_Lock_policyE2EE14_M_get_deleterERKSt9type_info.metered", "_Sp_counted_ptr_inplace::_M_get_deleter"),
        # A lambda in a template's arguments, 3,694 characters demangled.
        ("_ZSt9__find_ifIPKN8nlohmann16json_abi_v3_11_26detail8json_refINS1_10basic_jsonISt3mapSt6vectorNSt7__cxx"
         "1112basic_stringIcSt11char_traitsIcESaIcEEEblmdSaNS1_14adl_serializerES6_IhSaIhEEEEEEN9__gnu_cxx5__ops12_"
         "Iter_negateIZNSG_C1ESt16initializer_listISH_EbNS2_7value_tEEUlRSI_E_EEET_ST_ST_T0_St26random_access_iter"
         "ator_tag.metered", "__find_if"),
        # 4,888 characters demangled.
        ("_ZNSt8_Rb_treeINSt7__cxx1112basic_stringIcSt11char_traitsIcESaIcEEESt4pairIKS5_N8nlohmann16json_abi_v3_11_"
         "210basic_jsonISt3mapSt6vectorS5_blmdSaNS9_14adl_serializerESC_IhSaIhEEEEESt10_Select1stISH_ESt4lessIvESaIS"
         "H_EE7_M_copyILb0ENSN_11_Alloc_nodeEEEPSt13_Rb_tree_nodeISH_ESS_PSt18_Rb_tree_node_baseRT0_.metered",
         "_Rb_tree::_M_copy"),
    ]
    # Forms the demanglers write that this build's names do not show.
    SHORT_DEMANGLED = [
        ("demo::List::~List() [clone .metered]", "demo::List::~List"),
        ("demo::f()::{lambda(int)#1}::operator()(int) const", "demo::f::{lambda#1}::operator()"),
        ("demo::f()::'lambda'(int)::operator()(int) const", "demo::f::'lambda'::operator()"),
        ("bool demo::operator<<int>(demo::Box<int> const&, demo::Box<int> const&)", "demo::operator<"),
        ("demo::Stream& demo::operator<<(demo::Stream&, int)", "demo::operator<<"),
        ("demo::Ptr<int>::operator->() const", "demo::Ptr::operator->"),
        ("demo::Text::operator std::basic_string_view<char, std::char_traits<char>>() const",
         "demo::Text::operator basic_string_view"),
        ("void* operator new[](unsigned long)", "operator new"),
        ("std::_V2::system_category()", "system_category"),
        ("demo::{unnamed type#1}::get()", "demo::{unnamed type#1}::get"),
    ]

    def test_short_names(self):
        fuel_profile = import_tool()
        demangled = fuel_profile.demangle(mangled for mangled, _ in self.SHORT_NAMES)
        cases = [(demangled[mangled], short) for mangled, short in self.SHORT_NAMES] + self.SHORT_DEMANGLED
        for name, short in cases:
            with self.subTest(name[:60]):
                self.assertEqual(fuel_profile.short_name(name), short)

    def test_source_folders(self):
        fuel_profile = import_tool()
        for path, folder in [("entry/src/entry_point.cpp", "entry"),
                             ("challenges/vector_search/src/vector_search/generate.cpp", "challenges/vector_search"),
                             ("nuvex/include/nuvex/driver/safe/slice.hpp", "nuvex"),
                             ("/usr/include/c++/12/bits/stl_tree.h", "/usr/include/c++"),
                             ("/usr/include/nlohmann/json.hpp", "/usr/include/nlohmann"),
                             ("tools/gen/main.cpp", "tools/gen"), ("main.cpp", "")]:
            with self.subTest(path):
                self.assertEqual(fuel_profile.source_folder(path), folder)

    def test_lines_no_longer_than_the_terminal_or_160(self):
        long_name = "gamma_" + "tick" * 60
        manifests = self.derived_manifests("gamma.cpp.manifest", "gamma_tick", long_name)
        counts = self.derived("long.profile", "run_a.profile", "gamma_tick", long_name)
        counts_b = self.derived("long_b.profile", "run_a.profile", "gamma_tick\t0\t0", f"{long_name}\t0\t1")
        for options, width in [((), 160), (("--full-names",), None)]:
            with self.subTest(options=options):
                for command in (("table", counts, "--all"), ("diff", counts, counts_b)):
                    result = run(*command, *options, manifests=(manifests,))
                    self.assertEqual(result.returncode, 0, result.stderr)
                    longest = max(map(len, result.stdout.splitlines()))
                    if width is None:
                        self.assertGreater(longest, 240)
                    else:
                        self.assertLessEqual(longest, width)
        # Cut at the line's end only, after the other columns.
        self.assertIn(long_name[:60], run("table", counts, "--all", manifests=(manifests,)).stdout)
        self.assertEqual(max(map(len, self.on_terminal(manifests, counts, 100).splitlines())), 100)

    def on_terminal(self, manifests, counts, columns):
        """The table as a terminal of that width shows it."""
        controller, terminal = pty.openpty()
        with open(terminal, "w") as stdout:
            result = run("table", counts, "--all", manifests=(manifests,), stdout=stdout,
                         env={**os.environ, "COLUMNS": str(columns)})
        self.assertEqual(result.returncode, 0, result.stderr)
        output = b""
        while True:
            try:
                chunk = os.read(controller, 65536)
            except OSError:  # the terminal's other end is closed: all was read
                break
            if not chunk:
                break
            output += chunk
        os.close(controller)
        return output.decode().replace("\r\n", "\n")


class CommandTests(Scratch):
    """The tool as its wrapper runs it: manifests given first, name and
    version of its own."""

    def wrapped(self, *args, **options):
        return run("--build-manifests", MANIFESTS, *args, manifests=(), **options)

    def test_help_and_version(self):
        result = self.wrapped("--help")
        self.assertEqual(result.returncode, 0)
        self.assertTrue(result.stdout.startswith("usage: fuel-profile "), result.stdout)
        for command in ("table", "chart", "check", "folded"):
            with self.subTest(command):
                usage = self.wrapped(command, "--help").stdout
                self.assertIn(f"usage: fuel-profile {command}", usage)
                self.assertIn("[--manifests DIR]", usage)  # optional: the wrapper gives them
        self.assertIn(" --manifests DIR", run("table", "--help", manifests=()).stdout.split("\n\n")[0])
        self.assertNotIn("[--manifests DIR]", run("table", "--help", manifests=()).stdout)
        version = self.wrapped("--version")
        self.assertEqual(version.returncode, 0)
        self.assertRegex(version.stdout, r"^fuel-profile \d+\.\d+\.\d+ \(count files '# metering profile 3', manifests '# metering manifest 2'")

    def test_wrapped_manifests_and_given_ones(self):
        self.assertEqual(self.wrapped("check", COUNTS / "run_a.profile", "--budget", 1000).returncode, 0)
        # Given ones replace the wrapper's.
        self.assert_failed(self.wrapped("table", COUNTS / "run_a.profile", "--manifests", self.directory),
                           "has no manifest in the directories given")
        self.assert_failed(run("table", COUNTS / "run_a.profile", manifests=()),
                           "the following arguments are required: --manifests")


class DiffTests(Scratch):
    def diff(self, a, b):
        result = run("diff", a, b)
        self.assertEqual(result.returncode, 0, result.stderr)
        lines = result.stdout.splitlines()
        first, second = [n for n, line in enumerate(lines) if line.startswith("blocks")]
        summary = next(n for n, line in enumerate(lines) if line.startswith("fuel A"))

        def table(rows, fields):
            if [row.strip() for row in rows] == ["(none)"]:
                return []
            return [fields(row) for row in map(cells, rows[1:])]
        self.paths = table(lines[1:first], lambda row: (row[-1], row[0]))
        blocks = lambda row: (row[-1], int(row[3]))  # noqa: E731
        return table(lines[first + 1:second], blocks), table(lines[second + 1:summary], blocks), lines[summary:]

    def test_names_the_changed_branch(self):
        parity, changed, summary = self.diff(COUNTS / "run_a.profile", COUNTS / "run_b.profile")
        # The call path whose counts differ, by its own blocks' fuel.
        self.assertEqual(self.paths, [(f"beta_entry;{PARSE}", "+11")])
        self.assertEqual(parity, [(PARSE, 1)])
        self.assertEqual(changed, [(PARSE, 2), (PARSE, 1)])  # +8 fuel before +3
        self.assertEqual(summary, [
            "fuel A 183", "fuel B 194",
            f"signature difference predicted {PARSE_BRANCH_KEY} recorded {PARSE_BRANCH_KEY} agree"])

    def test_same_counts_other_recorded_signature(self):
        tampered = self.derived("tampered.profile", "run_a.profile", "runtime_signature\t0x7", "runtime_signature\t0x6")
        parity, changed, summary = self.diff(COUNTS / "run_a.profile", tampered)
        self.assertEqual((self.paths, parity, changed), ([], [], []))
        self.assertEqual(summary[2], f"signature difference predicted 0 recorded {0x1000000000000000} disagree")


class CheckTests(Scratch):
    def test_good_runs(self):
        for counts, budget in [("run_a.profile", 1000), ("overdrawn.profile", 150), ("two_copies.profile", 1000)]:
            with self.subTest(counts):
                result = run("check", COUNTS / counts, "--budget", budget)
                self.assertEqual(result.returncode, 0, result.stdout + result.stderr)
                self.assertEqual(result.stdout.count("\nok\n"), result.stdout.count("section "))
        result = run("check", COUNTS / "overdrawn.profile")
        pending = header_value(COUNTS / "overdrawn.profile", "pending").split("\t")[1]
        recorded = int(header_value(COUNTS / "overdrawn.profile", "runtime_signature"), 16) ^ int(pending, 16)
        # The contexts' fuel, the root's inclusive fuel, is the run's.
        self.assertEqual(result.stdout.splitlines(),
                         ["section 1", "fuel 193", "contexts 6, fuel 193", f"signature {recorded}", "ok"])

    def test_tampered_runs_fail(self):
        parse_entry = "_ZN4demo5parseEPKc\t0\t4\n"
        cases = [
            # name, count file, old, new, budget, mismatches
            ("count", "run_a.profile", parse_entry, "_ZN4demo5parseEPKc\t0\t5\n", 1000,
             ["signature", "context", "fuel"]),
            # A context's counts that its function's rows do not add up to.
            ("context", "run_a.profile", "context\t6\t0\t0\t0\t1\t", "context\t6\t0\t0\t0\t2\t", 1000,
             ["context"]),
            ("signature", "run_a.profile", "runtime_signature\t0x7", "runtime_signature\t0x6", 1000, ["signature"]),
            ("pending fuel", "overdrawn.profile", "pending\t37", "pending\t0", 150, ["fuel"]),
            ("pending signature", "overdrawn.profile", "\t0xf1e2d3c4b5a6978", "\t0x0", None, ["signature"]),
            ("budget", "run_a.profile", "", "", 999, ["fuel"]),
        ]
        for name, counts, old, new, budget, mismatches in cases:
            with self.subTest(name):
                path = self.derived("tampered.profile", counts, old, new)
                result = run("check", path, *(["--budget", budget] if budget is not None else []))
                self.assertEqual(result.returncode, 1, result.stdout + result.stderr)
                found = re.findall(r"^(\w+) mismatch:", result.stdout, re.M)
                self.assertEqual(found, mismatches)

    def test_each_copy_on_its_own(self):
        second_copy_branch = "_ZN4demo5parseEPKc\t1\t2\n"
        path = self.derived("tampered.profile", "two_copies.profile", second_copy_branch, "_ZN4demo5parseEPKc\t1\t3\n")
        result = run("check", path)
        self.assertEqual(result.returncode, 1)
        first, second = result.stdout.split("section 2\n")
        self.assertTrue(first.endswith("\nok\n"), first)
        self.assertIn("signature mismatch", second)


class RefusalTests(Scratch):
    def test_counts_of_another_build(self):
        parse_exit = "_ZN4demo5parseEPKc\t3\t4\n"
        cases = [
            ("wrong seed", "seed\t0x9e37", "seed\t0x1e37", "seed 0x1e3779b97f4a7c15 differs"),
            ("missing source", "source\tdemo/src/gamma.cpp", "source\tdemo/src/delta.cpp",
             "source demo/src/delta.cpp has no manifest"),
            ("a row short", parse_exit, "", "rows of source demo/src/alpha.cpp do not match"),
            ("another block", parse_exit, parse_exit.replace("\t3\t", "\t4\t"),
             "row 4: _ZN4demo5parseEPKc block 4 where the manifest has _ZN4demo5parseEPKc block 3"),
            ("no signature", "runtime_signature\t", "# runtime_signature\t", "has no runtime_signature line"),
            ("another format", COUNT_FILE_HEADER, "# metering profile 1",
             "unsupported format: '# metering profile 1' (this report reads '# metering profile 3')"),
            ("another identity", "identity\t0xb26f893bea947037", "identity\t0xb26f893bea947036",
             "source demo/src/alpha.cpp has the identity 0xb26f893bea947036, not that of"),
        ]
        for name, old, new, message in cases:
            path = self.derived("wrong.profile", "run_a.profile", old, new)
            for command in self.commands(path):
                with self.subTest(name, command=command[0]):
                    self.assert_refused(run(*command), message)

    def test_malformed_count_files(self):
        parse_entry = "_ZN4demo5parseEPKc\t0\t4\n"
        gamma_group = GAMMA_GROUP
        alpha_identity = "identity\t0xb26f893bea947037\n"

        def count(text):
            return (parse_entry, f"_ZN4demo5parseEPKc\t0\t{text}\n")
        line_breaks = [(f"a line broken by {c!r}", "fuel_remaining\t817\n", f"fuel_remaining\t817{c}",
                        "stray character") for c in "\v\f\x1c\x1d\x1e\x85\u2028\u2029"]
        cases = [
            # name, old, new, message
            ("a whole source group missing", gamma_group, "", "no group of source demo/src/gamma.cpp"),
            ("a source group twice", gamma_group, gamma_group * 2, "source demo/src/gamma.cpp given twice"),
            ("a group without its identity", alpha_identity, "",
             "no identity line after source demo/src/alpha.cpp"),
            ("a source line alone at the end", gamma_group, "source\tdemo/src/gamma.cpp\n",
             "section 1 has no identity line after source demo/src/gamma.cpp"),
            ("an identity given twice", alpha_identity, alpha_identity * 2, "unexpected line"),
            ("an identity in capitals", alpha_identity, alpha_identity.replace("b26f", "B26F"), "not a 0x hex number"),
            ("a count of 2^70", *count(2**70), "does not fit in 64 bits"),
            ("a count of -4", *count(-4), "not an unsigned decimal number"),
            ("a count written +4", *count("+4"), "not an unsigned decimal number"),
            ("a count written ' 4 '", *count(" 4 "), "not an unsigned decimal number"),
            ("a count written 0_4", *count("0_4"), "not an unsigned decimal number"),
            ("a count written 04", *count("04"), "not an unsigned decimal number"),
            ("a count in Arabic-Indic digits", *count("\u0664"), "not an unsigned decimal number"),
            ("a count in fullwidth digits", *count("\uff14"), "not an unsigned decimal number"),
            ("a block in Devanagari digits", parse_entry, "_ZN4demo5parseEPKc\t\u0966\t4\n",
             "not an unsigned decimal number"),
            ("fuel_remaining of 2^200", "fuel_remaining\t817", f"fuel_remaining\t{2**200}",
             "does not fit in 64 bits"),
            ("fuel_remaining of -2^63 - 1", "fuel_remaining\t817", f"fuel_remaining\t{-2**63 - 1}",
             "does not fit in 64 bits"),
            ("fuel_remaining written -0", "fuel_remaining\t817", "fuel_remaining\t-0", "not a decimal number"),
            ("pending fuel of 2^63", "pending\t0\t", f"pending\t{2**63}\t", "does not fit in 64 bits"),
            ("a seed written 0x_9e37...", "seed\t0x9e37", "seed\t0x_9e37", "not a 0x hex number"),
            ("a seed in capitals", "seed\t0x9e3779b97f4a7c15", "seed\t0x9E3779B97F4A7C15", "not a 0x hex number"),
            ("a seed with a leading zero", "seed\t0x9e37", "seed\t0x09e37", "not a 0x hex number"),
            ("a seed of 17 digits", "seed\t0x9e37", "seed\t0x19e37", "does not fit in 64 bits"),
            ("a signature of 0x", "runtime_signature\t0x71f39fc78acfb6c3", "runtime_signature\t0x",
             "not a 0x hex number"),
            ("lines ended by \\r\\n", "fuel_remaining\t817\n", "fuel_remaining\t817\r\n", "stray character"),
            *line_breaks,
            ("an empty line", "fuel_remaining\t817\n", "fuel_remaining\t817\n\n", "empty line"),
            ("the last line unended", gamma_group, gamma_group[:-1], "does not end in a newline"),
            # Calling contexts: numbered upwards, each parent before its
            # children, of a module and function that the section has, one
            # count per block.
            ("no truncated line", "truncated\t0\t0\n", "", "section 1 has no truncated line"),
            ("a context before its parent", "context\t2\t1\t", "context\t2\t3\t",
             "context 2 has the parent 3, which no context before it is"),
            ("contexts out of order", "context\t6\t0\t", "context\t5\t0\t",
             "context 5 after context 5: contexts come in increasing order"),
            ("a context of module 3", "context\t5\t1\t1\t1\t", "context\t5\t1\t3\t1\t",
             "context 5 is of module 3, but the section has 3"),
            ("a context of function 2 of beta", "context\t5\t1\t1\t1\t", "context\t5\t1\t1\t2\t",
             "context 5 is of function 2 of demo/src/beta.cpp, which has 2"),
            ("a context with a count too many", "context\t5\t1\t1\t1\t5\n", "context\t5\t1\t1\t1\t5\t0\n",
             "context 5 has 2 counts for _ZN12_GLOBAL__N_15ratioEii, which has 1 blocks"),
            ("a context without counts", "context\t5\t1\t1\t1\t5\n", "context\t5\t1\t1\t1\n",
             "unexpected line"),
            ("a context count written 05", "context\t5\t1\t1\t1\t5\n", "context\t5\t1\t1\t1\t05\n",
             "not an unsigned decimal number"),
        ]
        for name, old, new, message in cases:
            path = self.derived("wrong.profile", "run_a.profile", old, new)
            for command in self.commands(path):
                with self.subTest(name, command=command[0]):
                    self.assert_refused(run(*command), message)
        # The fuel is checked only with --budget; the number is refused without.
        path = self.derived("wrong.profile", "run_a.profile", "fuel_remaining\t817", f"fuel_remaining\t{2**200}")
        self.assert_refused(run("check", path, "--budget", 1000), "does not fit in 64 bits")

    def test_malformed_manifests_and_lines(self):
        parse_entry = "_ZN4demo5parseEPKc\t0\t6\t0x8c1f3a5d2e6b7049\n"
        last_block = "_ZN4demo4ListD2Ev.metered\t1\t3\t0xc0ac29b7c97c50dd\n"
        seed = "seed\t0x9e3779b97f4a7c15\n"
        parse_line = "_ZN4demo5parseEPKc\t0\tdemo/src/alpha.cpp\t13\n"
        cases = [
            # name, file, old, new, message
            ("a cost written +6", "alpha.cpp.manifest", parse_entry, parse_entry.replace("\t6\t", "\t+6\t"),
             "not an unsigned decimal number"),
            ("a cost of 2^64", "alpha.cpp.manifest", parse_entry, parse_entry.replace("\t6\t", f"\t{2**64}\t"),
             "does not fit in 64 bits"),
            ("a block written 00", "alpha.cpp.manifest", parse_entry, parse_entry.replace("\t0\t", "\t00\t"),
             "not an unsigned decimal number"),
            ("a block in Arabic-Indic digits", "alpha.cpp.manifest", parse_entry,
             parse_entry.replace("\t0\t", "\t\u0660\t"), "not an unsigned decimal number"),
            ("a key written 0x_...", "alpha.cpp.manifest", parse_entry, parse_entry.replace("0x", "0x_"),
             "not a 0x hex number"),
            ("a key in capitals", "alpha.cpp.manifest", parse_entry, parse_entry.replace("8c1f3a5d", "8C1F3A5D"),
             "not a 0x hex number"),
            ("a key of 15 digits", "alpha.cpp.manifest", parse_entry, parse_entry.replace("0x8c", "0xc"),
             "not a 0x hex number of 16 digits"),
            ("a seed given twice", "alpha.cpp.manifest", seed, seed * 2, "seed given twice"),
            ("no identity", "alpha.cpp.manifest", "identity\t0xb26f893bea947037\n", "", "no identity line"),
            ("an identity given twice", "alpha.cpp.manifest", "identity\t0xb26f893bea947037\n",
             "identity\t0xb26f893bea947037\n" * 2, "identity given twice"),
            ("an identity of 15 digits", "alpha.cpp.manifest", "identity\t0xb2", "identity\t0x2",
             "not a 0x hex number of 16 digits"),
            ("a manifest of another format", "alpha.cpp.manifest", "# metering manifest 2", "# metering manifest 1",
             "unsupported format: '# metering manifest 1' (this report reads '# metering manifest 2')"),
            ("a source given twice", "beta.cpp.manifest", "source\tdemo/src/beta.cpp\n",
             "source\tdemo/src/beta.cpp\n" * 2, "source given twice"),
            ("a manifest line broken by \\v", "alpha.cpp.manifest", seed, seed[:-1] + "\v", "stray character"),
            ("a manifest's last line unended", "alpha.cpp.manifest", last_block, last_block[:-1],
             "does not end in a newline"),
            ("a line number written +13", "alpha.cpp.lines", parse_line, parse_line.replace("\t13", "\t+13"),
             "not an unsigned decimal number"),
            ("a line number of 2^64", "alpha.cpp.lines", parse_line, parse_line.replace("\t13", f"\t{2**64}"),
             "does not fit in 64 bits"),
            ("a block written 00 in lines", "alpha.cpp.lines", parse_line, parse_line.replace("\t0\t", "\t00\t"),
             "not an unsigned decimal number"),
            ("a block's line given twice", "alpha.cpp.lines", parse_line, parse_line * 2, "given twice"),
            ("a lines file without its source", "alpha.cpp.lines", "source\tdemo/src/alpha.cpp\n", "",
             "no source line"),
            ("a lines file's source twice", "alpha.cpp.lines", "source\tdemo/src/alpha.cpp\n",
             "source\tdemo/src/alpha.cpp\n" * 2, "source given twice"),
            ("a lines file broken by \\r\\n", "alpha.cpp.lines", parse_line, parse_line[:-1] + "\r\n",
             "stray character"),
        ]
        for name, file, old, new, message in cases:
            with self.subTest(name):
                manifests = self.derived_manifests(file, old, new)
                self.assert_refused(run("table", COUNTS / "run_a.profile", manifests=(manifests,)), message)

    def test_groups_of_whole_manifest_directories(self):
        """A program may link some of the build's targets: a section holds
        every module of some of the directories, and never a part of one."""
        alpha_and_beta, gamma = self.directory / "alpha_and_beta", self.directory / "gamma"
        shutil.copytree(MANIFESTS, alpha_and_beta)
        gamma.mkdir()
        next(alpha_and_beta.rglob("gamma.cpp.manifest")).rename(gamma / "gamma.cpp.manifest")
        # A module with nothing metered has a manifest but no group.
        (gamma / "empty.cpp.manifest").write_text(
            "# metering manifest 2\nsource\tdemo/src/empty.cpp\nseed\t0x9e3779b97f4a7c15\n"
            "identity\t0x2d06800538d394c2\n# function\tblock\tcost\tkey\n")
        without_gamma = self.derived("without_gamma.profile", "run_a.profile", GAMMA_GROUP, "")
        both = (alpha_and_beta, gamma)
        self.assertEqual(run("table", COUNTS / "run_a.profile", manifests=both).returncode, 0)
        self.assertEqual(run("table", without_gamma, manifests=both).returncode, 0)
        self.assert_refused(run("table", without_gamma, manifests=(MANIFESTS,)),
                            "no group of source demo/src/gamma.cpp")
        beta_group = ("source\tdemo/src/beta.cpp\nidentity\t0xabf427bc8aaa4cb2\n# function\tblock\tcount\n"
                      "beta_entry\t0\t1\nbeta_entry\t1\t1\n"
                      "beta_entry\t2\t1\n_ZN12_GLOBAL__N_15ratioEii\t0\t5\n")
        without_beta = self.derived("without_beta.profile", "run_a.profile", beta_group, "")
        self.assert_refused(run("table", without_beta, manifests=both), "no group of source demo/src/beta.cpp")

    def test_mutated_count_files_are_read_or_refused(self):
        """A short fuzz run, seeded: a few bytes or lines of a count file
        changed give a profile or a refusal, never another exception."""
        sys.path.insert(0, str(TOOL.parent))
        import fuel_profile
        by_source = fuel_profile.find_manifests([MANIFESTS])
        original = (COUNTS / "two_copies.profile").read_bytes()
        hostile = b"\t\n\r\x0b\x00 #-+_0x9f" + "\u0664".encode() + b"\xff\xc3"
        random_source = random.Random(22)
        path = self.directory / "mutated.profile"
        for _ in range(3000):
            data = bytearray(original)
            for _ in range(random_source.randint(1, 4)):
                at = random_source.randrange(len(data) + 1)
                change = random_source.randrange(3)
                if change == 0:
                    data[at:at] = random_source.choice(hostile).to_bytes(1, "little")
                elif change == 1:
                    del data[at:at + random_source.randint(1, 30)]
                else:
                    lines = data.split(b"\n")
                    lines.insert(random_source.randrange(len(lines)), random_source.choice(lines))
                    data = bytearray(b"\n".join(lines))
            path.write_bytes(data)
            try:
                sections, per_section, profile = fuel_profile.load(path, by_source)
                for section, counted in zip(sections, per_section):
                    fuel_profile.section_mismatches(section, counted, 1000)
                fuel_profile.chart(profile, path.name)
            except fuel_profile.InputError:
                pass
            except Exception as error:
                self.fail(f"{error!r} on {bytes(data)!r}")

    def test_counts_of_a_build_with_one_cost_changed(self):
        """The same rows, one cost apart: refused by the manifest's identity,
        though seed and rows match; with both builds' manifests the counts
        find their own."""
        costlier = self.derived_manifests("alpha.cpp.manifest", ALPHA_FIRST_ROW, ALPHA_FIRST_ROW_COSTLIER)
        for command in self.commands(COUNTS / "run_a.profile"):
            with self.subTest(command=command[0]):
                self.assert_refused(run(*command, manifests=(costlier,)),
                                    "source demo/src/alpha.cpp has the identity 0xb26f893bea947037, not that of "
                                    f"{costlier}/demo.manifests/demo/src/alpha.cpp.manifest (0xbfcc7b900524c197): "
                                    "counts of another build, whose costs or keys differ")
        self.assertEqual(run("table", COUNTS / "run_a.profile", manifests=(MANIFESTS, costlier)).returncode, 0)

    def test_two_manifests_of_one_identity_that_differ(self):
        """A manifest edited by hand, or of a build that hashed otherwise."""
        other = self.derived_manifests("alpha.cpp.manifest", "_ZN4demo5parseEPKc\t0\t6\t", "_ZN4demo5parseEPKc\t0\t7\t")
        self.assert_refused(run("table", COUNTS / "run_a.profile", manifests=(MANIFESTS, other)),
                            "have one identity but differ in costs or keys")
        self.assertEqual(run("table", COUNTS / "run_a.profile", manifests=(MANIFESTS, MANIFESTS)).returncode, 0)

    def commands(self, path):
        return [("table", path), ("folded", path), ("chart", path, "-o", self.directory / "chart.svg"),
                ("diff", COUNTS / "run_a.profile", path), ("check", path)]

    def assert_refused(self, result, message):
        self.assert_failed(result, message)
        chart = self.directory / "chart.svg"
        written = chart.exists()
        chart.unlink(missing_ok=True)  # so that the next case starts without one
        self.assertFalse(written)


class OutputTests(Scratch):
    def test_failures_are_one_line(self):
        run_a = COUNTS / "run_a.profile"
        unreadable_name = os.fsdecode(b"no\xff\nsuch.counts")
        cases = [
            # name, arguments, standard output, message
            ("table to a full device", ("table", run_a), "/dev/full", "cannot write standard output"),
            ("folded to a full device", ("folded", run_a), "/dev/full", "cannot write standard output"),
            ("check to a full device", ("check", run_a), "/dev/full", "cannot write standard output"),
            ("diff to a full device", ("diff", run_a, run_a), "/dev/full", "cannot write standard output"),
            ("table to a closed standard output", ("table", run_a), "closed", "cannot write standard output"),
            ("a chart to a full device", ("chart", run_a, "-o", "/dev/full"), None, "cannot write /dev/full"),
            ("a chart onto a directory", ("chart", run_a, "-o", self.directory), None, "cannot write"),
            ("a chart into no directory", ("chart", run_a, "-o", self.directory / "none" / "chart.svg"), None,
             "cannot write"),
            ("a count file name neither UTF-8 nor one line", ("table", unreadable_name), None, "cannot read no"),
            ("a usage error", ("table", run_a, "--top", "0"), None, "not a positive number: 0"),
        ]
        for name, arguments, output, message in cases:
            with self.subTest(name):
                if output is None:
                    result = run(*arguments)
                elif output == "closed":
                    result = run(*arguments, stdout=None, preexec_fn=lambda: os.close(1))
                else:
                    with open(output, "w") as stdout:
                        result = run(*arguments, stdout=stdout)
                self.assert_failed(result, message)

    def test_a_reader_that_stopped_early(self):
        """head took what it wanted: status 0, nothing said."""
        for arguments in (("table", COUNTS / "run_a.profile", "--all"), ("folded", COUNTS / "two_copies.profile")):
            with self.subTest(arguments[0]):
                reader, writer = os.pipe()
                os.close(reader)
                result = run(*arguments, stdout=writer)
                os.close(writer)
                self.assertEqual((result.returncode, result.stderr), (0, ""))

    def test_chart_of_a_file_name_neither_utf8_nor_printable(self):
        counts = self.directory / os.fsdecode(b"bad\xff\x01name.counts")
        shutil.copy(COUNTS / "run_a.profile", counts)
        output = self.directory / "chart.svg"
        result = run("chart", counts, "-o", output)
        self.assertEqual(result.returncode, 0, result.stderr)
        heading = ET.parse(output).getroot().find("{http://www.w3.org/2000/svg}text").text
        self.assertIn("bad\ufffd\ufffdname.counts", heading)
        # Standard output is not needed, so it may be closed.
        output.unlink()
        result = run("chart", counts, "-o", output, stdout=None, preexec_fn=lambda: os.close(1))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertTrue(output.exists())

    def test_names_that_standard_output_cannot_encode(self):
        manifests = self.derived_manifests("gamma.cpp.manifest", "gamma_tick", "gamma_tick_\u00fc")
        counts = self.derived("renamed.profile", "run_a.profile", "gamma_tick", "gamma_tick_\u00fc")
        result = run("table", counts, "--all", manifests=(manifests,), env={**os.environ, "PYTHONIOENCODING": "ascii"})
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertIn("gamma_tick_\\xfc", result.stdout)


if __name__ == "__main__":
    unittest.main()
