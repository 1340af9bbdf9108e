#!/usr/bin/python3
"""The commands of README.md and docs/*.md, as a reader pastes them.

Every ```sh block must be a well-formed shell script (bash -n). The blocks marked to run
against the demo are run, in the order of the files (README.md, then docs/ by name), against the
real server on its demo line (`velkaro --demo`), on a bus and in a network namespace of the
test's own:

    ```sh demo          while the demo runs
    ```sh demo-ends     the command that ends it (the server must then end with status 0)
    ```sh demo-ended    once it has ended

A command must end with status 0, unless its comment says `# exit N`; a comment `# -> TEXT`
says what its output (standard output and error) contains. `build-demo/` and `build/` stand
for the build directory under test; the commands run in the source tree.

usage: readme_commands_test.py BUILD_DIR SOURCE_DIR
"""
import glob
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from web_browser import own_network, wait_until, write_bus_config  # noqa: E402

BUILD, SOURCE = os.path.abspath(sys.argv[1]), os.path.abspath(sys.argv[2])
del sys.argv[1:3]
KINDS = ("demo", "demo-ends", "demo-ended")
COMMAND_TIMEOUT = 60


def pages():
    return [os.path.join(SOURCE, "README.md")] + sorted(glob.glob(os.path.join(SOURCE, "docs", "*.md")))


def blocks(path):
    """(info string, first line number, text) of every fenced block of the page."""
    found, info, start, body = [], None, 0, []
    with open(path, encoding="utf-8") as f:
        lines = f.readlines()
    for number, line in enumerate(lines, 1):
        stripped = line.strip()
        if info is None and stripped.startswith("```"):
            info, start, body = stripped[3:].strip(), number + 1, []
        elif info is not None and stripped == "```":
            found.append((info, start, "".join(body)))
            info = None
        elif info is not None:
            body.append(line)
    return found


def commands(text):
    """The commands of a block: lines joined at a trailing backslash, with their comment."""
    joined, current = [], ""
    for line in text.splitlines():
        line = line.strip()
        if line.endswith("\\"):
            current += line[:-1] + " "
            continue
        current += line
        if current and not current.startswith("#"):
            joined.append(current)
        current = ""
    return joined


def expectation(command):
    """The exit status and the output that the command's comment promises."""
    comment = command.split(" # ", 1)[1] if " # " in command else ""
    status = re.search(r"\bexit (\d+)", comment)
    output = re.search(r"-> (.+)$", comment)
    return (int(status.group(1)) if status else 0), (output.group(1).strip() if output else None)


def in_this_build(command):
    return re.sub(r"(?<![\w./-])build(-demo)?/", BUILD + "/", command)


