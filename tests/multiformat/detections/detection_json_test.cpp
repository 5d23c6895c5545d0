/*
 * Checks that a structured-append record becomes a JSON object whose id and parity keys appear
 * when set.
 */
#include "multiformat/detections/detection_json.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace brontive::multiformat {
namespace {

TEST(StructuredAppendJson, OptionalMembersAreLeftOutNotNull) {
    const nlohmann::json plain = serialize(StructuredAppend{2, 5, std::nullopt, std::nullopt});
    EXPECT_EQ(plain, (nlohmann::json{{"index", 2}, {"count", 5}}));

    // An empty string is still a set id, so its key must stay.
    const nlohmann::json empty_id = serialize(StructuredAppend{1, 3, std::string(), std::nullopt});
    ASSERT_TRUE(empty_id.contains("id"));
    EXPECT_EQ(empty_id["id"], "");
    EXPECT_FALSE(empty_id.contains("parity"));

    const nlohmann::json full = serialize(StructuredAppend{0, 2, std::string("file"), 255});
    EXPECT_EQ(full, (nlohmann::json{{"index", 0}, {"count", 2}, {"id", "file"}, {"parity", 255}}));
    // The JSON library compares signed and unsigned numbers by value, so the equality above cannot
    // show the stored type.
    EXPECT_TRUE(full["parity"].is_number_unsigned());
}

}  // namespace
}  // namespace brontive::multiformat
