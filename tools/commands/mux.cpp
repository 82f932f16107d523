// dvmux mux: write audio files into the frames of a DV file.
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <memory>
#include <span>
#include <string>
#include <thread>
#include <vector>

#include "cli/cli.h"
#include "cli/duration.h"
#include "cli/frame_runs.h"
#include "cli/options.h"
#include "cli/tool_error.h"
#include "commands/commands.h"
#include "container/container_rewrite.h"
#include "container/video_frames.h"
#include "dv/dv_audio_reader.h"
#include "dv/dv_file_audio.h"
#include "dv/profiles.h"
#include "engine/kept_audio.h"
#include "engine/mux_engine.h"
#include "input/audio_input.h"
#include "output/file_lock.h"
#include "output/in_place_edit.h"
#include "output/output_file.h"

using namespace dvtool;

namespace {

// Plain text that cmd_mux prints whole for --help. It repeats rules that are decided further down:
// the default rate and thread count in open_session, the option letters and their limits in parse.
// A change to one of those needs the same change here, since nothing ties the text to the code.
const char kHelp[] =
    "Usage: dvmux mux [OPTION]... VIDEO.dv AUDIO... -o OUT.dv\n"
    "       dvmux mux [OPTION]... --in-place VIDEO.dv AUDIO...\n"
    "Write the audio of AUDIO (any file libsndfile reads) into every frame of the\n"
    "DV stream VIDEO.dv. '-' reads VIDEO.dv, or one AUDIO, from standard input\n"
    "(an audio file, or headerless PCM described by --raw); '-o -' writes the DV\n"
    "stream to standard output. Progress, notes and the summary always go to\n"
    "standard error.\n"
    "VIDEO may also be an AVI (type 1 or 2), QuickTime or Matroska file: the output\n"
    "is then the same kind of file, every byte kept but the audio of the frames and\n"
    "of its PCM tracks (16-, 24- or 32-bit), which carry the new audio too; -o\n"
    "NAME.dv writes raw DV instead. From raw DV the output is raw DV whatever its\n"
    "name (a warning says so under .avi, .mov, .mkv or .mp4).\n"
    "Channels of all AUDIO inputs are taken in order. The new audio replaces all\n"
    "the audio: DIF channels and halves it does not fill are written with silence\n"
    "(one channel on IEC 61834 16-bit frames stays mono). Nothing of the video is\n"
    "changed but the audio blocks and the audio flags of the header blocks; and\n"
    "APT with --set-apt, and the DIF channel numbers of every second frame of a\n"
    "720-line stream whose frames all say DIF channels 0 and 1 (FFmpeg's), which\n"
    "become 2 and 3 so that two frames form one audio period.\n"
    "\n"
    "  -o, --output=FILE      write the result to FILE (made under a temporary\n"
    "                         name, renamed into place when complete; stale\n"
    "                         ones of killed runs are removed), or to standard\n"
    "                         output with '-'\n"
    "  -i, --in-place         edit VIDEO.dv itself, after every frame and the\n"
    "                         audio have been checked; the file is locked, and\n"
    "                         every original byte overwritten is first saved in\n"
    "                         the undo journal VIDEO.dv.dvmux-undo beside it, which\n"
    "                         is removed when the edit is done; after an\n"
    "                         interruption 'dvmux undo VIDEO.dv' restores the file\n"
    "      --keep-undo        keep the undo journal after a finished edit\n"
    "  -f, --format=NAME      video format instead of the detected one: iec25,\n"
    "                         smpte25, smpte50, smpte100-1080, smpte100-720 (or 1-5)\n"
    "  -r, --rate=HZ          audio sample rate in the DV stream: 32000, 44100 or\n"
    "                         48000 (default: the input's, when the format allows\n"
    "                         it, else 48000); other input rates are resampled\n"
    "  -c, --channels=N       use the first N input channels\n"
    "  -m, --map=LIST         use these input channels, in this order (1-based,\n"
    "                         e.g. 2,1 swaps a stereo pair)\n"
    "      --raw=FMT:RATE:CH  '-' is headerless PCM: u8, s16le, s24le, s32le, f32le or\n"
    "                         f64le, e.g. s16le:48000:2 (an audio file's header on\n"
    "                         it is refused)\n"
    "      --dither           TPDF dither (one 16-bit step) before rounding input of\n"
    "                         more than 16 bits (24-bit, 32-bit, float, resampled)\n"
    "      --12bit            12-bit nonlinear samples (IEC 61834, 32 kHz, up to 4\n"
    "                         channels)\n"
    "      --unlocked         unlocked audio (IEC 61834 only; 44.1 kHz always is)\n"
    "      --slots=LIST       DIF channel slots for the channels in order, e.g.\n"
    "                         d0s0,d0s2,d1s0,d1s2 (default: the library's own map)\n"
    "      --keep=LIST        keep these channels of VIDEO.dv bit for bit (16-bit:\n"
    "                         1, 2 the halves of DIF channel 0, 3, 4 of DIF channel\n"
    "                         1, ...; 12-bit: 1, 2 the first pair, 3, 4 the second)\n"
    "                         and put AUDIO into the other channels; the kept\n"
    "                         channels decide rate, quantisation and lock mode, and\n"
    "                         each frame's own sample count; a half that lost\n"
    "                         its AAUX source packs is read as extract reads it.\n"
    "                         The camcorder audio dub: --keep 1,2 on a 32 kHz\n"
    "                         12-bit four-channel tape keeps the camera's pair and\n"
    "                         puts AUDIO on 3 and 4\n"
    "      --set-apt          set APT and AP1-AP3 of the header blocks to the video\n"
    "                         format's value (0 IEC 61834, 1 SMPTE), for readers\n"
    "                         that pick the audio layout from APT (libdv)\n"
    "      --skip-bad         copy frames that are damaged or of another profile\n"
    "                         unchanged, instead of stopping; the summary names\n"
    "                         them\n"
    "  -j, --jobs=N           threads (default: the number of cores)\n"
    "  -q, --quiet            no progress, notes, warnings or summary (errors only)\n"
    "  -h, --help             show this help and exit\n"
    "\n"
    "Exit status: 0 success, 1 failure, 2 usage error.\n";

// Filled by parse and passed on as const from then on. Zero or empty stands for "not given"
// throughout: format 0 takes the detected format, rate 0 lets open_session choose, channels 0 with
// an empty map takes all input channels, and jobs 0 asks for the number of cores. A new field
// needs a default with the same meaning.
struct options {
    bool help = false;
    std::string video, output;
    std::vector<std::string> audio;
    bool in_place = false, twelve = false, unlocked = false, skip_bad = false, quiet = false;
    bool set_apt = false, keep_undo = false, dither = false;
    std::vector<unsigned> keep;  // channels kept from the frames, from 1
    int format = 0;
    uint32_t rate = 0, channels = 0;
    std::vector<uint32_t> map;  // 0-based
    bool have_slots = false;
    // Indexed by DIF channel, then slot, and set to 1 where --slots names the pair. A DIF channel
    // or slot the format lacks can still be marked here, as its limits are not known until
    // open_session has the video's profile.
    int32_t slots[4][4] = {};
    uint8_t slot_order[4][4] = {};  // the place of each listed slot in --slots
    uint32_t slot_count = 0;
    bool have_raw = false;
    raw_format raw;
    unsigned jobs = 0;
};

// Checks what the command line alone can prove: number ranges, duplicates and options that exclude
// one another. Whatever depends on the video or the audio, such as the number of channels a format
// carries, is left to open_session. Faults of usage leave as usage_error, those found later as
// tool_error.
options parse(int argc, char **argv) {
    // Options without a short letter get ids from 256 up, beyond any character code, so they
    // cannot collide with ids such as 'o' or 'r' in the switch below.
    enum { RAW = 256, TWELVE, UNLOCKED, SLOTS, SKIP_BAD, SET_APT, KEEP_UNDO, KEEP, DITHER };
    // A row gives the id that comes back in given_option, the short letter or 0 for none, the long
    // name, and whether a value follows. A new option needs its row here, a case in the switch and
    // an entry in the help text.
    const command_line cl = parse_command_line(argc, argv,
                                               {
                                                   {'o', 'o', "output", true},
                                                   {'i', 'i', "in-place", false},
                                                   {'f', 'f', "format", true},
                                                   {'r', 'r', "rate", true},
                                                   {'c', 'c', "channels", true},
                                                   {'m', 'm', "map", true},
                                                   {RAW, 0, "raw", true},
                                                   {TWELVE, 0, "12bit", false},
                                                   {UNLOCKED, 0, "unlocked", false},
                                                   {SLOTS, 0, "slots", true},
                                                   {SKIP_BAD, 0, "skip-bad", false},
                                                   {SET_APT, 0, "set-apt", false},
                                                   {KEEP_UNDO, 0, "keep-undo", false},
                                                   {KEEP, 0, "keep", true},
                                                   {DITHER, 0, "dither", false},
                                                   {'j', 'j', "jobs", true},
                                                   {'q', 'q', "quiet", false},
                                               });
    options o;
    o.help = cl.help;
    // Returns before the checks on operands, so that --help works without a video or audio file.
    // The other fields keep their defaults, and the caller must look at help first.
    if (o.help) return o;
    uint64_t v = 0;
    for (const given_option &g : cl.options) {
        const std::string &arg = g.value;
        switch (g.id) {
            case 'o':
                o.output = arg;
                break;
            case 'i':
                o.in_place = true;
                break;
            case 'f':
                o.format = video_format_value(arg);
                break;
            case 'r':
                // The bounds only make the text a number of sensible size; the three comparisons
                // after them do the choosing. Whether the format allows the rate is tested in
                // open_session, where SMPTE formats refuse anything but 48000.
                if (!parse_uint(arg, 0, 1000000, v) || (v != 32000 && v != 44100 && v != 48000))
                    throw usage_error("--rate must be 32000, 44100 or 48000, not '" + arg + "'");
                o.rate = static_cast<uint32_t>(v);
                break;
            case 'c':
                o.channels = static_cast<uint32_t>(number_value("channels", arg, 1, 8));
                break;
            case 'm':
                // A later --map replaces an earlier one instead of adding to it; --slots and
                // --keep start afresh in the same way.
                o.map.clear();
                for (const std::string &item : split_list(arg, ',')) {
                    // The upper bound of 1024 is only a sanity limit, as no input is open yet;
                    // open_session compares the entries with the real channel total. A channel may
                    // be listed twice here, which sends one input channel to two places.
                    if (!parse_uint(item, 1, 1024, v))
                        throw usage_error(
                            "--map takes input channel numbers from 1 up, "
                            "separated by commas, not '" +
                            arg + "'");
                    // Stored from 0, so --map 2,1 becomes {1, 0}. Messages add the 1 back before
                    // they show a channel number.
                    o.map.push_back(static_cast<uint32_t>(v - 1));
                }
                if (o.map.size() > 8) throw usage_error("--map names more than 8 channels");
                break;
            case RAW: {
                std::string why;
                if (!parse_raw_format(arg, o.raw, why)) throw usage_error("--raw: " + why);
                o.have_raw = true;
                break;
            }
            case TWELVE:
                o.twelve = true;
                break;
            case UNLOCKED:
                o.unlocked = true;
                break;
            case SLOTS:
                o.have_slots = true;
                std::memset(o.slots, 0, sizeof o.slots);
                // Must be reset along with the table: a count left from an earlier --slots would
                // number the new entries too high and fail the comparison with the channel count
                // in open_session.
                o.slot_count = 0;
                for (const std::string &item : split_list(arg, ',')) {
                    // The length is tested first, so the four characters may be read without a
                    // further check. For d1s2, item[1] - '0' is 1 and item[3] - '0' is 2, which
                    // gives slots[1][2]; the digit tests keep both indexes inside the 4 by 4
                    // table.
                    if (item.size() != 4 || item[0] != 'd' || item[2] != 's' || item[1] < '0' ||
                        item[1] > '3' || item[3] < '0' || item[3] > '3')
                        throw usage_error(
                            "--slots takes entries dDsS with D and S from 0 to 3, "
                            "e.g. d0s0,d0s2, not '" +
                            item + "'");
                    // The entry doubles as the "already named" mark. A second mention would raise
                    // slot_count without filling another slot, and the count would no longer equal
                    // the number of marked slots.
                    int32_t &e = o.slots[item[1] - '0'][item[3] - '0'];
                    if (e) throw usage_error("--slots names " + item + " twice");
                    e = 1;
                    // The table alone loses the order of the list, so the position is kept beside
                    // it. With --slots d1s0,d0s0 the order of d1s0 is 0 and that of d0s0 is 1: the
                    // first audio channel goes to d1s0, although d0s0 comes first in the slot
                    // order.
                    o.slot_order[item[1] - '0'][item[3] - '0'] = static_cast<uint8_t>(o.slot_count);
                    ++o.slot_count;
                }
                break;
            case SKIP_BAD:
                o.skip_bad = true;
                break;
            case SET_APT:
                o.set_apt = true;
                break;
            case KEEP_UNDO:
                o.keep_undo = true;
                break;
            case DITHER:
                o.dither = true;
                break;
            case KEEP: {
                std::vector<unsigned> list;
                if (!parse_channel_list(arg, list))
                    throw usage_error(
                        "--keep takes a list of channels such as 1,2 or 3-4, numbered from 1, "
                        "not '" +
                        arg + "'");
                o.keep.clear();
                for (unsigned c : list) {
                    // The list arrives counted from 0, so a value of 8 is channel 9 to the user.
                    // It is stored counted from 1, the form in which plan_keep hands it to
                    // kept_channel_of.
                    if (c >= 8)
                        throw usage_error("--keep names channel " + std::to_string(c + 1) +
                                          "; DV frames carry at most 8");
                    // Duplicates must go, because open_session subtracts keep.size() from the
                    // channels a frame can carry: --keep 1,1 would take away room for two channels
                    // while filling one slot.
                    if (std::find(o.keep.begin(), o.keep.end(), c + 1) != o.keep.end())
                        throw usage_error("--keep names channel " + std::to_string(c + 1) +
                                          " twice");
                    o.keep.push_back(c + 1);
                }
                break;
            }
            case 'j':
                o.jobs = static_cast<unsigned>(number_value("jobs", arg, 1, 256));
                break;
            case 'q':
                o.quiet = true;
                break;
        }
    }
    // The first operand is the video and those after it are audio inputs, whose order is the order
    // in which their channels are counted by --map and --channels.
    for (const std::string &operand : cl.operands)
        (o.video.empty() ? o.video : o.audio.emplace_back()) = operand;
    if (o.video.empty()) throw usage_error("no video file given");
    if (o.audio.empty()) throw usage_error("no audio file given");
    // The checks from here on look at combinations, so they wait until the whole line is read;
    // that way the order in which options are given makes no difference.
    if (o.in_place && !o.output.empty())
        throw usage_error("give either --output or --in-place, not both");
    if (o.keep_undo && !o.in_place) throw usage_error("--keep-undo goes with --in-place");
    if (!o.in_place && o.output.empty())
        throw usage_error("no output file given (use -o OUT.dv, or --in-place)");
    // Standard input can be read through once, so one '-' at most may stand among the video and
    // the audio. After the check below the count is 0 or 1 and can serve as a yes or no.
    int stdin_inputs = o.video == "-";
    for (const std::string &a : o.audio) stdin_inputs += a == "-";
    if (stdin_inputs > 1)
        throw usage_error(o.video == "-" ? "the video and the audio cannot both come from standard "
                                           "input ('-'); give one of them as a file"
                                         : "standard input ('-') can be given only once");
    if (o.have_raw && !stdin_inputs)
        throw usage_error(
            "--raw describes headerless PCM on standard input, but no audio is "
            "'-'; give the PCM file as '-' (dvmux mux VIDEO.dv - --raw ... < FILE)");
    if (o.video == "-" && o.in_place)
        throw usage_error("--in-place edits a file, not standard input");
    // A '-' for the video was refused just above, so the one that remains here is an audio input.
    // An audio file on standard input passes this test; run gives both of its passes the same
    // spool for it.
    if (stdin_inputs && o.in_place && o.have_raw)
        throw usage_error(
            "--in-place reads the audio twice, which headerless PCM on standard input cannot "
            "give; give the audio as a file");
    if (!o.keep.empty() && o.have_slots)
        throw usage_error(
            "give either --keep or --slots, not both: with --keep the new audio "
            "fills the slots the kept channels leave free");
    if (!o.map.empty() && o.channels)
        throw usage_error("give either --channels or --map, not both");
    // Giving --12bit without --rate is fine, because open_session then settles on 32000 by itself,
    // or on the rate of the kept channels.
    if (o.twelve && o.rate && o.rate != 32000)
        throw usage_error("--12bit needs --rate 32000 (12-bit audio is 32 kHz only)");
    return o;
}

// The video's name in messages.
std::string video_text(const options &o) { return input_name(o.video); }

// The library's automatic layout: 16-bit channels fill DIF channel 0's
// halves, then DIF channel 1's, and so on; 12-bit channels fill the first
// half's pair before the second's.
void automatic_slots(bool twelve, uint32_t channels, int32_t out[4][4]) {
    // The size is spelled out because an array parameter is really a pointer: sizeof out would
    // measure the pointer and leave most of the table uncleared.
    std::memset(out, 0, sizeof(int32_t[4][4]));
    // At 16 bits three channels go to d0s0, d0s2 and d1s0, since i / 2 picks the DIF channel and 2
    // * (i % 2) its half. At 12 bits channel i goes to slot i of DIF channel 0, so more than four
    // would run past the row; open_session checks the count against max_channels before it calls
    // this.
    for (uint32_t i = 0; i < channels; ++i) {
        if (twelve)
            out[0][i] = 1;
        else
            out[i / 2][2 * (i % 2)] = 1;
    }
}

// Whether slot k of DIF channel d carries a channel of its own in the mode:
// slots 0 and 2 of each DIF channel at 16 bits; at 12 bits the four slots
// of DIF channel 0.
bool carried_slot(bool twelve, unsigned d, int k) { return twelve ? d == 0 : k % 2 == 0; }

// The slots that carry silence: every slot the period's DIF channels hold
// that neither the new audio nor a kept channel fills (both halves of each
// DIF channel, and at 12 bits both members of both pairs). One new channel
// on IEC 61834 16-bit frames stays mono: the library writes the other half
// with zero samples and the packs a mono recording has.
void silent_slots(int fmt, bool twelve, unsigned dif_channels, const int32_t fresh[4][4],
                  const int32_t kept[4][4], int32_t out[4][4]) {
    // Cleared before the early returns below, so that a caller who gets one of them sees no silent
    // slot at all instead of old contents.
    std::memset(out, 0, sizeof(int32_t[4][4]));
    unsigned used = 0, keeping = 0;
    for (int d = 0; d < 4; ++d)
        for (int k = 0; k < 4; ++k) {
            used += fresh[d][k] == 1;
            keeping += kept[d][k] == 1;
        }
    // The mono case leaves the map empty, and the library then gets a single channel. It applies
    // just while nothing is kept: with a kept channel beside one new channel, the free slots are
    // marked silent in the ordinary way.
    if (fmt == 1 && !twelve && used == 1 && !keeping) return;
    // Slots 1 and 3 at 16 bits: the library refuses the map, in its words.
    for (int d = 0; d < 4; ++d)
        if (!twelve && (fresh[d][1] == 1 || fresh[d][3] == 1)) return;
    // At 16 bits with two DIF channels and new audio in d0s0, d0s2 and d1s0, the one slot left to
    // mark is d1s2. At 12 bits with new audio in slots 0 and 1, slots 2 and 3 of DIF channel 0 are
    // marked.
    for (unsigned d = 0; d < dif_channels && d < 4; ++d)
        for (int k = 0; k < 4; ++k)
            if (carried_slot(twelve, d, k) && fresh[d][k] != 1 && kept[d][k] != 1) out[d][k] = 1;
}

// With --keep: the new audio's channels in order into the carried slots
// the kept channels leave free.
void free_slots(bool twelve, uint32_t channels, unsigned dif_channels, const int32_t kept[4][4],
                int32_t out[4][4]) {
    // Channels that find no free slot would be dropped without a word, so the caller must have
    // compared their number with the room left. For 12-bit frames with d0s0 and d0s1 kept, two new
    // channels land in d0s2 and d0s3.
    std::memset(out, 0, sizeof(int32_t[4][4]));
    for (unsigned d = 0; d < dif_channels && d < 4 && channels; ++d)
        for (int k = 0; k < 4 && channels; ++k)
            if (carried_slot(twelve, d, k) && kept[d][k] != 1) {
                out[d][k] = 1;
                --channels;
            }
}

// The kept channels of --keep and the mode they carry, from the first frame.
void plan_keep(const options &o, int fmt, const frame_source &video, keep_plan &k) {
    // The mode of the kept channels is needed before the mixer and the plan can be set up, so a
    // frame has to be looked at ahead of the main loop. An empty result means the source could not
    // give one.
    const std::vector<uint8_t> first = video.first_frame();
    if (first.empty())
        throw tool_error(video_text(o) +
                         ": --keep needs the first frame read ahead, which this input does not "
                         "allow");
    ReadOptions read;
    // The layout follows the format in use, which --format may have set, and not what the frame
    // says of itself.
    read.layout = fmt == 1 ? PackLayout::iec61834 : PackLayout::smpte;
    const FrameAudio frame = read_frame(std::span<const uint8_t>(first), read);
    // The settings every half of a frame shares (rate, quantisation, lock
    // mode), from the first half that carries audio by its own packs.
    const HalfAudio *shared = nullptr;
    // Stops at the first half that reports channels, whether or not it is a kept one: it settles
    // what the --keep numbers mean and is the fallback for a kept half without packs.
    for (const DifChannelAudio &dc : frame.dif_channels)
        for (const HalfAudio &h : dc.half)
            if (h.channels && !shared) shared = &h;
    // Has to be known before the numbers are translated, as they mean different places in the two
    // modes: channel 3 is a half of DIF channel 1 at 16 bits, but the first of the second pair at
    // 12 bits. When no half tells, --12bit decides.
    const bool twelve = shared ? shared->bits == 12 : o.twelve;
    k.channels.clear();
    const HalfAudio *mode = nullptr;
    const HalfAudio *lost = nullptr;  // a kept half without source packs
    for (unsigned n : o.keep) {
        const kept_channel c = kept_channel_of(n, twelve);
        if (twelve && n > 4)
            throw tool_error(video_text(o) + ": --keep names channel " + std::to_string(n) +
                             ", but the frames carry 12-bit audio, 4 channels at most");
        // The limit is counted per audio period, not per frame, so channels 5 to 8 can be named
        // where two 720-line frames together form a period, though the first frame alone does not
        // hold them.
        if (c.dif_channel >= period_dif_channels(fmt))
            throw tool_error(video_text(o) + ": --keep names channel " + std::to_string(n) +
                             ", but " + dvs_format_name(fmt) + " frames carry " +
                             std::to_string(2 * period_dif_channels(fmt)) + " channels at most");
        k.channels.push_back(c);
        // Matched by the number the DIF channel carries, not by its place in the list. A kept
        // channel whose DIF channel is not in this frame simply adds nothing to mode or lost.
        for (const DifChannelAudio &dc : frame.dif_channels) {
            if (dc.number != c.dif_channel) continue;
            const HalfAudio &h = dc.half[c.half];
            // The half must hold this very member: member 1 of a pair needs at least 2 channels in
            // the half. The first kept channel that is present sets the mode for all; the others
            // are compared with it by read_kept below.
            if (h.channels > c.member && !mode) mode = &h;
            // A half without source packs counts as lost only while TF1 does not say that there is
            // no audio. With that flag set the half is taken as having none, and the fallbacks for
            // lost packs do not apply to it.
            if (!h.source_packs && !dc.tf1_no_audio && !lost) lost = &h;
        }
    }
    // A kept half that lost its packs in frame 0 is read with the frame's
    // shared settings (or the frames either side), as in any other frame.
    if (!mode && lost) mode = shared;
    // The sources of the mode are tried from the surest down: the kept half's own packs, the
    // settings shared in the frame, the single SMPTE rate, then what the command line gives. If
    // none of them answers, the run stops here, before any output exists.
    if (mode) {
        k.rate = mode->rate;
        k.bits = mode->bits;
        k.locked = mode->locked;
    } else if (is_smpte(fmt)) {
        k.rate = 48000;  // the only mode of SMPTE audio
    } else if (lost && o.rate) {
        // Nothing in frame 0 tells the mode: the one given, which the frame
        // loop checks against what the reader finds there from the frames
        // after it.
        k.rate = o.rate;
        k.bits = o.twelve ? 12 : 16;
        // At 44100 Hz the mode is unlocked even without --unlocked, the same rule that
        // open_session applies to the schedule; the two must agree, or the kept channels would be
        // expected in another mode than the one written.
        k.locked = !o.unlocked && o.rate != 44100;
    } else if (lost) {
        throw tool_error(video_text(o) + ": frame 0 (byte offset 0): channel " +
                         std::to_string(o.keep.front()) +
                         " (kept with --keep) carries no audio there: no half of frame 0 has "
                         "AAUX source packs (never written, or lost), which give the mode the "
                         "kept channels are written in; where they were lost, give that mode "
                         "(--rate, and --12bit or --unlocked as the tape has it)");
    } else {
        throw tool_error(video_text(o) + ": frame 0 (byte offset 0): channel " +
                         std::to_string(o.keep.front()) + " (kept with --keep) carries no audio");
    }
    // Every kept channel the first frame holds by its own packs must be
    // there, in that mode, before anything is written; the others (the
    // second frame of a 720-line pair, a half that lost its packs) are
    // checked with their period, read as the frame loop reads them.
    keep_plan present = k;
    // Works on a copy, as k must go on naming all kept channels for the main loop. Taken out are
    // channels whose half lacks its packs without TF1 saying so, and those whose DIF channel this
    // frame does not hold. A half flagged as having no audio stays in and is put to read_kept.
    std::erase_if(present.channels, [&](const kept_channel &c) {
        for (const DifChannelAudio &dc : frame.dif_channels)
            if (dc.number == c.dif_channel)
                return !dc.half[c.half].source_packs && !dc.tf1_no_audio;
        return true;
    });
    kept_period period;
    std::string why;
    const kept_frame first_frame[] = {{&frame, 0}};
    // Nothing may be left to test after the removal, for instance when only the second frame of a
    // pair holds the kept channels; that is no error at this point.
    if (!present.channels.empty() && !read_kept(first_frame, present, period, why))
        throw tool_error(video_text(o) + ": frame 0 (byte offset 0): " + why);
}

// Counts entries equal to 1, the same mark silent_slots and free_slots test for, so the figures in
// the summary agree with the maps that were built.
unsigned count_slots(const int32_t map[4][4]) {
    unsigned n = 0;
    for (int d = 0; d < 4; ++d)
        for (int k = 0; k < 4; ++k) n += map[d][k] == 1;
    return n;
}

// -o NAME.dv (or .dif) asks for a raw DV stream, whatever the input.
bool raw_dv_name(const std::string &path) {
    // The choice between a container copy and raw DV rests on this one test. It is asked when the
    // video is opened, when the notes on other tracks are made, when the sink is chosen and when a
    // misleading name is warned of; all of these must use it, or they would disagree about the
    // kind of output.
    const std::string e = file_extension(path);
    return e == "dv" || e == "dif";
}

// A copy of a container is a file of the same kind: refuse a name that says
// another kind, which no player would open as what it is.
void check_copy_name(const std::string &output, const container_file &in) {
    // Only the listed extensions are held against the input's kind, with those of the QuickTime
    // family treated as one group: an .avi name for a Matroska input is refused, while a name with
    // an unlisted extension, or none, passes.
    const std::string e = file_extension(output);
    const bool avi = e == "avi", mov = e == "mov" || e == "qt" || e == "mp4" || e == "m4v",
               mkv = e == "mkv" || e == "mka" || e == "webm";
    const container_kind k = in.kind();
    if ((avi && k != container_kind::avi) || (mov && k != container_kind::quicktime) ||
        (mkv && k != container_kind::matroska) ||
        ((e == "mp4" || e == "m4v" || e == "webm") && !(mkv || mov)))
        throw tool_error(output + ": the copy of " + in.path() + " is a " + in.kind_name() +
                         " file like it, not a ." + e + " file; give the output another " +
                         "name, or a .dv name for a raw DV stream.");
}

// " The copy is a QuickTime file like IN; track 2 (...) carries the same
// audio, its last N samples, after the video, silence." (samples per
// channel, as the track holds them; "channels 1 and 2", "channel 3" where
// the tracks share the channels out.)
std::string copy_summary(const container_file &in,
                         const std::vector<container_rewrite::track_fill> &filled) {
    // The entries of filled must stand in the order of pcm_tracks() and be at least as many, since
    // both lists are read with the same index. That holds once the rewrite has finished, which is
    // when run calls this.
    std::string out = " The copy is a " + in.kind_name() + " file like " + in.path();
    const auto &pcm = in.pcm_tracks();
    bool split = false;
    // A track that begins beyond channel 0 shows that the channels are shared out. Then the text
    // names channel numbers for all the tracks, the first one too, instead of "the same audio".
    for (const container_rewrite::track_fill &f : filled) split = split || f.first_channel > 0;
    for (size_t i = 0; i < pcm.size(); ++i) {
        const container_rewrite::track_fill &f = filled[i];
        // Counted from 1, with both ends included. A track with first_channel 2 and 2 channels
        // gives a = 3 and b = 4, "channels 3 and 4"; one with first_channel 0 and 4 channels, in a
        // split copy, gives "channels 1 to 4".
        const uint32_t a = f.first_channel + 1, b = f.first_channel + pcm[i].channels;
        out += std::string(i == 0 ? "; " : "; and ") + pcm[i].description + " carries ";
        if (!split)
            out += "the same audio";
        else if (a == b)
            out += "channel " + std::to_string(a);
        else
            out += "channels " + std::to_string(a) + (b == a + 1 ? " and " : " to ") +
                   std::to_string(b);
        if (f.before)
            out +=
                ", its first " + std::to_string(f.before) + " samples, before the video, silence";
        if (f.after)
            out += std::string(f.before ? " and" : ",") + " its last " + std::to_string(f.after) +
                   " samples, after the video, silence";
    }
    return out + ".";
}

// Everything one pass over the video needs.
struct session {
    int32_t fresh_map[4][4] = {};   // slots of the new audio
    int32_t silent_map[4][4] = {};  // slots written with silence
    int32_t kept_map[4][4] = {};    // slots whose channels are kept (--keep)
    std::unique_ptr<frame_source> video;
    // Not owned: it was obtained from the source that video holds. Returning or moving a session
    // moves only the unique_ptr and leaves that object where it is, so the pointer stays good as
    // long as video does.
    container_file *container = nullptr;  // the video is a container file
    std::string copy_text;                // what a copy of it holds, for the summary
    std::unique_ptr<audio_mixer> audio;
    mux_plan plan;
    // Collected here instead of being printed, because an edit in place opens the session twice.
    // run prints those of the first and lets the second set pass in silence.
    std::vector<std::string> notes;
    std::string profile_text;  // "SMPTE 314M 25 Mb/s 525/60"
    std::string detected;      // how the format was decided
    uint32_t rate = 0;
};

// Opens the inputs and settles format, rate, channels and slots, in that order, as each choice
// limits the next. It writes no output and throws tool_error for what the format cannot carry. An
// edit in place calls it twice with the same options, and both calls must come to the same plan,
// or the checking pass would prove nothing about the writing one.
session open_session(const options &o, audio_spool &spool) {
    session s;
    // The second argument is true when the result would be a copy of the container if the video
    // turns out to be one: not for an edit in place, and not for an output named as raw DV.
    s.video = open_video(o.video, !o.in_place && !raw_dv_name(o.output));
    s.container = container_of(*s.video);
    const dvs_profile &p = s.video->profile();
    if (o.format) {
        s.detected = std::string("given with --format (detected: ") +
                     dvs_format_name(p.video_format) + ", " + p.why + ")";
    } else {
        s.detected = std::string("detected ") + p.why;
        // Told only when the format was detected. With --format given the user has already
        // decided, and the hint to give it would be noise.
        if (p.video_format == 2 && p.dsf == 0 && p.stype == 0)
            s.notes.push_back(
                "the frames say SMPTE 314M (APT 1), as FFmpeg's DV encoder marks every 4:1:1 "
                "525/60 frame; give --format iec25 --set-apt for consumer DV (IEC 61834) audio");
    }
    const int fmt = o.format ? o.format : p.video_format;
    // Covers the detected format as well as a given one; the last argument says which of the two
    // it is. It comes before any audio is opened, so a wrong format is reported first.
    if (const std::string misfit = format_misfit(p, fmt, o.format != 0); !misfit.empty())
        throw tool_error(video_text(o) + ": " + misfit);
    const bool pal = p.dsf == 1;
    s.profile_text = std::string(dvs_format_name(fmt)) + " " + dvs_system_name(p.dsf);

    std::vector<std::unique_ptr<audio_source>> inputs;
    uint32_t total = 0;
    for (const std::string &a : o.audio) {
        inputs.push_back(open_audio(a, o.have_raw ? &o.raw : nullptr, spool));
        // The inputs count as one row of channels: a stereo file followed by a mono file makes a
        // total of 3, and index 2 in the map is the mono file's channel.
        total += inputs.back()->channels();
    }
    // The SMPTE formats' audio is locked to the video (LF 0): every frame's
    // sample count follows the locked sequence.
    if (is_smpte(fmt) && o.unlocked)
        throw tool_error(video_text(o) + ": " + s.profile_text +
                         " carries only locked audio (its sample counts follow the video's "
                         "locked sequence); leave out --unlocked");
    // Kept channels decide rate, quantisation and lock mode.
    bool twelve = o.twelve, unlocked = o.unlocked;
    uint32_t rate = o.rate;
    if (!o.keep.empty()) {
        // A reference into the plan, so what plan_keep fills in is what run_mux later works from.
        keep_plan &k = s.plan.keep;
        plan_keep(o, fmt, *s.video, k);
        const std::string why = "the kept channels carry " + k.describe();
        // Only options that were really given can contradict. A 12-bit tape without --12bit is
        // accepted and decides the mode silently, whereas --12bit on kept 16-bit channels stops
        // the run.
        if ((o.rate && o.rate != k.rate) || (o.twelve && k.bits != 12) || (o.unlocked && k.locked))
            throw tool_error(video_text(o) + ": " + why +
                             ", which --rate, --12bit or --unlocked contradicts; they decide the "
                             "mode, and the new audio is resampled to it");
        twelve = k.bits == 12;
        // SMPTE audio is always locked, but FFmpeg's DV muxer marks it
        // unlocked (LF 1): such kept channels are written back locked, as
        // the library writes every SMPTE pack.
        unlocked = !k.locked && !is_smpte(fmt);
        if (!k.locked && is_smpte(fmt))
            s.notes.push_back(std::string("the packs of the kept channels say unlocked (LF 1), "
                                          "which ") +
                              dvs_format_name(fmt) +
                              " audio never is (FFmpeg's DV muxer writes them so); they are "
                              "written back locked");
        rate = k.rate;
    }
    // Sample rate of the DV stream.
    const uint32_t in_rate = inputs.front()->rate();
    // With several inputs the first one's rate decides. On IEC 61834 frames at 16 bits, an input
    // of 32000 Hz keeps its rate, while one of 96000 Hz gives 48000 and is resampled.
    if (!rate) {
        if (twelve)
            rate = 32000;
        else if (is_smpte(fmt))
            rate = 48000;
        else
            rate = (in_rate == 32000 || in_rate == 44100 || in_rate == 48000) ? in_rate : 48000;
    }
    // Placed after the kept channels and the default have had their say, so this check and the
    // next see the final mode whichever way it came about.
    if (is_smpte(fmt) && twelve)
        throw tool_error(video_text(o) + ": " + s.profile_text +
                         " has no 12-bit audio mode (its audio is 16-bit at 48000 Hz); "
                         "leave out --12bit");
    if (is_smpte(fmt) && rate != 48000)
        throw tool_error(video_text(o) + ": " + s.profile_text +
                         " carries only 48000 Hz audio, not " + std::to_string(rate) + " Hz");
    // Each input is compared by itself, so files of different rates can be mixed. After this loop
    // all of them run at the stream's rate, and sample counts from the mixer can be compared with
    // the video directly. The note is made first because the source is moved away on the next
    // statement.
    for (auto &in : inputs) {
        if (in->rate() != rate) {
            s.notes.push_back("resampling " + in->describe() + " to " + std::to_string(rate) +
                              " Hz with libsoxr at very high quality");
            in = resample(std::move(in), rate);
        }
    }
    // Channel selection. Messages name the audio input(s).
    std::string names;
    for (const std::string &a : o.audio) names += (names.empty() ? "" : ", ") + a;
    std::vector<uint32_t> map = o.map;
    if (map.empty()) {
        // parse lets --channels through only without --map, so the count matters just in this
        // branch. Taking the first n channels makes the map {0, 1, ...}.
        const uint32_t n = o.channels ? o.channels : total;
        if (n > total)
            throw tool_error(names + ": --channels " + std::to_string(n) +
                             " asks for more channels than the " + std::to_string(total) +
                             " the audio " + (o.audio.size() > 1 ? "inputs have" : "has"));
        for (uint32_t i = 0; i < n; ++i) map.push_back(i);
    }
    for (uint32_t m : map)
        if (m >= total)
            throw tool_error(names + ": --map names input channel " + std::to_string(m + 1) +
                             ", but the audio has " + std::to_string(total) + " channel" +
                             (total == 1 ? "" : "s"));
    // An unsigned subtraction, which relies on earlier checks: plan_keep refused channel numbers
    // beyond the mode, and parse refused duplicates. With room for four channels, --keep 1,2
    // leaves 2 for the new audio.
    const uint32_t limit = max_channels(fmt, twelve) - static_cast<uint32_t>(o.keep.size());
    if (limit == 0)
        throw tool_error(video_text(o) + ": --keep keeps all " + std::to_string(o.keep.size()) +
                         " channels that " + s.profile_text + (twelve ? " (12-bit)" : "") +
                         " carries, so no channel is left for the new audio");
    if (map.size() > limit)
        throw tool_error(names + ": the audio has " + std::to_string(map.size()) +
                         " channels, but " + s.profile_text + (twelve ? " (12-bit)" : "") +
                         " carries at most " + std::to_string(limit) +
                         (o.keep.empty() ? std::string("") : " beside the kept channels") +
                         "; pick channels with --channels or --map");
    // Must be equal, not just enough: a slot without a channel would refer to a mixer channel that
    // does not exist, and a channel without a slot would vanish from the output.
    if (o.have_slots && o.slot_count != map.size())
        throw tool_error(names + ": --slots names " + std::to_string(o.slot_count) + " slot" +
                         (o.slot_count == 1 ? "" : "s") + " for the " + std::to_string(map.size()) +
                         " audio channels");
    if (o.have_slots) {
        // Slots the mode cannot carry, named before any frame is written.
        const unsigned dif_channels = period_dif_channels(fmt);
        for (unsigned d = 0; d < 4; ++d)
            for (int k = 0; k < 4; ++k) {
                if (!o.slots[d][k]) continue;
                const std::string slot = "d" + std::to_string(d) + "s" + std::to_string(k);
                if (d >= dif_channels)
                    throw tool_error(video_text(o) + ": --slots names " + slot + ", but " +
                                     s.profile_text + " has " + std::to_string(dif_channels) +
                                     " DIF channel" + (dif_channels == 1 ? "" : "s") +
                                     " of audio (d0" +
                                     (dif_channels > 1 ? "-d" + std::to_string(dif_channels - 1)
                                                       : std::string()) +
                                     ")");
                // At 12 bits this refuses d1s0, at 16 bits d0s1. Doing so here lets the message
                // name the slot and the reason instead of leaving it to the library.
                if (!carried_slot(twelve, d, k))
                    throw tool_error(video_text(o) + ": --slots names " + slot +
                                     (twelve ? ", but 12-bit audio goes in DIF channel 0 only"
                                             : ", but slots 1 and 3 hold the second channels of "
                                               "12-bit pairs; 16-bit audio goes in slots 0 and "
                                               "2"));
            }
    }

    // Takes the inputs over, so inputs holds nothing usable afterwards. Everything the code needed
    // from them, the rate, the total and the notes, has been read by now.
    s.audio = std::make_unique<audio_mixer>(std::move(inputs), map, o.dither);
    s.rate = rate;

    mux_plan &plan = s.plan;
    plan.video_format = static_cast<uint8_t>(fmt);
    plan.video_name = video_text(o);
    plan.skip_bad = o.skip_bad;
    // Assigned only when asked for. The summary takes a value of 0 or more as "--set-apt was
    // given", so 0 is a real setting here and not the absence of one.
    if (o.set_apt) plan.set_apt = fmt == 1 ? 0 : 1;
    const unsigned want_apt = fmt == 1 ? 0u : 1u;
    if (!o.set_apt && p.apt != want_apt && fmt <= 2)
        s.notes.push_back("the header blocks say APT " + std::to_string(p.apt) +
                          " while the audio is " + dvs_format_name(fmt) +
                          "; readers that trust APT (libdv) will miss it; "
                          "--set-apt sets APT " +
                          std::to_string(want_apt));
    // hardware_concurrency may return 0 where the number is unknown; the lower bound of 1 keeps at
    // least one thread.
    plan.threads = o.jobs ? o.jobs : std::max(1u, std::thread::hardware_concurrency());
    // Applies when the frames number their DIF channels 0 and 1 alone. A 720-line stream that
    // already carries four DIF channels per frame needs no pairing, and the flag stays false for
    // it.
    plan.pair_720 = fmt == 5 && p.dif_channels == 2;
    plan.schedule.rate = rate;
    plan.schedule.pal = pal;
    // The schedule decides how many samples each frame gets, and settings.unlocked_audio below is
    // derived from it. Setting the two apart could mark frames with a lock mode that their sample
    // counts do not follow.
    plan.schedule.unlocked = unlocked || rate == 44100;
    dv_mux_settings &st = plan.settings;
    st.bits_per_sample = twelve ? 12 : 16;
    st.sample_rate = rate;
    st.unlocked_audio = plan.schedule.unlocked ? 1 : 0;
    // Where the new audio goes: the given slots, or the library's own
    // layout; every other slot of the DIF channels in the period carries
    // silence, so that no reader plays the old audio beside the new.
    const unsigned dif_channels = plan.pair_720 ? 4u : p.dif_channels;
    int kept_index[4][4];
    // Filling the bytes with -1 sets all bits, which reads as -1 in each element. The entries left
    // at -1 are never turned into a lane, because the lane loop looks only at those marked in
    // kept_map.
    std::memset(kept_index, -1, sizeof kept_index);
    for (size_t i = 0; i < plan.keep.channels.size(); ++i) {
        const kept_channel &k = plan.keep.channels[i];
        // Both tables are filled together: the map says that the slot is kept, the index says
        // which entry of plan.keep.channels it takes its samples from.
        s.kept_map[k.dif_channel][k.slot()] = 1;
        kept_index[k.dif_channel][k.slot()] = static_cast<int>(i);
    }
    // The three ways exclude each other, as parse refuses --slots with --keep. Whichever is taken,
    // fresh_map has one mark for each entry of map, and none on a kept slot.
    if (o.have_slots)
        std::memcpy(s.fresh_map, o.slots, sizeof s.fresh_map);
    else if (!o.keep.empty())
        free_slots(twelve, static_cast<uint32_t>(map.size()), dif_channels, s.kept_map,
                   s.fresh_map);
    else
        automatic_slots(twelve, static_cast<uint32_t>(map.size()), s.fresh_map);
    // Has to follow the two maps above, since silence is what they leave over. Called earlier, it
    // would mark slots that are about to be filled.
    silent_slots(fmt, twelve, dif_channels, s.fresh_map, s.kept_map, s.silent_map);
    // The library takes its channels in slot order (DIF channel 0's slots 0
    // to 3, then DIF channel 1's, ...); the lanes put each new channel where
    // --slots named it, the k-th channel into the k-th listed slot, or else
    // in that slot order.
    uint32_t lib_channels = 0, fresh_rank = 0;
    // One lane is added for each slot set in slot_map, in this same order, so lanes.size() equals
    // st.channels. With --slots d1s0,d0s0 at 16 bits on two DIF channels the lanes are fresh 1,
    // silence, fresh 0, silence. summary walks the map in the same order to find a lane again, so
    // a change here needs one there.
    for (int d = 0; d < 4; ++d)
        for (int k = 0; k < 4; ++k) {
            const bool fresh = s.fresh_map[d][k] == 1, silent = s.silent_map[d][k] == 1,
                       kept = s.kept_map[d][k] == 1;
            st.slot_map[d][k] = fresh || silent || kept ? 1 : 0;
            if (!st.slot_map[d][k]) continue;
            ++lib_channels;
            uint8_t fresh_index = 0;
            if (fresh && !kept)
                fresh_index =
                    o.have_slots ? o.slot_order[d][k] : static_cast<uint8_t>(fresh_rank++);
            plan.lanes.push_back(kept    ? lane{lane::kept, static_cast<uint8_t>(kept_index[d][k])}
                                 : fresh ? lane{lane::fresh, fresh_index}
                                         : lane{lane::silence, 0});
        }
    st.channels = static_cast<uint8_t>(lib_channels);
    // Follows from the number of lanes, at 2 for each: four lanes, silent ones included, give 8.
    // It must change together with st.channels.
    st.stride_floor = static_cast<int32_t>(2 * lib_channels);
    st.sample_stride = st.stride_floor;
    // The map built above is the one to be used; with the automatic layout the silent and kept
    // slots would have no say.
    st.auto_slot_map = 0;
    // The same test as in run for writing a container copy. For raw DV output the other tracks are
    // not written at all, so a note about them would mislead.
    if (s.container && !o.in_place && !raw_dv_name(o.output))
        for (const std::string &t : s.container->other_tracks())
            s.notes.push_back(
                t + " of " + o.video +
                " is copied as it is: only PCM tracks of 16-, 24- or 32-bit samples can "
                "carry the new audio");
    if (plan.pair_720)
        s.notes.push_back(
            "the 720-line frames all carry DIF channels 0 and 1; every second "
            "frame is renumbered to DIF channels 2 and 3 so that each pair of "
            "frames holds one audio period");
    return s;
}

// "a", "a and b", "a, b and c".
std::string and_list(const std::vector<std::string> &items) {
    // For three items the separators are ", " and then " and "; an empty list gives an empty
    // string, so callers test for that where a sentence would otherwise be left open.
    std::string out;
    for (size_t i = 0; i < items.size(); ++i)
        out += (i == 0 ? "" : i + 1 == items.size() ? " and " : ", ") + items[i];
    return out;
}

std::string plural(uint64_t n, const char *word) {
    return std::to_string(n) + " " + word + (n == 1 ? "" : "s");
}

// "2 channels kept (...), " for --keep.
std::string kept_text(const session &s) {
    // Ends in ", " because summary puts it straight before the count of new channels; without
    // --keep the empty string leaves no stray comma behind.
    const unsigned n = count_slots(s.kept_map);
    if (!n) return "";
    std::string numbers;
    // Uses the numbers as --keep gave them and in that order, while the slots that follow are
    // described from the map.
    for (const kept_channel &k : s.plan.keep.channels)
        numbers += (numbers.empty() ? "" : ",") + std::to_string(k.number);
    return plural(n, "channel") + (n == 1 ? " kept as it was (" : " kept as they were (") +
           numbers + ": " + describe_slot_map(s.kept_map) + "), ";
}

// Frames of the video per second, as lengths are told: interlaced frames, or
// the 720-line progressive ones.
dvtool::rate_fraction video_frame_rate(const mux_plan &p) {
    // Format 5 has twice the rate of the others: 50 or 60000/1001 frames per second against 25 or
    // 30000/1001. It is used for wording lengths only; the samples per frame come from the
    // schedule.
    const bool progressive = p.video_format == 5;
    return p.schedule.pal ? dvtool::rate_fraction{progressive ? 50u : 25u, 1}
                          : dvtool::rate_fraction{progressive ? 60000u : 30000u, 1001};
}

// What an input that holds fewer samples than its header gives holds:
// "ends after 49980 of the 144000 samples its header gives, and 2 bytes of
// the next".
std::string cut_short_text(const audio_source &a) {
    // Meant for inputs whose short_of_header() has a second value other than 0, as both callers
    // check; for other inputs the sentence would make no sense.
    const auto [held, promised] = a.short_of_header();
    const size_t bytes = a.partial_frame_bytes();
    return "ends after " + std::to_string(held) + " of the " + std::to_string(promised) +
           " samples its header gives" +
           (bytes ? ", and " + plural(bytes, "byte") + " of the next" : std::string());
}

// Only builds the text; run prints it after the output is complete. It reads the session for what
// was planned and the result for what happened, so it needs the session whose plan and mixer the
// run really used, or an equal one.
std::string summary(const options &o, const session &s, const mux_result &r,
                    const std::vector<uint64_t> &lengths, const std::string &target) {
    const mux_plan &p = s.plan;
    const dvtool::rate_fraction fr = video_frame_rate(p);
    // A 720-line stream numbered 0 to 3 reads as one frame per two video frames.
    const uint64_t frames =
        r.frames * (p.video_format == 5 && s.video->profile().dif_channels == 4 ? 2 : 1);
    std::string out = "Wrote " + target + ": " + frames_text(frames, fr) + " of " + s.profile_text +
                      ", " + s.detected + ". Audio: " + std::to_string(s.rate) + " Hz, " +
                      (p.settings.bits_per_sample == 12 ? "12-bit nonlinear" : "16-bit") + ", " +
                      (p.schedule.unlocked ? "unlocked" : "locked") +
                      (s.rate == 44100 && !o.unlocked ? " (44.1 kHz is always unlocked)" : "") +
                      ", " + kept_text(s) + plural(count_slots(s.fresh_map), "channel") +
                      " written (" + describe_slot_map(s.fresh_map) + ")";
    const unsigned silenced = count_slots(s.silent_map);
    if (silenced)
        out +=
            ", " + std::to_string(silenced) + " silenced (" + describe_slot_map(s.silent_map) + ")";
    out += ".";
    // Kept channels read from halves that lost their source packs, as
    // extract reads them; the library writes their packs anew.
    if (!r.kept_without_packs.empty()) {
        out += " Kept ";
        for (size_t i = 0; i < r.kept_without_packs.size(); ++i) {
            const auto &[what, runs] = r.kept_without_packs[i];
            out +=
                (i == 0 ? "" : "; ") +
                read_without_packs_text(what.first, frames_word(runs) + runs.text(), what.second);
        }
        out += "; the output's frames carry source packs for them again.";
    }
    out += s.copy_text;
    auto length = [&](uint64_t samples) { return samples_text(samples, s.rate, fr); };
    // Each input: its length, and how it was padded or cut.
    const audio_mixer &mix = *s.audio;
    // Bounded by both lists, as they come from different places. The counts are samples per
    // channel at the stream's rate, so have and need can be compared even for an input that was
    // resampled.
    for (size_t i = 0; i < lengths.size() && i < mix.input_count(); ++i) {
        const uint64_t have = lengths[i], need = r.audio_needed;
        const std::string name = mix.input(i).name();
        // A resampled input's length is counted at the frames' rate; the
        // file's own count, at its own rate, goes beside it.
        std::string held = length(have);
        if (mix.input(i).resampled()) {
            // A negative value means that the file's own count is not known; then the length at
            // the stream's rate stands alone.
            const int64_t own = s.audio->input_file_frames(i);
            if (own >= 0)
                held = plural(static_cast<uint64_t>(own), "sample") + " at " +
                       std::to_string(mix.input(i).file_rate()) + " Hz, resampled to " + held;
        }
        const bool cut_short = mix.input(i).short_of_header().second != 0;
        if (cut_short)
            out += " " + name + " " + cut_short_text(mix.input(i)) +
                   ": the file is cut short or damaged.";
        else if (const size_t bytes = mix.input(i).partial_frame_bytes())
            out += " " + name + " ends with " + plural(bytes, "byte") + " that make" +
                   (bytes == 1 ? "s" : "") + " no whole sample frame" +
                   (mix.input(i).streams() ? " of the --raw format" : "") + "; " +
                   (bytes == 1 ? "it was" : "they were") + " left out.";
        // Tested first because for such an input have is only what was read, not its true length.
        // Calling it longer by have - need would give a false number. The comparisons after it
        // also keep both unsigned subtractions from wrapping.
        if (mix.rest_unread(i))
            out += " " + name + " runs on past the " + length(need) +
                   " the video takes; it was not read to its end, as a stream may never end.";
        else if (have < need)
            out += " " + name + ", " + held + ", is shorter than the video and was padded with " +
                   length(need - have) + " of silence.";
        else if (have > need)
            out += " " + name + ", " + held + ", is longer than the video; its last " +
                   length(have - need) + " were cut.";
        else
            out += " " + name + " is exactly as long as the video.";
    }
    // What became of the samples on their way into the frames.
    std::vector<std::string> changed;
    const std::string dither_text =
        mix.dither() ? "with TPDF dither" : "without dither (--dither adds TPDF dither)";
    if (mix.any_resampled()) {
        // The inputs resampled, by name: beside them others may be as they were.
        std::vector<std::string> names;
        // An input from which no channel was picked is left out, as its resampling changed nothing
        // in the frames.
        for (size_t i = 0; i < mix.input_count(); ++i)
            if (mix.used(i) && mix.input(i).resampled()) names.push_back(mix.input(i).name());
        changed.push_back((names.size() == 1 ? "the input " : "the inputs ") + and_list(names) +
                          (names.size() == 1 ? " was" : " were") + " resampled to " +
                          std::to_string(s.rate) + " Hz and then rounded to 16 bits " +
                          dither_text + ", which changed " + plural(r.rounded_resampled, "sample"));
    }
    // Also tells of zero rounded samples when a wide input was used, so the reader learns that a
    // 24-bit file, say, lost nothing on the way to 16 bits.
    if (r.rounded || mix.any_wider())
        changed.push_back(plural(r.rounded, "sample") + " of input wider than 16 bits " +
                          (r.rounded == 1 ? "was" : "were") + " rounded to 16 bits " + dither_text);
    if (r.clipped) changed.push_back(plural(r.clipped, "sample") + " had to be clipped to 16 bits");
    if (r.error_code_samples)
        changed.push_back(plural(r.error_code_samples, "sample") + " of -32768 " +
                          (r.error_code_samples == 1 ? "was" : "were") +
                          " written as -32767, as -32768 is the DV error code that readers "
                          "conceal");
    if (p.settings.bits_per_sample == 12 && r.twelve_bit_changed)
        changed.push_back(
            std::to_string(r.twelve_bit_changed) + " of the " +
            std::to_string(r.twelve_bit_samples) + " new samples " +
            (r.twelve_bit_changed == 1 ? "was" : "were") +
            " changed to the value of their 12-bit nonlinear code, which holds the others "
            "exactly");
    if (changed.empty()) {
        out += " No sample was changed.";
    } else {
        std::string all;
        for (size_t i = 0; i < changed.size(); ++i)
            all += (i == 0 ? "" : i + 1 == changed.size() ? "; and " : "; ") + changed[i];
        // The first phrase may begin with a digit, which toupper leaves as it is. The cast to
        // unsigned char is required, since toupper is undefined for negative values other than
        // EOF. all cannot be empty here, because changed is not.
        all[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(all[0])));
        out += " " + all + ".";
    }
    // Bytes of the video other than the audio blocks and TF1.
    std::vector<std::string> video;
    // Both conditions matter: --set-apt may have been given and yet have found the value in place
    // in all frames, which the branch for an empty list then says.
    if (p.set_apt >= 0 && r.apt_frames)
        video.push_back("APT and AP1-AP3 set to " + std::to_string(p.set_apt) + " in " +
                        plural(r.apt_frames, "frame") +
                        (r.apt_frames < r.frames ? " (the others had it already)" : ""));
    if (r.renumbered_frames)
        video.push_back("the DIF channel numbers of " + plural(r.renumbered_frames, "frame") +
                        ", renumbered to DIF channels 2 and 3");
    out += " Video bytes changed besides the audio blocks and TF1: ";
    if (video.empty()) {
        out += p.set_apt >= 0 ? "none (APT and AP1-AP3 were " + std::to_string(p.set_apt) +
                                    " already, as --set-apt asks)."
                              : "none.";
    } else {
        for (size_t i = 0; i < video.size(); ++i) out += (i ? "; " : "") + video[i];
        out += ".";
    }
    // AAUX packs the frames held besides source and source control.
    if (r.kept_pack_frames) {
        std::vector<std::string> kinds;
        for (unsigned t = 0; t < 256; ++t) {
            // The 256 pack types are a bit set spread over 64-bit words. Type 0x52 is 82, which is
            // bit 18 of word 1; the shift binds tighter than the &, so the single bit is what gets
            // tested.
            if (!(r.kept_pack_types[t / 64] >> (t % 64) & 1u)) continue;
            char hex[8];
            std::snprintf(hex, sizeof hex, "0x%02X", t);
            kinds.push_back(t == 0x52   ? std::string("recording date")
                            : t == 0x53 ? std::string("recording time")
                                        : std::string(hex));
        }
        out += " AAUX " + and_list(kinds) +
               (kinds.size() == 1 ? " pack kept as it was in " : " packs kept as they were in ") +
               plural(r.kept_pack_frames, "frame");
        out += ".";
    }
    if (r.rec_start_frames || r.rec_end_frames) {
        out += " Recording marks of the AAUX source control packs kept:";
        if (r.rec_start_frames) out += " REC ST in " + plural(r.rec_start_frames, "frame");
        if (r.rec_start_frames && r.rec_end_frames) out += ",";
        if (r.rec_end_frames) out += " REC END in " + plural(r.rec_end_frames, "frame");
        out += ".";
    }
    if (r.lost_packs)
        out += " " + plural(r.lost_packs, "AAUX pack") +
               " of the frames lay where the new source or source control pack is written "
               "and could not be kept.";
    if (r.unpaired_samples) {
        // The new channels that lie in DIF channels 2 and 3 (the lanes
        // follow the slot map in row order).
        std::vector<unsigned> lost;
        // Steps forward only at slots that are set in slot_map, exactly as open_session added the
        // lanes. Advancing it at unset slots too would pair slots with the wrong lanes and read
        // past the end.
        size_t lane_at = 0;
        for (int d = 0; d < 4; ++d)
            for (int k = 0; k < 4; ++k) {
                if (!p.settings.slot_map[d][k]) continue;
                const lane &l = p.lanes[lane_at++];
                // Kept and silent lanes are passed over, as losing them costs none of the new
                // audio. The index counts from 0 within the new channels, hence the added 1 for
                // the text.
                if (d >= 2 && l.kind == lane::fresh) lost.push_back(l.index + 1u);
            }
        // The lanes come in slot order, which --slots can make differ from channel order; sorting
        // shows the channel numbers rising.
        std::sort(lost.begin(), lost.end());
        std::string numbers;
        for (unsigned c : lost) numbers += (numbers.empty() ? "" : ",") + std::to_string(c);
        if (!lost.empty())
            out += " The last frame has no second frame to form its audio period with, so the " +
                   length(r.unpaired_samples) + " of " +
                   (lost.size() == 1 ? "channel " : "channels ") + numbers +
                   " (DIF channels 2 and 3) for that period are not in the output.";
    }
    if (r.bad_frames.frames) {
        out += " " + plural(r.bad_frames.frames, "damaged or foreign frame") +
               " copied unchanged (" + frames_word(r.bad_frames) + r.bad_frames.text() + ")";
        if (const FrameRuns &good = r.good_frames_copied; good.frames)
            out += ", with " + plural(good.frames, "good frame") + " of their audio periods (" +
                   frames_word(good) + good.text() + ")";
        // A container's PCM tracks get the whole new audio, the copied
        // frames their old audio: the two differ there.
        const size_t tracks = s.copy_text.empty() ? 0 : s.container->pcm_tracks().size();
        if (!r.audio_not_written)
            out += ".";
        else if (!tracks)
            out += "; the " + length(r.audio_not_written) +
                   " of the audio that fall on them are not in the output.";
        else
            out += "; the " + length(r.audio_not_written) +
                   " of the audio that fall on them are not in their DV frames, which keep the "
                   "audio they had, but are in the PCM track" +
                   (tracks == 1 ? "" : "s") + ", so that " + (tracks == 1 ? "it" : "they") +
                   " and the DV audio differ there.";
    }
    if (p.video_format == 5 && p.schedule.pal)
        out +=
            " Note: FFmpeg (and players built on it) plays the audio of 720-line 50 Hz DV "
            "garbled, as its 720p50 profile reads the 625/50 audio blocks with the wrong step; "
            "'dvmux extract' reads it exactly.";
    return out;
}

