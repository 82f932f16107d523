#!/usr/bin/env python3
"""Prints the benchmark table from dvmux_bench's JSON output.

One row per library case: time per frame, frames per second and MB/s of
frame written by dv_muxaudio (the fastest of the repetitions), the floor's time and the ratio to it
(library / floor, lower is better, target <= 2 for 16-bit cases and <= 3.5
for 12-bit ones), FFmpeg's time for the same profile, rate and channel count
and the ratio to it (FFmpeg / library, how many times faster the library is,
target >= 100). FFmpeg's input is always one packed stereo stream per DIF
channel (a mono stream for one channel); the "like FFmpeg" column marks the
cases that hand the library the same layout (packed, automatic map), and the
summary gives the FFmpeg target on those apart from the rest.

With runs of each audio kernel (portable/CASE, avx2/CASE, avx512/CASE:
dvmux_bench calls the library's internal entry with the kernel forced), the
table gains each kernel's time per frame and its ratio to the floor; kernels
the CPU lacks are marked "-".

Usage: table.py RESULTS.json [--markdown] [--before=OLD.json]

With --before, two more columns give the library's time per frame in OLD.json
(an earlier build measured by the same benchmark) and the speed-up since.
"""
import json
import sys

FLOOR_TARGET = {"16": 2.0, "12": 3.5}  # by sample width
FFMPEG_TARGET = 100.0
KERNELS = ("portable", "avx2", "avx512")


def ns(bench):
    scale = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}[bench["time_unit"]]
    # CPU time of the benchmark thread: every implementation measured here
    # runs on that one thread, and CPU time leaves out the time the thread
    # spends preempted on a shared machine.
    return bench["cpu_time"] * scale


def load(path):
    with open(path) as f:
        data = json.load(f)
    runs = {}
    for b in data["benchmarks"]:
        if b.get("run_type", "iteration") != "iteration":
            continue
        name = b["name"].split("/min_time")[0].replace("/real_time", "")
        name = name.split("/repeats:")[0]
        kind, _, case = name.partition("/")
        # With repetitions, keep the fastest: the least disturbed by the
        # machine's other work, for the library and both references alike.
        if (kind, case) not in runs or ns(b) < ns(runs[(kind, case)]):
            runs[(kind, case)] = b
    # In the order the benchmarks were registered (case by case), whatever
    # order their repetitions ran in (bench/run.sh interleaves them).
    return dict(sorted(runs.items(), key=lambda item: item[1].get("family_index", 0)))


