// brontive-scan: scans image files through the library's C interface and prints, per file, its
// name, a tab and the JSON list of barcodes found; with --inspect, a JSON object holding that
// list and the scan's inspection report.
#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>
#include <new>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "brontive.h"
#include "image_io.h"
#include "support/json_text.h"

namespace {

// Exit statuses: a barcode was found, a file could not be read or scanned, the command line is
// wrong, every file was read and scanned but held no barcode.
constexpr int kExitFound = 0;
constexpr int kExitUnreadable = 1;
constexpr int kExitUsage = 2;
constexpr int kExitNothingFound = 3;

// The names --formats accepts, comma-separated; `wrap` starts a new line, with its indent, once a
// line would grow past 76 characters.
std::string format_names(std::string_view wrap = {}) {
    // Each format is one bit of a 32-bit mask, so the bits are walked in order and those the
    // library has no name for are skipped. The names come from the library, which keeps the help
    // text and the error message in step with what parse_formats accepts.
    std::string names;
    std::size_t line_start = 0;
    for (std::uint32_t b = 0; b < 32; ++b) {
        const char* name = brontive_format_name(1u << b);
        if (!name) continue;
        if (!names.empty()) {
            names += ",";
            // The length tested starts after the last wrap text, so the indent is not counted. It
            // includes the comma just added: after 70 characters a name of 6 stays on the line
            // (76), while a name of 7 starts a new one (77).
            if (!wrap.empty() && names.size() - line_start + std::strlen(name) > 76) {
                names += wrap;
                line_start = names.size();
            } else {
                names += " ";
            }
        }
        names += name;
    }
    return names;
}

std::string usage() {
    return "usage: brontive-scan [--mode low|medium|high|very_high] [--formats NAME,...] [--addons 0|1|2]\n"
           "                     [--inspect] FILE...\n"
           "       brontive-scan --help | --version\n"
           "Scans each PNG, JPEG, PGM or PPM file (- reads standard input) and prints one line per\n"
           "file: its name, a tab and the JSON list of barcodes found. A tab, newline or backslash\n"
           "in the name is written as \\t, \\n or \\\\.\n"
           "  --mode MODE       effort mode (default medium)\n"
           "  --formats NAMES   symbologies to read, separated by commas, in any case (default all):\n"
           "                    " + format_names("\n                    ") + "\n"
           "  --addons N        EAN/UPC add-ons: 0 ignored (default), 1 read, 2 required\n"
           "  --inspect         print {\"barcodes\": the list, \"report\": the inspection report}\n"
           "  --version         print the library's version\n"
           "Exit status: 0 a barcode was found, 1 a file could not be read or scanned, 2 usage error,\n"
           "3 every file was scanned and none held a barcode.\n";
}

int usage_error(const std::string& message) {
    // The prefix and the final newline are added here, so callers pass the bare message. The
    // status is returned so that main can end with a single return statement.
    std::fprintf(stderr, "brontive-scan: %s\n%s", message.c_str(), usage().c_str());
    return kExitUsage;
}

bool parse_mode(std::string_view text, std::uint32_t& mode) {
    // The position in this table is the mode value handed to the library, so "very_high" gives 3.
    // The order must stay that of the library's mode constants. Unlike format names, these must
    // match in exact case.
    static constexpr std::string_view kModes[] = {"low", "medium", "high", "very_high"};
    for (std::uint32_t i = 0; i < 4; ++i) {
        if (text == kModes[i]) {
            mode = i;
            return true;
        }
    }
    return false;
}

bool same_name_ignoring_case(std::string_view a, std::string_view b) {
    // The sizes are compared first because this form of std::equal reads as many characters from b
    // as a has, and would run past the end of a shorter b.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               // std::tolower is undefined for negative values other than EOF, which a plain char
               // above 127 can be, hence the casts.
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// The mask of a comma-separated list of format names, in any case and with spaces around the
// names; the first unknown name goes to `bad`.
bool parse_formats(std::string_view text, std::uint32_t& mask, std::string& bad) {
    // Starting from zero makes the list replace the caller's default of all formats instead of
    // adding to it.
    mask = 0;
    do {
        // Without a comma, find gives npos and substr takes the whole rest. An empty name between
        // two commas matches nothing and is refused, but a comma at the very end leaves no text,
        // so "EAN13," reads as EAN13 alone.
        const auto comma = text.find(',');
        auto name = text.substr(0, comma);
        while (!name.empty() && name.front() == ' ') name.remove_prefix(1);
        while (!name.empty() && name.back() == ' ') name.remove_suffix(1);
        std::uint32_t bit = 0;
        for (std::uint32_t b = 0; b < 32 && !bit; ++b) {
            const char* known = brontive_format_name(1u << b);
            if (known && same_name_ignoring_case(name, known)) bit = 1u << b;
        }
        if (!bit) {
            bad = std::string(name);
            return false;
        }
        // Names are joined with OR, so a name given twice has no further effect.
        mask |= bit;
        text = comma == std::string_view::npos ? std::string_view{} : text.substr(comma + 1);
    } while (!text.empty());
    return true;
}

// The file name as the output line shows it: one line, one tab.
std::string escaped_name(std::string_view name) {
    std::string out;
    for (const char c : name) {
        // The backslash is escaped too, so that a name holding a real tab and a name holding a
        // backslash followed by the letter t print differently.
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            default: out += c;
        }
    }
    return out;
}

// A failed call's message: the status text, then the library's own message when it says more.
void report_failure(const std::string& file, std::int32_t status, const char* error) {
    const char* text = brontive_status_message(status);
    const std::string where = file.empty() ? "" : file + ": ";
    // Without this test a library message that is empty or equal to the status text would leave a
    // dangling colon or print the same words twice.
    if (error[0] == 0 || std::strcmp(error, text) == 0)
        std::fprintf(stderr, "brontive-scan: %s%s\n", where.c_str(), text);
    else
        std::fprintf(stderr, "brontive-scan: %s%s: %s\n", where.c_str(), text, error);
}

// Whether argv[i] is the option `name`, given as "--name value" or "--name=value". Its value, when
// one follows, goes to `value`.
bool take_option(int argc, char** argv, int& i, std::string_view name, std::optional<std::string>& value) {
    const std::string_view arg = argv[i];
    // The caller tries several options with the same variable, so it is cleared first. On a true
    // return, an empty optional then means that the value is missing.
    value.reset();
    if (arg == name) {
        // Moving i makes the caller's loop step over the value. The next argument is taken
        // whatever it looks like, so "--mode --inspect" gives the mode the value "--inspect".
        if (i + 1 < argc) value = argv[++i];
        return true;
    }
    // The size test keeps arg[name.size()] in range, and the '=' test stops "--modex" from passing
    // as "--mode". With "--mode=" the value is set but empty, which is not the same as missing.
    if (arg.size() > name.size() && arg.starts_with(name) && arg[name.size()] == '=') {
        value = std::string(arg.substr(name.size() + 1));
        return true;
    }
    return false;
}

std::string copy_field(std::uint64_t result, std::size_t index, std::int32_t kind, std::size_t length) {
    // The buffer has one byte more than the field, and the resize drops it again. The length comes
    // from the barcode's record, not from a search for a terminator, so zero bytes inside the
    // field are kept.
    std::string field(length + 1, '\0');
    brontive_result_copy(result, index, kind, field.data(), field.size());
    field.resize(length);
    return field;
}

std::string json_text_of(std::uint64_t result) {
    std::size_t length = 0;
    brontive_result_json_length(result, &length);
    std::string json(length + 1, '\0');
    brontive_result_copy_json(result, json.data(), json.size());
    json.resize(length);
    return json;
}

// The JSON list of an inspection's barcodes, as a plain scan writes it: the records are read back
// through the C interface and written by the library's own writer.
std::string barcode_list(std::uint64_t result) {
    std::size_t count = 0;
    brontive_result_count(result, &count);
    std::vector<brontive::types::Barcode> barcodes(count);
    for (std::size_t i = 0; i < count; ++i) {
        brontive_barcode_info info;
        brontive_result_barcode(result, i, &info);
        auto& b = barcodes[i];
        b.text = copy_field(result, i, BRONTIVE_COPY_TEXT, info.text_len);
        b.format = info.format;
        // The record holds the polygon as a flat run of x, y pairs: point 2 comes from elements 4
        // and 5.
        for (std::size_t c = 0; c < 4; ++c) b.polygon[c] = {info.polygon[2 * c], info.polygon[2 * c + 1]};
        b.support = info.support;
        // A negative length means the field is absent, while zero means present but empty. Keeping
        // the two apart matters because the list must match a plain scan's text. The add-on and
        // the flags below use negative values the same way.
        if (info.bytes_len >= 0) {
            const auto bytes = copy_field(result, i, BRONTIVE_COPY_BYTES, static_cast<std::size_t>(info.bytes_len));
            b.bytes.emplace(bytes.begin(), bytes.end());
        }
        if (info.ean_addon_len >= 0)
            b.ean_add_on = copy_field(result, i, BRONTIVE_COPY_EAN_ADDON, static_cast<std::size_t>(info.ean_addon_len));
        if (info.gs1 >= 0) b.gs1 = info.gs1 != 0;
        if (info.reader_initialization >= 0) b.reader_initialization = info.reader_initialization != 0;
        // The record has no single flag for structured append: a nonzero count, an id or a parity
        // marks it as present. An index alone does not.
        if (info.structured_append_count != 0 || info.structured_append_id_len >= 0 ||
            info.structured_append_parity >= 0) {
            auto& sa = b.structured_append.emplace();
            sa.index = info.structured_append_index;
            sa.count = info.structured_append_count;
            if (info.structured_append_id_len >= 0)
                sa.id = copy_field(result, i, BRONTIVE_COPY_STRUCTURED_APPEND_ID,
                                   static_cast<std::size_t>(info.structured_append_id_len));
            if (info.structured_append_parity >= 0) sa.parity = static_cast<std::uint8_t>(info.structured_append_parity);
        }
    }
    // A field the writer prints but the loop above does not copy would make the list under
    // --inspect differ from a plain scan's.
    return brontive::json_text::write_barcodes(barcodes);
}

}  // namespace

