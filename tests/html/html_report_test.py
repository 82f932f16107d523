#!/usr/bin/env python3
"""Browser test of the timeline page of `dvmux probe --html`: renders the
page of one fixture in headless Chromium and checks what it drew.

  html_report_test.py CASE --dvmux DVMUX --fixtures DIR --artifacts DIR [--long-tape EXE]

For every case: the script sets its ready flag and raises no console error,
the page requests nothing but itself, the screenshot (kept in the artefacts
folder) is not blank, hovering a column tells its frames and clicking a
finding marks its frames. Then the case's own expectations: lanes, settings
bands, error rows, drift and marks at the frames the fixture put them.
"""

import argparse
import json
import os
import shutil
import subprocess
import sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
from browser import Browser, BrowserError  # noqa: E402

FACTS = r"""(() => {
  const q = (s, root) => Array.from((root || document).querySelectorAll(s));
  const lanes = q('#timeline .lane').map(g => ({
    lane: g.dataset.lane,
    bands: q('.band', g).map(b => [Number(b.dataset.first), Number(b.dataset.last), b.dataset.settings]),
    stripes: q('.stripes', g).length,
    errEven: g.querySelector('.err.even').dataset.frames,
    errOdd: g.querySelector('.err.odd').dataset.frames,
    repEven: g.querySelector('.rep.even').dataset.frames,
    repOdd: g.querySelector('.rep.odd').dataset.frames,
    packs: g.querySelector('.packs').dataset.frames,
    driftEnd: Number(g.querySelector('.drift').dataset.endMs),
    driftScale: Number(g.querySelector('.drift').dataset.scaleMs),
    peakDb: q('.peak', g).map(p => Number(p.dataset.maxDb)),
  }));
  const nav = performance.getEntriesByType('navigation')[0];
  const svg = document.getElementById('timeline');
  return {
    ready: document.documentElement.dataset.ready,
    scriptMs: Number(document.documentElement.dataset.scriptMs),
    loadMs: nav ? nav.loadEventEnd : null,
    bytes: document.documentElement.outerHTML.length,
    title: document.title,
    h1: document.querySelector('h1').textContent,
    images: q('img').length,
    scripts: q('script').length,
    handlers: q('*').filter(e => Array.from(e.attributes).some(a => a.name.startsWith('on'))).length,
    columns: Number(svg.dataset.columns),
    framesPerColumn: Number(svg.dataset.framesPerColumn),
    segments: Number(document.getElementById('segments').dataset.count),
    segmentTexts: q('#segments li').map(li => li.textContent),
    axis: q('#timeline .axis text').map(t => t.textContent),
    counts: Object.fromEntries(q('#finding-counts .badge').map(b => [b.dataset.severity, Number(b.dataset.count)])),
    lanes: lanes,
    marks: q('#timeline .mark').map(m => [m.classList.contains('record-start') ? 'rec' : 'tc', Number(m.dataset.frame)]),
    findings: q('#findings tbody tr').map(r => ({code: r.dataset.code, severity: r.className.replace(/.*sev-/, ''),
      first: Number(r.dataset.first), last: Number(r.dataset.last), place: r.cells[2].textContent})),
    noFindings: !!document.getElementById('no-findings'),
    errorSplit: (document.getElementById('error-split') || {}).textContent || '',
  };
})()"""


class Check:
    def __init__(self, case):
        self.case, self.failures = case, []

    def eq(self, what, got, want):
        if got != want:
            self.failures.append("%s: got %r, expected %r" % (what, got, want))

    def true(self, what, ok, detail=""):
        if not ok:
            self.failures.append("%s%s" % (what, ": " + detail if detail else ""))


def lane(facts, name):
    for lane_facts in facts["lanes"]:
        if lane_facts["lane"] == name:
            return lane_facts
    raise AssertionError("no lane %s in %s" % (name, [l["lane"] for l in facts["lanes"]]))


def finding(facts, code):
    rows = [f for f in facts["findings"] if f["code"] == code]
    return rows[0] if rows else None


