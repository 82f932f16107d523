#!/usr/bin/env python3
"""dvmux probe --json finds exactly what dvmux demo's manifest lists.

For a table of clips (every audio mode of every profile, segments, and each
kind of fault, in DIF channels of both halves of a 720-line period), makes
the clip with its manifest, probes it, and compares the two as sets of
(finding, DIF channel, frame). A broken 525/60 locked sequence is listed at
the frame whose AF_SIZE is wrong; the probe may name a later frame of the
same sequence (within 5 frames at 48 kHz, 15 at 32 kHz), and names it once.

Usage: probe_agrees.py DVMUX WORKDIR
"""
import json
import os
import subprocess
import sys

# (name, demo arguments)
CLIPS = [
    # Every mode of every profile, fault-free.
    ("iec625-48k", "-p iec25-625 -n 12"),
    ("iec625-44k", "-p iec25-625 -n 12 --rate 44100"),
    ("iec625-32k", "-p iec25-625 -n 12 --rate 32000 --signal sweep"),
    ("iec625-32k-unlocked", "-p iec25-625 -n 12 --rate 32000 --unlocked"),
    ("iec625-12bit", "-p iec25-625 -n 12 --rate 32000 --12bit --signal noise"),
    ("iec625-12bit-3ch", "-p iec25-625 -n 12 --rate 32000 --12bit --channels 3"),
    ("iec625-12bit-rear", "-p iec25-625 -n 12 --rate 32000 --12bit --slots 0.2,0.3"),
    ("iec625-drift", "-p iec25-625 -n 30 --drift 47999"),
    ("iec625-libdv", "-p iec25-625 -n 30 --drift libdv"),
    ("iec525-48k", "-p iec25-525 -n 20"),
    ("iec525-32k", "-p iec25-525 -n 35 --rate 32000"),
    ("iec525-44k", "-p iec25-525 -n 12 --rate 44100"),
    ("iec525-48k-unlocked", "-p iec25-525 -n 12 --unlocked --channels 1"),
    ("iec525-12bit", "-p iec25-525 -n 12 --rate 32000 --12bit"),
    ("smpte25-625", "-p smpte25-625 -n 12"),
    ("smpte25-525", "-p smpte25-525 -n 12 --channels 1 --slots 0.2"),
    ("smpte50-625", "-p smpte50-625 -n 12"),
    ("smpte50-525-2ch", "-p smpte50-525 -n 12 --channels 2"),
    ("smpte100-1080-625", "-p smpte100-1080-625 -n 8"),
    ("smpte100-1080-525-3ch", "-p smpte100-1080-525 -n 8 --channels 3"),
    ("smpte100-1080-625-5ch", "-p smpte100-1080-625 -n 8 --channels 5"),
    ("smpte100-720-625", "-p smpte100-720-625 -n 6"),
    ("smpte100-720-525-5ch", "-p smpte100-720-525 -n 6 --channels 5 --mute 5"),
    # A tape recorded in several sessions.
    ("sessions", "-p iec25-525 -n 30 --rate 44100"
     " --segment 3:rate=32000:12bit:channels=4:rec-start --segment 12:mute=3,4"
     " --segment 20:video-only --segment 24:rate=48000:16bit:channels=2:mute=none"),
    ("rec-start-525", "-p iec25-525 -n 20 --rec-start 7 --rec-start 13"),
    ("smpte-video-only", "-p smpte50-625 -n 12 --segment 4:video-only --segment 8:channels=2"),
    # Each kind of fault.
    ("error-code", "-p iec25-625 -n 12 --fault error-code:frames=2-4"),
    ("error-code-even", "-p iec25-525 -n 12 --fault error-code:frames=5:seq=even"),
    ("error-code-12bit-odd",
     "-p iec25-625 -n 12 --rate 32000 --12bit --fault error-code:frames=3-6:seq=odd"),
    ("error-code-dif1", "-p smpte50-625 -n 12 --fault error-code:frames=1:dif=1"),
    ("repeated-value", "-p iec25-625 -n 12 --fault repeated-value:frames=7"),
    ("repeated-value-12bit",
     "-p iec25-525 -n 12 --rate 32000 --12bit --fault repeated-value:frames=2:value=0x123"),
    ("no-source-pack", "-p iec25-625 -n 12 --fault no-source-pack:frames=4"),
    ("no-source-pack-odd", "-p iec25-525 -n 12 --fault no-source-pack:frames=4-5:seq=odd"),
    ("no-source-pack-dif0", "-p smpte50-625 -n 12 --fault no-source-pack:frames=3:dif=0"),
    ("no-control-pack", "-p smpte100-1080-625 -n 8 --fault no-control-pack:frames=2:dif=3"),
    ("af-size-525-48k", "-p iec25-525 -n 20 --fault af-size:frames=7"),
    ("af-size-525-32k", "-p iec25-525 -n 35 --rate 32000 --fault af-size:frames=4"),
    ("af-size-625", "-p iec25-625 -n 12 --fault af-size:frames=6"),
    ("af-size-44k", "-p iec25-625 -n 12 --rate 44100 --fault af-size:frames=2"),
    ("af-size-smpte", "-p smpte25-525 -n 20 --fault af-size:frames=3:samples=1620"),
    ("tf1", "-p iec25-625 -n 12 --fault tf1:frames=3-4"),
    ("tf1-no-audio", "-p smpte50-625 -n 12 --channels 2 --fault tf1:frames=3:dif=1"),
    ("tf1-video-only", "-p iec25-625 -n 12 --segment 6:video-only --fault tf1:frames=7:dif=0"),
    ("720-second-frame", "-p smpte100-720-625 -n 6 --fault error-code:frames=5:dif=3"
     " --fault no-control-pack:frames=2-3:dif=0,2"),
    ("several", "-p iec25-525 -n 40 --fault error-code:frames=10-19:seq=even"
     " --fault no-source-pack:frames=25 --fault tf1:frames=30 --fault af-size:frames=36"
     " --date 2026-12-24T09:30:00 --timecode-jump 20=10:00:00:00 --rec-start 20"),
]


