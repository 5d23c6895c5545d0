// libFuzzer target over the library's JSON text writer.
//
// Input: byte 0 (modulo 3) the part. 0: the rest is a JSON text; what the writer makes of its
// tree must read back as the same tree, and read_object must take any text. 1: the next eight
// bytes are a double, written in each number form; every finite one must read back bit for bit.
// 2: the rest is a string, written as a JSON string; valid UTF-8 must read back unchanged.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

#include "fuzz_input.h"
#include "support/json_text.h"

namespace {

using brontive::fuzz::finding;
namespace json_text = brontive::json_text;

constexpr const char* kTarget = "fuzz_json";

bool all_finite(const nlohmann::json& value) {
    if (value.is_number_float()) return std::isfinite(value.get<double>());
    if (value.is_structured())
        for (const auto& item : value)
            if (!all_finite(item)) return false;
    return true;
}

void check_tree(std::string_view text) {
    const nlohmann::json object = json_text::read_object(text);
    if (!object.is_object()) finding(kTarget, "read_object gave something other than an object");
    const auto value = nlohmann::json::parse(text, nullptr, false);
    if (value.is_discarded()) return;
    const std::string written = json_text::write(value);
    const auto back = nlohmann::json::parse(written, nullptr, false);
    if (back.is_discarded()) finding(kTarget, "the writer made a text that is not JSON");
    if (json_text::write(back) != written) finding(kTarget, "writing is not stable");
    if (all_finite(value) && back != value) finding(kTarget, "the tree did not survive writing");
}

void check_number(double value) {
    using Writer = void (*)(std::string&, double);
    static constexpr Writer kForms[] = {json_text::append_number, json_text::append_plain_number,
                                        json_text::append_list_number};
    for (const Writer form : kForms) {
        std::string out;
        form(out, value);
        if (!std::isfinite(value)) {
            if (out != "null") finding(kTarget, "a non-finite number is not null");
            continue;
        }
        if (!nlohmann::json::accept(out)) finding(kTarget, "a number is not a JSON number");
        const double back = std::strtod(out.c_str(), nullptr);
        if (std::memcmp(&back, &value, sizeof value) != 0) finding(kTarget, "a number did not read back");
    }
    std::string plain;
    json_text::append_plain_number(plain, value);
    if (plain.find_first_of("eE") != std::string::npos) finding(kTarget, "a plain number has an exponent");
}

void check_string(std::string_view text) {
    std::string out;
    json_text::append_string(out, text);
    for (const char c : out)
        if (static_cast<unsigned char>(c) < 0x20) finding(kTarget, "a control character was left raw");
    if (!brontive::fuzz::valid_utf8(text)) return;
    const auto back = nlohmann::json::parse(out, nullptr, false);
    if (!back.is_string() || back.get_ref<const std::string&>() != text)
        finding(kTarget, "a string did not read back");
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    brontive::fuzz::Input in(data, size);
    const unsigned part = in.byte() % 3u;
    if (part == 1) {
        std::uint8_t bytes[sizeof(double)];
        for (auto& b : bytes) b = in.byte();
        double value;
        std::memcpy(&value, bytes, sizeof value);
        check_number(value);
        return 0;
    }
    const auto rest = in.rest();
    const std::string_view text(reinterpret_cast<const char*>(rest.data()), rest.size());
    if (part == 0) check_tree(text);
    else check_string(text);
    return 0;
}
