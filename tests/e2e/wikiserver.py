"""A lighttpd of its own for one test run: a free port on 127.0.0.1, a
temporary wiki root, the configuration that scripts/lighttpd-conf.sh writes,
and a small HTTP client that never follows redirects.

The server dies with the test process (even when that one is killed), and
stopping it fails the run when a program reported a sanitizer error on its
standard error, which the server collects in a log.
"""

import ctypes
import http.client
import json
import os
import shutil
import signal
import socket
import subprocess
import tempfile
import time
import urllib.parse

SOURCE_DIR = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
# The build under test (CTest names it): its configuration of the URL space
# and its list of programs.
BUILD_DIR = os.environ["HB_BUILD_DIR"]
LIGHTTPD = shutil.which("lighttpd") or "/usr/sbin/lighttpd"
PR_SET_PDEATHSIG = 1
START_TRIES = 5
START_TIMEOUT_S = 10
# Lines that instrumented programs write when they find a fault.
SANITIZER_MARKS = ("ERROR: AddressSanitizer", "ERROR: LeakSanitizer", "runtime error:")


def _die_with_parent():
    ctypes.CDLL(None, use_errno=True).prctl(PR_SET_PDEATHSIG, signal.SIGTERM)


def _free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _raise_on_signal(signum, _frame):
    raise SystemExit(128 + signum)


class Response:
    def __init__(self, status, headers, body):
        self.status = status
        self.headers = headers
        self.body = body

    @property
    def text(self):
        return self.body.decode("utf-8")

    def json(self):
        return json.loads(self.body)

    def header(self, name):
        return self.headers.get(name.lower(), "")


def cgi_programs():
    """The names of the build's CGI programs, as its build lists them."""
    with open(os.path.join(BUILD_DIR, "cgi-programs.txt")) as f:
        return tuple(f.read().split())


class WikiServer:
    """Usage: with WikiServer(cgi_dir) as server: server.get("/wiki/X")"""

    def __init__(self, cgi_dir, extra_conf=""):
        """extra_conf: lighttpd configuration lines put in front of the wiki's own."""
        self.cgi_dir = cgi_dir
        self.extra_conf = extra_conf
        self.tmp = tempfile.mkdtemp(prefix="hb-e2e-")
        self.wiki_root = os.path.join(self.tmp, "wiki")
        self.run_dir = os.path.join(self.tmp, "run")
        self.proc = None
        self.port = None

    def __enter__(self):
        # ctest ends a test that runs too long with SIGTERM: unwind so that
        # the server is stopped and the temporary folder removed.
        signal.signal(signal.SIGTERM, _raise_on_signal)
        try:
            self.start()
        except BaseException:
            self.stop()
            raise
        return self

    def __exit__(self, *exc):
        self.stop()

    def start(self):
        for _ in range(START_TRIES):
            # Another process may take the port between the probe and the
            # server's bind; lighttpd then exits at once and a new port is tried.
            self.port = _free_port()
            conf = os.path.join(self.tmp, "lighttpd.conf")
            with open(conf, "w") as out:
                out.write(self.extra_conf)
                out.flush()
                # HB_SERVER_MODE=fcgi: the same URL space through the
                # FastCGI responder instead of the CGI programs.
                env = dict(os.environ, MODE=os.environ.get("HB_SERVER_MODE", "cgi"))
                subprocess.run(["bash", os.path.join(SOURCE_DIR, "scripts", "lighttpd-conf.sh"),
                                str(self.port), BUILD_DIR, self.wiki_root, self.run_dir, self.cgi_dir],
                               stdout=out, check=True, env=env)
            self.proc = subprocess.Popen([LIGHTTPD, "-D", "-f", conf],
                                         preexec_fn=_die_with_parent)
            if self._wait_listening():
                return
            self.proc.wait()
            self.proc = None
        raise RuntimeError("lighttpd did not start:\n" + self.logs())

    def _wait_listening(self):
        deadline = time.monotonic() + START_TIMEOUT_S
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False
            try:
                socket.create_connection(("127.0.0.1", self.port), timeout=1).close()
                return True
            except OSError:
                time.sleep(0.05)
        self.proc.kill()
        return False

    def stop(self):
        if self.proc is not None:
            self.proc.terminate()
            try:
                self.proc.wait(timeout=5)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait()
            self.proc = None
        log = self.logs()
        shutil.rmtree(self.tmp, ignore_errors=True)
        faults = [line for line in log.splitlines() if any(m in line for m in SANITIZER_MARKS)]
        if faults:
            raise AssertionError("sanitizer reports from the programs:\n" + log)

    def logs(self):
        """The server's error log followed by what the programs wrote to standard error."""
        text = ""
        for name in ("error.log", "programs.log"):
            try:
                with open(os.path.join(self.run_dir, name), errors="replace") as f:
                    text += f.read()
            except FileNotFoundError:
                pass
        return text

    @property
    def base_url(self):
        return "http://127.0.0.1:%d" % self.port

    def request(self, method, path, body=None, headers=None):
        conn = http.client.HTTPConnection("127.0.0.1", self.port, timeout=30)
        try:
            conn.request(method, path, body=body, headers=headers or {})
            resp = conn.getresponse()
            return Response(resp.status, {k.lower(): v for k, v in resp.getheaders()}, resp.read())
        finally:
            conn.close()

    def get(self, path, **kwargs):
        return self.request("GET", path, **kwargs)

    def post_form(self, path, fields):
        """POSTs fields as an HTML form does: application/x-www-form-urlencoded."""
        body = urllib.parse.urlencode(fields)
        return self.request("POST", path, body=body.encode(),
                            headers={"Content-Type": "application/x-www-form-urlencoded"})
