// Decoders fed damaged symbols or arbitrary input: what they may answer.
#pragma once

#include <optional>
#include <string>

#include <gtest/gtest.h>

namespace brontive::test {

// The outcomes of a sweep of ever more damaged copies of real symbols. A damaged symbol reads as
// its own text or not at all, never as another text; the sweep must see both outcomes, and reads
// that needed corrections, or it never reached the decoder's limits.
struct DamageSweep {
    int read = 0, refused = 0, repaired = 0;

    template <class Payload>
    void take(const std::optional<Payload>& payload, const std::string& text, const std::string& where) {
        if (!payload) {
            ++refused;
            return;
        }
        ++read;
        repaired += payload->corrected > 0;
        EXPECT_EQ(payload->text, text) << where;
    }

    void expect_both_outcomes() const {
        EXPECT_GT(read, 0);
        EXPECT_GT(refused, 0);
        EXPECT_GT(repaired, 0);
    }
};

// Two decodes of the same arbitrary words: the same refusal or the same payload, with no
// correction claimed by a decoder that runs none.
template <class Payload>
void expect_same_uncorrected_decode(const std::optional<Payload>& once, const std::optional<Payload>& again,
                                    int trial) {
    ASSERT_EQ(once.has_value(), again.has_value()) << trial;
    if (!once) return;
    EXPECT_EQ(once->text, again->text) << trial;
    EXPECT_EQ(once->bytes, again->bytes) << trial;
    EXPECT_EQ(once->corrected, 0u) << trial;
}

}  // namespace brontive::test