def main():
    args = [a for a in sys.argv[1:] if not a.startswith("--")]
    markdown = "--markdown" in sys.argv
    before_path = next((a.split("=", 1)[1] for a in sys.argv if a.startswith("--before=")), None)
    runs = load(args[0])
    before = load(before_path) if before_path else None

    kernels = [k for k in KERNELS if any(kind == k for kind, _ in runs)]
    header = ["case", "ns/frame", "frames/s", "MB/s", "floor ns", "x floor",
              "FFmpeg ns", "FFmpeg/dvmux", "like FFmpeg"]
    for k in kernels:
        header += [f"{k} ns", "x floor", "x FFmpeg"]
    if before is not None:
        header += ["before ns", "speed-up"]
    rows = []
    worst_floor = (0.0, "")
    worst_ffmpeg = (float("inf"), "")
    floor_misses = {"16": [], "12": []}
    widths_seen = {"16": 0, "12": 0}
    ffmpeg_misses = []
    like = {"rows": 0, "misses": [], "worst": (float("inf"), "")}
    for (kind, case), b in runs.items():
        if kind != "dvmux":
            continue
        if b.get("error_occurred"):
            rows.append([case, "error: " + b.get("error_message", "")] + [""] * (len(header) - 2))
            continue
        t = ns(b)
        fps = b.get("items_per_second", 0.0)
        mbs = b.get("bytes_per_second", 0.0) / 1e6
        floor = runs.get(("floor", case))
        floor_ns = ns(floor) if floor and not floor.get("error_occurred") else None
        ratio_floor = t / floor_ns if floor_ns else None
        # FFmpeg's case: profile / rate / channels, whatever the map or stride.
        parts = case.split("/")
        profile, rate, bits, ch = parts[0], parts[1], parts[2], parts[3]
        # The layout FFmpeg's muxer is given: packed input, automatic map.
        like_ffmpeg = parts[4] == "auto" and parts[5] == "packed"
        peer = runs.get(("ffmpeg", f"{profile}/{rate}/{ch}")) if bits.startswith("16") else None
        if peer is None:
            # FFmpeg's muxer takes 16-bit PCM only; a 16-bit case without an
            # FFmpeg result was left out by the benchmark filter.
            peer_ns = None
            ff_ns, ff_ratio = "FFmpeg not run", ""
            if not bits.startswith("16"):
                ff_ns = "not supported by FFmpeg (16-bit only)"
        elif peer.get("error_occurred"):
            peer_ns = None
            ff_ns, ff_ratio = "not supported by FFmpeg", ""
        else:
            peer_ns = ns(peer)
            r = peer_ns / t
            ff_ns, ff_ratio = f"{peer_ns:.0f}", f"{r:.1f}"
            if r < worst_ffmpeg[0]:
                worst_ffmpeg = (r, case)
            if r < FFMPEG_TARGET:
                ffmpeg_misses.append(case)
            if like_ffmpeg:
                like["rows"] += 1
                if r < like["worst"][0]:
                    like["worst"] = (r, case)
                if r < FFMPEG_TARGET:
                    like["misses"].append(case)
        if ratio_floor is not None:
            width = bits[:2]
            widths_seen[width] += 1
            if ratio_floor > worst_floor[0]:
                worst_floor = (ratio_floor, case)
            if ratio_floor > FLOOR_TARGET[width]:
                floor_misses[width].append(case)
        row = [case, f"{t:.0f}", f"{fps:.0f}", f"{mbs:.0f}",
               f"{floor_ns:.0f}" if floor_ns else "-",
               f"{ratio_floor:.2f}" if ratio_floor else "-", ff_ns, ff_ratio,
               "yes" if like_ffmpeg and peer_ns else ""]
        for k in kernels:
            kb = runs.get((k, case))
            if kb is None or kb.get("error_occurred"):
                row += ["-", "-", "-"]
                continue
            kt = ns(kb)
            row += [f"{kt:.0f}", f"{kt / floor_ns:.2f}" if floor_ns else "-",
                    f"{peer_ns / kt:.0f}" if peer_ns else "-"]
        if before is not None:
            old = before.get(("dvmux", case))
            if old is None or old.get("error_occurred"):
                row += ["-", "-"]
            else:
                row += [f"{ns(old):.0f}", f"{ns(old) / t:.1f}"]
        rows.append(row)

    if markdown:
        print("| " + " | ".join(header) + " |")
        print("|" + "|".join(["---"] + ["---:"] * (len(header) - 1)) + "|")
        for r in rows:
            print("| " + " | ".join(r) + " |")
    else:
        widths = [max(len(str(r[i])) for r in rows + [header]) for i in range(len(header))]
        fmt = "  ".join(["{:<%d}" % widths[0]] + ["{:>%d}" % w for w in widths[1:]])
        print(fmt.format(*header))
        for r in rows:
            print(fmt.format(*r))
    print()
    misses = "; ".join(f"{len(floor_misses[w])} of {widths_seen[w]} {w}-bit cases above "
                       f"{FLOOR_TARGET[w]:g}x" for w in ("16", "12") if widths_seen[w])
    print(f"cases: {len(rows)}; worst ratio to floor {worst_floor[0]:.2f} ({worst_floor[1]}); "
          f"{misses}")
    if worst_ffmpeg[1]:
        print(f"least speed-up over FFmpeg {worst_ffmpeg[0]:.1f}x ({worst_ffmpeg[1]}); "
              f"{len(ffmpeg_misses)} below {FFMPEG_TARGET:g}x")
    if like["rows"]:
        print(f"like FFmpeg (packed, automatic map): least speed-up {like['worst'][0]:.1f}x "
              f"({like['worst'][1]}); {len(like['misses'])} of {like['rows']} below "
              f"{FFMPEG_TARGET:g}x")


if __name__ == "__main__":
    main()
