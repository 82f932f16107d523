#include "report/html/reader_timeline.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

namespace dvreport::html {

using dvtool::Fault;

Severity reader_severity(Fault f) {
    switch (f) {
        case Fault::truncated:
        case Fault::not_header_block:
        case Fault::duplicate_dif_channel:
        case Fault::block_id_mismatch:
        case Fault::system_mismatch:
        case Fault::reserved_sample_rate:
        case Fault::unsupported_quantisation:
        case Fault::unsupported_mode:
        case Fault::af_size_out_of_range:
        case Fault::error_code_samples:
        case Fault::unknown_audio_mode:
        case Fault::frame_layout:
            return Severity::error;
        case Fault::missing_source_pack:
        case Fault::missing_control_pack:
        case Fault::source_pack_differs:
        case Fault::halves_disagree:
        case Fault::lock_mode_invalid:
        case Fault::locked_sequence_broken:
        case Fault::tf1_no_audio_with_packs:
        case Fault::tf1_audio_without_packs:
        case Fault::repeated_value_block:
            return Severity::warning;
        case Fault::control_pack_differs:
        case Fault::no_audio:
            break;
    }
    return Severity::info;
}

const char *reader_meaning(Fault f) {
    switch (f) {
        case Fault::truncated:
            return "The frame ends early; its audio is lost.";
        case Fault::not_header_block:
        case Fault::duplicate_dif_channel:
        case Fault::frame_layout:
            return "The frame is damaged or of another kind; players drop or mute it.";
        case Fault::block_id_mismatch:
            return "Audio blocks sit in the wrong place; players may play them as noise or mute "
                   "them.";
        case Fault::missing_source_pack:
            return "Some source packs are lost; players take the settings from the others, or mute "
                   "the "
                   "frame when none is left.";
        case Fault::missing_control_pack:
            return "Some source control packs are lost; copy and recording flags may be misread.";
        case Fault::source_pack_differs:
            return "Packs of one half disagree; players may pick the wrong rate or width for the "
                   "frame.";
        case Fault::control_pack_differs:
            return "Source control packs of one half disagree; the audio itself plays.";
        case Fault::halves_disagree:
            return "The two halves describe different audio; players may mis-pair the channels.";
        case Fault::system_mismatch:
            return "The packs name the other TV system; players may read a wrong sample count.";
        case Fault::reserved_sample_rate:
            return "The sampling rate is a reserved value; players cannot play this audio.";
        case Fault::unsupported_quantisation:
        case Fault::unsupported_mode:
            return "The sample format is one players do not decode; the audio is silent or noise.";
        case Fault::af_size_out_of_range:
            return "The sample count is impossible for the settings; players drop samples or mute.";
        case Fault::lock_mode_invalid:
            return "The lock flag is one this format does not allow; strict readers refuse the "
                   "audio.";
        case Fault::locked_sequence_broken:
            return "Locked audio leaves its sample sequence; players that expect it drift or "
                   "click.";
        case Fault::tf1_no_audio_with_packs:
            return "The header says no audio although there is; some players stay silent.";
        case Fault::tf1_audio_without_packs:
            return "The header says audio but none is described; players play silence.";
        case Fault::error_code_samples:
            return "The deck could not read these samples; players conceal them, which is audible "
                   "as a "
                   "dropout.";
        case Fault::repeated_value_block:
            return "Blocks hold one repeated value, the mark of a deck's concealment: audible as a "
                   "dropout.";
        case Fault::unknown_audio_mode:
            return "The audio mode is unknown; players cannot place the channels.";
        case Fault::no_audio:
            return "No audio in these frames; they play silent.";
    }
    return "";
}

ReaderTimeline::ReaderTimeline(double frame_seconds) : frame_seconds_(frame_seconds) {}

void ReaderTimeline::add(const dvtool::StreamFrame &sf) {
    FrameFacts ff;
    ff.index = sf.index;
    ff.offset = sf.offset;
    bool start = false;
    for (const dvtool::DifChannelAudio &dc : sf.audio.dif_channels) {
        for (uint8_t h = 0; h < 2; ++h) {
            const dvtool::HalfAudio &a = dc.half[h];
            HalfFacts hf;
            hf.dif_channel = dc.number;
            hf.half = h;
            hf.settings = {a.channels, a.bits, a.rate, a.locked};
            hf.samples = a.samples;
            hf.nominal = double(a.rate) * frame_seconds_;
            hf.packs_expected = dvtool::sequences_per_half(dc.dsf);
            hf.source_packs = a.source_packs;
            hf.control_packs = a.control_packs;
            if (a.control_packs && a.control.rec_st == 0) start = true;
            const unsigned ch = a.channels;
            for (size_t i = 0; ch && i < a.pcm.size(); ++i) {
                const int v = a.pcm[i];
                if (v == -32768) continue;  // an error code: concealed, not heard
                const unsigned c = static_cast<unsigned>(i % ch);
                const float x = float(std::abs(v)) / 32768.0f;
                hf.peak[c] = std::max(hf.peak[c], x);
                hf.sum_squares[c] += double(x) * double(x);
                ++hf.level_samples[c];
            }
            for (const dvtool::Finding &f : sf.audio.findings) {
                if (f.dif_channel != dc.number || f.half != h || f.sequence < 0) continue;
                const int parity = f.sequence % 2;
                if (f.fault == Fault::error_code_samples) hf.error_samples[parity] += f.count;
                if (f.fault == Fault::repeated_value_block) hf.repeated_blocks[parity] += f.count;
            }
            ff.halves.push_back(hf);
        }
    }
    // The first frame of a run that carries the recording start flag.
    ff.record_start = start && !in_record_start_;
    in_record_start_ = start;
    builder_.add(ff);

    // One entry per frame and key; counts add up.
    std::map<Key, uint64_t> here;
    for (const dvtool::Finding &f : sf.audio.findings) {
        const bool by_sequence = f.sequence >= 0 && (f.fault == Fault::error_code_samples ||
                                                     f.fault == Fault::repeated_value_block);
        here[{static_cast<int>(f.fault), f.dif_channel, f.half,
              by_sequence ? f.sequence % 2 : -1}] += f.count ? f.count : 1;
    }
    for (const auto &[k, n] : here) {
        Runs &r = found_[k];
        if (r.ranges.empty()) r.first_offset = sf.offset;
        if (r.ranges.empty() || r.ranges.back().second + 1 < sf.index) {
            r.ranges.emplace_back(sf.index, sf.index);
        } else {
            r.ranges.back().second = sf.index;
        }
        ++r.frames;
        r.count += n;
    }
}

std::string ReaderTimeline::page(const std::string &file, const std::string &profile,
                                 const std::string &system, const std::vector<std::string> &notes) {
    Timeline t = builder_.finish();
    t.file = file;
    t.profile = profile;
    t.system = system;
    t.frame_seconds = frame_seconds_;
    t.notes = notes;
    for (const auto &[k, r] : found_) {
        const auto [fault, dif, half, parity] = k;
        Finding f;
        const auto fl = static_cast<Fault>(fault);
        f.severity = reader_severity(fl);
        f.code = dvtool::fault_name(fl);
        f.meaning = reader_meaning(fl);
        if (dif >= 0) {
            f.place =
                "DIF " + std::to_string(dif) + (half >= 0 ? " half " + std::to_string(half) : "");
            if (parity >= 0) f.place += parity ? ", odd sequences" : ", even sequences";
        }
        f.ranges = r.ranges;
        f.frames = r.frames;
        f.count = r.count;
        f.first_offset = r.first_offset;
        t.findings.push_back(std::move(f));
    }
    return render_timeline_html(t);
}

}  // namespace dvreport::html
