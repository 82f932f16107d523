#include "cli/duration.h"

namespace dvtool {
namespace {

// round(a * 10^digits / b) as "int.frac"; exact while 2 * a * 10^digits
// fits in 64 bits, which holds for counts of samples below 10^11 (more than
// three weeks at 48 kHz) times the frame rates' terms.
std::string decimal(uint64_t a, uint64_t b, int digits) {
    uint64_t scale = 1;
    for (int i = 0; i < digits; ++i) scale *= 10;
    const uint64_t q = (a * scale * 2 + b) / (2 * b);
    const auto whole = static_cast<unsigned long long>(q / scale);
    auto frac = static_cast<unsigned long long>(q % scale);
    std::string f(static_cast<size_t>(digits), '0');
    for (int i = digits - 1; i >= 0; --i, frac /= 10)
        f[static_cast<size_t>(i)] = static_cast<char>('0' + frac % 10);
    return std::to_string(whole) + (digits ? "." + f : std::string());
}

}  // namespace

std::string rate_text(rate_fraction r) {
    if (r.den == 1) return std::to_string(r.num);
    return std::to_string(r.num) + "/" + std::to_string(r.den);
}

std::string exact_seconds(uint64_t count, uint64_t num, uint64_t den) {
    return decimal(static_cast<uint64_t>(count) * den, num ? num : 1, 3);
}

std::string frames_text(uint64_t frames, rate_fraction r) {
    return std::to_string(frames) + (frames == 1 ? " frame (" : " frames (") +
           exact_seconds(frames, r.num, r.den) + " s at " + rate_text(r) + " frames/s)";
}

std::string samples_text(uint64_t samples, uint32_t sample_rate, rate_fraction r) {
    // frames = samples / rate * num / den
    const uint64_t a = static_cast<uint64_t>(samples) * r.num;
    const uint64_t b = static_cast<uint64_t>(sample_rate ? sample_rate : 1) * r.den;
    const std::string frames = a % b == 0 ? decimal(a, b, 0) : decimal(a, b, 2);
    return std::to_string(samples) + (samples == 1 ? " sample (" : " samples (") +
           exact_seconds(samples, sample_rate, 1) + " s at " + std::to_string(sample_rate) +
           " Hz, " + frames + (frames == "1" ? " frame)" : " frames)");
}

}  // namespace dvtool
