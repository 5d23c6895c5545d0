/*
 * Builds JSON text by appending to a string the caller owns, without clearing it, so nested
 * writers share one buffer. Two writers sit on the same primitives: append_value walks a nlohmann
 * tree recursively, and append_barcode writes a result's members directly, with no tree in
 * between. Every floating-point number goes through append_form, which deals with sign and special
 * values, takes digits and exponent from shortest, and lays them out as a Form record says.
 * read_object goes the other way, from text to a tree.
 */
#include "support/json_text.h"

#include <charconv>
#include <cmath>
#include <cstdlib>

#include <nlohmann/json.hpp>

namespace brontive::json_text {

void append_integer(std::string& out, std::uint64_t value) {
    // The largest 64-bit value has 20 digits, so the conversion always fits and ec needs no check.
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
    out.append(buffer, end);
}

namespace {

// The fewest significant digits that read back as |value| (finite, non-zero) and the decimal
// exponent of the first one.
struct Shortest {
    std::string digits;
    int exponent = 0;
};

// Takes the digits from the shortest scientific form: 1500 prints as "1.5e+03", which gives digits
// "15" and exponent 3.
Shortest shortest(double magnitude) {
    char buffer[40];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, magnitude, std::chars_format::scientific);
    std::string_view sci(buffer, static_cast<std::size_t>(end - buffer));
    const auto e = sci.find('e');
    Shortest s;
    for (char c : sci.substr(0, e))
        if (c != '.') s.digits += c;
    // atoi needs a terminated string, hence the copy; it accepts the sign and the leading zero of
    // "+03".
    s.exponent = std::atoi(std::string(sci.substr(e + 1)).c_str());
    return s;
}

// Positional notation; `point_zero` writes ".0" after a whole number.
void append_positional(std::string& out, const Shortest& s, bool point_zero) {
    const int n = static_cast<int>(s.digits.size());
    if (s.exponent >= 0) {
        // No digit falls behind the point, so zeros fill up to the units: "15" with exponent 3
        // gets 3 + 1 - 2 = 2 zeros, giving 1500.
        if (n <= s.exponent + 1) {
            out += s.digits;
            out.append(static_cast<std::size_t>(s.exponent + 1 - n), '0');
            if (point_zero) out += ".0";
        } else {
            // The first exponent + 1 digits are the whole part: "12345" with exponent 2 becomes
            // 123.45.
            out.append(s.digits, 0, static_cast<std::size_t>(s.exponent + 1));
            out += '.';
            out.append(s.digits, static_cast<std::size_t>(s.exponent + 1));
        }
    } else {
        out += "0.";
        // The first digit stands at decimal place -exponent: "5" with exponent -2 needs one zero,
        // giving 0.05.
        out.append(static_cast<std::size_t>(-s.exponent - 1), '0');
        out += s.digits;
    }
}

// d[.ddd]e[-]x, with `plus` writing "+" before a non-negative exponent.
void append_exponent(std::string& out, const Shortest& s, bool plus) {
    out += s.digits[0];
    if (s.digits.size() > 1) {
        out += '.';
        out.append(s.digits, 1);
    }
    out += 'e';
    if (s.exponent < 0) {
        out += '-';
    } else if (plus) {
        out += '+';
    }
    // The sign is already out, so only the magnitude follows, without padding: 1.5e-7, not
    // 1.5e-07.
    append_integer(out, static_cast<std::uint64_t>(std::abs(s.exponent)));
}

// One number form: how zero is written, which decimal exponents stay positional, and how the
// others are written. The three public forms differ only in these choices.
struct Form {
    const char* zero;
    int min_positional;  // exponents from here to 15 are written positionally
    bool point_zero;     // whole numbers get ".0"
    bool plus;           // "+" before a non-negative exponent
    bool always_positional;
};

void append_form(std::string& out, double value, const Form& form) {
    // Tested before the sign, so that negative infinity or a NaN with its sign bit set gives null
    // and not "-null".
    if (!std::isfinite(value)) {
        out += "null";
        return;
    }
    // signbit rather than a comparison with zero, because -0.0 < 0 is false and negative zero
    // would lose its sign.
    if (std::signbit(value)) out += '-';
    if (value == 0.0) {
        out += form.zero;
        return;
    }
    const Shortest s = shortest(std::fabs(value));
    if (form.always_positional || (s.exponent >= form.min_positional && s.exponent <= 15)) {
        append_positional(out, s, form.point_zero);
    } else {
        append_exponent(out, s, form.plus);
    }
}

}  // namespace

void append_number(std::string& out, double value) {
    // 1e-5 comes out as 0.00001, 1e-6 as 1e-6 and 1e16 as 1e+16.
    append_form(out, value, {"0.0", -5, true, true, false});
}

void append_plain_number(std::string& out, double value) {
    // always_positional overrides the exponent range, so the -5..15 style limits and the plus flag
    // have no effect here.
    append_form(out, value, {"0", 0, false, false, true});
}

void append_list_number(std::string& out, double value) {
    // Non-finite values cannot reach polygons of accepted reads; they still come out as valid JSON.
    append_form(out, value, {"0.0", -4, true, false, false});
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (char ch : text) {
        // Unsigned, since a byte from 0x80 up could be negative as a plain char and would then
        // pass the c < 0x20 test. Such bytes are copied unchanged, so UTF-8 text stays as it is.
        auto c = static_cast<unsigned char>(ch);
        switch (c) {
            case '"': out += "\\\""; break;
            case '\\': out += "\\\\"; break;
            case 0x08: out += "\\b"; break;
            case 0x09: out += "\\t"; break;
            case 0x0A: out += "\\n"; break;
            case 0x0C: out += "\\f"; break;
            case 0x0D: out += "\\r"; break;
            default:
                if (c < 0x20) {
                    out += "\\u00";
                    out += kHex[c >> 4];
                    out += kHex[c & 15];
                } else {
                    out += ch;
                }
        }
    }
    out += '"';
}

