#!/usr/bin/env python3
"""Wraps a raw DV stream in an AVI file that FFmpeg does not write itself.

  make_avi.py IN.dv OUT.avi [--type 1|2] [--handler FOURCC] [--split N]
              [--junk BYTES] [--rec] [--unindexed K] [--odml N]

--type 1 (default) makes a type-1 DV AVI: one 'iavs' stream whose chunks are
whole DV frames, with a DVINFO format. --type 2 makes a video-only 'vids'
stream with a BITMAPINFOHEADER whose compression is the handler. --split N
stores every frame as N chunks (an AVI whose packets are not whole frames).
--junk puts a 'JUNK' chunk of that many bytes after every frame, --rec each
frame in a 'LIST rec ', as some capture tools write them. Both get an idx1
index; --unindexed K leaves frame K out of it and out of the frame counts
of the headers, so that only the chunks themselves hold it. --odml N
writes an OpenDML AVI instead, as capture tools write files past 1 GB: a
RIFF 'AVIX' for every N frames after the first, an 'ix00' index at the end
of each 'movi' list and an 'indx' index of them in the stream header, and
no idx1. --pcm (type 2) adds a 48 kHz stereo 16-bit PCM stream of a ramp,
one chunk per frame, each stored before its frame; --pcm-lead N stores
chunk K before frame K - N instead (before the first frame when that is
less than 0), so that the audio lies ahead of the video in the file."""
import argparse
import struct


def chunk(tag, data):
    return tag + struct.pack("<I", len(data)) + data + (b"\0" if len(data) % 2 else b"")


def frame_size(data):
    """Bytes of one frame: up to the next header block of DIF sequence 0 of
    DIF channel 0 (SCT 0, Dseq 0, FSC 0, FSP 1)."""
    channel = 144000 if data[3] & 0x80 else 120000
    size = channel
    while size < len(data):
        b = data[size:size + 2]
        if b[0] >> 5 == 0 and b[1] >> 4 == 0 and b[1] & 0x0C == 0x04:
            break
        size += channel
    return size


def odml(a, frames, tag, avih, strh, strf):
    segments = [frames[i:i + a.odml] for i in range(0, len(frames), a.odml)]

    def header(entries):
        indx = struct.pack("<HBBI4s3I", 4, 0, 0, len(segments), tag, 0, 0, 0) + entries
        strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf) +
                     chunk(b"indx", indx))
        dmlh = chunk(b"LIST", b"odml" + chunk(b"dmlh", struct.pack("<I", len(frames)) + bytes(244)))
        return chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl + dmlh)

    # The file's layout first, from the sizes alone; then its bytes.
    at = 12 + len(header(bytes(16 * len(segments))))
    pieces, entries = [], b""
    for n, seg in enumerate(segments):
        head = 12 if n == 0 else 24  # LIST movi, or RIFF AVIX and LIST movi
        base = at + head
        data, ix = b"", struct.pack("<HBBI4sQI", 2, 0, 1, len(seg), tag, base, 0)
        for f in seg:
            ix += struct.pack("<II", len(data) + 8, len(f))
            data += chunk(tag, f)
        ix_at = base + len(data)
        data += chunk(b"ix00", ix)
        entries += struct.pack("<QII", ix_at, len(ix) + 8, len(seg))
        movi = chunk(b"LIST", b"movi" + data)
        pieces.append(movi if n == 0 else chunk(b"RIFF", b"AVIX" + movi))
        at += len(pieces[-1])
    first = b"AVI " + header(entries) + pieces[0]
    with open(a.dst, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(first)) + first + b"".join(pieces[1:]))


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("src")
    ap.add_argument("dst")
    ap.add_argument("--type", type=int, default=1)
    ap.add_argument("--handler", default="dvsd")
    ap.add_argument("--split", type=int, default=1)
    ap.add_argument("--junk", type=int, default=0)
    ap.add_argument("--rec", action="store_true")
    ap.add_argument("--unindexed", type=int, default=-1)
    ap.add_argument("--odml", type=int, default=0)
    ap.add_argument("--pcm", action="store_true")
    ap.add_argument("--pcm-lead", type=int, default=0)
    a = ap.parse_args()
    data = open(a.src, "rb").read()
    pal = bool(data[3] & 0x80)
    fs = frame_size(data)
    frames = [data[i:i + fs] for i in range(0, len(data) - fs + 1, fs)]
    counted = len(frames) - (0 <= a.unindexed < len(frames))
    scale, rate = (1, 25) if pal else (1001, 30000)
    width, height = 720, (576 if pal else 480)
    handler = a.handler.encode()
    # The PCM chunks: the samples of each frame's time, a ramp.
    pcm = []
    for n in range(len(frames) if a.pcm else 0):
        first, end = (48000 * scale * k // rate for k in (n, n + 1))
        pcm.append(b"".join(struct.pack("<hh", (k * 7) % 65536 - 32768, (-k * 5) % 65536 - 32768)
                            for k in range(first, end)))
    avih = struct.pack("<14I", 1000000 * scale // rate, fs * rate // scale, 0, 0x110,
                       counted, 0, 2 if pcm else 1, fs, width, height, 0, 0, 0, 0)
    kind = b"iavs" if a.type == 1 else b"vids"
    strh = kind + handler + struct.pack("<IHHIIIIIIIIhhhh", 0, 0, 0, 0, scale, rate, 0,
                                        counted * a.split, fs, 0xFFFFFFFF, 0, 0, 0,
                                        width, height)
    if a.type == 1:
        strf = bytes(32)  # DVINFO: the AAUX and VAUX packs, left zero
    else:
        strf = struct.pack("<IiiHH4sIiiII", 40, width, height, 1, 24, handler, fs, 0, 0, 0, 0)
    tag = b"00db" if a.type == 1 else b"00dc"
    if a.odml:
        odml(a, frames, tag, avih, strh, strf)
        return
    strl = chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    if pcm:
        samples = sum(len(c) for c in pcm) // 4
        strh = b"auds" + struct.pack("<IIHHIIIIIIIIhhhh", 0, 0, 0, 0, 0, 4, 192000, 0, samples,
                                     192000, 0xFFFFFFFF, 4, 0, 0, 0, 0)
        strf = struct.pack("<HHIIHHH", 1, 2, 48000, 192000, 4, 16, 0)
        strl += chunk(b"LIST", b"strl" + chunk(b"strh", strh) + chunk(b"strf", strf))
    hdrl = chunk(b"LIST", b"hdrl" + chunk(b"avih", avih) + strl)
    movi, index = b"", b""
    for n, f in enumerate(frames):
        for k, c in enumerate(pcm):
            if max(0, k - a.pcm_lead) == n:
                index += b"01wb" + struct.pack("<III", 0x10, 4 + len(movi), len(c))
                movi += chunk(b"01wb", c)
        if a.rec:
            body = chunk(tag, f)
            if n != a.unindexed:
                index += tag + struct.pack("<III", 0x10, 4 + len(movi) + 12, len(f))
            movi += chunk(b"LIST", b"rec " + body)
        else:
            step = -(-len(f) // a.split)
            for at in range(0, len(f), step):
                piece = f[at:at + step]
                if n != a.unindexed:
                    index += tag + struct.pack("<III", 0x10, 4 + len(movi), len(piece))
                movi += chunk(tag, piece)
        if a.junk:
            movi += chunk(b"JUNK", bytes(a.junk))
    body = b"AVI " + hdrl + chunk(b"LIST", b"movi" + movi) + chunk(b"idx1", index)
    with open(a.dst, "wb") as out:
        out.write(b"RIFF" + struct.pack("<I", len(body)) + body)


main()
