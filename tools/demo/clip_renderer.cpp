/*
 * Makes each period from a fresh copy of the stored video, following the plan's segments and what
 * build_timeline worked out for them. The constructor only indexes the timeline's sorted fault
 * hits; render() then reads that shared data and writes to the caller's buffers. Sample counts,
 * signal positions and slot maps come from the timeline, with nothing carried over from an earlier
 * call, so periods can be made in any order. The plan and the timeline are held by reference and
 * must outlive the renderer.
 */
#include "demo/clip_renderer.h"

#include <cstring>

#include "cli/tool_error.h"
#include "demo/fault_writers.h"
#include "demo/signals.h"
#include "demo/time_packs.h"
#include "dvmux.h"
#include "dvmux_codes.h"

namespace dvtool {

clip_renderer::clip_renderer(const clip_plan &plan, const clip_timeline &timeline,
                             const clip_info &info, std::vector<uint8_t> period_video)
    : plan_(plan), t_(timeline), info_(info), video_(std::move(period_video)) {
    // hits.size() stands for no hit from here on. Walking the hits backwards leaves the lowest
    // index in each period, and the second pass gives a period without hits the index of the next
    // hit. With hits in periods 2, 2 and 5 of six, the table is 0 0 0 2 2 2 3.
    first_hit_.assign(t_.periods.size() + 1, t_.hits.size());
    for (size_t h = t_.hits.size(); h-- > 0;) first_hit_[t_.hits[h].period] = h;
    for (size_t p = t_.periods.size(); p-- > 0;)
        first_hit_[p] = std::min(first_hit_[p], first_hit_[p + 1]);
}

void clip_renderer::render(uint64_t p, uint8_t *out, std::vector<int16_t> &pcm,
                           std::vector<unsigned> &changed) const {
    const period_plan &pp = t_.periods[p];
    const segment &seg = plan_.segments[pp.segment];
    const audio_mode &m = seg.mode;
    const uint8_t dsf = t_.format.dsf;
    const size_t dif = dif_channel_bytes(dsf);
    std::memcpy(out, video_.data(), video_.size());

    // Time code and recording date of the frame.
    const time_plan &times = plan_.times;
    const size_t len = video_.size();
    uint8_t tc[5], date[2][5], time[2][5];  // [0] AAUX, [1] VAUX and subcode
    timecode_pack(timecode_at(times, pp.first_frame, info_.labels_per_second), tc);
    if (times.date) {
        unsigned label = 0;
        const date_time d = date_time_at(times, pp.first_frame, info_.labels_per_second, label);
        for (unsigned k = 0; k < 2; ++k) {
            date_pack(k ? 0x62 : 0x52, d, date[k]);
            time_pack(k ? 0x63 : 0x53, d, label, time[k]);
        }
        write_subcode_packs(out, len, tc, date[1], time[1]);
        write_vaux_time_packs(out, len, date[1], time[1]);
    } else {
        write_subcode_packs(out, len, tc, nullptr, nullptr);
    }

    const auto &map = t_.slot_maps[pp.segment];
    if (pp.audio) {
        const uint32_t ch = t_.channels[pp.segment];
        pcm.resize(static_cast<size_t>(pp.samples) * ch);
        render_signal(m, ch, pp.position, t_.runs[pp.run].samples, pp.samples, pcm.data());
        dv_mux_settings st{};
        st.channels = static_cast<uint8_t>(ch);
        st.sample_rate = m.rate;
        st.bits_per_sample = m.twelve_bit ? 12 : 16;
        // The samples in pcm are 16 bits wide in 12-bit mode too, so the stride is 2 bytes per
        // channel: 4 for two channels.
        st.stride_floor = st.sample_stride = static_cast<int32_t>(2 * ch);
        std::memcpy(st.slot_map, map.data(), sizeof st.slot_map);
        st.unlocked_audio = m.is_unlocked() ? 1 : 0;
        dv_video_settings video{};
        video.video_format = static_cast<uint8_t>(t_.format.video_format);
        const int32_t rc = dv_muxaudio(out, static_cast<uint32_t>(video_.size()), pcm.data(),
                                       pp.samples * ch, &st, &video);
        if (rc != DVMUX_OK)
            throw tool_error("frame " + std::to_string(pp.first_frame) +
                             ": the library refused to write the audio, code " +
                             std::to_string(rc) + " (" + dvmux_code_name(rc) +
                             "): " + dvmux_code_meaning(rc));
        for (unsigned d = 0; d < t_.format.dif_channels; ++d)
            if (times.date && dif_channel_has_audio(map, d))
                write_aaux_time_packs(out + d * dif, dsf, date[0], time[0]);
    } else {
        for (unsigned d = 0; d < t_.format.dif_channels; ++d) set_tf1(out + d * dif, 1);
    }
    // Comes before the faults, since one of them removes the control packs that hold this mark.
    if (pp.rec_start) mark_record_start(out, video_.size());

    // In a period without hits the index points at a later period's hit, so the loop ends at once.
    // Results are appended: a caller that reuses changed must clear it.
    for (size_t h = first_hit_[p]; h < t_.hits.size() && t_.hits[h].period == p; ++h) {
        const fault_hit &hit = t_.hits[h];
        const fault_spec &f = plan_.faults[hit.fault];
        // build_timeline checked its claims with this same function and arguments, so the count
        // passed on is the one that was accepted.
        const uint32_t claim = af_size_claim(f, t_.format, m, pp.samples);
        changed.push_back(apply_fault(f, out + hit.dif_channel * dif, dsf, m, claim));
    }
}

}  // namespace dvtool
