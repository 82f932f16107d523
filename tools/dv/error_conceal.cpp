#include "dv/error_conceal.h"

#include <cstddef>
#include <utility>

namespace dvtool {

ErrorConcealer::ErrorConcealer(ErrorHandling mode, std::vector<int16_t> error_values,
                               uint32_t max_gap)
    : mode_(mode),
      error_(std::move(error_values)),
      max_gap_(max_gap),
      channels_(static_cast<unsigned>(error_.size())),
      left_(channels_, 0),
      have_left_(channels_, false),
      since_(channels_, 0),
      muting_(channels_, false) {}

bool ErrorConcealer::push(std::vector<int16_t> &&frame, std::vector<int16_t> &out) {
    const bool give = holding_;
    if (give) {
        process(held_, &frame);
        out.swap(held_);
    }
    held_ = std::move(frame);
    holding_ = true;
    return give;
}

bool ErrorConcealer::flush(std::vector<int16_t> &out) {
    if (!holding_) return false;
    process(held_, nullptr);
    out.swap(held_);
    held_.clear();
    holding_ = false;
    return true;
}

void ErrorConcealer::process(std::vector<int16_t> &frame, const std::vector<int16_t> *next) {
    concealed_ = muted_ = 0;
    if (mode_ == ErrorHandling::keep || channels_ == 0) return;
    const size_t n = frame.size() / channels_;
    const size_t n_next = next ? next->size() / channels_ : 0;
    for (unsigned c = 0; c < channels_; ++c) {
        const int16_t bad = error_[c];
        auto at = [&](size_t i) -> int16_t & { return frame[i * channels_ + c]; };
        size_t i = 0;
        while (i < n) {
            if (at(i) != bad) {
                left_[c] = at(i);
                have_left_[c] = true;
                since_[c] = 0;
                ++i;
                continue;
            }
            size_t j = i;
            while (j < n && at(j) == bad) ++j;
            // The good sample after the run: in this frame, or early in the next.
            bool have_right = false;
            int16_t right = 0;
            uint64_t beyond = 0;  // error codes of the run in the next frame
            if (j < n) {
                have_right = true;
                right = at(j);
            } else if (next) {
                size_t k = 0;
                while (k < n_next && (*next)[k * channels_ + c] == bad) ++k;
                beyond = k;
                if (k < n_next) {
                    have_right = true;
                    right = (*next)[k * channels_ + c];
                }
            }
            const uint64_t before = since_[c];  // of the run, in earlier frames
            const uint64_t total = before + (j - i) + beyond;
            // A run whose end lies beyond the next frame is longer than can
            // be bridged; one muted in an earlier frame stays muted.
            const bool unseen = !have_right && next != nullptr;
            const bool interpolate = mode_ == ErrorHandling::conceal && total <= max_gap_ &&
                                     !unseen && !(before && muting_[c]) &&
                                     (have_left_[c] || have_right);
            for (size_t t = i; t < j; ++t) {
                if (!interpolate) {
                    at(t) = 0;
                    ++muted_;
                    continue;
                }
                int32_t v;
                if (have_left_[c] && have_right) {
                    // Position p of total + 1 steps from the left sample to the right one.
                    const int64_t p = static_cast<int64_t>(before + (t - i) + 1);
                    v = static_cast<int32_t>(left_[c] + (int64_t{right} - left_[c]) * p /
                                                            static_cast<int64_t>(total + 1));
                } else {
                    v = have_left_[c] ? left_[c] : right;  // hold the one neighbour there is
                }
                at(t) = static_cast<int16_t>(v);
                ++concealed_;
            }
            if (j == n) {
                since_[c] = before + (j - i);
                muting_[c] = !interpolate;
            }
            i = j;
        }
    }
}

}  // namespace dvtool