void append_value(std::string& out, const nlohmann::json& value) {
    using T = nlohmann::json::value_t;
    switch (value.type()) {
        case T::null:
        case T::discarded: out += "null"; break;
        case T::boolean: out += value.get<bool>() ? "true" : "false"; break;
        case T::number_unsigned: append_integer(out, value.get<std::uint64_t>()); break;
        case T::number_integer: {
            auto v = value.get<std::int64_t>();
            if (v < 0) {
                out += '-';
                // Negated in unsigned arithmetic, because the smallest int64 has no positive
                // counterpart: it yields 9223372036854775808 without overflow.
                append_integer(out, 0 - static_cast<std::uint64_t>(v));
            } else {
                append_integer(out, static_cast<std::uint64_t>(v));
            }
            break;
        }
        case T::number_float: append_number(out, value.get<double>()); break;
        case T::string: append_string(out, value.get_ref<const std::string&>()); break;
        // JSON has no binary type, so the bytes become an array of numbers; a subtype is not
        // written.
        case T::binary: {
            out += '[';
            bool first = true;
            for (auto b : value.get_binary()) {
                if (!first) out += ',';
                first = false;
                append_integer(out, b);
            }
            out += ']';
            break;
        }
        case T::array: {
            out += '[';
            bool first = true;
            for (const auto& item : value) {
                if (!first) out += ',';
                first = false;
                append_value(out, item);
            }
            out += ']';
            break;
        }
        case T::object: {
            out += '{';
            bool first = true;
            // Ascending key order comes from the library's default object type, a sorted map;
            // nothing is sorted here.
            for (const auto& [key, item] : value.items()) {
                if (!first) out += ',';
                first = false;
                append_string(out, key);
                out += ':';
                append_value(out, item);
            }
            out += '}';
            break;
        }
    }
}

std::string write(const nlohmann::json& value) {
    std::string out;
    append_value(out, value);
    return out;
}

nlohmann::json read_object(std::string_view text) {
    // With exceptions turned off, a syntax error returns a discarded value, which the object test
    // below rejects along with arrays and scalars.
    auto value = nlohmann::json::parse(text, nullptr, false);
    if (!value.is_object()) return nlohmann::json::object();  // also a text that does not parse
    return value;
}

namespace {

void append_key(std::string& out, std::string_view key) {
    append_string(out, key);
    out += ':';
}

}  // namespace

// The first four members are always written, so each optional one can begin with its own comma
// without checking what came before.
void append_barcode(std::string& out, const types::Barcode& barcode) {
    out += '{';
    append_key(out, "text");
    append_string(out, barcode.text);
    out += ',';
    append_key(out, "format");
    // A value that is not exactly one symbology bit has no name and gives an empty string.
    append_string(out, format::name(barcode.format));
    out += ',';
    append_key(out, "polygon");
    out += '[';
    for (std::size_t i = 0; i < barcode.polygon.size(); ++i) {
        if (i) out += ',';
        out += '[';
        append_number(out, barcode.polygon[i].x);
        out += ',';
        append_number(out, barcode.polygon[i].y);
        out += ']';
    }
    out += "],";
    append_key(out, "support");
    append_integer(out, barcode.support);
    if (barcode.bytes) {
        out += ',';
        append_key(out, "bytes");
        out += '[';
        for (std::size_t i = 0; i < barcode.bytes->size(); ++i) {
            if (i) out += ',';
            append_integer(out, (*barcode.bytes)[i]);
        }
        out += ']';
    }
    if (barcode.ean_add_on) {
        out += ',';
        append_key(out, "eanAddOn");
        append_string(out, *barcode.ean_add_on);
    }
    // Tests presence, not the flag: unset leaves the member out, while a set false is written as
    // false.
    if (barcode.gs1) {
        out += ',';
        append_key(out, "gs1");
        out += *barcode.gs1 ? "true" : "false";
    }
    if (barcode.reader_initialization) {
        out += ',';
        append_key(out, "readerInitialization");
        out += *barcode.reader_initialization ? "true" : "false";
    }
    if (const auto& sa = barcode.structured_append) {
        out += ',';
        append_key(out, "structuredAppend");
        out += '{';
        append_key(out, "index");
        append_integer(out, sa->index);
        out += ',';
        append_key(out, "count");
        append_integer(out, sa->count);
        out += ',';
        append_key(out, "id");
        // Inside structuredAppend an absent id or parity is written as null, so the object has the
        // same four members each time.
        if (sa->id) append_string(out, *sa->id);
        else out += "null";
        out += ',';
        append_key(out, "parity");
        if (sa->parity) append_integer(out, *sa->parity);
        else out += "null";
        out += '}';
    }
    out += '}';
}

std::string write_barcodes(const std::vector<types::Barcode>& barcodes) {
    std::string out = "[";
    // An empty list skips the loop and gives "[]".
    for (std::size_t i = 0; i < barcodes.size(); ++i) {
        if (i) out += ',';
        append_barcode(out, barcodes[i]);
    }
    out += ']';
    return out;
}

}  // namespace brontive::json_text
