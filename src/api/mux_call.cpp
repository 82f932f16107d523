// dv_muxaudio: the mux call and the walk over the DIF channel blocks of one
// frame. The call reads top to bottom as the list of its steps. The steps
// (checks, slot map, AAUX packs, block heads) are constexpr or inline in
// their headers, so that the call outside the audio data writer compiles
// into one function: its cost per call is a few hundred instructions, small
// beside the copy of one frame's samples.
#include "api/mux_call.h"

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

// Where each slot of DIF channel d starts: input channel j, the j-th set
// slot_map entry in row-major order, at byte 2j of sample frame 0, or
// nullptr for an unset slot, which reads as silence. work.next_input is
// where the DIF channel's first set slot starts (the DIF channels are taken
// in order); it moves on past the row's channels.
inline __attribute__((always_inline)) void locate_inputs(mux_work &work, uint32_t row,
                                                         half_input half[2]) {
    // Each pointer goes straight to its place: the kernel reads it back at
    // once, and a store of 16 bytes assembled from two of 8 would stall.
    const uint8_t *next = work.next_input;
    const auto take = [&](uint32_t s) {
        const bool set = (row >> s & 1u) != 0;
        const uint8_t *slot = set ? next : nullptr;
        next += set ? 2 : 0;
        return slot;
    };
    half[0].first = take(0);
    half[0].second = take(1);
    half[1].first = take(2);
    half[1].second = take(3);
    work.next_input = next;
}

// The AAUX tests and packs of the DIF channels of one system, the first
// time a DIF channel of that system carries audio.
inline __attribute__((always_inline)) const system_packs &packs_of(mux_work &work, uint8_t dsf) {
    system_packs &sp = work.system[dsf];
    if (!sp.computed) {
        work.aaux.dsf = dsf;
        sp.code = aaux_compute_packs(work.aaux, sp.packs);
        sp.computed = true;
    }
    return sp;
}

// The job of DIF channel d, whose slot_map row carries audio: its
// identifier and the AAUX tests first, then its head words and where its
// slots start. Writes nothing into the frame. It and its steps are inlined
// into both callers, so that the walk stays one function.
inline __attribute__((always_inline)) int32_t prepare_dif_channel(mux_work &work, uint8_t *header,
                                                                  uint8_t d, uint8_t dsf,
                                                                  head_words &heads,
                                                                  audio_job &job) {
    dif_id id{};
    int32_t code = dif_fill_id_template(d, id);
    if (code != DVMUX_OK) {
        return code;
    }
    const system_packs &sp = packs_of(work, dsf);
    if (sp.code != DVMUX_OK) {
        return sp.code;
    }
    const uint32_t row = slot_row(work.set, d);
    uint8_t mode[2];
    aaux_audio_modes(work.type, work.channels, row, mode);
    make_audio_heads(id, sp.packs, mode, heads);
    job = {header, {}, work.stride, work.samples_per_channel, dsf, work.aaux.bits_per_sample == 12,
           &heads};
    locate_inputs(work, row, job.half);
    return DVMUX_OK;
}

// Writes the audio blocks of DIF channel d, whose slot_map row carries
// audio: its identifier and the AAUX tests first, then the heads and data.
int32_t write_dif_channel(mux_work &work, uint8_t *header, uint8_t d, uint8_t dsf) {
    head_words heads;
    audio_job job;
    const int32_t code = prepare_dif_channel(work, header, d, dsf, heads, job);
    if (code != DVMUX_OK) {
        return code;
    }
    if (!work.kernels->writes_heads) {
        store_block_heads(header, dsf, heads);
    }
    work.kernels->data(job);
    return DVMUX_OK;
}

// Where the kernel writes whole frames: every DIF channel block of the
// frame is checked first as walk_frame checks it, and its job prepared,
// with nothing written. When each one passed, carries audio and is of the
// same system, the kernel's frame writer writes their audio blocks together
// and each gets TF1 0. Returns false, having written nothing and left the
// record as it found it, for a frame that fails a check, has a DIF channel
// without audio or of the other system, or a layout the kernel declines:
// walk_frame then takes it DIF channel by DIF channel (and fails where it
// fails, having written the DIF channels before). Not inlined: its jobs
// need not sit on the stack under the walk's kernel calls.
__attribute__((noinline)) bool write_frame_together(mux_work &work, uint8_t *frame,
                                                    uint32_t frame_len) {
    audio_job jobs[MAX_DIF_CHANNELS];
    head_words heads[MAX_DIF_CHANNELS];
    const uint8_t *next_input = work.next_input;
    uint32_t count = 0;
    bool ready = false;
    for (uint32_t offset = 0; count < MAX_DIF_CHANNELS;) {
        const uint32_t remaining = frame_len - offset;
        if (remaining < DIF_BLOCK_SIZE) {
            break;
        }
        uint8_t *header = frame + offset;
        const uint8_t d = dif_channel_number(header);
        const uint8_t dsf = dif_get_field(header, FIELD_DSF);
        const uint32_t size = system_of(dsf).channel_block_size;
        if (d != count || size > remaining || (count > 0 && dsf != jobs[0].dsf) ||
            slot_row(work.set, d) == 0 ||
            prepare_dif_channel(work, header, d, dsf, heads[count], jobs[count]) != DVMUX_OK) {
            break;
        }
        ++count;
        offset += size;
        if (offset >= frame_len) {
            ready = true;
            break;
        }
    }
    if (!ready || !work.kernels->frame(jobs, count)) {
        work.next_input = next_input;
        return false;
    }
    for (uint32_t d = 0; d < count; ++d) {
        dif_set_field(jobs[d].channel_block, 0, FIELD_TF1);
    }
    return true;
}