# What each fixture's page must show, beyond what every page must.
def expect_demo(c, f):
    c.eq("lanes", [l["lane"] for l in f["lanes"]], ["0.0", "0.1"])
    for name in ("0.0", "0.1"):
        c.eq("bands of " + name, lane(f, name)["bands"], [[0, 74, "48000/16/1/locked"]])
        c.eq("error rows of " + name, [lane(f, name)[k] for k in ("errEven", "errOdd", "repEven", "repOdd", "packs")],
             [""] * 5)
        c.true("a level near the demo's -12 dBFS tone in " + name,
               all(-13 < db < -11 for db in lane(f, name)["peakDb"][:1]), str(lane(f, name)["peakDb"]))
    c.eq("segments", f["segments"], 1)
    c.true("the no-findings sentence", f["noFindings"])


def expect_mode_change(c, f):
    want = [[0, 39, "48000/16/1/locked"], [40, 41, "44100/16/1/unlocked"],
            [42, 79, "32000/12/2/locked"], [80, 89, "none"], [90, 99, "48000/16/1/locked"]]
    for name in ("0.0", "0.1"):
        c.eq("bands of " + name, lane(f, name)["bands"], want)
        c.eq("striped (unlocked) bands of " + name, lane(f, name)["stripes"], 1)
    c.eq("segments", f["segments"], 4)
    c.eq("recording starts and timecode jumps", f["marks"], [["rec", 42], ["tc", 70], ["rec", 90]])
    blip = finding(f, "short_segment")
    c.true("the blip as a short_segment warning at frames 40-41",
           blip is not None and [blip["severity"], blip["first"], blip["last"]] == ["warning", 40, 41],
           str(f["findings"]))
    c.eq("the axis from the clip's timecode", f["axis"][0], "10:00:00:00")


def expect_odd_errors(c, f):
    for name in ("0.0", "0.1"):
        l = lane(f, name)
        c.eq("error codes in the even sequences of " + name, l["errEven"], "")
        c.eq("error codes in the odd sequences of " + name, l["errOdd"], "20-29")
        c.eq("repeated blocks in the even sequences of " + name, l["repEven"], "")
        c.eq("repeated blocks in the odd sequences of " + name, l["repOdd"], "35-37")
        c.eq("frames without source packs in " + name, l["packs"], "44-44")
        c.eq("bands of " + name, l["bands"], [[0, 49, "48000/16/1/locked"]])
    err = finding(f, "error_code_samples")
    c.true("an error_code_samples row", err is not None, str(f["findings"]))
    if err:
        c.eq("its severity and frames", [err["severity"], err["first"], err["last"]], ["error", 20, 29])
    rep = finding(f, "repeated_value_block")
    c.true("a repeated_value_block row", rep is not None, str(f["findings"]))
    if rep:
        c.eq("its frames", [rep["first"], rep["last"]], [35, 37])
    c.true("the error map says odd sequences only", f["errorSplit"].startswith("odd only"),
           f["errorSplit"])


def expect_drift(c, f):
    for name in ("0.0", "0.1"):
        l = lane(f, name)
        c.eq("bands of " + name, l["bands"], [[0, 249, "48000/16/1/unlocked"]])
        # Ten frames of 1919 in 250: 10 samples short, 0.208 ms at 48 kHz.
        c.true("drift at the end of " + name, abs(l["driftEnd"] + 10 / 48) < 0.005, str(l["driftEnd"]))
        c.eq("drift scale of " + name, l["driftScale"], 0.5)
    c.true("the segment's effective rate and drift", len(f["segmentTexts"]) == 1
           and "47999.000 Hz effective, drift -75.0 ms per hour" in f["segmentTexts"][0], str(f["segmentTexts"]))
    c.eq("the axis in libdv's timecode", f["axis"][:3] + f["axis"][-1:],
         ["00:00:00:00", "00:00:01:00", "00:00:02:00", "timecode"])


def expect_hostile_name(c, f, name):
    c.eq("the file name as the heading's text", f["h1"], name)
    c.true("the file name in the title", f["title"].startswith(name), f["title"])
    c.eq("img elements", f["images"], 0)
    c.eq("script elements", f["scripts"], 2)
    c.eq("elements with event handler attributes", f["handlers"], 0)


