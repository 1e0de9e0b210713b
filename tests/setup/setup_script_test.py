"""scripts/setup run against stand-ins for dpkg-query, apt-get and npm.

Each case copies the set-up script and the real package list into a scratch
repository, describes which packages the machine has, and checks what the
script asked apt-get and npm for. Nothing is installed and nothing reaches the
network: apt-get and npm only write down their arguments.
"""

import concurrent.futures
import os
import pathlib
import re
import shutil
import subprocess
import tempfile
import unittest

REPO = pathlib.Path(__file__).resolve().parents[2]
BACKPORTS = "bookworm-backports"


def listed_packages():
    """(name, suite or None, least version or None) for each line of the list."""
    rows = []
    for line in (REPO / "scripts/packages.txt").read_text().splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        words = line.split()
        rows.append((words[0], words[1] if len(words) > 1 else None,
                     words[2] if len(words) > 2 else None))
    return rows


PACKAGES = listed_packages()
PLAIN = [name for name, suite, _ in PACKAGES if suite is None]
FROM_SUITE = {name: (suite, least) for name, suite, least in PACKAGES if suite}

# dpkg-query answering from a table, in the set-up's query format: a line
# "NAME<TAB>STATUS<TAB>VERSION" for each entry, several for a name installed
# for several architectures. A name not in the table is unknown: a message on
# stderr and, once the others are printed, exit 1, as the real one does.
DPKG_QUERY = r"""#!/bin/sh
# dash, not bash: on a machine that lacks packages this runs once a name.
status=0
for name; do
  case $name in -*) continue ;; esac
  found=
  while IFS='	' read -r n rest; do
    if [ "$n" = "$name" ]; then printf '%s\t%s\n' "$n" "$rest"; found=1; fi
  done <"$STANDIN_STATE"
  if [ -z "$found" ]; then
    echo "dpkg-query: no packages found matching $name" >&2
    status=1
  fi
done
exit $status
"""

RECORDER = """#!/bin/sh
printf '%s\\n' "$*" >>"$STANDIN_LOGS/{name}.log"
exit "${{STANDIN_{var}_STATUS:-0}}"
"""

ID = """#!/bin/sh
if [ "$1" = -u ]; then echo 0; else exec /usr/bin/id "$@"; fi
"""


class Machine:
    """A scratch repository and PATH on which scripts/setup can run."""

    def __init__(self, root: pathlib.Path):
        self.root = root
        self.repo = root / "repo"
        (self.repo / "scripts").mkdir(parents=True)
        for name in ("setup", "fail-loudly.sh", "packages.txt"):
            shutil.copy(REPO / "scripts" / name, self.repo / "scripts" / name)
        self.bin = root / "bin"
        self.bin.mkdir()
        self.logs = root / "logs"
        self.logs.mkdir()
        self.apt_etc = root / "apt"
        (self.apt_etc / "sources.list.d").mkdir(parents=True)
        (self.apt_etc / "sources.list.d/debian.sources").write_text(
            "Types: deb\nURIs: http://mirror.invalid/debian\n"
            "Suites: bookworm bookworm-updates\nComponents: main\n")
        self._tool("dpkg-query", DPKG_QUERY)
        self._tool("apt-get", RECORDER.format(name="apt-get", var="APT"))
        self._tool("npm", RECORDER.format(name="npm", var="NPM"))
        self._tool("id", ID)

    def _tool(self, name, text):
        path = self.bin / name
        path.write_text(text)
        path.chmod(0o755)

    def run(self, installed: dict, env_extra=None):
        """installed maps a name to its version, or to (status, version) entries."""
        state = self.root / "dpkg-state"
        with state.open("w") as out:
            for name, what in installed.items():
                entries = what if isinstance(what, list) else [("install ok installed", what)]
                for status, version in entries:
                    out.write(f"{name}\t{status}\t{version}\n")
        env = dict(os.environ)
        env.update(PATH=f"{self.bin}:{env['PATH']}", STANDIN_STATE=str(state),
                   STANDIN_LOGS=str(self.logs), SETUP_APT_ETC=str(self.apt_etc))
        env.update(env_extra or {})
        return subprocess.run(["bash", str(self.repo / "scripts/setup")], env=env,
                              capture_output=True, text=True, timeout=60,
                              stdin=subprocess.DEVNULL)

    def log(self, name):
        path = self.logs / f"{name}.log"
        return path.read_text().splitlines() if path.exists() else []

    def installs(self):
        """{suite or None: sorted packages} of every apt-get install asked for."""
        asked = {}
        for line in self.log("apt-get"):
            words = line.split()
            if "install" not in words:
                continue
            suite = words[words.index("-t") + 1] if "-t" in words else None
            names = [w for w in words[words.index("install") + 1:]
                     if not w.startswith("-") and w != suite]
            asked.setdefault(suite, []).extend(names)
        return {suite: sorted(names) for suite, names in asked.items()}