// An audio file cut short (it holds fewer samples than its header gives)
// whose cut falls inside the audio the video takes: the frames would carry
// silence where its audio should be, a failure a script must see. A cut
// past that audio changes nothing written, and the summary tells of it.
// `outcome` says what became of the output.
void refuse_cut_short(const session &s, const mux_result &r, const std::vector<uint64_t> &lengths,
                      const std::string &outcome) {
    // Called after a pass has counted the samples and before its result is made final. If a header
    // gives 144000 samples, the file holds 49980 and the video takes 48000, the run goes on; if
    // the video takes 144000, it stops and tells of 94020 samples of silence.
    const audio_mixer &mix = *s.audio;
    for (size_t i = 0; i < lengths.size() && i < mix.input_count(); ++i) {
        if (!mix.input(i).short_of_header().second || lengths[i] >= r.audio_needed) continue;
        throw tool_error(
            mix.input(i).name() + ": the file " + cut_short_text(mix.input(i)) +
            " (it is cut short or damaged), so " +
            samples_text(r.audio_needed - lengths[i], s.rate, video_frame_rate(s.plan)) +
            " of the video would carry silence in place of its audio; " + outcome);
    }
}

// An edit in place refuses a file marked read-only, whoever runs it.
void refuse_if_read_only(const std::string &path, const struct stat &st) {
    refuse_read_only(path, st.st_mode, "--in-place leaves it as it is", "write a copy with -o OUT");
}