def expect_long_tape(c, f):
    c.true("at most 1200 columns", 0 < f["columns"] <= 1200, str(f["columns"]))
    c.eq("frames per column", f["framesPerColumn"], 256)
    c.true("a page of at most 4 MB", f["bytes"] <= 4 << 20, str(f["bytes"]))
    c.eq("lanes", [l["lane"] for l in f["lanes"]], ["0.0", "0.1", "1.0", "1.1"])
    c.eq("bands of 1.0", lane(f, "1.0")["bands"],
         [[0, 89999, "48000/16/1/locked"], [90000, 179999, "none"]])
    c.eq("recording starts", [m for m in f["marks"] if m[0] == "rec"], [["rec", 0], ["rec", 90000]])
    c.eq("timecode jumps", [m for m in f["marks"] if m[0] == "tc"], [["tc", 120000]])


def expect_long_tape_dense(c, f):
    c.true("at most 1200 columns", 0 < f["columns"] <= 1200, str(f["columns"]))
    c.true("a page of at most 4 MB", f["bytes"] <= 4 << 20, str(f["bytes"]))
    c.eq("lanes", len(f["lanes"]), 8)
    c.eq("bands of each lane", [len(l["bands"]) for l in f["lanes"]], [200] * 8)
    c.eq("the last band", lane(f, "3.1")["bands"][-1], [179100, 179999, "48000/16/1/unlocked"])
    rows = ("errEven", "errOdd", "repEven", "repOdd", "packs")
    c.eq("error codes, repeated blocks and lost packs in every column",
         [[l[k] for k in rows] for l in f["lanes"]], [["0-179999"] * 5] * 8)


# Hostile file name: markup and a script end tag, but a valid file name.
HOSTILE = "<img src=x onerror=alert(1)><script>alert(2)<\\script>&amp;'\"<!--.dv"

CASES = {
    "demo": ("demo.dv", expect_demo),
    "mode-change": ("mode-change.dv", expect_mode_change),
    "odd-errors": ("odd-errors.dv", expect_odd_errors),
    "drift": ("drift.dv", expect_drift),
    "hostile-name": (HOSTILE, None),
    "output-dir": ("odd-errors.dv", expect_odd_errors),
    "long-tape": (None, expect_long_tape),
    "long-tape-dense": (None, expect_long_tape_dense),
}


def make_page(args, case, work):
    """The page of the case's fixture, in the artefacts folder."""
    out = os.path.join(args.artifacts, case + ".html")
    if case.startswith("long-tape"):
        subprocess.run([args.long_tape, out] + (["dense"] if case.endswith("dense") else []),
                       check=True)
        return out
    if case == "output-dir":
        # Two inputs, one page each, beside their text reports.
        inputs = [os.path.join(args.fixtures, n) for n in ("demo.dv", "odd-errors.dv")]
        subprocess.run([args.dvmux, "probe", "-q", "--output-dir", work, "--html", work] + inputs,
                       stdout=subprocess.DEVNULL, check=True)
        pages = sorted(n for n in os.listdir(work) if n.endswith(".html"))
        if pages != ["demo.dv.html", "odd-errors.dv.html"]:
            raise AssertionError("pages in --output-dir: %s" % pages)
        return os.path.join(work, "odd-errors.dv.html")
    name = CASES[case][0]
    src = os.path.join(args.fixtures, "demo.dv" if case == "hostile-name" else name)
    dv = src
    if case == "hostile-name":
        dv = os.path.join(work, name)
        shutil.copyfile(src, dv)
    r = subprocess.run([args.dvmux, "probe", dv, "--html", out], stdout=subprocess.DEVNULL,
                       stderr=subprocess.PIPE, text=True)
    if r.returncode != 0:
        raise AssertionError("dvmux probe --html failed (%d): %s" % (r.returncode, r.stderr))
    return out


