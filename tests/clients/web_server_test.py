#!/usr/bin/python3
"""velkaro-web with the real server: build/velkaro polling simulated slaves (velkaro-slavesim on
a pseudo-terminal, its input registers counting up), on a bus of the test's own, in a network
namespace of the test's own; the page in Debian's headless chromium through Selenium, /metrics
through promtool, bad requests through a raw socket.

usage: web_server_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from web_browser import (free_port, own_network, start_browser, stop_children,  # noqa: E402
                         wait_until, write_bus_config)

BUILD, SOURCE = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
TOKEN = "the-test-token"


def item(n, name, slave, kind, address, extra=""):
    return (f"[Item{n}]\nEnabled=1\nKT={name}\nCOMPort=1\nModbusID={slave}\nRegisterType={kind}\n"
            f"Address={address}\nBaudRate=115200\nDataBits=8\nStopBits=1\nParity=0\n"
            f"RequestToRead=R\n{extra}")


def http(port, path, method="GET", body=None, headers=None):
    request = urllib.request.Request(f"http://127.0.0.1:{port}{path}", data=body, method=method,
                                     headers=headers or {})
    try:
        with urllib.request.urlopen(request, timeout=60) as r:
            return r.status, r.read()
    except urllib.error.HTTPError as e:
        return e.code, e.read()


def raw_request(port, text):
    """The status of an answer to bytes that no HTTP client library would send."""
    with socket.create_connection(("127.0.0.1", port), timeout=30) as s:
        s.sendall(text)
        answer = b""
        while b"\r\n" not in answer:
            chunk = s.recv(4096)
            if not chunk:
                break
            answer += chunk
    line = answer.split(b"\r\n", 1)[0].split()
    return int(line[1]) if len(line) > 1 else None


class WebWithTheServer(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        try:
            cls.start_plant()
        except BaseException:
            cls.tearDownClass()
            raise

    @classmethod
    def start_plant(cls):
        cls.dir = tempfile.mkdtemp(prefix="velkaro-web-test-")
        cls.children = []
        d = cls.dir
        env = dict(os.environ, XDG_DATA_HOME=f"{d}/data", XDG_CONFIG_HOME=f"{d}/config",
                   XDG_RUNTIME_DIR=d, HOME=d)
        cls.start(["dbus-daemon", "--nofork", f"--config-file={write_bus_config(d)}"], env, "bus")
        wait_until(lambda: os.path.exists(f"{d}/bus"), what="the bus")
        env["DBUS_SESSION_BUS_ADDRESS"] = f"unix:path={d}/bus"
        cls.env = env
        cls.start([f"{BUILD}/velkaro-slavesim", "--pty", "--link", f"{d}/com1", "--slaves", "1",
                   "--animate", "100"], env, "slavesim")
        wait_until(lambda: os.path.exists(f"{d}/com1"), what="the simulator's line")
        points = [item(1, "Counter", 1, 3, 1), item(2, "Setpoint", 1, 4, 2, "Mult=0.1\nAccuracy=1\nUnit=°C\n"
                                                          "Description=<b>Boiler</b> flow\n"),
                  item(3, "Gone", 9, 4, 1), item(4, "<i>x</i>&", 1, 3, 5)]
        with open(f"{d}/readdata.ini", "w") as f:
            f.write(f"[common]\ncount={len(points)}\nChangeInterval=50\nLogFile={d}/modbus.log\n"
                    f"[ports]\nCOM1={d}/com1\n" + "".join(points))
        cls.start([f"{BUILD}/velkaro", "--headless", f"--config-dir={d}"], env, "server")
        token_hash = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=TOKEN, text=True,
                                    capture_output=True, check=True).stdout.strip()
        password_hash = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input="pw", text=True,
                                       capture_output=True, check=True).stdout.strip()
        with open(f"{d}/web-writes.ini", "w") as f:
            f.write(f"[web]\nListen=127.0.0.1:{free_port()}\nPageDir={SOURCE}/clients/velkaro-web/page\n"
                    f"[server]\nStatisticsInterval=200\n"
                    f"[writes]\nEnabled=yes\nTokenHash={token_hash}\n[users]\nanna={password_hash}\n")
        cls.port = free_port()
        cls.web = cls.start([f"{BUILD}/velkaro-web", "--listen", f"127.0.0.1:{cls.port}",
                             "--page-dir", f"{SOURCE}/clients/velkaro-web/page",
                             "--statistics-interval", "200"], env, "web")
        cls.writes_port = int(open(f"{d}/web-writes.ini").read().split("Listen=127.0.0.1:")[1].split()[0])
        cls.web_writes = cls.start([f"{BUILD}/velkaro-web", "--config", f"{d}/web-writes.ini"], env,
                                   "web-writes")
        for port in (cls.port, cls.writes_port):
            wait_until(lambda: cls.points(port), what="the points on the web")
        cls.browser = start_browser(cls.dir)

    @classmethod
    def start(cls, argv, env, name):
        p = subprocess.Popen(argv, env=env, stdin=subprocess.DEVNULL,
                             stdout=open(f"{cls.dir}/{name}.out", "w"),
                             stderr=open(f"{cls.dir}/{name}.err", "w"))
        cls.children.append(p)
        return p

    @classmethod
    def tearDownClass(cls):
        if getattr(cls, "browser", None):
            cls.browser.quit()
        stop_children(cls.children)
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def points(cls, port):
        try:
            status, body = http(port, "/api/points")
        except (urllib.error.URLError, ConnectionError):
            return None  # not listening yet
        if status != 200:
            return None
        j = json.loads(body)
        return j["points"] if j["server"] == "up" and j["points"] else None

    def logs(self):
        def tail(name):
            with open(f"{self.dir}/{name}.err") as f:
                return f"\n--- {name}:\n" + f.read()[-3000:]
        return "".join(tail(n) for n in ("server", "web", "web-writes"))

    def open_page(self):
        self.browser.get(f"http://127.0.0.1:{self.port}/")
        self.browser.execute_script("window.notReloaded = true")

    def cell(self, id_, column):
        return self.browser.execute_script(
            "const tr = document.querySelector(`#rows tr[data-id='${arguments[0]}']:not([hidden])`);"
            "return tr ? tr.cells[arguments[1]].textContent : null;", id_, column)

    def test_the_table_fills_and_a_value_at_the_slave_shows_without_a_reload(self):
        self.open_page()
        wait_until(lambda: self.cell(4, 1) == "<i>x</i>&", what="the table: %s" % (
            [(x["id"], x["name"]) for x in self.points(self.port)], ))
        self.assertEqual(self.cell(1, 1), "Counter")
        self.assertEqual(self.cell(1, 4), "input registers")
        wait_until(lambda: self.cell(1, 8) == "good", what="a good reading")
        first = self.cell(1, 6)
        # The simulator counts its input registers up: the page follows the stream.
        wait_until(lambda: self.cell(1, 6) not in (None, first), what="a new value")
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true"))
        # The unit beside the value, the description in its own column.
        self.assertEqual(self.cell(2, 7), "°C")
        self.assertEqual(self.cell(2, 10), "<b>Boiler</b> flow")
        point = next(x for x in self.points(self.port) if x["id"] == 2)
        self.assertEqual((point["unit"], point["description"], point["format"]),
                         ("°C", "<b>Boiler</b> flow", "uint16"))
        # A name or a description is text, never markup.
        self.assertEqual(self.browser.execute_script(
            "return document.querySelectorAll('#rows i, #rows b').length"), 0)

    def test_filter_and_sort(self):
        self.open_page()
        wait_until(lambda: self.cell(1, 1) == "Counter", what="the table")
        self.browser.find_element("id", "filter").send_keys("set")
        wait_until(lambda: self.cell(1, 1) is None, what="the filter")
        self.assertEqual(self.cell(2, 1), "Setpoint")
        self.browser.find_element("id", "filter").clear()
        self.browser.execute_script("document.getElementById('filter').dispatchEvent(new Event('input'))")
        wait_until(lambda: self.cell(1, 1) == "Counter", what="the filter cleared")
        self.browser.execute_script("document.querySelector(\"th[data-key='name']\").click()")
        names = lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('#rows tr:not([hidden])')].map(r => r.cells[1].textContent)")
        wait_until(lambda: names() == sorted(names()) and len(names()) == 4, what="sorted by name")
        # The filter finds a point by its description too.
        self.browser.find_element("id", "filter").send_keys("boiler")
        wait_until(lambda: names() == ["Setpoint"], what="the filter by description")

    def test_a_disabled_write_is_refused(self):
        self.open_page()
        wait_until(lambda: self.cell(2, 1) == "Setpoint", what="the table")
        self.assertEqual(self.browser.find_element("id", "writes-state").text, "writes are off")
        self.assertFalse(self.browser.execute_script(
            "return [...document.querySelectorAll('#rows button.write')].some(b => !b.hidden)"))
        status = self.browser.execute_async_script(
            "const done = arguments[0]; fetch('/api/write', {method: 'POST', headers:"
            "{'Content-Type': 'application/json', Authorization: 'Bearer " + TOKEN + "'},"
            "body: JSON.stringify({id: 2, value: 5})}).then(r => done(r.status))")
        self.assertEqual(status, 403)

    def test_the_statistics_show_a_dead_slave_offline(self):
        self.open_page()
        self.browser.execute_script("document.querySelector(\"nav button[data-tab='statistics']\").click()")
        state = lambda slave: self.browser.execute_script(
            "const tr = document.querySelector(`#slaves tr[data-slave='${arguments[0]}']`);"
            "return tr ? tr.cells[2].textContent : null", slave)
        wait_until(lambda: (state(9) or "").startswith("offline"), what="slave 9 offline")
        wait_until(lambda: state(1) == "online", what="slave 1 online")
        self.assertRegex(state(9), r"offline( since \d{4}-\d\d-\d\dT)?")

    def test_the_event_log_shows_new_entries_without_a_reload(self):
        self.open_page()
        self.browser.execute_script("document.querySelector(\"nav button[data-tab='log']\").click()")
        texts = lambda: self.browser.execute_script(
            "return [...document.querySelectorAll('#entries tbody tr')].map(r => r.cells[4].textContent)")
        wait_until(lambda: any("Starting Velkaro Session" in t for t in texts()),
                   what="the server's first entries: %s" % texts())
        slavesim = self.children[1]
        slavesim.send_signal(signal.SIGSTOP)  # slave 1 falls silent
        try:
            wait_until(lambda: any("slave 1 does not answer" in t for t in texts()),
                       what="the entry of slave 1 offline: %s" % texts()[:5])
        finally:
            slavesim.send_signal(signal.SIGCONT)
        wait_until(lambda: "slave 1 answers again" in texts()[0], what="slave 1 back, on top")
        self.assertTrue(self.browser.execute_script("return window.notReloaded === true"))
        offline = self.browser.execute_script(
            "const tr = [...document.querySelectorAll('#entries tbody tr')].find("
            "r => r.cells[4].textContent.includes('slave 1 does not answer'));"
            "return [tr.className, tr.cells[1].textContent, tr.cells[3].textContent]")
        self.assertEqual(offline, ["warning", "warning", "1"])
        # The same entries for scripts, oldest first.
        status, body = http(self.port, "/api/log?count=1000")
        self.assertEqual(status, 200)
        entries = json.loads(body)["entries"]
        sequences = [e["sequence"] for e in entries]
        self.assertEqual(sequences, sorted(sequences))
        gone = [e for e in entries if "slave 1 does not answer" in e["text"]][-1]
        self.assertEqual((gone["priority"], gone["slave"]), ("warning", 1))
        self.assertRegex(gone["time"], r"^\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d")
        self.assertEqual(len(json.loads(http(self.port, "/api/log?count=2")[1])["entries"]), 2)
        for bad in ("0", "1001", "x", "-1"):
            with self.subTest(count=bad):
                self.assertEqual(http(self.port, "/api/log?count=" + bad)[0], 400)

    def test_metrics_pass_promtool(self):
        wait_until(lambda: b'velkaro_slave_up{port="1",slave="9"} 0' in http(self.port, "/metrics")[1],
                   what="the statistics in the metrics")
        status, text = http(self.port, "/metrics")
        self.assertEqual(status, 200)
        check = subprocess.run(["promtool", "check", "metrics"], input=text, capture_output=True)
        self.assertEqual(check.returncode, 0, check.stdout + check.stderr)
        self.assertIn(b'velkaro_slave_up{port="1",slave="1"} 1', text)
        self.assertIn(b'velkaro_point_value{id="2",port="1",slave="1",name="Setpoint",'
                      b'kind="holding_registers",address="2"}', text)
        self.assertIn(b"velkaro_slave_requests_total{", text)

    def test_writes_need_credentials_from_this_site(self):
        p = self.writes_port
        json_type = {"Content-Type": "application/json"}
        bearer = dict(json_type, Authorization="Bearer " + TOKEN)
        body = json.dumps({"id": 2, "value": 20.5}).encode()
        cases = [
            ("no credentials", json_type, body, 401),
            ("a wrong token", dict(json_type, Authorization="Bearer nope"), body, 401),
            ("a wrong password", dict(json_type, Authorization="Basic YW5uYTp3cm9uZw=="), body, 401),
            ("a form", dict(bearer, **{"Content-Type": "application/x-www-form-urlencoded"}), body, 415),
            ("another site", dict(bearer, Origin="http://evil.example"), body, 403),
            ("another site's fetch", dict(bearer, **{"Sec-Fetch-Site": "cross-site"}), body, 403),
            ("an unknown point", bearer, b'{"id": 999, "value": 1}', 404),
            ("an input", bearer, b'{"id": 1, "value": 1}', 409),
            ("no value", bearer, b'{"id": 2}', 400),
            ("not JSON", bearer, b"{", 400),
        ]
        for name, headers, data, expected in cases:
            with self.subTest(name):
                self.assertEqual(http(p, "/api/write", "POST", data, headers)[0], expected)
        status, answer = http(p, "/api/write", "POST", body, bearer)
        self.assertEqual((status, json.loads(answer)["ok"]), (200, True), self.logs())
        wait_until(lambda: any(x["id"] == 2 and x["raw"] == 205 for x in self.points(p)),
                   what="the written value read back")
        anna = dict(json_type, Authorization="Basic YW5uYTpwdw==")  # anna:pw
        status, _ = http(p, "/api/write", "POST", json.dumps({"name": "Setpoint", "raw": 7}).encode(), anna)
        self.assertEqual(status, 200, self.logs())
        self.assertNotIn(TOKEN, self.logs())

    def test_bad_requests_get_4xx_and_the_program_lives(self):
        p = self.writes_port
        cases = [
            ("an unknown path", b"GET /nothing HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("dot dot", b"GET /../../etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("escaped dot dot", b"GET /%2e%2e/%2e%2e/etc/passwd HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("a huge header", b"GET / HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Big: " + b"a" * 100000 + b"\r\n\r\n"),
            ("a huge path", b"GET /" + b"a" * 100000 + b" HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("a name of another site", b"GET /api/points HTTP/1.1\r\nHost: evil.example\r\n\r\n"),
            ("no host", b"GET /api/points HTTP/1.1\r\n\r\n"),
            ("a huge body", b"POST /api/write HTTP/1.1\r\nHost: 127.0.0.1\r\nContent-Type: application/json\r\n"
                            b"Content-Length: 10000000\r\n\r\n" + b"{" * 65536),
            ("a bad form", b"GET /api/points?form=x HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n"),
            ("garbage", b"\x00\x01\x02 nonsense\r\n\r\n"),
        ]
        for name, request in cases:
            with self.subTest(name):
                status = raw_request(p, request)
                self.assertTrue(status is None or 400 <= status < 500, status)
        self.assertIsNone(self.web_writes.poll(), self.logs())
        self.assertEqual(http(p, "/")[0], 200)


if __name__ == "__main__":
    own_network()
    unittest.main(verbosity=2)