// The frame writers take 16-bit samples of two channels per DIF channel,
// packed: a call of any other kind goes DIF channel by DIF channel at once,
// with no checks made twice.
constexpr bool frame_writer_may_take(const mux_work &work) {
    return work.aaux.bits_per_sample == 16 && work.channels == 2 * MAX_DIF_CHANNELS &&
           work.stride == 2u * work.channels;
}

// Walks the DIF channel blocks from the start of the frame: the k-th must
// carry DIF channel number k and lie wholly inside the buffer. Each DIF
// channel whose slot_map row carries audio has its audio blocks rebuilt;
// every DIF channel processed gets its TF1.
int32_t walk_frame(mux_work &work, uint8_t *frame, uint32_t frame_len) {
    if (work.kernels->frame != nullptr && frame_writer_may_take(work) &&
        write_frame_together(work, frame, frame_len)) {
        return DVMUX_OK;
    }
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
        const uint8_t dsf = dif_get_field(header, FIELD_DSF);
        const uint32_t size = system_of(dsf).channel_block_size;
        if (size > remaining) {
            return DVMUX_ERR_SHORT_BUFFER;
        }

        uint8_t tf1 = 1;
        if (slot_row(work.set, d) != 0) {
            const int32_t code = write_dif_channel(work, header, d, dsf);
            if (code != DVMUX_OK) {
                return code;
            }
            tf1 = 0;
        }
        dif_set_field(header, tf1, FIELD_TF1);

        offset += size;
        if (offset >= frame_len) {
            return DVMUX_OK;
        }
    }
}

int32_t mux_frame(mux_work &work, uint8_t *frame, uint32_t frame_len, uint8_t *samples,
                  uint32_t total_samples, dv_mux_settings &settings,
                  const dv_video_settings &video) {
    // The settings are read once, here.
    const uint8_t channels = settings.channels;
    const uint32_t sample_rate = settings.sample_rate;
    const int32_t bits = settings.bits_per_sample;
    const int32_t stride = settings.sample_stride;
    const stream_type type = stream_type_of(video.video_format, sample_rate, bits);

    int32_t code = check_channel_count(channels, type);
    if (code != DVMUX_OK) {
        return code;
    }
    code = check_sample_stride(stride, settings.stride_floor);
    if (code != DVMUX_OK) {
        return code;
    }
    const slot_bits set = settings.auto_slot_map == 1
                              ? fill_slot_map(type, channels, settings.slot_map)
                              : set_slots(settings.slot_map);
    code = check_slot_count(total_samples, channels, set);
    if (code != DVMUX_OK) {
        return code;
    }
    code = check_slot_map(type, set, settings.slot_map);
    if (code != DVMUX_OK) {
        return code;
    }

    const uint32_t n = total_samples / channels;
    if (n > MAX_SAMPLES_PER_CHANNEL) {
        return DVMUX_ERR_SAMPLE_COUNT;
    }

    if (bits == 12) {
        if (work.kernels->convert12_frames != nullptr) {
            work.kernels->convert12_frames(samples, n, channels, static_cast<uint32_t>(stride));
        } else {
            convert_nonlinear12(samples, n, channels, stride, work.kernels->convert12);
        }
    }

    work.type = type;
    work.channels = channels;
    work.stride = static_cast<uint32_t>(stride);
    work.samples_per_channel = n;
    work.set = set;
    work.next_input = samples;
    work.aaux = {type, 0, n, sample_rate, bits, settings.unlocked_audio, channels};
    work.system[0].computed = false;
    work.system[1].computed = false;
    return walk_frame(work, frame, frame_len);
}

}  // namespace

int32_t mux_with_kernel(const kernel_set &kernels, uint8_t *frame, uint32_t frame_len,
                        void *samples, uint32_t total_samples, dv_mux_settings *settings,
                        const dv_video_settings *video) {
    mux_work work;
    work.kernels = &kernels;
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
