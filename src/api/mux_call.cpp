// dv_muxaudio: the mux call and the walk over the DIF channel blocks of one
// frame. The call reads top to bottom as the list of its steps.
#include "api/mux_call.h"

#include <cstring>

#include "api/working_record.h"
#include "audio/audio_kernels.h"
#include "audio/nonlinear12.h"
#include "config/dv_system.h"
#include "config/parameter_checks.h"
#include "config/slot_map.h"
#include "config/stream_type.h"
#include "dif/aaux_values.h"
#include "dif/audio_block_writer.h"
#include "dif/dif_fields.h"
#include "dvmux.h"

namespace dvmux {
namespace {

struct call_params {
    stream_type type;
    uint32_t samples_per_channel;
};

// Walks the DIF channel blocks from the start of the frame: the k-th must
// carry DIF channel number k and lie wholly inside the buffer. Each DIF
// channel whose slot_map row carries audio has its audio blocks rebuilt;
// every DIF channel processed gets its TF1.
int32_t walk_frame(mux_work &work, const call_params &call, uint8_t *frame, uint32_t frame_len) {
    const dv_mux_settings &settings = *work.settings;
    uint32_t offset = 0;
    for (uint32_t k = 0;; ++k) {
        const uint32_t remaining = frame_len - offset;
        if (remaining < DIF_BLOCK_SIZE) {
            return DVMUX_ERR_SHORT_BUFFER;
        }
        uint8_t *header = frame + offset;
        const uint8_t d = dif_channel_number(header);
        if (d != k) {
            return DVMUX_ERR_CHANNEL_ORDER;
        }
        channel_work &cw = work.channel[d];
        cw.dsf = dif_get_field(header, FIELD_DSF);
        const uint32_t size = system_of(cw.dsf).channel_block_size;
        if (size > remaining) {
            return DVMUX_ERR_SHORT_BUFFER;
        }

        uint8_t tf1 = 1;
        if (dif_channel_has_audio(settings.slot_map[d])) {
            const aaux_params params{d,
                                     call.type,
                                     cw.dsf,
                                     call.samples_per_channel,
                                     settings.slot_map[d],
                                     settings.sample_rate,
                                     settings.bits_per_sample,
                                     settings.unlocked_audio,
                                     settings.channels};
            const int32_t code = aaux_compute_values(params, cw.id_template, cw.aaux);
            if (code != DVMUX_OK) {
                return code;
            }
            head_words heads;
            make_audio_heads(cw.id_template, cw.aaux, heads);
            if (!work.kernels.writes_heads) {
                store_block_heads(header, cw.dsf, heads);
            }
            const audio_job job{header,
                                {cw.input[0], cw.input[1]},
                                static_cast<uint32_t>(settings.sample_stride),
                                call.samples_per_channel,
                                cw.dsf,
                                settings.bits_per_sample == 12,
                                &heads};
            work.kernels.data(job);
            tf1 = 0;
        }
        dif_set_field(header, tf1, FIELD_TF1);

        offset += size;
        if (offset >= frame_len) {
            return DVMUX_OK;
        }
    }
}

// Every field that a step reads before another writes it starts at zero (the
// AAUX values are filled on top of zeros).
void clear_working_record(mux_work &work) {
    work.settings = nullptr;
    for (channel_work &cw : work.channel) {
        cw.dsf = 0;
        cw.id_template = dif_id{};
        cw.aaux[0] = aaux_values{};
        cw.aaux[1] = aaux_values{};
        cw.input[0] = half_input{};
        cw.input[1] = half_input{};
    }
}

// Where each slot's samples start: input channel j, the j-th set slot_map
// entry in row-major order, at byte 2j of sample frame 0. Unset slots stay
// nullptr and read as silence.
void locate_inputs(mux_work &work, const uint8_t *samples, const int32_t slot_map[4][4]) {
    uint32_t channel = 0;
    for (uint32_t d = 0; d < DIF_CHANNELS; ++d) {
        for (uint32_t s = 0; s < SLOTS; ++s) {
            if (slot_is_set(slot_map[d][s])) {
                half_input &in = work.channel[d].input[s / 2];
                (s % 2 == 0 ? in.first : in.second) = samples + 2 * channel;
                ++channel;
            }
        }
    }
}

int32_t mux_frame(mux_work &work, uint8_t *frame, uint32_t frame_len, uint8_t *samples,
                  uint32_t total_samples, dv_mux_settings &settings,
                  const dv_video_settings &video) {
    work.settings = &settings;

    call_params call{};
    call.type = stream_type_of(video.video_format, settings.sample_rate, settings.bits_per_sample);

    int32_t code = check_channel_count(settings.channels, call.type);
    if (code != DVMUX_OK) {
        return code;
    }
    code = check_sample_stride(settings.sample_stride, settings.stride_floor);
    if (code != DVMUX_OK) {
        return code;
    }
    if (settings.auto_slot_map == 1) {
        fill_slot_map(call.type, settings.channels, settings.slot_map);
    }
    code = check_slot_count(total_samples, settings.channels, settings.slot_map);
    if (code != DVMUX_OK) {
        return code;
    }
    code = check_slot_map(call.type, settings.slot_map);
    if (code != DVMUX_OK) {
        return code;
    }

    call.samples_per_channel = total_samples / settings.channels;
    if (call.samples_per_channel > MAX_SAMPLES_PER_CHANNEL) {
        return DVMUX_ERR_SAMPLE_COUNT;
    }

    if (settings.bits_per_sample == 12) {
        if (work.kernels.convert12_frames != nullptr) {
            work.kernels.convert12_frames(samples, call.samples_per_channel, settings.channels,
                                          static_cast<uint32_t>(settings.sample_stride));
        } else {
            convert_nonlinear12(samples, call.samples_per_channel, settings.channels,
                                settings.sample_stride, work.kernels.convert12);
        }
    }
    locate_inputs(work, samples, settings.slot_map);

    return walk_frame(work, call, frame, frame_len);
}

}  // namespace

int32_t mux_with_kernel(const kernel_set &kernels, uint8_t *frame, uint32_t frame_len,
                        void *samples, uint32_t total_samples, dv_mux_settings *settings,
                        const dv_video_settings *video) {
    mux_work work;
    clear_working_record(work);
    work.kernels = kernels;
    return mux_frame(work, frame, frame_len, static_cast<uint8_t *>(samples), total_samples,
                     *settings, *video);
}

}  // namespace dvmux

extern "C" DVMUX_API int32_t dv_muxaudio(uint8_t *frame, uint32_t frame_len, void *samples,
                                         uint32_t total_samples, dv_mux_settings *settings,
                                         const dv_video_settings *video) {
    return dvmux::mux_with_kernel(dvmux::pick_kernels(), frame, frame_len, samples, total_samples,
                                  settings, video);
}
