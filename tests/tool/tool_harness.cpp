#include "tool_harness.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>

namespace tooltest {

std::string fixtures() { return DVMUX_TOOL_FIXTURES; }

std::string work() {
    static const std::string dir = [] {
        std::string d = std::string(DVMUX_TOOL_WORK) + "/" + std::to_string(getpid());
        sh("rm -rf '" + d + "' && mkdir -p '" + d + "'");
        return d;
    }();
    return dir;
}

std::vector<uint8_t> read_file(const std::string &path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_file(const std::string &path, const std::vector<uint8_t> &bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char *>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
}

bool exists(const std::string &path) {
    struct stat st;
    return stat(path.c_str(), &st) == 0;
}

std::vector<std::string> list_dir(const std::string &dir) {
    std::vector<std::string> names;
    if (DIR *d = opendir(dir.c_str())) {
        while (dirent *e = readdir(d))
            if (std::strcmp(e->d_name, ".") && std::strcmp(e->d_name, ".."))
                names.push_back(e->d_name);
        closedir(d);
    }
    return names;
}

result sh(const std::string &command) {
    static int serial = 0;
    const std::string base = std::string(DVMUX_TOOL_WORK) + "/.sh-" + std::to_string(getpid()) +
                             "-" + std::to_string(serial++);
    const std::string full =
        "( " + command + " ) >'" + base + ".out' 2>'" + base + ".err' </dev/null";
    const int raw = std::system(full.c_str());
    result r;
    r.status = WIFEXITED(raw) ? WEXITSTATUS(raw) : 128 + WTERMSIG(raw);
    const auto o = read_file(base + ".out"), e = read_file(base + ".err");
    r.out.assign(o.begin(), o.end());
    r.err.assign(e.begin(), e.end());
    std::remove((base + ".out").c_str());
    std::remove((base + ".err").c_str());
    return r;
}

result dvmux(const std::string &args) { return sh(std::string("'") + DVMUX_TOOL + "' " + args); }

static void put16(std::vector<uint8_t> &b, uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}
static void put32(std::vector<uint8_t> &b, uint32_t v) {
    put16(b, v & 0xFFFF);
    put16(b, v >> 16);
}

void write_wav(const std::string &path, unsigned channels, unsigned rate,
               const std::vector<int16_t> &pcm) {
    std::vector<uint8_t> b;
    const uint32_t data = static_cast<uint32_t>(pcm.size() * 2);
    b.insert(b.end(), {'R', 'I', 'F', 'F'});
    put32(b, 36 + data);
    b.insert(b.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
    put32(b, 16);
    put16(b, 1);
    put16(b, channels);
    put32(b, rate);
    put32(b, rate * channels * 2);
    put16(b, channels * 2);
    put16(b, 16);
    b.insert(b.end(), {'d', 'a', 't', 'a'});
    put32(b, data);
    for (int16_t s : pcm) put16(b, static_cast<uint16_t>(s));
    write_file(path, b);
}

int16_t test_sample(unsigned channel, uint64_t t) {
    uint64_t x = (t + 1) * 0x9E3779B97F4A7C15ull ^ (channel + 1) * 0xC2B2AE3D27D4EB4Full;
    x ^= x >> 29;
    x *= 0xBF58476D1CE4E5B9ull;
    x ^= x >> 32;
    const int16_t v = static_cast<int16_t>(x & 0xFFFF);
    return v == -32768 ? int16_t{-32767} : v;
}

std::vector<int16_t> test_audio(unsigned channels, uint64_t frames) {
    std::vector<int16_t> v(channels * frames);
    for (uint64_t t = 0; t < frames; ++t)
        for (unsigned c = 0; c < channels; ++c) v[t * channels + c] = test_sample(c, t);
    return v;
}

std::vector<int16_t> ffmpeg_audio(const std::string &path, unsigned k) {
    const std::string raw = work() + "/decoded.raw";
    sh("ffmpeg -nostdin -v error -y -i '" + path + "' -map 0:a:" + std::to_string(k) +
       " -f s16le -c:a pcm_s16le '" + raw + "'");
    const auto bytes = read_file(raw);
    std::vector<int16_t> v(bytes.size() / 2);
    std::memcpy(v.data(), bytes.data(), v.size() * 2);
    std::remove(raw.c_str());
    return v;
}

std::vector<std::string> ffprobe_audio(const std::string &path) {
    const result r =
        sh("ffprobe -v error -select_streams a -show_entries stream=sample_rate,channels "
           "-of csv=p=0 '" +
           path + "'");
    std::vector<std::string> v;
    std::istringstream in(r.out);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) v.push_back(line);
    return v;
}

void make_long_clip(const std::string &fixture, unsigned frames, const std::string &path) {
    const auto src = read_file(fixtures() + "/" + fixture + ".dv");
    // Frame size from the first header's DSF and the fixture's frame count.
    const size_t channel = (src[3] & 0x80) ? 144000 : 120000;
    size_t frame = channel;
    while (frame < src.size() && (src[frame + 1] & 0x0C) != 0x04) frame += channel;
    const size_t count = src.size() / frame;
    std::vector<uint8_t> out;
    out.reserve(frame * frames);
    for (unsigned i = 0; i < frames; ++i) {
        const size_t at = (i % count) * frame;
        out.insert(out.end(), src.begin() + static_cast<long>(at),
                   src.begin() + static_cast<long>(at + frame));
    }
    write_file(path, out);
}

}  // namespace tooltest