def interact(b, c, f):
    """Hover a column with findings (or the middle one) and click the first
    finding row, with real mouse events."""
    geo = b.evaluate("""(() => {
      const r = document.getElementById('hit').getBoundingClientRect();
      const d = JSON.parse(document.getElementById('timeline-data').textContent);
      const row = document.querySelector('#findings tbody tr');
      const rr = row ? row.getBoundingClientRect() : null;
      const f = d.findings.find(x => x.columns.length);
      return {left: r.left, top: r.top, width: r.width, height: r.height, columns: d.first.length,
              col: f ? f.columns[0][0] : Math.floor(d.first.length / 2),
              first: d.first, last: d.last, row: rr ? [rr.left + 20, rr.top + rr.height / 2] : null};
    })()""")
    col = geo["col"]
    x = geo["left"] + (col + 0.5) * geo["width"] / geo["columns"]
    y = geo["top"] + min(120, geo["height"] / 2)
    b.mouse("mouseMoved", x, y)
    tip = b.evaluate("""(() => { const t = document.getElementById('tip');
      return {hidden: t.hidden, text: t.textContent, column: t.dataset.column}; })()""")
    first, last = geo["first"][col], geo["last"][col]
    want = "frame %d" % first if first == last else "frames %d\u2013%d" % (first, last)
    c.true("hovering column %d shows the tooltip" % col, not tip["hidden"])
    c.true("the tooltip names the column's frames", tip["text"].startswith(want), repr(tip["text"]))
    if f["findings"]:
        c.true("the tooltip names a finding of the column",
               any(x["code"] in tip["text"] for x in f["findings"]), repr(tip["text"]))
        b.evaluate("document.querySelector('#findings tbody tr').scrollIntoView({block: 'center'})")
        rr = b.evaluate("""(() => { const r = document.querySelector('#findings tbody tr').getBoundingClientRect();
          return [r.left + 20, r.top + r.height / 2]; })()""")
        b.click(rr[0], rr[1])
        marked = b.evaluate("""(() => ({
          selected: document.querySelector('#findings tbody tr').getAttribute('aria-selected'),
          marks: Array.from(document.querySelectorAll('#finding-marks .finding-mark'))
                      .map(m => [Number(m.dataset.first), Number(m.dataset.last)])}))()""")
        row = f["findings"][0]
        c.eq("the clicked row is selected", marked["selected"], "true")
        c.true("its frames are marked on the timeline",
               bool(marked["marks"]) and marked["marks"][0][0] <= row["first"] <= marked["marks"][0][1]
               and marked["marks"][-1][0] <= row["last"] <= marked["marks"][-1][1], str(marked["marks"]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("case", choices=sorted(CASES))
    ap.add_argument("--dvmux", required=True)
    ap.add_argument("--fixtures", required=True)
    ap.add_argument("--artifacts", required=True)
    ap.add_argument("--long-tape")
    args = ap.parse_args()
    os.makedirs(args.artifacts, exist_ok=True)
    work = os.path.join(args.artifacts, "work-" + args.case)
    os.makedirs(work, exist_ok=True)
    c = Check(args.case)
    page = make_page(args, args.case, work)
    shot = os.path.join(args.artifacts, args.case + ".png")
    url = "file://" + os.path.abspath(page)
    try:
        with Browser() as b:
            b.open(url)
            # The time from navigation to the first frame drawn after the
            # load event: what the page costs the browser.
            drawn = b.evaluate("new Promise(r => requestAnimationFrame(() => "
                               "requestAnimationFrame(() => r(performance.now()))))")
            f = b.evaluate(FACTS)
            c.eq("the script's ready flag", f["ready"], "true")
            # The picture as the page opens, before any hovering or marking.
            width, height = b.screenshot(shot)
            interact(b, c, f)
            errors = b.errors()
            c.eq("console errors", errors, [])
            others = [u for u in b.requests() if u != url]
            c.eq("requests other than the page", others, [])
            stats = b.image_stats(shot)
    except BrowserError as e:
        print("%s: the browser failed: %s" % (args.case, e), file=sys.stderr)
        return 1
    c.true("a screenshot that is not blank", stats["other_share"] > 0.05 and stats["colours"] >= 8,
           str(stats))
    expect = CASES[args.case][1]
    if args.case == "hostile-name":
        expect_hostile_name(c, f, os.path.join(work, HOSTILE))
    elif expect:
        expect(c, f)
    print("%s: page %s (%d bytes), screenshot %s (%dx%d, %.0f%% not background)"
          % (args.case, page, os.path.getsize(page), shot, width, height, 100 * stats["other_share"]))
    print("%s: %d columns of %d frames; after navigation: load event at %.0f ms, drawn by %.0f ms; "
          "page script %.1f ms" % (args.case, f["columns"], f["framesPerColumn"], f["loadMs"] or -1,
                                   drawn, f["scriptMs"]))
    for failure in c.failures:
        print("%s: FAILED %s" % (args.case, failure), file=sys.stderr)
    if c.failures:
        print(json.dumps(f, indent=1)[:4000], file=sys.stderr)
    return 1 if c.failures else 0


if __name__ == "__main__":
    sys.exit(main())
