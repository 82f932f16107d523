/*
 * Turns the DIF channel blocks of one DV frame into per-half audio settings, findings and, on
 * request, PCM samples. For every DIF channel block, read_frame calls Reader::read_channel, which
 * checks the block identifiers, settles the pack layout, takes a majority pack for each half,
 * decodes the settings from it and only then reads the samples, because each step uses what the
 * one before left in DifChannelAudio. Odd input is mostly noted as a Finding and reading goes on
 * with what can still be used. FrameAudio then offers the samples as interleaved channels, and
 * AudioMode compares frames with a run. StreamChecker keeps the sample counts of past frames, so
 * it has to be given the frames in stream order.
 */
#include "dv/dv_audio_reader.h"

#include <algorithm>
#include <array>
#include <cstdio>

namespace dvtool {
namespace {

// Where sample index n of a half lies (the placement rule; see the header).
constexpr SamplePosition position_rule(uint8_t dsf, uint32_t n) {
    // S is the number of DIF sequences in a half and P the number of audio blocks in it, nine per
    // sequence. P consecutive indices put one sample into each of the P blocks, then the next P
    // take the following slot. At 525/60, n = 0, 1, 2 go to sequences 0, 2, 4 and blocks 0, 3, 6;
    // n = 15 is back in sequence 0 but in block 1; n = 45 returns to sequence 0, block 0, two
    // bytes further on.
    const uint32_t S = dsf ? 6 : 5;
    const uint32_t P = dsf ? 54 : 45;
    SamplePosition p{};
    p.sequence = static_cast<uint8_t>(((n / 3) + 2 * (n % 3)) % S);
    p.block = static_cast<uint8_t>(3 * (n % 3) + (n % P) / (P / 3));
    // Samples start at byte 8, after the three identifier bytes and the five-byte pack. The
    // largest index, 1619 or 1943, gives slot 35 and so bytes 78 and 79, the end of an 80-byte
    // block.
    p.byte16 = static_cast<uint8_t>(8 + 2 * (n / P));
    // A 12-bit slot is three bytes wide, so byte12 lies inside the block for the first 24 slots
    // only, that is for n below 1080 at 525/60 and below 1296 at 625/50. Table entries above that
    // are meaningful for 16-bit samples alone.
    p.byte12 = static_cast<uint8_t>(8 + 3 * (n / P));
    return p;
}

// The rule for every index a frame can carry (at most 1620 at 525/60 and
// 1944 at 625/50), evaluated at compile time, so that the per-sample loop
// does no division.
template <uint8_t Dsf, size_t N>
constexpr std::array<SamplePosition, N> position_table() {
    std::array<SamplePosition, N> t{};
    for (uint32_t n = 0; n < N; ++n) t[n] = position_rule(Dsf, n);
    return t;
}
constexpr auto kPositions525 = position_table<0, 1620>();
constexpr auto kPositions625 = position_table<1, 1944>();

// Bit field of a byte: highest bit hi (1 to 8) and width w, bits numbered 1
// (least significant) to 8 as in the DV standards.
constexpr uint8_t bits(uint8_t byte, unsigned hi, unsigned w) {
    // The field's lowest bit is hi - w + 1, so the shift is hi - w; hi must not be less than w.
    // For example bits(0x48, 6, 3) shifts by 3 to 9 and masks with 7, giving 1.
    return static_cast<uint8_t>((unsigned{byte} >> (hi - w)) & ((1u << w) - 1u));
}

constexpr uint8_t PACK_SOURCE = 0x50;
constexpr uint8_t PACK_CONTROL = 0x51;
constexpr uint8_t AUDIO_MODE_NONE = 15;

// Audio blocks that carry the source pack and the source control pack of a
// sequence.
constexpr unsigned source_block(unsigned seq) { return aaux_pack_block(seq, 0); }
constexpr unsigned control_block(unsigned seq) { return aaux_pack_block(seq, 1); }

// Compares all five bytes of a pack, the pack header included; both pointers need five readable
// bytes.
bool same_bytes(const uint8_t *a, const uint8_t *b) { return std::equal(a, a + 5, b); }

// The pack that most of the given candidates carry (the first of the most
// frequent), or nullptr when there are none.
const uint8_t *majority(const std::vector<const uint8_t *> &packs) {
    // Compares every pack with every other, which is cheap for the five or six packs of a half.
    // The result points into the frame data and is not a copy.
    const uint8_t *best = nullptr;
    size_t best_count = 0;
    for (const uint8_t *p : packs) {
        const auto n = static_cast<size_t>(std::count_if(
            packs.begin(), packs.end(), [p](const uint8_t *q) { return same_bytes(p, q); }));
        // The strict comparison lets the earliest pack win a tie: with A B B A C both A and B
        // count 2, and A is returned.
        if (n > best_count) {
            best = p;
            best_count = n;
        }
    }
    return best;
}

// The low four bits of the second data byte are AUDIO MODE, which may differ between the two
// halves of a DIF channel; everything else in the source pack should agree.
bool source_equal_but_mode(const SourcePack &a, const SourcePack &b) {
    return a.bytes[0] == b.bytes[0] && a.bytes[1] == b.bytes[1] &&
           (a.bytes[2] & 0xF0) == (b.bytes[2] & 0xF0) && a.bytes[3] == b.bytes[3] &&
           a.bytes[4] == b.bytes[4];
}

// Holds references to the caller's options and result, so it must not outlive them. Notes go
// straight into out.findings, while the DIF channel being read is passed separately.
struct Reader {
    const ReadOptions &options;
    FrameAudio &out;

    // The fields of a Finding are, in order, the fault, DIF channel, half, sequence, block, a
    // count and a value. A place that does not apply is given as -1.
    void note(Finding f) { out.findings.push_back(f); }

