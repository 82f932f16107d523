/*
 * Walks the EBML elements of a Matroska file to find where each block's frame bytes lie, without
 * touching the frames themselves. ebml_reader decodes element headers through a single window of
 * the file, and the walker's next() adds the tests of size and parent. start() has to run first:
 * it collects the tracks and leaves at_ on the first Cluster, from which each next_cluster() goes
 * on. A why_ once set stops the walk for good. matroska_cut_block() stands apart from the walker:
 * it has a reader of its own and starts from a block whose place is known.
 */
#include "container/matroska_layout.h"

#include <algorithm>

#include "container/container_file.h"

namespace dvtool {
namespace {

// EBML and Matroska element IDs.
constexpr uint64_t kEbml = 0x1A45DFA3, kSegment = 0x18538067, kInfo = 0x1549A966,
                   kTimestampScale = 0x2AD7B1, kTracks = 0x1654AE6B, kTrackEntry = 0xAE,
                   kTrackNumber = 0xD7, kTrackType = 0x83, kCodecId = 0x86,
                   kContentEncodings = 0x6D80, kCodecDelay = 0x56AA,
                   kTrackTimestampScale = 0x23314F, kCluster = 0x1F43B675, kTimestamp = 0xE7,
                   kSimpleBlock = 0xA3, kBlockGroup = 0xA0, kBlock = 0xA1;

// One variable-size integer of `avail` bytes at p: its length (0 when it
// is not whole or longer than max), its value (an ID keeps the length
// marker, a size does not) and whether all its value bits are ones.
size_t vint(const uint8_t *p, size_t avail, size_t max, bool id, uint64_t &v, bool &ones) {
    if (!avail) return 0;
    // The length is the number of leading zero bits in the first byte plus one: 0x40 gives 2. A
    // first byte of 0 leaves the loop with 9, more than the max of 4 or 8 the callers pass, and is
    // refused below.
    size_t len = 1;
    while (len <= 8 && !(p[0] & (0x80u >> (len - 1)))) ++len;
    if (len > max || len > avail) return 0;
    // The bytes 0x40 0x02 as a size are masked with 0x3F and give 2; as an ID they stay 0x4002.
    v = id ? p[0] : p[0] & (0xFFu >> len);
    // An ID still has its marker bit here, so this is false for one. A size byte 0xFF gives 0x7F
    // on both sides. At length 8 the first byte has no value bits, both sides are 0, and the seven
    // bytes after it decide.
    ones = v == (0xFFu >> len);
    for (size_t i = 1; i < len; ++i) {
        v = (v << 8) | p[i];
        ones = ones && p[i] == 0xFF;
    }
    return len;
}

std::string at_text(uint64_t at) { return " at byte offset " + std::to_string(at); }

// A block's header at p (n bytes there): its track number, timestamp
// relative to its Cluster's and lacing; the header's length, 0 when it is
// not whole.
size_t block_head(const uint8_t *p, size_t n, matroska_block &k, int16_t &rel) {
    bool ones = false;
    const size_t len = vint(p, n, 8, false, k.track, ones);
    // After the track number come two bytes of timestamp and one of flags.
    if (!len || n < len + 3) return 0;
    // Big-endian and signed: 0xFF 0xFF is -1, a block one unit before its Cluster's time.
    rel = static_cast<int16_t>(p[len] << 8 | p[len + 1]);
    k.laced = (p[len + 2] & 0x06) != 0;
    return len + 3;
}

}  // namespace

// The pointer returned leads into window_, so it holds only until a later call refills the window.
const uint8_t *ebml_reader::bytes(uint64_t at, size_t n) {
    if (at >= from_ && at + n <= to_) return window_ + (at - from_);
    const uint64_t size = file_.file_size();
    // Comparing n with size - at, once at > size is ruled out, keeps the subtraction from
    // wrapping.
    if (at > size || n > size - at || n > kWindow) return nullptr;
    // The window is refilled from `at` on, not around it, which suits a walk from front to back:
    // the headers that follow are mostly served without another read.
    const size_t len = static_cast<size_t>(std::min<uint64_t>(kWindow, size - at));
    file_.read_at(window_, len, at);
    from_ = at;
    to_ = at + len;
    return window_;
}

// Only the header has to lie before end. Whether the data does too is for the caller to test with
// e.end(), since a cut element is sometimes wanted.
bool ebml_reader::element(uint64_t at, uint64_t end, ebml_element &e) {
    end = std::min(end, file_.file_size());
    if (at >= end) return false;
    // The longest header is 12 bytes: 4 of ID and 8 of size.
    const size_t avail = static_cast<size_t>(std::min<uint64_t>(12, end - at));
    const uint8_t *p = bytes(at, avail);
    if (!p) return false;
    bool ones = false;
    const size_t id_len = vint(p, avail, 4, true, e.id, ones);
    if (!id_len) return false;
    const size_t size_len = vint(p + id_len, avail - id_len, 8, false, e.size, e.unknown);
    if (!size_len) return false;
    e.data = at + id_len + size_len;
    // The value bits of an unknown size are all ones and mean no length; with 0 instead, end()
    // equals data, so callers must look at unknown before they step by end().
    if (e.unknown) e.size = 0;
    return true;
}

bool ebml_reader::unsigned_value(const ebml_element &e, uint64_t &v) {
    // More than 8 bytes would shift the first ones out of v. An element of no bytes has the value
    // 0.
    if (e.unknown || e.size > 8) return false;
    const uint8_t *p = bytes(e.data, static_cast<size_t>(e.size));
    if (!p) return false;
    v = 0;
    for (uint64_t i = 0; i < e.size; ++i) v = (v << 8) | p[i];
    return true;
}

matroska_walker::matroska_walker(const container_file &file) : r_(file), size_(file.file_size()) {}

// The element at `at` of the parent ending at `end`, whole and of known
// size; why_ set otherwise. With `cut`, one that runs past the end of the
// file where its parent does is taken too, and *cut set.
bool matroska_walker::next(uint64_t at, uint64_t end, ebml_element &x, bool *cut) {
    // The cut case needs end == size_, so callers clamp a cut parent's end to the file's size
    // before they pass it. x.end() cannot wrap, as a size has at most 56 value bits.
    if (!r_.element(at, end, x))
        why_ = "an element" + at_text(at) + " cannot be read";
    else if (x.unknown)
        why_ = "an element" + at_text(at) + " has no size";
    else if (x.end() > end && cut && end == size_)
        *cut = true;
    else if (x.end() > end)
        why_ = "an element" + at_text(at) + " runs past the end of " +
               (end == size_ ? "the file" : "its parent");
    // why_ is not cleared between calls, so after one failure each later call returns false as
    // well.
    return why_.empty();
}

std::string matroska_walker::start(matroska_layout &out) {
    ebml_element e;
    if (!next(0, size_, e) || e.id != kEbml) return why_.empty() ? "it has no EBML header" : why_;
    const uint64_t at = e.end();
    if (!next(at, size_, e, &cut_) || e.id != kSegment)
        return why_.empty() ? "its EBML header is not followed by a Segment" : why_;
    // What follows the Segment would be a second one, which libavformat
    // does not read.
    if (!cut_ && e.end() != size_) return "it holds more than its Segment";
    // For a cut Segment this makes the end equal size_, the condition under which next() accepts a
    // cut child.
    segment_end_ = std::min(e.end(), size_);
    ebml_element c, d, b;
    // at_ is the member, not a local: the return at a Cluster leaves it on that Cluster's header,
    // where next_cluster() takes over.
    for (at_ = e.data; at_ < segment_end_; at_ = c.end()) {
        bool c_cut = false;
        if (!next(at_, segment_end_, c, cut_ ? &c_cut : nullptr)) return why_;
        if (c.id == kCluster) return "";  // walked by next_cluster()
        // A cut Cluster has already returned above, since it may still hold whole blocks. Another
        // cut element has nothing after it, so the walk ends here without an error.
        if (c_cut) {
            out.cut_at = at_;
            break;
        }
        if (c.id == kInfo) {
            for (uint64_t p = c.data; p < c.end(); p = d.end()) {
                if (!next(p, c.end(), d)) return why_;
                if (d.id == kTimestampScale &&
                    (!r_.unsigned_value(d, out.timestamp_scale) || !out.timestamp_scale))
                    return "its TimestampScale" + at_text(p) + " is not a number of nanoseconds";
            }
        } else if (c.id == kTracks) {
            for (uint64_t p = c.data; p < c.end(); p = d.end()) {
                if (!next(p, c.end(), d)) return why_;
                if (d.id != kTrackEntry) continue;
                matroska_track t;
                for (uint64_t q = d.data; q < d.end(); q = b.end()) {
                    if (!next(q, d.end(), b)) return why_;
                    uint64_t v = 0;
                    if (b.id == kTrackNumber || b.id == kTrackType || b.id == kCodecDelay)
                        if (!r_.unsigned_value(b, v))
                            return "its track entry" + at_text(q) + " cannot be read";
                    if (b.id == kTrackNumber) t.number = v;
                    if (b.id == kTrackType) t.type = v;
                    if (b.id == kCodecId && b.size <= 64) {
                        const uint8_t *s = r_.bytes(b.data, static_cast<size_t>(b.size));
                        if (s) t.codec.assign(s, s + b.size);
                        // EBML strings may be padded with zero bytes, so the text ends at the
                        // first one.
                        t.codec.erase(std::find(t.codec.begin(), t.codec.end(), '\0'),
                                      t.codec.end());
                    }
                    // A CodecDelay of 0 delays nothing and leaves the track plain; the other two
                    // count by being there, whatever they hold.
                    if (b.id == kContentEncodings || b.id == kTrackTimestampScale ||
                        (b.id == kCodecDelay && v))
                        t.plain = false;
                }
                out.tracks.push_back(t);
            }
        }
    }
    done_ = true;  // no Cluster
    return "";
}

bool matroska_walker::next_cluster(matroska_layout &out) {
    ebml_element c, d, b;
    for (; !done_ && at_ < segment_end_; at_ = c.end()) {
        bool c_cut = false;
        if (!next(at_, segment_end_, c, cut_ ? &c_cut : nullptr)) return false;
        // done_ ends the next call, not this one: if the cut element is a Cluster, its blocks are
        // still collected below.
        if (c_cut) {
            out.cut_at = at_;
            done_ = true;
        }
        if (c.id != kCluster) continue;
        bool timed = false;
        int64_t base = 0;
        // A block: its track number, relative timestamp and flags. One the
        // file ends in is taken when its header is whole.
        auto block = [&](const ebml_element &x, bool cut_block) {
            // For a cut block, the bytes from its data to the end of the file; its size field
            // claims more.
            const uint64_t stored = cut_block ? size_ - x.data : x.size;
            // The longest block header: 8 bytes of track number, 2 of timestamp, 1 of flags.
            uint8_t head[11];
            const size_t n = static_cast<size_t>(std::min<uint64_t>(stored, sizeof head));
            const uint8_t *p = r_.bytes(x.data, n);
            if (!p) return false;
            std::copy(p, p + n, head);
            matroska_block k;
            int16_t rel = 0;
            const size_t len = block_head(head, n, k, rel);
            // Without a Timestamp earlier in the Cluster there is no base to add to, so such a
            // block is refused. With base 1000 and rel -40 the time is 960.
            if (!timed || !len) return false;
            k.time = base + rel;
            k.data = x.data + len;
            if (stored - len > UINT32_MAX) return false;
            k.size = static_cast<uint32_t>(stored - len);
            k.cut = cut_block;
            out.blocks.push_back(k);
            return true;
        };
        const uint64_t cluster_end = std::min(c.end(), size_);
        for (uint64_t p = c.data; p < cluster_end; p = d.end()) {
            bool d_cut = false;
            if (!next(p, cluster_end, d, c_cut ? &d_cut : nullptr)) return false;
            if (d_cut) out.cut_at = p;
            uint64_t v = 0;
            if (d.id == kTimestamp) {
                if (!r_.unsigned_value(d, v) || v > INT64_MAX) {
                    why_ = "a Cluster's Timestamp" + at_text(p) + " cannot be read";
                    return false;
                }
                base = static_cast<int64_t>(v);
                timed = true;
            } else if (d.id == kSimpleBlock) {
                // A cut block whose header is not whole is left out without an error; a whole
                // block that cannot be read is a fault.
                if (!block(d, d_cut) && !d_cut) {
                    why_ = "a block" + at_text(p) + " cannot be read";
                    return false;
                }
            } else if (d.id == kBlockGroup) {
                // Clamped as the Segment's end is, so that next() can accept a cut Block inside a
                // cut group.
                const uint64_t group_end = std::min(d.end(), size_);
                for (uint64_t q = d.data; q < group_end; q = b.end()) {
                    bool b_cut = false;
                    if (!next(q, group_end, b, d_cut ? &b_cut : nullptr)) return false;
                    if (b.id == kBlock && !block(b, b_cut) && !b_cut) {
                        why_ = "a block" + at_text(q) + " cannot be read";
                        return false;
                    }
                    if (b_cut) break;
                }
            }
            if (d_cut) break;
        }
        at_ = c.end();
        return true;
    }
    done_ = true;
    return false;
}

bool matroska_cut_block(const container_file &file, uint64_t last, uint64_t last_size,
                        matroska_block &out) {
    ebml_reader r(file);
    const uint64_t size = file.file_size();
    // The length of the header of a block whose data is at `at`, its track
    // number in out.track; 0 when it is not whole.
    auto head = [&](uint64_t at) -> size_t {
        if (at >= size) return 0;
        const size_t n = static_cast<size_t>(std::min<uint64_t>(11, size - at));
        const uint8_t *p = r.bytes(at, n);
        int16_t rel = 0;
        return p ? block_head(p, n, out, rel) : 0;
    };
    // `last` is the block's header, not its frame, so the header's length is needed to find where
    // the frame ends.
    const size_t last_head = head(last);
    // Copied now, because the next head() call overwrites out.track.
    const uint64_t track = out.track;
    if (!last_head) return false;
    ebml_element e;
    // Parents are not tracked: what follows the frame may be a sibling or belong to an outer
    // level, and both are read alike.
    for (uint64_t at = last + last_head + last_size; at < size;) {
        if (!r.element(at, size, e)) return false;
        // Entered at their first data byte rather than stepped over, so their size, known or not,
        // plays no part.
        if (e.id == kCluster || e.id == kBlockGroup) {
            at = e.data;
            continue;
        }
        if (e.unknown) return false;
        if (e.end() <= size) {
            at = e.end();
            continue;
        }
        // From here on the element runs past the end of the file.
        if (e.id != kSimpleBlock && e.id != kBlock) return false;
        const size_t len = head(e.data);
        // out.track may have changed although false is returned. out.time is not set on success
        // either, as no Cluster Timestamp is read here.
        if (!len || out.track != track) return false;
        out.data = e.data + len;
        out.size = static_cast<uint32_t>(std::min<uint64_t>(size - out.data, UINT32_MAX));
        out.cut = true;
        return true;
    }
    return false;
}

}  // namespace dvtool