def everything_installed():
    versions = {name: "1.0-1" for name in PLAIN}
    versions.update({name: least + ".0-1~bpo12+1" for name, (_, least) in FROM_SUITE.items()})
    return versions


def without(versions, *names):
    return {k: v for k, v in versions.items() if k not in names}


class SetupScriptTest(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.TemporaryDirectory()
        self.machine = Machine(pathlib.Path(self.tmp.name))

    def tearDown(self):
        self.tmp.cleanup()

    def test_asks_apt_for_exactly_what_is_missing(self):
        self.assertTrue(FROM_SUITE, "the package list names no backports package")
        suite_pkg = sorted(FROM_SUITE)[0]
        full = everything_installed()
        cases = [
            ("a bare machine", {},
             {None: sorted(PLAIN), BACKPORTS: sorted(FROM_SUITE)}),
            ("one plain package missing", without(full, PLAIN[-1]),
             {None: [PLAIN[-1]]}),
            ("a backports package missing", without(full, suite_pkg),
             {BACKPORTS: [suite_pkg]}),
            ("a backports package older than its least version",
             {**full, suite_pkg: "0.12.1-1"}, {BACKPORTS: [suite_pkg]}),
            ("a package known only by its removed configuration",
             {**full, PLAIN[0]: [("deinstall ok config-files", "1.0-1")]}, {None: [PLAIN[0]]}),
            ("installed for a second architecture only",
             {**full, PLAIN[0]: [("unknown ok not-installed", ""), ("install ok installed", "1.0-1")]},
             {}),
            ("nothing missing", full, {}),
        ]
        # Each case has a scratch machine of its own, so they run side by side.
        machines = [Machine(pathlib.Path(self.tmp.name) / str(i)) for i in range(len(cases))]
        with concurrent.futures.ThreadPoolExecutor(len(cases)) as pool:
            results = list(pool.map(lambda mc: mc[0].run(mc[1][1]), zip(machines, cases)))
        for machine, (name, _, expected), result in zip(machines, cases, results):
            with self.subTest(name):
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stderr, "")
                self.assertEqual(machine.installs(), expected)
                suite_file = machine.apt_etc / f"sources.list.d/{BACKPORTS}.sources"
                if expected:
                    self.assertIn("update", " ".join(machine.log("apt-get")))
                else:
                    self.assertEqual(machine.log("apt-get"), [])
                    self.assertEqual(result.stdout, "")
                if BACKPORTS in expected:
                    self.assertIn("URIs: http://mirror.invalid/debian", suite_file.read_text())
                    self.assertIn(f"from {BACKPORTS}", result.stdout)
                else:
                    self.assertFalse(suite_file.exists())

    def test_npm_runs_only_when_the_lock_file_is_newer_than_the_install(self):
        repo = self.machine.repo
        (repo / "package-lock.json").write_text("{}")
        full = everything_installed()
        self.assertEqual(self.machine.run(full).returncode, 0)
        self.assertEqual(self.machine.log("npm"), ["ci --no-audit --no-fund --loglevel=error"])
        stamp = repo / "node_modules/.package-lock.json"
        stamp.parent.mkdir()
        stamp.write_text("{}")
        os.utime(repo / "package-lock.json", (1_000_000_000, 1_000_000_000))
        self.assertEqual(self.machine.run(full).returncode, 0)
        self.assertEqual(len(self.machine.log("npm")), 1)

    def test_a_failing_step_says_what_failed(self):
        cases = [
            ("apt-get", {"STANDIN_APT_STATUS": "100"}, {}, 100,
             r"^setup: failed at line \d+: apt-get update -q \(exit 100\)$"),
            ("npm", {"STANDIN_NPM_STATUS": "7"}, everything_installed(), 7,
             r"^setup: failed at line \d+: npm ci .*\(exit 7\)$"),
        ]
        (self.machine.repo / "package-lock.json").write_text("{}")
        for name, env, installed, status, pattern in cases:
            with self.subTest(name):
                result = self.machine.run(installed, env)
                self.assertEqual(result.returncode, status)
                self.assertRegex(result.stderr.strip().splitlines()[-1], re.compile(pattern))


if __name__ == "__main__":
    unittest.main(verbosity=2)
