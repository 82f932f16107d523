"""Headless Chromium driven over its DevTools protocol on a pipe, with only
Python's standard library: open a local page, collect what its scripts
report as errors and every request it makes, evaluate expressions in it,
move the mouse, click, and take screenshots.

Chromium is taken from $DVMUX_CHROMIUM, else the first of chromium,
chromium-browser, google-chrome on PATH. It runs with a new empty profile,
without background networking, and with --no-sandbox only when we are root
(Chromium refuses to start as root with its sandbox).
"""

import base64
import fcntl
import select
import json
import os
import shutil
import subprocess
import tempfile
import time


class BrowserError(Exception):
    pass


def find_chromium():
    chosen = os.environ.get("DVMUX_CHROMIUM")
    if chosen:
        path = shutil.which(chosen)
        if not path:
            raise BrowserError("DVMUX_CHROMIUM names %r, which is not an executable" % chosen)
        return path
    for name in ("chromium", "chromium-browser", "google-chrome"):
        path = shutil.which(name)
        if path:
            return path
    raise BrowserError("no Chromium on PATH (scripts/deps installs Debian's chromium); "
                       "or set DVMUX_CHROMIUM to its path")


class Browser:
    """One browser with one page. Use as a context manager."""

    def __init__(self, width=1440, height=900, timeout=60):
        self.timeout = timeout
        self.width, self.height = width, height
        self.profile = tempfile.mkdtemp(prefix="dvmux-chromium-")
        self.events = []
        self.next_id = 0
        self.buffer = b""
        args = [find_chromium(), "--headless", "--disable-gpu", "--disable-quic",
                "--no-first-run", "--disable-background-networking",
                "--disable-component-update", "--disable-sync",
                "--disable-default-apps", "--disable-extensions", "--mute-audio",
                "--disable-dev-shm-usage",
                "--hide-scrollbars", "--user-data-dir=" + self.profile,
                "--remote-debugging-pipe", "--window-size=%d,%d" % (width, height)]
        if hasattr(os, "geteuid") and os.geteuid() == 0:
            args.append("--no-sandbox")
        args.append("about:blank")
        # Chromium reads commands from fd 3 and writes replies to fd 4.
        to_browser_r, self.to_browser = os.pipe()
        self.from_browser, from_browser_w = os.pipe()
        self.log = tempfile.TemporaryFile()

        def fds():
            # Out of the way first, so that neither lands on the other.
            r = fcntl.fcntl(to_browser_r, fcntl.F_DUPFD, 10)
            w = fcntl.fcntl(from_browser_w, fcntl.F_DUPFD, 10)
            os.dup2(r, 3)
            os.dup2(w, 4)

        self.proc = subprocess.Popen(args, stdin=subprocess.DEVNULL, stdout=self.log,
                                     stderr=self.log, preexec_fn=fds, close_fds=False)
        os.close(to_browser_r)
        os.close(from_browser_w)
        self.session = None

    def __enter__(self):
        try:
            self._open_page()
        except BaseException:
            self.close()
            raise
        return self

    def __exit__(self, *exc):
        self.close()

    def close(self):
        if self.proc.poll() is None:
            try:
                self.call("Browser.close", session=False)
                self.proc.wait(10)
            except (BrowserError, OSError, subprocess.TimeoutExpired):
                self.proc.kill()
                self.proc.wait()
        for fd in (self.to_browser, self.from_browser):
            try:
                os.close(fd)
            except OSError:
                pass
        shutil.rmtree(self.profile, ignore_errors=True)

    def browser_log(self):
        self.log.seek(0)
        return self.log.read().decode("utf-8", "replace")

    # The protocol: JSON messages, each ended by a NUL byte.
    def _read_message(self, deadline):
        while b"\0" not in self.buffer:
            if time.monotonic() > deadline:
                raise BrowserError("Chromium did not answer within %d s" % self.timeout)
            ready, _, _ = select.select([self.from_browser], [], [], 0.5)
            if not ready:
                if self.proc.poll() is not None:
                    raise BrowserError("Chromium ended with status %s:\n%s"
                                       % (self.proc.returncode, self.browser_log()[-3000:]))
                continue
            chunk = os.read(self.from_browser, 1 << 20)
            if not chunk:
                raise BrowserError("Chromium closed its DevTools pipe:\n%s" % self.browser_log()[-3000:])
            self.buffer += chunk
        raw, self.buffer = self.buffer.split(b"\0", 1)
        return json.loads(raw)

    def call(self, method, params=None, session=True):
        self.next_id += 1
        msg = {"id": self.next_id, "method": method, "params": params or {}}
        if session and self.session:
            msg["sessionId"] = self.session
        os.write(self.to_browser, json.dumps(msg).encode() + b"\0")
        deadline = time.monotonic() + self.timeout
        while True:
            reply = self._read_message(deadline)
            if reply.get("id") == self.next_id:
                if "error" in reply:
                    raise BrowserError("%s failed: %s" % (method, reply["error"]))
                return reply.get("result", {})
            self.events.append(reply)

    def wait_event(self, method, deadline_s=None):
        deadline = time.monotonic() + (deadline_s or self.timeout)
        for i, e in enumerate(self.events):
            if e.get("method") == method:
                return self.events.pop(i)
        while True:
            e = self._read_message(deadline)
            if e.get("method") == method:
                return e
            self.events.append(e)

    def _open_page(self):
        targets = self.call("Target.getTargets", session=False)["targetInfos"]
        page = next((t for t in targets if t["type"] == "page"), None)
        if page is None:
            page = {"targetId": self.call("Target.createTarget", {"url": "about:blank"},
                                          session=False)["targetId"]}
        self.session = self.call("Target.attachToTarget",
                                 {"targetId": page["targetId"], "flatten": True},
                                 session=False)["sessionId"]
        for domain in ("Page", "Runtime", "Log", "Network"):
            self.call(domain + ".enable")
        self.call("Emulation.setDeviceMetricsOverride",
                  {"width": self.width, "height": self.height, "deviceScaleFactor": 1,
                   "mobile": False})

    def open(self, url):
        self.events = [e for e in self.events if e.get("method") != "Page.loadEventFired"]
        self.call("Page.navigate", {"url": url})
        self.wait_event("Page.loadEventFired")

    def evaluate(self, expression):
        r = self.call("Runtime.evaluate", {"expression": expression, "returnByValue": True,
                                           "awaitPromise": True})
        if "exceptionDetails" in r:
            raise BrowserError("evaluating %s: %s" % (expression[:80], r["exceptionDetails"]))
        return r["result"].get("value")

    def drain(self):
        """Reads the events sent so far without waiting for more."""
        self.call("Runtime.evaluate", {"expression": "0"})

    def errors(self):
        """Console errors, uncaught exceptions and error log entries, in words."""
        self.drain()
        out = []
        for e in self.events:
            m, p = e.get("method"), e.get("params", {})
            if m == "Runtime.consoleAPICalled" and p.get("type") in ("error", "assert"):
                out.append("console.%s: %s" % (p["type"], " ".join(
                    str(a.get("value", a.get("description", ""))) for a in p.get("args", []))))
            elif m == "Runtime.exceptionThrown":
                d = p.get("exceptionDetails", {})
                out.append("exception: %s" % d.get("exception", {}).get("description", d.get("text")))
            elif m == "Log.entryAdded" and p.get("entry", {}).get("level") == "error":
                out.append("log: %s" % p["entry"].get("text"))
        return out

    def requests(self):
        """URLs of every request the page made."""
        self.drain()
        return [e["params"]["request"]["url"] for e in self.events
                if e.get("method") == "Network.requestWillBeSent"]

    def mouse(self, kind, x, y):
        self.call("Input.dispatchMouseEvent", {"type": kind, "x": x, "y": y, "button": "left",
                                               "clickCount": 1 if kind != "mouseMoved" else 0})

    def click(self, x, y):
        self.mouse("mouseMoved", x, y)
        self.mouse("mousePressed", x, y)
        self.mouse("mouseReleased", x, y)

    def screenshot(self, path):
        """The whole page as PNG into path; returns its size in CSS pixels."""
        m = self.call("Page.getLayoutMetrics")["cssContentSize"]
        w, h = int(m["width"] + 0.5), int(m["height"] + 0.5)
        png = self.call("Page.captureScreenshot", {
            "format": "png", "captureBeyondViewport": True,
            "clip": {"x": 0, "y": 0, "width": w, "height": h, "scale": 1}})["data"]
        with open(path, "wb") as f:
            f.write(base64.b64decode(png))
        return w, h

    def image_stats(self, png_path):
        """Decodes the PNG in the browser: its size, the share of pixels that
        differ from the most common colour, and the number of colours."""
        with open(png_path, "rb") as f:
            url = "data:image/png;base64," + base64.b64encode(f.read()).decode()
        self.call("Page.navigate", {"url": "about:blank"})
        self.wait_event("Page.loadEventFired")
        return self.evaluate("""(async () => {
          const img = new Image();
          img.src = %s;
          await img.decode();
          const c = document.createElement('canvas');
          c.width = img.naturalWidth; c.height = img.naturalHeight;
          const g = c.getContext('2d');
          g.drawImage(img, 0, 0);
          const px = g.getImageData(0, 0, c.width, c.height).data;
          const counts = new Map();
          for (let i = 0; i < px.length; i += 4) {
            const k = (px[i] << 16) | (px[i + 1] << 8) | px[i + 2];
            counts.set(k, (counts.get(k) || 0) + 1);
          }
          let top = 0;
          for (const n of counts.values()) top = Math.max(top, n);
          const all = px.length / 4;
          return {width: c.width, height: c.height, colours: counts.size,
                  other_share: (all - top) / all};
        })()""" % json.dumps(url))