def manifest_findings(m):
    """(finding, DIF channel, frame) the manifest lists; no_audio is of the frame."""
    out = set()
    for seg in m["segments"]:
        for name in seg["findings"]:
            for f in range(seg["first_frame"], seg["last_frame"] + 1):
                out.add((name, -1, f))
    for fault in m["faults"]:
        for place in fault["places"]:
            for name in place["findings"]:
                d = -1 if name == "no_audio" else place["dif_channel"]
                for first, last in place["frames"]:
                    for f in range(first, last + 1):
                        out.add((name, d, f))
    return out


# The probe's name for what the manifest calls drift.
ALIASES = {"audio_drift": "drift"}
# Findings the probe derives from whole segments and the time packs, which
# the manifest does not list: the probe's own tests check them.
DERIVED = {"settings_change", "short_segment", "unlocked_follows_locked", "locked_off_sequence",
           "timecode_jump", "timecode_repeat"}


def probe_findings(p):
    out = set()
    for f in p["findings"]:
        if f["fault"] in DERIVED:
            continue
        runs = f["runs"] if "runs" in f else [{"first": a, "last": b} for a, b in f["ranges"]]
        for r in runs:
            for frame in range(r["first"], r["last"] + 1):
                out.add((ALIASES.get(f["fault"], f["fault"]), f["dif_channel"], frame))
    return out


def audio_dif_channels(m, p):
    """Problems where the DIF channels that the probe finds audio packs in
    differ from those the manifest says carry audio, for each segment of a
    clip without faults that the probe sees as a segment of its own (it
    reads a stretch that only leaves out DIF channels as going on)."""
    if m["faults"]:
        return []
    problems = []
    for seg in m["segments"]:
        if seg["video_only"]:
            continue
        at = [s for s in p["segments"]
              if (s["first_frame"], s["last_frame"]) == (seg["first_frame"], seg["last_frame"])]
        if not at:
            continue
        found = sorted({h["dif_channel"] for h in at[0]["halves"] if h["audio_mode"] is not None})
        if found != seg["dif_channels_with_audio"]:
            problems.append("frame %d: the manifest has audio in DIF channels %s, the probe "
                            "finds packs in %s" % (seg["first_frame"],
                                                   seg["dif_channels_with_audio"], found))
    return problems


def compare(name, m, p):
    """Returns a list of problems."""
    want, got = manifest_findings(m), probe_findings(p)
    if p.get("version") == 1:
        # Drift is reported from version 2 of the probe's output on.
        want = {w for w in want if w[0] != "drift"}
    broken = "locked_sequence_broken"
    want_b = {w for w in want if w[0] == broken}
    got_b = {g for g in got if g[0] == broken}
    problems = []
    for miss in sorted((want - want_b) - (got - got_b)):
        problems.append("listed but not found: %s DIF channel %d frame %d" % miss)
    for extra in sorted((got - got_b) - (want - want_b)):
        problems.append("found but not listed: %s DIF channel %d frame %d" % extra)
    span = {w: 15 if m["segments"][0].get("rate") == 32000 else 5 for w in want_b}
    for w in sorted(want_b):
        seen = [g for g in got_b if g[1] == w[1] and w[2] <= g[2] < w[2] + span[w]]
        if not seen:
            problems.append("listed but not found within its sequence: %s DIF channel %d "
                            "frame %d" % w)
        elif len(seen) > 1:
            problems.append("one wrong count found %d times: %s DIF channel %d frame %d"
                            % ((len(seen),) + w))
    for g in sorted(got_b):
        if not any(g[1] == w[1] and w[2] <= g[2] < w[2] + span[w] for w in want_b):
            problems.append("found but not listed: %s DIF channel %d frame %d" % g)
    return problems + audio_dif_channels(m, p)


def main():
    dvmux, work = sys.argv[1], sys.argv[2]
    os.makedirs(work, exist_ok=True)
    failed = 0
    for name, args in CLIPS:
        clip = os.path.join(work, name + ".dv")
        man = os.path.join(work, name + ".json")
        r = subprocess.run([dvmux, "demo", "-q", "-o", clip, "--manifest", man] + args.split(),
                           capture_output=True, text=True)
        if r.returncode != 0:
            print("%s: dvmux demo failed: %s" % (name, r.stderr.strip()))
            failed += 1
            continue
        r = subprocess.run([dvmux, "probe", "--json", clip], capture_output=True, text=True)
        if r.returncode != 0:
            print("%s: dvmux probe failed: %s" % (name, r.stderr.strip()))
            failed += 1
            continue
        with open(man) as f:
            m = json.load(f)
        p = json.loads(r.stdout)
        problems = compare(name, m, p)
        if m["frames"] != p["frames"]:
            problems.append("the manifest has %d frames, the probe %d" % (m["frames"], p["frames"]))
        if problems:
            failed += 1
            print("%s (%s):" % (name, args))
            for line in problems:
                print("  " + line)
        else:
            print("%s: %d findings agree" % (name, len(manifest_findings(m))))
        os.remove(clip)
    print("%d of %d clips disagree" % (failed, len(CLIPS)))
    return 1 if failed else 0


if __name__ == "__main__":
    sys.exit(main())