int main(int argc, char** argv) {
    brontive_options options{BRONTIVE_MODE_MEDIUM, BRONTIVE_FORMAT_ALL, BRONTIVE_EAN_ADDON_IGNORE};
    bool inspect = false;
    std::vector<std::string> files;
    // The whole command line is parsed before a file is opened, so a usage error prints no
    // results. Arguments are taken in order: --help or --version ends the run at once, but a wrong
    // option before it is reported first.
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        std::optional<std::string> value;
        if (arg == "--help" || arg == "-h") {
            std::fputs(usage().c_str(), stdout);
            return 0;
        } else if (arg == "--version") {
            std::printf("libbrontive %s (ABI %u)\n", BRONTIVE_VERSION, static_cast<unsigned>(brontive_abi_version()));
            return 0;
        } else if (arg == "--inspect") {
            inspect = true;
        } else if (take_option(argc, argv, i, "--mode", value)) {
            if (!value) return usage_error("--mode needs a value: low, medium, high or very_high");
            if (!parse_mode(*value, options.mode))
                return usage_error("unknown mode '" + *value + "': --mode takes low, medium, high or very_high");
        } else if (take_option(argc, argv, i, "--formats", value)) {
            std::string bad;
            if (!value || value->empty()) return usage_error("--formats needs a comma-separated list of format names");
            if (!parse_formats(*value, options.formats, bad))
                return usage_error("unknown format '" + bad + "' in --formats; the names are " + format_names());
        } else if (take_option(argc, argv, i, "--addons", value)) {
            if (!value) return usage_error("--addons needs a value: 0, 1 or 2");
            if (*value != "0" && *value != "1" && *value != "2")
                return usage_error("unknown add-on policy '" + *value + "': --addons takes 0, 1 or 2");
            // The check above leaves just the three one-digit strings, so the subtraction yields
            // 0, 1 or 2.
            options.ean_addon_policy = static_cast<std::uint32_t>((*value)[0] - '0');
        } else if (arg == "--") {
            // What follows "--" is taken as file names, so a file called "--mode" can be scanned.
            // A "-" there still means standard input, since load_image decides that from the name.
            for (++i; i < argc; ++i) files.emplace_back(argv[i]);
        } else if (arg.starts_with("-") && arg.size() > 1) {
            return usage_error("unknown option '" + std::string(arg) + "'");
        } else {
            files.emplace_back(arg);
        }
    }
    if (files.empty()) return usage_error("no image file given");

    char error[BRONTIVE_ERROR_BUFFER_SIZE] = {};
    std::uint64_t scanner = 0;
    // One scanner serves all the files. A failure here belongs to no file, so it is reported
    // without a name and ends the run.
    std::int32_t status = brontive_scanner_create(&options, &scanner, error);
    if (status != BRONTIVE_STATUS_OK) {
        report_failure({}, status, error);
        return kExitUnreadable;
    }

    bool unreadable = false;
    bool found = false;
    for (const auto& file : files) {
        // The try block sits inside the loop so that running out of memory on one file leaves the
        // later ones to be scanned.
        try {
            brontive::tools::Image image;
            std::string load_error;
            if (!brontive::tools::load_image(file, image, load_error)) {
                std::fprintf(stderr, "brontive-scan: %s\n", load_error.c_str());
                unreadable = true;
                continue;
            }
            // The record points into image.pixels, so image must stay alive and unchanged during
            // the call below.
            brontive_image record{image.pixels.data(), image.pixels.size(), image.width, image.height,
                                  image.channels, 0};
            std::uint64_t result = 0;
            status = inspect ? brontive_inspect(scanner, &record, nullptr, &result, error)
                             : brontive_scan(scanner, &record, nullptr, &result, error);
            if (status != BRONTIVE_STATUS_OK) {
                report_failure(file, status, error);
                unreadable = true;
                continue;
            }
            std::size_t count = 0;
            brontive_result_count(result, &count);
            found = found || count > 0;
            // The text is completed before anything is printed, so a failed allocation here cannot
            // leave half a line on standard output. It must also come before the destroy call, as
            // both helpers read from the result.
            const std::string json = inspect ? "{\"barcodes\":" + barcode_list(result) + ",\"report\":" +
                                                   json_text_of(result) + "}"
                                             : json_text_of(result);
            brontive_result_destroy(result);
            std::printf("%s\t%s\n", escaped_name(file).c_str(), json.c_str());
        } catch (const std::bad_alloc&) {
            std::fprintf(stderr, "brontive-scan: %s: out of memory\n", file.c_str());
            unreadable = true;
        }
    }
    brontive_scanner_destroy(scanner);
    // A failed file outweighs a barcode found elsewhere: one good image and one directory give
    // status 1, though the image's line was printed.
    if (unreadable) return kExitUnreadable;
    return found ? kExitFound : kExitNothingFound;
}
