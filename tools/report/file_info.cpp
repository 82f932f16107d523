/*
 * Translates an open DV file and its frames into the plain structures used for reporting, deriving
 * exact frame durations as fractions from the system flag.
 */
#include "report/file_info.h"

#include <sys/stat.h>

namespace dvtool {

FileInfo file_info_of(const DvAudioFile &file, const std::string &path) {
    const dvs_profile &p = file.profile();
    FileInfo fi;
    fi.path = path;
    // Zeroed first; size is set only if stat() succeeds on a regular file, so a pipe or device
    // keeps the default.
    struct stat st {};
    if (path != "-" && stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) {
        fi.size = static_cast<uint64_t>(st.st_size);
    }
    fi.video_format = file.video_format();
    fi.detected_video_format = p.video_format;
    fi.profile_name = dvs_format_name(file.video_format());
    fi.profile_short_name = dvs_format_short_name(file.video_format());
    fi.why = p.why;
    fi.dsf = p.dsf;
    fi.dif_channels = p.dif_channels;
    fi.frame_size = p.frame_size;
    fi.layout = file.layout();
    fi.frame_num = p.dsf ? 1 : 1001;
    fi.frame_den = p.dsf ? 25 : 30000;
    fi.timecode_fps = p.dsf ? 25 : 30;
    // A 720-line frame of two DIF channels is half a video frame.
    if (file.video_format() == 5 && p.dif_channels <= 2) {
        // Doubling the denominator halves the duration: 1001/30000 becomes 1001/60000, and 1/25
        // becomes 1/50.
        fi.frame_den *= 2;
        fi.frames_per_timecode = 2;
    }
    return fi;
}

FrameInput frame_input_of(const StreamFrame &frame, const DvAudioFile &file) {
    FrameInput in;
    in.index = frame.index;
    in.offset = frame.offset;
    in.status = frame.status;
    in.problem = frame.problem;
    // Points into `frame`, so the result must not be used after that frame is gone or overwritten.
    in.audio = &frame.audio;
    in.bytes = file.frame_bytes();
    return in;
}

}  // namespace dvtool
