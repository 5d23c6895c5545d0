#include "multiformat/linear/linear.h"

namespace brontive::multiformat::linear {

std::vector<Read> decode_impl(std::span<const float>, bool, std::uint32_t, bool, bool&) {
    return {};
}

bool quiet(std::span<const float>, std::size_t, std::size_t, float) { return false; }

float error_adjusted(std::span<const float>, std::span<const int>) { return 10.0f; }

}  // namespace brontive::multiformat::linear