// Goes from the cheap checks on names to the lock, then the session, the frames and the summary. A
// new output is made in one pass and put in place by commit; an edit in place first runs all
// frames with nothing written, then opens everything again and writes. The result is always 0, as
// failures leave by exception.
int run(const options &o) {
    // Comes before anything that leaves files behind, so an interruption at any later point finds
    // the cleanup ready.
    install_signal_cleanup();
    const bool to_stdout = o.output == "-" || o.output == "/dev/stdout";
    // Comparing the names catches the plain case, and same_file the one where two names lead to
    // one file. Streams are left out, since '-' is not a path that could be compared.
    if (!o.in_place && !to_stdout && o.video != "-" &&
        (o.output == o.video || same_file(o.output, o.video)))
        throw tool_error(o.output + ": the output is the input video; use --in-place to edit it");
    for (const std::string &a : o.audio)
        if (!o.in_place && !to_stdout && a != "-" && (a == o.output || same_file(a, o.output)))
            throw tool_error(o.output + ": the output is one of the audio inputs");

    // Writing back works by byte offset in the DV stream, and the audio tracks of a container
    // would need changing too, so only the copying path handles containers.
    if (o.in_place && !is_raw_dv(o.video))
        throw tool_error(o.video + ": --in-place edits raw DV streams only, not container files; " +
                         "write a copy with -o OUT (a .dv name gives a raw DV stream).");
    // An edit in place locks the file before its first frame is read and
    // keeps the lock until the journal is gone. The lock ends with the
    // first descriptor of the file this process closes, so the sessions
    // below, which read the file, are closed only after the edit is done.
    std::unique_ptr<file_lock> lock;
    if (o.in_place) {
        struct stat st;
        if (stat(o.video.c_str(), &st) == 0) refuse_if_read_only(o.video, st);
        lock = std::make_unique<file_lock>(o.video);
        // Asked again of the open descriptor, since the path may have come to name another file
        // between the first check and the opening.
        if (fstat(lock->fd(), &st) == 0) refuse_if_read_only(o.video, st);  // the file opened
        // Looked for while the lock is held, so that another edit, which keeps its lock until its
        // journal is gone, cannot be making or removing one at the same moment.
        refuse_if_journal(o.video);
        // The text is true as long as no byte has been written, which covers the whole checking
        // pass. It is cleared near the end of this function.
        set_interrupt_note(message_line("interrupted; " + o.video + " was not changed"));
    }
    // Audio on pipes is copied once: the edit in place reads it twice.
    audio_spool spool;
    session s = open_session(o, spool);
    if (!o.quiet)
        for (const std::string &n : s.notes) say("note: " + n);
    progress_line bar(!o.quiet, s.video->frame_count_hint());
    auto progress = [&](uint64_t f) { bar.update(f); };
    mux_result r;
    std::vector<uint64_t> lengths;
    std::string kept_journal;
    if (!o.in_place) {
        // Done before this run creates its own temporary file, which the sweep could otherwise
        // meet.
        for (const std::string &n : sweep_stale_temporaries(o.output))
            if (!o.quiet) say("note: " + n);
        // From a container, a copy of it whose frames and PCM tracks carry
        // the new audio, every other byte as it was; else raw DV.
        const bool copy_container = s.container && !raw_dv_name(o.output);
        // Refuses a misleading name before the output is opened and before the long work starts.
        if (copy_container) check_copy_name(o.output, *s.container);
        // Until commit is reached, a failure or an exception leaves no finished file under the
        // output's name. When the output is written directly, as the message further down allows
        // for, what was sent cannot be taken back.
        atomic_output out(o.output);
        std::unique_ptr<container_rewrite> copy;
        // The default for raw DV: frames arrive in order and are appended, so the offset is
        // ignored. For a container the sink is replaced below by one that passes the offset on, as
        // the rewrite needs to know which frame of the file it is given.
        frame_sink sink = [&](const uint8_t *d, size_t n, uint64_t) { out.write(d, n); };
        if (copy_container) {
            rewrite_plan rp;
            rp.rate = s.rate;
            rp.channels = s.plan.settings.channels;
            // Cuts the silent lanes at the end only. The lanes fresh, fresh, silence, silence give
            // 2 audible channels, but fresh, silence, fresh, silence give 3, as the silence in the
            // middle holds a place. The index is in range because the plan has exactly as many
            // lanes as channels.
            rp.audible = rp.channels;
            if (!s.plan.lanes.empty())
                while (rp.audible > 0 && s.plan.lanes[rp.audible - 1].kind == lane::silence)
                    --rp.audible;
            rp.sixteen_bit = s.plan.settings.bits_per_sample == 16;
            copy = std::make_unique<container_rewrite>(
                *s.container, [&](const uint8_t *d, size_t n) { out.write(d, n); }, rp);
            // Must be set before run_mux gets the plan. It holds a reference to copy, which ends
            // with this branch, so the plan of this session may not be run again afterwards.
            s.plan.on_audio = [&](const int16_t *pcm, uint32_t n) { copy->audio(pcm, n); };
            sink = [&](const uint8_t *d, size_t n, uint64_t off) { copy->frame(d, n, off); };
        }
        r = run_mux(*s.video, *s.audio, sink, s.plan, progress);
        lengths = s.audio->input_frames();
        // Stands before finish and commit, so that a named output is dropped instead of being put
        // in place with silence in it. The wording depends on whether the frames have already gone
        // out.
        refuse_cut_short(s, r, lengths,
                         out.direct() ? "the frames already written to " + output_name(o.output) +
                                            " carry that silence"
                                      : output_name(o.output) + " was not written");
        if (copy) {
            // The rest of the copy goes through out, so this has to happen before commit; and
            // filled() is read for the summary only after it.
            copy->finish();
            s.copy_text = copy_summary(*s.container, copy->filled());
        }
        out.commit();
    } else {
        // First pass: every frame through the library, nothing written.
        const mux_result checked = run_mux(
            *s.video, *s.audio, [](const uint8_t *, size_t, uint64_t) {}, s.plan, progress);
        bar.finish();
        // The last chance to stop without touching the file: the object that edits it does not
        // exist yet.
        refuse_cut_short(s, checked, s.audio->input_frames(), o.video + " was not changed");
        // A fresh session, because the first pass has used up the frames and samples of s. The old
        // one is kept open on purpose, as closing its descriptor of the video would end the lock.
        session again = open_session(o, spool);
        // Works through the descriptor that holds the lock instead of opening the file once more,
        // and is destroyed before the session above it.
        in_place_edit out(o.video, lock->fd());
        try {
            r = run_mux(
                *again.video, *again.audio,
                [&](const uint8_t *d, size_t n, uint64_t off) { out.write_at(d, n, off); },
                again.plan, progress);
            lengths = again.audio->input_frames();
            out.finish(o.keep_undo);
        } catch (const tool_error &e) {
            // Full stops at the end of the message are taken off so that the state of the file can
            // follow after a semicolon: "...; ...". From this point the user must learn whether
            // the file was changed, which the first error alone would not say.
            std::string m = e.what();
            while (!m.empty() && m.back() == '.') m.pop_back();
            throw tool_error(m + "; " + out.state_text());
        }
        if (o.keep_undo) kept_journal = out.journal();
    }
    bar.finish();
    // The work is complete, so an interruption during the last lines must no longer claim that the
    // file is unchanged.
    set_interrupt_note("");
    // Raw DV under a container's name: a warning, silenced with the notes
    // by -q, as nothing else shows it.
    const bool raw_out = !o.in_place && !(s.container && !raw_dv_name(o.output));
    const std::string misnamed = raw_out ? raw_dv_under_container_name(o.output) : "";
    if (!misnamed.empty() && !o.quiet) say(misnamed);
    if (!o.quiet) {
        // Uses the first session with the result of the last pass. After an edit in place that is
        // sound, because both sessions were opened from the same options and lengths was taken
        // from the second.
        std::string text = summary(o, s, r, lengths,
                                   o.in_place         ? o.video
                                   : misnamed.empty() ? output_name(o.output)
                                                      : o.output + " (a raw DV stream)");
        if (!kept_journal.empty())
            text += " The undo journal " + kept_journal + " is kept: 'dvmux undo " + o.video +
                    "' restores the original.";
        // Goes to standard error because standard output may be carrying the DV stream.
        std::fprintf(stderr, "%s\n", text.c_str());
    }
    return 0;
}

}  // namespace

// parse and run report trouble by throwing, and both are called inside the lambda so that
// run_subcommand stands around them. The help goes to standard output, as it is the result asked
// for.
int dvtool::cmd_mux(int argc, char **argv) {
    return run_subcommand("mux", [&] {
        const options o = parse(argc, argv);
        if (o.help) {
            std::fputs(kHelp, stdout);
            return 0;
        }
        return run(o);
    });
}
