#!/usr/bin/python3
"""velkaro-web over HTTPS with a throw-away self-signed certificate made by openssl: real clients
(curl, Python's ssl) over TLS, plain HTTP on the TLS port, writes checked against the https
origin, and certificate files that cannot be used, said at the start. No server on the bus is
needed: the page and the refusals are the program's own.

usage: web_tls_test.py BUILD_DIR SOURCE_DIR
"""
import json
import os
import shutil
import socket
import ssl
import subprocess
import sys
import tempfile
import unittest
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from web_browser import free_port, own_network, wait_until  # noqa: E402

BUILD, SOURCE = sys.argv[1], sys.argv[2]
del sys.argv[1:3]
TOKEN = "the-tls-token"
PAGE = f"{SOURCE}/clients/velkaro-web/page"


def make_certificate(d, name):
    """A self-signed certificate for 127.0.0.1 and its key (P-256: quick to make)."""
    subprocess.run(["openssl", "req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:P-256",
                    "-nodes", "-days", "2", "-subj", "/CN=velkaro-web test",
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost",
                    "-keyout", f"{d}/{name}.key", "-out", f"{d}/{name}.pem"],
                   check=True, capture_output=True)
    return f"{d}/{name}.pem", f"{d}/{name}.key"


class WebOverTls(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.dir = tempfile.mkdtemp(prefix="velkaro-web-tls-")
        cls.cert, cls.key = make_certificate(cls.dir, "server")
        cls.env = dict(os.environ, DBUS_SESSION_BUS_ADDRESS=f"unix:path={cls.dir}/no-bus")
        token_hash = subprocess.run(["openssl", "passwd", "-6", "-stdin"], input=TOKEN, text=True,
                                    capture_output=True, check=True).stdout.strip()
        cls.port = free_port()
        with open(f"{cls.dir}/web.ini", "w") as f:
            f.write(f"[web]\nListen=127.0.0.1:{cls.port}\nPageDir={PAGE}\n"
                    f"CertFile={cls.cert}\nKeyFile={cls.key}\n"
                    f"[writes]\nEnabled=yes\nTokenHash={token_hash}\n")
        cls.web = subprocess.Popen([f"{BUILD}/velkaro-web", "--config", f"{cls.dir}/web.ini"],
                                   env=cls.env, stdin=subprocess.DEVNULL,
                                   stdout=subprocess.DEVNULL, stderr=open(f"{cls.dir}/web.err", "w"))
        cls.context = ssl.create_default_context(cafile=cls.cert)
        wait_until(cls.listening, what="velkaro-web over TLS")

    @classmethod
    def tearDownClass(cls):
        if cls.web.poll() is None:
            cls.web.terminate()
            try:
                cls.web.wait(20)
            except subprocess.TimeoutExpired:
                cls.web.kill()
        shutil.rmtree(cls.dir, ignore_errors=True)

    @classmethod
    def listening(cls):
        try:
            socket.create_connection(("127.0.0.1", cls.port), timeout=5).close()
            return True
        except OSError:
            return cls.web.poll() is not None  # ended: the tests say why

    def log(self):
        with open(f"{self.dir}/web.err") as f:
            return f.read()

    def https(self, path, method="GET", body=None, headers=None, context=None):
        request = urllib.request.Request(f"https://127.0.0.1:{self.port}{path}", data=body,
                                         method=method, headers=headers or {})
        try:
            with urllib.request.urlopen(request, timeout=30, context=context or self.context) as r:
                return r.status, r.read()
        except urllib.error.HTTPError as e:
            return e.code, e.read()

    def test_curl_gets_the_page_over_tls_with_the_certificate(self):
        self.assertIsNone(self.web.poll(), self.log())
        run = subprocess.run(["curl", "--silent", "--show-error", "--cacert", self.cert,
                              "--write-out", "\n%{http_code} %{scheme}",
                              f"https://127.0.0.1:{self.port}/"], capture_output=True, text=True)
        self.assertEqual(run.returncode, 0, run.stderr)
        self.assertIn("<title>Velkaro II</title>", run.stdout)
        self.assertTrue(run.stdout.endswith("\n200 HTTPS"), run.stdout[-40:])
        self.assertIn("serving on https://127.0.0.1:", self.log())

    def test_python_verifies_the_certificate_and_reads_json(self):
        status, body = self.https("/api/info")
        self.assertEqual((status, json.loads(body)), (200, {"writes": True}))
        status, body = self.https("/api/log")
        self.assertEqual((status, json.loads(body)["server"]), (200, "down"))
        # A client that trusts only the system's authorities refuses the self-signed certificate:
        # what answers is this certificate's server.
        with self.assertRaises(urllib.error.URLError) as refused:
            self.https("/", context=ssl.create_default_context())
        self.assertIsInstance(refused.exception.reason, ssl.SSLCertVerificationError)

    def test_plain_http_on_the_tls_port_gets_no_answer_and_the_program_lives(self):
        with socket.create_connection(("127.0.0.1", self.port), timeout=30) as s:
            s.sendall(b"GET /api/points HTTP/1.1\r\nHost: 127.0.0.1\r\n\r\n")
            answer = b""
            try:
                while chunk := s.recv(4096):
                    answer += chunk
            except ConnectionResetError:
                pass
        self.assertFalse(answer.startswith(b"HTTP/"), answer[:80])
        self.assertNotIn(b"points", answer)
        run = subprocess.run(["curl", "--silent", "--max-time", "20",
                              f"http://127.0.0.1:{self.port}/api/info"], capture_output=True)
        self.assertNotEqual(run.returncode, 0)
        self.assertEqual(self.https("/api/info")[0], 200)
        self.assertIsNone(self.web.poll(), self.log())

    def test_a_write_from_the_https_page_passes_the_site_check(self):
        own = f"https://127.0.0.1:{self.port}"
        headers = {"Content-Type": "application/json", "Authorization": "Bearer " + TOKEN}
        body = json.dumps({"id": 1, "value": 1}).encode()
        cases = [
            ("the page's own origin", own, 503),  # past every check: no server to write to
            ("the same host over plain http", f"http://127.0.0.1:{self.port}", 403),
            ("another site", "https://evil.example", 403),
        ]
        for name, origin, expected in cases:
            with self.subTest(name):
                status, answer = self.https("/api/write", "POST", body, dict(headers, Origin=origin))
                self.assertEqual(status, expected, answer)


class CertificateFilesThatCannotBeUsed(unittest.TestCase):
    def setUp(self):
        self.dir = tempfile.mkdtemp(prefix="velkaro-web-tls-")
        self.cert, self.key = make_certificate(self.dir, "good")
        self.other_cert, self.other_key = make_certificate(self.dir, "other")
        with open(f"{self.dir}/garbage.pem", "w") as f:
            f.write("not a certificate\n")

    def tearDown(self):
        shutil.rmtree(self.dir, ignore_errors=True)

    def test_are_said_clearly_at_the_start(self):
        missing = f"{self.dir}/missing.pem"
        cases = [
            ("a certificate that is not there", missing, self.key, f"CertFile {missing}: cannot be read"),
            ("a key that is not there", self.cert, missing, f"KeyFile {missing}: cannot be read"),
            ("a certificate that is none", f"{self.dir}/garbage.pem", self.key, "no certificate and its private key"),
            ("another certificate's key", self.cert, self.other_key, "no certificate and its private key"),
        ]
        for name, cert, key, said in cases:
            with self.subTest(name):
                run = subprocess.run([f"{BUILD}/velkaro-web", "--listen", f"127.0.0.1:{free_port()}",
                                      "--page-dir", PAGE, "--cert", cert, "--key", key],
                                     env=dict(os.environ, DBUS_SESSION_BUS_ADDRESS="unix:path=/nonexistent"),
                                     stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
                self.assertEqual(run.returncode, 1, run.stderr)
                self.assertIn(said, run.stderr)
                self.assertNotIn("serving on", run.stderr)
        run = subprocess.run([f"{BUILD}/velkaro-web", "--page-dir", PAGE, "--cert", self.cert],
                             capture_output=True, text=True, timeout=60)
        self.assertEqual(run.returncode, 2)
        self.assertIn("a certificate and its key come together", run.stderr)


if __name__ == "__main__":
    own_network()
    unittest.main(verbosity=2)