class DocumentedCommands(unittest.TestCase):
    def test_every_shell_block_is_well_formed(self):
        for path in pages():
            for info, line, text in blocks(path):
                if info.split()[:1] != ["sh"]:
                    continue
                kind = info.split()[1:]
                self.assertTrue(not kind or kind[0] in KINDS, f"{path}:{line}: unknown mark {info}")
                check = subprocess.run(["bash", "-n"], input=text, text=True, capture_output=True)
                self.assertEqual(check.returncode, 0, f"{path}:{line}: {check.stderr}")

    def test_every_example_plant_loads_without_a_warning_but_its_devices(self):
        checked = 0
        for path in pages():
            for info, line, text in blocks(path):
                if info != "ini" or "[Item1]" not in text:
                    continue
                with open(f"{self.dir}/readdata.ini", "w") as f:
                    f.write(text)
                check = subprocess.run([f"{BUILD}/velkaro", "--print-plan", f"--config-dir={self.dir}"],
                                       env=self.env, capture_output=True, text=True)
                self.assertEqual(check.returncode, 0, f"{path}:{line}: {check.stderr}")
                self.assertIn('"PointCount": 1', check.stdout.replace('":1', '": 1'), f"{path}:{line}")
                warnings = [w for w in check.stderr.splitlines()
                            if "warning" in w and "the port cannot open" not in w]
                self.assertEqual(warnings, [], f"{path}:{line}")
                checked += 1
        self.assertGreater(checked, 0, "no example plant with [Item1] in the documentation")

    def test_the_marked_commands_do_what_the_text_says_against_the_demo(self):
        marked = {kind: [] for kind in KINDS}
        for path in pages():
            for info, line, text in blocks(path):
                words = info.split()
                if words[:1] == ["sh"] and len(words) > 1 and words[1] in KINDS:
                    marked[words[1]] += [(f"{os.path.relpath(path, SOURCE)}:{line}", c)
                                         for c in commands(text)]
        self.assertTrue(marked["demo"], "no command is marked to run against the demo")
        self.assertLessEqual(len(marked["demo-ends"]), 1, "more than one command ends the demo")

        server = self.start_demo()
        for place, command in marked["demo"]:
            self.run_command(place, command)
        for place, command in marked["demo-ends"]:
            self.run_command(place, command)
        if not marked["demo-ends"]:
            server.send_signal(signal.SIGTERM)
        self.assertEqual(server.wait(timeout=30), 0, self.log())
        for place, command in marked["demo-ended"]:
            self.run_command(place, command)

    def start_demo(self):
        with open(f"{self.dir}/demo.out", "w") as out:
            server = subprocess.Popen([f"{BUILD}/velkaro", "--demo"], env=self.env, cwd=SOURCE,
                                      stdin=subprocess.DEVNULL, stdout=out, stderr=subprocess.STDOUT)
        self.children.append(server)
        busctl = ["busctl", "--user", "call", "Velkaro2.LinkServer", "/Velkaro2/Points",
                  "Velkaro2.IPoints", "ReadPoints", "aq", "1", "6"]

        def setpoint_read():  # slave 2 has answered: the demo polls both of its slaves
            answer = subprocess.run(busctl, env=self.env, capture_output=True, text=True)
            fields = answer.stdout.split()  # a(qdtqd) 1 ID Value RealValue Quality TimeStamp
            return server.poll() is None and answer.returncode == 0 and fields[5:6] == ["0"]

        wait_until(setpoint_read, timeout=60, what="the demo's setpoint read", step=0.1)
        return server

    def run_command(self, place, command):
        status, output = expectation(command)
        run = subprocess.run(["bash", "-c", in_this_build(command)], env=self.env, cwd=SOURCE,
                             stdin=subprocess.DEVNULL, capture_output=True, text=True,
                             timeout=COMMAND_TIMEOUT)
        said = run.stdout + run.stderr
        self.assertEqual(run.returncode, status, f"{place}: {command}\n{said}\n{self.log()}")
        if output is not None:
            self.assertIn(output, said, f"{place}: {command}")

    def log(self):
        with open(f"{self.dir}/demo.out") as f:
            return "demo: " + f.read()[-3000:]

    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velkaro-docs-test-")
        self.children = []
        d = self.dir
        self.env = dict(os.environ, HOME=d, XDG_DATA_HOME=f"{d}/data", XDG_STATE_HOME=f"{d}/state",
                        XDG_CONFIG_HOME=f"{d}/config", XDG_RUNTIME_DIR=d)
        for name in ("DISPLAY", "WAYLAND_DISPLAY", "JOURNAL_STREAM", "NOTIFY_SOCKET"):
            self.env.pop(name, None)
        bus = subprocess.Popen(["dbus-daemon", "--nofork", f"--config-file={write_bus_config(d)}"],
                               env=self.env, stdout=subprocess.DEVNULL)
        self.children.append(bus)
        wait_until(lambda: os.path.exists(f"{d}/bus"), what="the bus")
        self.env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={d}/bus"

    def tearDown(self):
        for child in reversed(self.children):
            if child.poll() is None:
                child.terminate()
                try:
                    child.wait(timeout=10)
                except subprocess.TimeoutExpired:
                    child.kill()
                    child.wait()
        shutil.rmtree(self.dir, ignore_errors=True)


if __name__ == "__main__":
    try:
        own_network()
    except OSError as e:
        print(f"readme_commands_test: no network namespace of its own here ({e}): skipped")
        sys.exit(77)
    unittest.main()
