// What the analysis and the writers need to know of an open DV file.
#pragma once

#include <string>

#include "dv/dv_file_audio.h"
#include "report/analysis.h"

namespace dvtool {

// The profile, frame geometry and exact frame duration of `file`, opened
// from `path` ("-" for standard input: size 0).
FileInfo file_info_of(const DvAudioFile &file, const std::string &path);

// The FrameInput of a frame just read from `file`.
FrameInput frame_input_of(const StreamFrame &frame, const DvAudioFile &file);

}  // namespace dvtool
