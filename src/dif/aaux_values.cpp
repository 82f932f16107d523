/*
 * Turns the parameters of one DIF channel into the pack values of its two halves, testing them on
 * the way. The first failing test ends the work with its code, so the order of the tests decides
 * which error a caller sees. The values array is written only after the last test has passed; the
 * block ID template is filled before the others run.
 */
#include "dif/aaux_values.h"

#include "config/dv_system.h"
#include "config/parameter_checks.h"
#include "dvmux.h"

namespace dvmux {
namespace {

// PA and the AUDIO MODE of both halves from the channel arrangement.
void compute_audio_mode(const aaux_params &p, uint8_t &pa, uint8_t mode[2]) {
    const int32_t *row = p.slot_row;
    const bool s0 = slot_is_set(row[0]);
    const bool s1 = slot_is_set(row[1]);
    const bool s2 = slot_is_set(row[2]);
    const bool s3 = slot_is_set(row[3]);
    // 15 means no information and stays for a half that no case below claims.
    mode[0] = 15;
    mode[1] = 15;
    pa = 1;
    if (is_smpte(p.type)) {
        // The mode names the half: slots 0 and 2 set give 0 and 1, slot 0 alone gives 0 and 15.
        if (s0 || s1) {
            mode[0] = 0;
        }
        if (s2 || s3) {
            mode[1] = 1;
        }
        return;
    }
    if (p.type == STREAM_IEC_25) {
        if (p.channels == 2) {
            pa = 0;  // one stereo pair over both halves
            mode[0] = 0;
            mode[1] = 1;
        } else if (p.channels == 1 && s0 && !s2) {
            // A lone channel marks just its own half: slot 0 gives 2 and 15, slot 2 gives 15 and
            // 2.
            mode[0] = 2;
        } else if (p.channels == 1 && s2 && !s0) {
            mode[1] = 2;
        }
        return;
    }
    // STREAM_IEC_25_4CH
    switch (p.channels) {
        case 1:
            if (s0 && !s1 && !s2 && !s3) {
                mode[0] = 1;
            } else if (s2 && !s0 && !s1 && !s3) {
                mode[1] = 1;
            }
            break;
        case 2:
            // Two channels in one half give that half 0 and leave the other at 15; one channel in
            // each half gives 1 and 1.
            if (s0 && s1) {
                mode[0] = 0;
            } else if (s0 && s2) {
                mode[0] = 1;
                mode[1] = 1;
            } else if (s2 && s3) {
                mode[1] = 0;
            }
            break;
        case 3:
            mode[0] = 0;
            mode[1] = 1;
            break;
        case 4:
            mode[0] = 0;
            mode[1] = 0;
            break;
        default:
            break;
    }
}

}  // namespace

int32_t aaux_compute_values(const aaux_params &p, dif_id &id_template, aaux_values values[2]) {
    int32_t code = dif_fill_id_template(p.dif_channel, id_template);
    if (code != DVMUX_OK) {
        return code;
    }

    // Only the value 1 means unlocked; 2, for example, is handled as locked.
    const bool unlocked = p.unlocked_audio == 1;
    if (unlocked && p.type != STREAM_IEC_25 && p.type != STREAM_IEC_25_4CH) {
        return DVMUX_ERR_LOCK_MODE;
    }

    aaux_source_values src{};
    // SMPTE types are held to the 48 kHz counts here, so a call at 44100 Hz with a count outside
    // them gets DVMUX_ERR_SAMPLE_COUNT before the rate test runs.
    code = check_frame_samples(p.type, p.dsf, p.sample_rate, unlocked, p.samples_per_channel,
                               src.af_size);
    if (code != DVMUX_OK) {
        return code;
    }

    src.chn = p.type == STREAM_IEC_25_4CH ? 1 : 0;
    uint8_t mode[2];
    // An unknown stream type can get this far, but the switch below refuses it before mode is
    // used.
    compute_audio_mode(p, src.pa, mode);
    src.ml = 1;
    src.fifty_sixty = p.dsf;

    switch (p.type) {
        case STREAM_IEC_25:
        case STREAM_IEC_25_4CH:
        case STREAM_314M_25:
            src.stype = 0;
            break;
        case STREAM_314M_50:
            src.stype = 2;
            break;
        case STREAM_370M_100:
            src.stype = 3;
            break;
        default:
            return DVMUX_ERR_FORMAT;
    }
    src.ef = 1;
    src.tc = 1;

    if (is_smpte(p.type)) {
        if (p.sample_rate != 48000) {
            return DVMUX_ERR_SAMPLE_RATE;
        }
        src.smp = 0;
    } else {
        // IEC 61834 knows no other rate: refuse it rather than write packs
        // that describe no rate around silent audio blocks.
        const rate_facts *rate = rate_of(system_of(p.dsf), p.sample_rate);
        if (rate == nullptr) {
            return DVMUX_ERR_SAMPLE_RATE;
        }
        src.smp = rate->smp;
    }

    const int32_t required_bits = p.type == STREAM_IEC_25_4CH ? 12 : 16;
    if (p.bits_per_sample != required_bits) {
        return DVMUX_ERR_BITS;
    }
    src.qu = p.type == STREAM_IEC_25_4CH ? 1 : 0;
    src.layout = is_smpte(p.type) ? AAUX_LAYOUT_SMPTE : AAUX_LAYOUT_IEC;

    aaux_control_values ctl{};
    ctl.layout = src.layout;
    if (!is_smpte(p.type)) {
        ctl.speed = 32;
    } else {
        // 100 and 120 both fit the seven-bit speed field, which ends at 127.
        ctl.speed = p.dsf != 0 ? 100 : 120;
    }
    ctl.pack_header = AAUX_CONTROL_HEADER;
    ctl.cgms = 0;
    // isr, ss, insert_ch and genre_category hold all ones for their widths: 3 in two bits, 7 in
    // three, 127 in seven.
    ctl.isr = 3;
    ctl.cmp = 0;
    ctl.ss = 3;
    ctl.rec_st = 1;
    ctl.rec_end = 1;
    ctl.rec_mode = 1;
    ctl.insert_ch = 7;
    ctl.drf = 1;
    ctl.genre_category = 127;
    ctl.layout1_b4_bits21 = 0;
    ctl.layout1_b5_bit6 = 0;
    ctl.layout1_b5_bit5 = 0;

    src.pack_header = AAUX_SOURCE_HEADER;
    src.sm = 0;
    src.layout1_b5_bit8 = 0;
    src.lf = unlocked ? 1 : 0;

    // The halves differ in audio_mode alone.
    for (int half = 0; half < 2; ++half) {
        values[half].source = src;
        values[half].source.audio_mode = mode[half];
        values[half].control = ctl;
    }
    return DVMUX_OK;
}

}  // namespace dvmux
