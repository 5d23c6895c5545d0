// The library's own JSON text forms: exact number and string formatting for everything that
// reaches the host.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "support/types.h"

namespace brontive::json_text {

// Shortest round-trip digits; positional for decimal exponents -5..15 (with ".0" when there is
// no fraction), otherwise d.ddde±x. Non-finite values are written as null.
void append_number(std::string& out, double value);
void append_integer(std::string& out, std::uint64_t value);

// The number forms of the detection cores' reports. Plain: shortest round-trip digits, never an
// exponent, no fraction when whole (-0 gives "-0", 1e21 all its digits), null when not finite.
// List (polygon coordinates): shortest round-trip digits, positional with at least one fraction
// digit for 0 and magnitudes in [1e-4, 1e16), else d.ddde-x without a plus sign.
void append_plain_number(std::string& out, double value);
void append_list_number(std::string& out, double value);
void append_string(std::string& out, std::string_view text);

// Compact text of a JSON tree; object keys come out in ascending byte order.
void append_value(std::string& out, const nlohmann::json& value);
std::string write(const nlohmann::json& value);
// A report text of our own writers read back into a tree: an empty object when the text is not
// a JSON object, so that a faulty report never costs a scan its reads.
nlohmann::json read_object(std::string_view text);

// The JSON list of a plain result: members in their fixed order, optional ones only when set.
void append_barcode(std::string& out, const types::Barcode& barcode);
std::string write_barcodes(const std::vector<types::Barcode>& barcodes);

}  // namespace brontive::json_text