    void read_channel(const uint8_t *cb, DifChannelAudio &dc);
    void read_packs(const uint8_t *cb, DifChannelAudio &dc, int h);
    void decode_half(const uint8_t *cb, DifChannelAudio &dc, int h);
    void read_samples(const uint8_t *cb, DifChannelAudio &dc, int h);
};

void Reader::read_channel(const uint8_t *cb, DifChannelAudio &dc) {
    const auto d = static_cast<int8_t>(dc.number);
    // Both halves together: 10 sequences at 525/60 and 12 at 625/50, the first half of them
    // belonging to half 0.
    const uint8_t seqs = static_cast<uint8_t>(2 * sequences_per_half(dc.dsf));
    // Audio block identifiers: SCT 3, this DIF channel, the sequence and
    // block number of the place they occupy.
    uint32_t bad_ids = 0;
    int8_t first_bad_seq = -1, first_bad_block = -1;
    // Assumed true until a block of that half contradicts it in the loop below.
    dc.half[0].blocks_in_place = dc.half[1].blocks_in_place = true;
    for (unsigned q = 0; q < seqs; ++q) {
        for (unsigned k = 0; k < kAudioBlocksPerSequence; ++k) {
            const uint8_t *b = cb + q * kDifSequenceBytes + audio_block_offset(k);
            if (block_sct(b) != kSctAudio || block_dseq(b) != q || b[2] != k ||
                block_dif_channel(b) != dc.number) {
                dc.half[q < seqs / 2 ? 0 : 1].blocks_in_place = false;
                // Mismatches of one DIF channel are gathered into a single finding with the first
                // place and the total, so that a displaced channel does not produce one finding
                // per block.
                if (bad_ids++ == 0) {
                    first_bad_seq = static_cast<int8_t>(q);
                    first_bad_block = static_cast<int8_t>(k);
                }
            }
        }
    }
    if (bad_ids) {
        note({Fault::block_id_mismatch, d, -1, first_bad_seq, first_bad_block, bad_ids, 0});
    }

    // Layout: the caller's, else from STYPE (2 and 3 are SMPTE 314M 50 Mb/s
    // and SMPTE 370M) or APT of the header block (0 is IEC 61834).
    if (options.layout) {
        // The layout has to be known before read_packs runs, because decoding a pack depends on
        // it.
        dc.layout = *options.layout;
    } else {
        dc.layout = dc.apt != 0 ? PackLayout::smpte : PackLayout::iec61834;
        for (unsigned q = 0; q < seqs; ++q) {
            // Adding 3 skips the block's identifier bytes, so p[0] is the pack header. One
            // sequence with a matching STYPE is enough to choose the SMPTE layout, even when APT
            // is 0.
            const uint8_t *p = cb + q * kDifSequenceBytes + audio_block_offset(source_block(q)) + 3;
            if (p[0] == PACK_SOURCE && (bits(p[3], 5, 5) == 2 || bits(p[3], 5, 5) == 3)) {
                dc.layout = PackLayout::smpte;
                break;
            }
        }
    }

    // Both halves get their packs before either is decoded, so that the halves can be compared
    // first.
    for (int h = 0; h < 2; ++h) {
        read_packs(cb, dc, h);
    }
    const HalfAudio &a = dc.half[0];
    const HalfAudio &b = dc.half[1];
    // Without source packs in both halves there is nothing to compare. The finding is put on half
    // 1, though it does not say which of the two is wrong.
    if (a.source_packs && b.source_packs &&
        (!source_equal_but_mode(a.source, b.source) ||
         !same_bytes(a.control.bytes, b.control.bytes))) {
        note({Fault::halves_disagree, d, 1, -1, -1, 0, 0});
    }
    for (int h = 0; h < 2; ++h) {
        decode_half(cb, dc, h);
    }

    // decode_half leaves channels at 0 for a half it cannot or need not decode, so this is
    // meaningful only after both calls above.
    const bool any_audio = dc.half[0].channels || dc.half[1].channels;
    if (dc.tf1_no_audio && any_audio) {
        note({Fault::tf1_no_audio_with_packs, d, -1, -1, -1, 0, 0});
    }
    // Looks at the packs and not at the channels: source packs with AUDIO MODE 15 describe silence
    // explicitly and do not raise this finding.
    if (!dc.tf1_no_audio && !a.source_packs && !b.source_packs) {
        note({Fault::tf1_audio_without_packs, d, -1, -1, -1, 0, 0});
    }
}

// Collects the packs found at their expected places in one half, reports the missing and the
// deviating ones, and decodes the majority into half.source and half.control. One damaged pack
// therefore does not change the settings of the half.
void Reader::read_packs(const uint8_t *cb, DifChannelAudio &dc, int h) {
    HalfAudio &half = dc.half[h];
    const auto d = static_cast<int8_t>(dc.number);
    const unsigned s = sequences_per_half(dc.dsf);
    std::vector<const uint8_t *> sources, controls;
    // Runs parallel to sources and controls: entry i is the sequence the pack came from, needed
    // for the findings once missing packs have made the index differ from the sequence.
    std::vector<unsigned> source_seq, control_seq;
    for (unsigned i = 0; i < s; ++i) {
        // Sequences are numbered across the whole DIF channel: at 525/60 half 1 covers 5 to 9, at
        // 625/50 it covers 6 to 11.
        const unsigned q = static_cast<unsigned>(h) * s + i;
        const uint8_t *seq = cb + q * kDifSequenceBytes;
        const uint8_t *sp = seq + audio_block_offset(source_block(q)) + 3;
        const uint8_t *cp = seq + audio_block_offset(control_block(q)) + 3;
        if (sp[0] == PACK_SOURCE) {
            sources.push_back(sp);
            source_seq.push_back(q);
        }
        if (cp[0] == PACK_CONTROL) {
            controls.push_back(cp);
            control_seq.push_back(q);
        }
    }
    half.source_packs = static_cast<uint8_t>(sources.size());
    half.control_packs = static_cast<uint8_t>(controls.size());
    // Only a half with no pack of either kind is passed over silently. With source packs but no
    // control packs, or the reverse, each absent pack is noted below.
    if (sources.empty() && controls.empty()) {
        return;  // a half without packs carries no audio; TF1 is checked by the caller
    }
    // Packs missing in some sequences of a half that has packs elsewhere.
    for (unsigned i = 0; i < s; ++i) {
        const unsigned q = static_cast<unsigned>(h) * s + i;
        if (std::find(source_seq.begin(), source_seq.end(), q) == source_seq.end()) {
            note({Fault::missing_source_pack, d, static_cast<int8_t>(h), static_cast<int8_t>(q),
                  static_cast<int8_t>(source_block(q)), 1, 0});
        }
        if (std::find(control_seq.begin(), control_seq.end(), q) == control_seq.end()) {
            note({Fault::missing_control_pack, d, static_cast<int8_t>(h), static_cast<int8_t>(q),
                  static_cast<int8_t>(control_block(q)), 1, 0});
        }
    }
    // The majority is null when no pack of this kind was found, and half.source then keeps its
    // initial value; source_packs tells the two cases apart.
    if (const uint8_t *m = majority(sources)) {
        half.source = decode_source_pack(m, dc.layout);
        for (size_t i = 0; i < sources.size(); ++i) {
            if (!same_bytes(sources[i], m)) {
                note({Fault::source_pack_differs, d, static_cast<int8_t>(h),
                      static_cast<int8_t>(source_seq[i]),
                      static_cast<int8_t>(source_block(source_seq[i])), 1, 0});
            }
        }
    }
    if (const uint8_t *m = majority(controls)) {
        half.control = decode_control_pack(m, dc.layout);
        for (size_t i = 0; i < controls.size(); ++i) {
            if (!same_bytes(controls[i], m)) {
                note({Fault::control_pack_differs, d, static_cast<int8_t>(h),
                      static_cast<int8_t>(control_seq[i]),
                      static_cast<int8_t>(control_block(control_seq[i])), 1, 0});
            }
        }
    }
}

// Derives channels, width, rate, lock and sample count from the majority source pack. Every early
// return comes before channels is set, so such a half counts as carrying no audio in
// channel_count, interleaved and the mode functions.
void Reader::decode_half(const uint8_t *cb, DifChannelAudio &dc, int h) {
    HalfAudio &half = dc.half[h];
    if (!half.source_packs) {
        return;
    }
    const auto d = static_cast<int8_t>(dc.number);
    const auto hh = static_cast<int8_t>(h);
    const SourcePack &sp = half.source;
    // Noted but not acted on: the sequence count and sample limits keep following dc.dsf from the
    // header block.
    if (sp.system != dc.dsf) {
        note({Fault::system_mismatch, d, hh, -1, -1, 0, sp.system});
    }
    uint8_t per_half = 0;
    switch (sp.audio_mode) {
        case AUDIO_MODE_NONE:
            return;
        case 0:
            per_half = sp.qu == 1 ? 2 : 1;  // 12-bit: the pair X, Y; 16-bit: one channel
            break;
        case 1:
        case 2:
            per_half = 1;  // 16-bit: one channel; 12-bit: X alone, Y silent
            break;
        default:
            // An unknown mode is read like mode 0, so the samples remain available along with the
            // finding.
            note({Fault::unknown_audio_mode, d, hh, -1, -1, 0, sp.audio_mode});
            per_half = sp.qu == 1 ? 2 : 1;
            break;
    }
    const uint32_t rate = sample_rate_of_smp(sp.smp);
    // sample_rate_of_smp returns 0 for a reserved code. Without a rate no sample count can be
    // worked out.
    if (rate == 0) {
        note({Fault::reserved_sample_rate, d, hh, -1, -1, 0, sp.smp});
        return;
    }
    // QU 0 is 16-bit and 1 is 12-bit; other widths have no sample placement here.
    if (sp.qu > 1) {
        note({Fault::unsupported_quantisation, d, hh, -1, -1, 0, sp.qu});
        return;
    }
    const uint8_t width = sp.qu == 1 ? 12 : 16;
    if (width == 12 && rate != 32000) {
        note({Fault::unsupported_mode, d, hh, -1, -1, 0, rate});
        return;
    }
    half.channels = per_half;
    half.bits = width;
    half.rate = rate;
    half.locked = sp.lf == 0;
    // EF is active low, 0 meaning emphasis on. The field is decoded in the IEC 61834 layout only,
    // so the layout has to be tested with it.
    half.emphasis = sp.layout == PackLayout::iec61834 && sp.ef == 0;

    // Per-channel sample count, checked against the lock mode.
    const uint32_t count = min_samples(dc.dsf, rate) + sp.af_size;
    const uint32_t top = max_samples(dc.dsf, rate);
    // Clamped so that an oversized AF_SIZE cannot ask for more samples than the mode holds. The
    // unclamped count is kept for the check and the finding below.
    half.samples = std::min(count, top);
    if (half.locked && rate == 44100) {
        note({Fault::lock_mode_invalid, d, hh, -1, -1, 0, rate});
    } else if (!half.locked && dc.layout == PackLayout::smpte) {
        note({Fault::lock_mode_invalid, d, hh, -1, -1, 0, rate});
    }
    // Locked 44.1 kHz has already been noted as invalid, so it gets just the upper limit. Other
    // locked rates must match one of the counts in their sequence, and unlocked audio may have any
    // count up to the top.
    const bool allowed = half.locked
                             ? (rate == 44100 ? count <= top : is_locked_count(dc.dsf, rate, count))
                             : count <= top;
    if (!allowed) {
        note({Fault::af_size_out_of_range, d, hh, -1, -1, count, sp.af_size});
    }
    if (options.samples) {
        read_samples(cb, dc, h);
    }
}

// Undoes the shuffling for one half and gathers error statistics on the way. It relies on
// channels, bits and samples being set in the half, by decode_half or by read_lost_half.
// error_samples and repeated_blocks are added to, not reset.
void Reader::read_samples(const uint8_t *cb, DifChannelAudio &dc, int h) {
    HalfAudio &half = dc.half[h];
    const auto d = static_cast<int8_t>(dc.number);
    const auto hh = static_cast<int8_t>(h);
    const unsigned s = sequences_per_half(dc.dsf);
    const unsigned first_seq = static_cast<unsigned>(h) * s;
    const unsigned ch = half.channels;
    // Filled with silence first, so samples beyond the position table, if any, stay 0.
    half.pcm.assign(size_t{half.samples} * ch, 0);

    // Per audio block of the half and per channel: whether every sample seen
    // so far repeats the first one, for the concealment check.
    struct BlockStat {
        int32_t first[2];
        uint16_t seen;
        bool same[2];
    };
    // Sized for the six sequences of a 625/50 half; 525/60 uses the first five. The empty braces
    // matter, as seen must start at 0.
    std::array<BlockStat, 6 * kAudioBlocksPerSequence> stat{};
    std::array<uint32_t, 6> errors_in_seq{};

    const SamplePosition *positions = dc.dsf ? kPositions625.data() : kPositions525.data();
    // Keeps n inside the position table whatever count the half holds, which matters when the
    // settings came from the caller of read_lost_half.
    const uint32_t count = std::min<uint32_t>(half.samples, dc.dsf ? 1944 : 1620);
    for (uint32_t n = 0; n < count; ++n) {
        const SamplePosition pos = positions[n];
        const uint8_t *b =
            cb + (first_seq + pos.sequence) * kDifSequenceBytes + audio_block_offset(pos.block);
        int32_t v[2] = {0, 0};
        bool err[2] = {false, false};
        if (half.bits == 16) {
            // Samples are big-endian two's complement. 0x8000 is the error code; it is counted but
            // still stored as -32768, not replaced by silence.
            const auto raw = static_cast<uint16_t>((b[pos.byte16] << 8) | b[pos.byte16 + 1]);
            err[0] = raw == 0x8000;
            v[0] = static_cast<int16_t>(raw);
        } else {
            const uint8_t b0 = b[pos.byte12], b1 = b[pos.byte12 + 1], b2 = b[pos.byte12 + 2];
            // Three bytes carry two samples: the first two hold the upper eight bits of X and Y,
            // the third their lower four bits. Bytes 12 34 56 (hex) give X = 0x125 and Y = 0x346.
            const auto x = static_cast<uint16_t>((b0 << 4) | (b2 >> 4));
            const auto y = static_cast<uint16_t>((b1 << 4) | (b2 & 0x0F));
            // 0x800 is the 12-bit error code. It expands to -32705 and is stored as such, so a
            // reader of pcm cannot tell it from its value alone.
            err[0] = x == 0x800;
            err[1] = y == 0x800;
            v[0] = expand_nonlinear12(x);
            v[1] = expand_nonlinear12(y);
        }
        BlockStat &bs = stat[pos.sequence * kAudioBlocksPerSequence + pos.block];
        // Runs over the half's channels only: in a 12-bit half with one channel, Y is neither
        // stored nor checked for errors.
        for (unsigned c = 0; c < ch; ++c) {
            half.pcm[size_t{n} * ch + c] = static_cast<int16_t>(v[c]);
            if (err[c]) {
                ++half.error_samples;
                ++errors_in_seq[pos.sequence];
            }
            if (bs.seen == 0) {
                // An error code in the first sample rules out repetition for this channel at once;
                // the 0 is just a placeholder.
                bs.first[c] = err[c] ? 0 : v[c];
                bs.same[c] = !err[c];
            } else if (err[c] || v[c] != bs.first[c]) {
                bs.same[c] = false;
            }
        }
        // Raised after the channel loop, so that both channels of a pair see 0 at the block's
        // first sample.
        ++bs.seen;
    }
    for (unsigned i = 0; i < s; ++i) {
        if (errors_in_seq[i]) {
            // first_seq + i turns the sequence within the half into the number within the DIF
            // channel, as the other findings use.
            note({Fault::error_code_samples, d, hh, static_cast<int8_t>(first_seq + i), -1,
                  errors_in_seq[i], 0});
        }
        uint32_t repeated = 0;
        int8_t first_block = -1;
        for (unsigned k = 0; k < kAudioBlocksPerSequence; ++k) {
            const BlockStat &bs = stat[i * kAudioBlocksPerSequence + k];
            bool rep = false;
            for (unsigned c = 0; c < ch; ++c) {
                // A single sample cannot repeat, and a block of zeros is ordinary silence, so
                // neither counts. One repeating channel is enough to mark the block, and a block
                // is counted once even if both channels repeat.
                rep = rep || (bs.seen > 1 && bs.same[c] && bs.first[c] != 0);
            }
            if (rep) {
                if (repeated++ == 0) {
                    first_block = static_cast<int8_t>(k);
                }
            }
        }
        if (repeated) {
            half.repeated_blocks += repeated;
            note({Fault::repeated_value_block, d, hh, static_cast<int8_t>(first_seq + i),
                  first_block, repeated, 0});
        }
    }
}

}  // namespace

// Gives callers outside the same rule the tables are built from. It works for any n, but the byte
// offsets fit a block only within the index ranges of the tables.
SamplePosition sample_position(uint8_t dsf, uint32_t n) { return position_rule(dsf, n); }

// Expands the segmented 12-bit code to 16 bits. Values from -512 to 511 stand for themselves, and
// each further segment of 256 codes doubles the step, up to 64. Bits above the twelfth are
// ignored.
int16_t expand_nonlinear12(uint16_t code) {
    // Sign-extend the 12 bits.
    const int32_t y = (code & 0x800) ? static_cast<int32_t>(code & 0xFFF) - 4096
                                     : static_cast<int32_t>(code & 0xFFF);
    if (y >= -512 && y <= 511) {
        return static_cast<int16_t>(y);
    }
    if (y > 0) {
        // Positive segment m (1 to 6): codes 256(m+1) to 256(m+1)+255 stand
        // for x with (x >> m) + 256m = y.
        const int32_t m = y / 256 - 1;
        // Code 512 gives m = 1 and (512 - 256) * 2 = 512, continuing straight on from 511. The
        // largest code, 2047, gives m = 6 and (2047 - 1536) * 64 = 32704.
        return static_cast<int16_t>((y - 256 * m) * (1 << m));
    }
    // Negative segment m: codes -256m-512 to -256m-257 stand for x with
    // ((x + 1) >> m) - 256m - 1 = y; the lowest such x is returned.
    const int32_t m = (-y - 257) / 256;
    return static_cast<int16_t>((y + 256 * m + 1) * (1 << m) - 1);
}

uint32_t sample_rate_of_smp(uint8_t smp) {
    switch (smp) {
        case 0:
            return 48000;
        case 1:
            return 44100;
        case 2:
            return 32000;
        default:
            // 0 stands for a reserved code; decode_half tests for it before using the rate.
            return 0;
    }
}

// Tells whether the count occurs anywhere in the locked sequence, not whether it is due in this
// frame; the order over frames is StreamChecker's task. An empty sequence gives false for every
// count.
bool is_locked_count(uint8_t dsf, uint32_t rate, uint32_t count) {
    const locked_sequence seq = locked_counts(dsf, rate);
    return std::find(seq.counts, seq.counts + seq.length, count) != seq.counts + seq.length;
}

const char *layout_name(PackLayout layout) {
    return layout == PackLayout::smpte ? "smpte" : "iec61834";
}

// Splits a source pack into its fields without testing the pack header, so the caller must have
// found it at pack[0]. Five bytes must be readable.
SourcePack decode_source_pack(const uint8_t *pack, PackLayout layout) {
    SourcePack s;
    // The raw bytes are kept because the halves are compared by them, which also covers bits that
    // are not decoded.
    std::copy(pack, pack + 5, s.bytes);
    s.layout = layout;
    s.lf = bits(pack[1], 8, 1);
    s.af_size = bits(pack[1], 6, 6);
    s.chn = bits(pack[2], 7, 2);
    s.audio_mode = bits(pack[2], 4, 4);
    s.system = bits(pack[3], 6, 1);
    s.stype = bits(pack[3], 5, 5);
    s.smp = bits(pack[4], 6, 3);
    s.qu = bits(pack[4], 3, 3);
    // From here on the layouts give the same bits different meanings. Fields of the layout not in
    // use keep their initial values, so test s.layout before relying on them.
    if (layout == PackLayout::iec61834) {
        s.sm = bits(pack[2], 8, 1);
        s.pa = bits(pack[2], 5, 1);
        s.ml = bits(pack[3], 7, 1);
        s.ef = bits(pack[4], 8, 1);
        s.tc = bits(pack[4], 7, 1);
    } else {
        s.smpte_pc2_bit8 = bits(pack[2], 8, 1);
    }
    return s;
}

// Works like decode_source_pack: the caller has checked the pack header, the raw bytes are kept,
// and fields of the other layout stay at their initial values.
ControlPack decode_control_pack(const uint8_t *pack, PackLayout layout) {
    ControlPack c;
    std::copy(pack, pack + 5, c.bytes);
    c.layout = layout;
    c.cgms = bits(pack[1], 8, 2);
    c.rec_st = bits(pack[2], 8, 1);
    c.rec_end = bits(pack[2], 7, 1);
    c.drf = bits(pack[3], 8, 1);
    c.speed = bits(pack[3], 7, 7);
    if (layout == PackLayout::iec61834) {
        c.isr = bits(pack[1], 6, 2);
        c.cmp = bits(pack[1], 4, 2);
        c.ss = bits(pack[1], 2, 2);
        c.rec_mode = bits(pack[2], 6, 3);
        c.insert_ch = bits(pack[2], 3, 3);
        c.genre = bits(pack[4], 7, 7);
    } else {
        c.smpte_pc1_bits2_1 = bits(pack[1], 2, 2);
        c.smpte_pc2_bit6 = bits(pack[2], 6, 1);
        c.smpte_pc2_bit5 = bits(pack[2], 5, 1);
    }
    return c;
}

const char *fault_name(Fault fault) {
    // There is no default label, so a compiler that checks switches over enumerations can report a
    // new Fault without a name. The same holds for fault_text, which needs an entry too.
    switch (fault) {
        case Fault::truncated:
            return "truncated";
        case Fault::not_header_block:
            return "not_header_block";
        case Fault::duplicate_dif_channel:
            return "duplicate_dif_channel";
        case Fault::block_id_mismatch:
            return "block_id_mismatch";
        case Fault::missing_source_pack:
            return "missing_source_pack";
        case Fault::missing_control_pack:
            return "missing_control_pack";
        case Fault::source_pack_differs:
            return "source_pack_differs";
        case Fault::control_pack_differs:
            return "control_pack_differs";
        case Fault::halves_disagree:
            return "halves_disagree";
        case Fault::system_mismatch:
            return "system_mismatch";
        case Fault::reserved_sample_rate:
            return "reserved_sample_rate";
        case Fault::unsupported_quantisation:
            return "unsupported_quantisation";
        case Fault::unsupported_mode:
            return "unsupported_mode";
        case Fault::af_size_out_of_range:
            return "af_size_out_of_range";
        case Fault::lock_mode_invalid:
            return "lock_mode_invalid";
        case Fault::locked_sequence_broken:
            return "locked_sequence_broken";
        case Fault::tf1_no_audio_with_packs:
            return "tf1_no_audio_with_packs";
        case Fault::tf1_audio_without_packs:
            return "tf1_audio_without_packs";
        case Fault::error_code_samples:
            return "error_code_samples";
        case Fault::repeated_value_block:
            return "repeated_value_block";
        case Fault::unknown_audio_mode:
            return "unknown_audio_mode";
        case Fault::no_audio:
            return "no_audio";
        case Fault::frame_layout:
            return "frame_layout";
    }
    return "unknown";
}

// The readable sentence for a finding, where fault_name gives the identifier. Both return string
// literals, which the caller must not free.
const char *fault_text(Fault fault) {
    switch (fault) {
        case Fault::truncated:
            return "the data ends inside a DIF channel block";
        case Fault::not_header_block:
            return "a DIF channel block does not begin with a header block";
        case Fault::duplicate_dif_channel:
            return "two DIF channel blocks of the frame carry the same number";
        case Fault::block_id_mismatch:
            return "audio block identifiers do not match their place";
        case Fault::missing_source_pack:
            return "AAUX source pack missing";
        case Fault::missing_control_pack:
            return "AAUX source control pack missing";
        case Fault::source_pack_differs:
            return "AAUX source pack differs from the rest of its half";
        case Fault::control_pack_differs:
            return "AAUX source control pack differs from the rest of its half";
        case Fault::halves_disagree:
            return "the two halves' packs disagree beyond AUDIO MODE";
        case Fault::system_mismatch:
            return "the packs' 50/60 flag contradicts the header's DSF";
        case Fault::reserved_sample_rate:
            return "SMP holds a reserved sample rate code";
        case Fault::unsupported_quantisation:
            return "QU names a sample width other than 16 and 12 bits";
        case Fault::unsupported_mode:
            return "12-bit samples at a rate other than 32 kHz";
        case Fault::af_size_out_of_range:
            return "AF_SIZE gives a sample count the lock mode does not allow";
        case Fault::lock_mode_invalid:
            return "lock mode not allowed here (locked 44.1 kHz or unlocked SMPTE)";
        case Fault::locked_sequence_broken:
            return "locked sample counts break their frame sequence";
        case Fault::tf1_no_audio_with_packs:
            return "TF1 says no audio but the packs describe audio";
        case Fault::tf1_audio_without_packs:
            return "TF1 says audio but there are no source packs";
        case Fault::error_code_samples:
            return "samples equal to the error code";
        case Fault::repeated_value_block:
            return "audio blocks repeat one non-zero value (concealment)";
        case Fault::unknown_audio_mode:
            return "AUDIO MODE value this reader does not know";
        case Fault::no_audio:
            return "no DIF channel of the frame carries audio by its own source packs";
        case Fault::frame_layout:
            return "the frame's DIF channel blocks or sequences differ from the stream's";
    }
    return "unknown finding";
}

// Walks the frame from one DIF channel block to the next, the size of each following from the DSF
// flag in its own header block. An empty frame yields no DIF channels and the no_audio finding.
FrameAudio read_frame(std::span<const uint8_t> frame, const ReadOptions &options) {
    FrameAudio out;
    Reader reader{options, out};
    size_t at = 0;
    // at never passes frame.size(), since a step is taken only after the whole DIF channel block
    // was found to fit; the unsigned subtraction therefore cannot wrap.
    while (frame.size() - at >= kDifBlockBytes) {
        const uint8_t *hb = frame.data() + at;
        if (block_sct(hb) != kSctHeader) {
            reader.note({Fault::not_header_block, -1, -1, -1, -1, 0, static_cast<uint32_t>(at)});
            // Without a header block the DSF flag and thus the size of the block are unknown, so
            // there is no way to find the next one.
            break;
        }
        DifChannelAudio dc;
        dc.offset = at;
        dc.number = static_cast<uint8_t>(block_dif_channel(hb));
        dc.dsf = header_dsf(hb);
        dc.apt = bits(hb[4], 3, 3);
        dc.tf1_no_audio = bits(hb[5], 8, 1) != 0;
        const size_t size = dif_channel_bytes(dc.dsf);
        if (frame.size() - at < size) {
            reader.note({Fault::truncated, static_cast<int8_t>(dc.number), -1, -1, -1, 0,
                         static_cast<uint32_t>(frame.size() - at)});
            break;
        }
        // A duplicate is noted but still read and kept, so numbers in dif_channels need not be
        // unique, and positions in it need not equal the numbers.
        for (const DifChannelAudio &seen : out.dif_channels) {
            if (seen.number == dc.number) {
                reader.note({Fault::duplicate_dif_channel, static_cast<int8_t>(dc.number), -1, -1,
                             -1, 0, 0});
            }
        }
        // hb is both the header block and the start of the DIF channel, the base from which
        // read_channel computes its offsets.
        reader.read_channel(hb, dc);
        out.dif_channels.push_back(std::move(dc));
        at += size;
    }
    // Covers a tail shorter than one DIF block, where the loop ended without a finding. The
    // truncated case inside the loop has at least one block left, so the two never both report.
    if (at < frame.size() && at + kDifBlockBytes > frame.size()) {
        reader.note(
            {Fault::truncated, -1, -1, -1, -1, 0, static_cast<uint32_t>(frame.size() - at)});
    }
    // The offset of the first byte not read; after an early stop it points at the DIF channel
    // block that could not be read.
    out.bytes_read = at;
    if (out.channel_count() == 0) {
        reader.note({Fault::no_audio, -1, -1, -1, -1, 0, 0});
    }
    return out;
}

// Gives a half whose own packs are lost the settings supplied by the caller, then reads its
// samples with them. The frame must be the data fa was read from, since dc.offset is used again;
// the index and half (0 or 1) are not checked. Findings already in fa, no_audio among them, stay.
void read_lost_half(std::span<const uint8_t> frame, FrameAudio &fa, size_t dif_channel_index,
                    int half, const LostHalfSettings &s, bool samples) {
    DifChannelAudio &dc = fa.dif_channels[dif_channel_index];
    HalfAudio &h = dc.half[half];
    // The settings go in first because read_samples takes channels, width and count from the half,
    // not from parameters.
    h.channels = s.channels;
    h.bits = s.bits;
    h.rate = s.rate;
    h.locked = s.locked;
    h.emphasis = s.emphasis;
    h.samples = s.samples;
    h.settings_from = s.from;
    h.donor_dif_channel = s.donor_dif_channel;
    h.donor_half = s.donor_half;
    // If the samples are not wanted or the frame is too short, pcm is left as it is; interleaved
    // fills what is missing with silence.
    if (samples && dc.offset + dif_channel_bytes(dc.dsf) <= frame.size()) {
        const ReadOptions options{dc.layout, true};
        Reader reader{options, fa};
        // New findings are appended to fa.findings while dc refers into fa.dif_channels. That is
        // sound because noting a finding does not touch the vector dc lives in.
        reader.read_samples(frame.data() + dc.offset, dc, half);
    }
}

unsigned FrameAudio::channel_count() const {
    unsigned n = 0;
    for (const DifChannelAudio &dc : dif_channels) {
        n += dc.half[0].channels + dc.half[1].channels;
    }
    return n;
}

// The count of the first half that carries audio stands for the whole frame. Other halves may
// differ, and interleaved cuts or pads them to this length.
uint32_t FrameAudio::samples_per_channel() const {
    for (const DifChannelAudio &dc : dif_channels) {
        for (const HalfAudio &h : dc.half) {
            if (h.channels) {
                return h.samples;
            }
        }
    }
    return 0;
}

// Channels are numbered by DIF channel in frame order, then half, then member, skipping halves
// without audio. An empty selection means all of them; a channel named twice appears twice.
std::vector<int16_t> FrameAudio::interleaved(std::span<const unsigned> channels) const {
    // Source of every channel: its half and its member within the half.
    struct Src {
        const HalfAudio *half;
        unsigned member;
    };
    std::vector<Src> all;
    for (const DifChannelAudio &dc : dif_channels) {
        for (const HalfAudio &h : dc.half) {
            for (unsigned c = 0; c < h.channels; ++c) {
                all.push_back({&h, c});
            }
        }
    }
    std::vector<Src> chosen;
    if (channels.empty()) {
        chosen = all;
    } else {
        for (unsigned c : channels) {
            // Unknown channel numbers are dropped, so the output may have fewer channels than were
            // asked for: with four channels, a selection of 0, 3, 7 gives two.
            if (c < all.size()) {
                chosen.push_back(all[c]);
            }
        }
    }
    const uint32_t n = samples_per_channel();
    std::vector<int16_t> out(size_t{n} * chosen.size(), 0);
    for (size_t j = 0; j < chosen.size(); ++j) {
        const HalfAudio &h = *chosen[j].half;
        // h.channels cannot be 0 here, because a Src is made only for a member of a half with
        // channels. A half with fewer samples, or with pcm never read, leaves zeros at the end of
        // its channel.
        const uint32_t have =
            std::min<uint32_t>(n, static_cast<uint32_t>(h.pcm.size() / h.channels));
        for (uint32_t i = 0; i < have; ++i) {
            out[size_t{i} * chosen.size() + j] = h.pcm[size_t{i} * h.channels + chosen[j].member];
        }
    }
    return out;
}

bool FrameAudio::has(Fault fault) const {
    return std::any_of(findings.begin(), findings.end(),
                       [fault](const Finding &f) { return f.fault == fault; });
}

// Lists two entries per DIF channel block, silent halves included, so that index / 2 is the
// block's position in the frame and index % 2 the half.
AudioMode audio_mode_of(const FrameAudio &frame) {
    AudioMode m;
    if (!frame.dif_channels.empty()) {
        m.dsf = frame.dif_channels.front().dsf;
    }
    for (const DifChannelAudio &dc : frame.dif_channels) {
        for (const HalfAudio &h : dc.half) {
            m.halves.push_back({h.channels, h.bits, h.rate, h.locked});
        }
    }
    // A DIF channel block without audio at the end does not change the mode.
    while (m.halves.size() >= 2 && m.halves.back().channels == 0 &&
           m.halves[m.halves.size() - 2].channels == 0) {
        // Removed in pairs to keep that indexing. A silent half beside one with audio stays, and a
        // frame wholly without audio ends with an empty list.
        m.halves.resize(m.halves.size() - 2);
    }
    return m;
}

// The test is one-sided: silent or absent halves in the frame do not end the run, but a half with
// audio must exist in the run with equal settings. A frame with half 1 silent continues a run with
// both halves in use, while the reverse does not.
bool mode_continues(const AudioMode &frame, const AudioMode &run) {
    if (frame.dsf != run.dsf) {
        return false;
    }
    for (size_t i = 0; i < frame.halves.size(); ++i) {
        const HalfMode &f = frame.halves[i];
        if (f.channels != 0 && (i >= run.halves.size() || !(f == run.halves[i]))) {
            return false;
        }
    }
    return true;
}

std::string AudioMode::describe() const {
    std::string s = dsf ? "625/50" : "525/60";
    for (size_t i = 0; i < halves.size(); ++i) {
        const HalfMode &h = halves[i];
        char buf[96];
        if (h.channels) {
            // A typical result is "525/60; DIF channel 0 half 0: 1 ch 16-bit 48000 Hz locked; DIF
            // channel 0 half 1: none".
            std::snprintf(buf, sizeof buf, "; DIF channel %zu half %zu: %u ch %u-bit %u Hz %s",
                          i / 2, i % 2, unsigned{h.channels}, unsigned{h.bits}, h.rate,
                          h.locked ? "locked" : "unlocked");
        } else {
            std::snprintf(buf, sizeof buf, "; DIF channel %zu half %zu: none", i / 2, i % 2);
        }
        s += buf;
    }
    return s;
}

// Predicts the sample count of the next frame from the counts seen so far, or returns 0 when it
// cannot be told. It changes no state.
uint32_t StreamChecker::next_locked_count(uint8_t dsf, unsigned dif_channel, int half,
                                          uint32_t rate) const {
    const locked_sequence seq = locked_counts(dsf, rate);
    // One count for all frames needs no history; longer sequences are followed by add at 525/60
    // only.
    if (seq.length == 1) return seq.counts[0];
    if (seq.length == 0 || dsf != 0) return 0;
    const size_t idx = size_t{dif_channel} * 2 + static_cast<size_t>(half);
    if (idx >= tracks_.size() || tracks_[idx].rate != rate) return 0;
    const std::vector<uint32_t> &counts = tracks_[idx].counts;
    // With fewer than length - 1 earlier counts the missing one is not determined.
    if (counts.size() + 1 < seq.length) return 0;
    // Every run of `length` consecutive frames holds `sum` samples.
    uint32_t before = 0;
    // Takes just the last length - 1 counts, since the track may already hold a full period.
    for (size_t i = counts.size() - (seq.length - 1); i < counts.size(); ++i) before += counts[i];
    // At 48 kHz, four counts of 1602 make 6408, and 8008 - 6408 = 1600 is next; if one of the four
    // was 1600, the result is 1602. A subtraction that wraps is discarded by the test on the next
    // line.
    const uint32_t c = seq.sum - before;
    return before < seq.sum && is_locked_count(dsf, rate, c) ? c : 0;
}

// Follows the locked sample counts of every half over successive frames and adds a finding to the
// frame in which a sequence breaks. Skipping or reordering frames would make a sound stream look
// broken.
void StreamChecker::add(FrameAudio &frame) {
    for (const DifChannelAudio &dc : frame.dif_channels) {
        for (int h = 0; h < 2; ++h) {
            const HalfAudio &half = dc.half[h];
            // Indexed by the DIF channel's own number, not its position in the frame, so a track
            // stays with its channel if the blocks change order.
            const size_t idx = size_t{dc.number} * 2 + static_cast<size_t>(h);
            if (tracks_.size() <= idx) {
                tracks_.resize(idx + 1);
            }
            Track &t = tracks_[idx];
            // Only 525/60 locked 48 and 32 kHz follow a sequence of counts.
            const bool tracked = half.channels && half.locked && dc.dsf == 0 &&
                                 (half.rate == 48000 || half.rate == 32000);
            // A change of rate, or a half that is silent, unlocked or of another kind, ends the
            // history. A half that is still tracked starts a new one with this very frame.
            if (!tracked || half.rate != t.rate) {
                t.counts.clear();
                t.rate = tracked ? half.rate : 0;
                if (!tracked) {
                    continue;
                }
            }
            // Period, samples per period, and the count that occurs only
            // rarely in it: 1600 once in five frames, 1066 twice in fifteen.
            const bool k48 = half.rate == 48000;
            const size_t period = k48 ? 5 : 15;
            const uint32_t total = k48 ? 8008 : 16016;
            const uint32_t rare = k48 ? 1600 : 1066;
            const size_t rare_per_period = k48 ? 1 : 2;
            const uint32_t common = k48 ? 1602 : 1068;
            if (half.samples != rare && half.samples != common) {
                t.counts.clear();  // reported as af_size_out_of_range; start again after it
                continue;
            }
            t.counts.push_back(half.samples);
            // Keeps a sliding window of one period. Wherever the sequence begins, any full period
            // holds the same total, so the phase need not be known.
            if (t.counts.size() > period) {
                t.counts.erase(t.counts.begin());
            }
            bool broken = false;
            uint32_t sum = 0;
            size_t rares = 0;
            for (uint32_t c : t.counts) {
                sum += c;
                rares += c == rare;
            }
            // The totals fix the mix: 1600 + 4 * 1602 = 8008 and 2 * 1066 + 13 * 1068 = 16016.
            if (t.counts.size() == period) {
                broken = sum != total;
            } else {
                // Before the window is full, a break shows once either count occurs more often
                // than a whole period allows. At 48 kHz the run 1602, 1600, 1602, 1600 breaks at
                // its fourth frame; at 32 kHz a fourteenth 1068 without any 1066 does.
                broken =
                    rares > rare_per_period || (t.counts.size() - rares) > period - rare_per_period;
            }
            if (broken) {
                frame.findings.push_back({Fault::locked_sequence_broken,
                                          static_cast<int8_t>(dc.number), static_cast<int8_t>(h),
                                          -1, -1, half.samples, total});
                // Starting afresh reports one break once instead of in every frame until it leaves
                // the window. The count that broke the sequence is dropped as well.
                t.counts.clear();
            }
        }
    }
}

}  // namespace dvtool
