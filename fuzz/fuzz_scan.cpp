// libFuzzer target over the C interface, as a host would drive it with a hostile upload.
//
// Input layout (every field wraps, so any byte string is a valid input):
//   byte 0   bits 0-1 mode, bits 2-3 add-on policy (3 is out of range), bit 4 inspect instead
//            of scan, bits 5-6 channels (1, 3, 4, or the invalid 2), bit 7 pass no selection
//   byte 1   width - 1, byte 2 height - 1 (at most kMaxSide each)
//   byte 3   bits 0-3 row padding, bit 4 stride 0 (rows packed), bit 5 buffer one byte short,
//            bit 6 selection bits passed unmasked
//   4 .. 7   selection, little endian (the scanner's default and the per-scan override)
//   8 ..     pixels, repeated to fill the buffer (white when absent)
// Every result and JSON function then runs on what the scan returns.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "brontive.h"

namespace {

constexpr std::size_t kHeader = 8;
// Small frames keep almost every run to milliseconds, even at the highest effort.
constexpr std::size_t kMaxSide = 128;

[[noreturn]] void fail(const char* what, int status) {
    std::fprintf(stderr, "fuzz_scan: %s (status %d)\n", what, status);
    std::abort();
}

// A status the interface may answer for this call; an internal failure is always a finding.
void expect(int status, const char* what) {
    if (status == BRONTIVE_STATUS_INTERNAL || status < 0 || status > BRONTIVE_STATUS_INTERNAL)
        fail(what, status);
}

void check_error_text(const char* buffer) {
    if (std::memchr(buffer, 0, BRONTIVE_ERROR_BUFFER_SIZE) == nullptr)
        fail("error text is not terminated", 0);
}

// Copies one field with an exact buffer, a buffer one byte short and no buffer.
void copy_field(std::uint64_t result, std::size_t index, int kind, std::int64_t length) {
    if (length < 0) {
        char probe[1];
        expect(brontive_result_copy(result, index, kind, probe, sizeof probe), "copy of an absent field");
        return;
    }
    const auto n = static_cast<std::size_t>(length);
    std::vector<char> buffer(n + 1, '\x55');
    if (brontive_result_copy(result, index, kind, buffer.data(), buffer.size()) != BRONTIVE_STATUS_OK)
        fail("copy with room for the field", kind);
    if (buffer[n] != 0) fail("copied field is not terminated", kind);
    if (brontive_result_copy(result, index, kind, buffer.data(), n) != BRONTIVE_STATUS_BUFFER_TOO_SMALL)
        fail("copy without room for the terminator", kind);
    expect(brontive_result_copy(result, index, kind, nullptr, n + 1), "copy to no buffer");
}

void read_result(std::uint64_t result, bool inspected) {
    std::size_t count = 0;
    if (brontive_result_count(result, &count) != BRONTIVE_STATUS_OK) fail("count", 0);
    for (std::size_t i = 0; i <= count; ++i) {
        brontive_barcode_info info;
        const int status = brontive_result_barcode(result, i, &info);
        if (i == count) {
            if (status != BRONTIVE_STATUS_INVALID_ARGUMENT) fail("barcode past the end", status);
            expect(brontive_result_copy(result, i, BRONTIVE_COPY_TEXT, nullptr, 0), "copy past the end");
            break;
        }
        if (status != BRONTIVE_STATUS_OK) fail("barcode", status);
        copy_field(result, i, BRONTIVE_COPY_TEXT, static_cast<std::int64_t>(info.text_len));
        copy_field(result, i, BRONTIVE_COPY_BYTES, info.bytes_len);
        copy_field(result, i, BRONTIVE_COPY_EAN_ADDON, info.ean_addon_len);
        copy_field(result, i, BRONTIVE_COPY_STRUCTURED_APPEND_ID, info.structured_append_id_len);
        char probe[1];
        expect(brontive_result_copy(result, i, 4, probe, sizeof probe), "copy of an unknown kind");
    }

    std::size_t length = 0;
    if (brontive_result_json_length(result, &length) != BRONTIVE_STATUS_OK) fail("json length", 0);
    std::vector<char> json(length + 1, '\x55');
    if (brontive_result_copy_json(result, json.data(), json.size()) != BRONTIVE_STATUS_OK)
        fail("copy json", 0);
    if (json[length] != 0 || std::strlen(json.data()) != length) fail("json length disagrees", 0);
    if (brontive_result_copy_json(result, json.data(), length) != BRONTIVE_STATUS_BUFFER_TOO_SMALL)
        fail("copy json without room for the terminator", 0);

    brontive_scan_info info;
    const int status = brontive_result_info(result, &info);
    if (!inspected) {
        if (status != BRONTIVE_STATUS_INVALID_ARGUMENT) fail("info of a plain scan", status);
        return;
    }
    if (status != BRONTIVE_STATUS_OK) fail("info", status);
    if (info.barcode_count != count) fail("info count disagrees", 0);
    for (std::size_t i = 0; i <= info.undecoded_count; ++i) {
        brontive_undecoded region;
        const int s = brontive_result_undecoded(result, i, &region);
        if (s != (i < info.undecoded_count ? BRONTIVE_STATUS_OK : BRONTIVE_STATUS_INVALID_ARGUMENT))
            fail("undecoded", s);
    }
}

std::uint32_t channels_of(unsigned code) {
    static constexpr std::uint32_t kChannels[4] = {1, 3, 4, 2};
    return kChannels[code & 3u];
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    std::uint8_t header[kHeader] = {};
    std::memcpy(header, data, size < kHeader ? size : kHeader);
    const std::uint8_t* pixels = size > kHeader ? data + kHeader : nullptr;
    const std::size_t pixel_bytes = size > kHeader ? size - kHeader : 0;

    const std::uint32_t mode = header[0] & 3u;
    const std::uint32_t policy = (header[0] >> 2) & 3u;
    const bool inspect = (header[0] & 0x10u) != 0;
    const std::uint32_t channels = channels_of(header[0] >> 5);
    const bool no_selection = (header[0] & 0x80u) != 0;
    const std::size_t width = header[1] % kMaxSide + 1;
    const std::size_t height = header[2] % kMaxSide + 1;
    const std::size_t padding = header[3] & 0x0Fu;
    const bool packed = (header[3] & 0x10u) != 0;
    const bool short_buffer = (header[3] & 0x20u) != 0;
    std::uint32_t formats = static_cast<std::uint32_t>(header[4]) |
                            static_cast<std::uint32_t>(header[5]) << 8 |
                            static_cast<std::uint32_t>(header[6]) << 16 |
                            static_cast<std::uint32_t>(header[7]) << 24;
    if ((header[3] & 0x40u) == 0) formats &= BRONTIVE_FORMAT_ALL;

    const std::size_t row = width * channels;
    const std::size_t stride = packed ? row : row + padding;
    const std::size_t needed = stride * (height - 1) + row;
    // Its own allocation of exactly the bytes promised, so any read beyond is caught.
    std::vector<std::uint8_t> buffer(needed);
    for (std::size_t i = 0; i < needed; ++i)
        buffer[i] = pixel_bytes ? pixels[i % pixel_bytes] : std::uint8_t{255};

    char error[BRONTIVE_ERROR_BUFFER_SIZE];
    const brontive_options options{mode, formats ? formats : BRONTIVE_FORMAT_ALL, policy};
    std::uint64_t scanner = 0;
    const int created = brontive_scanner_create(&options, &scanner, error);
    expect(created, "create");
    check_error_text(error);
    if (created != BRONTIVE_STATUS_OK) {
        if (scanner != 0) fail("failed create left a handle", created);
        return 0;
    }

    const brontive_image image{buffer.data(), short_buffer ? needed - 1 : needed, width, height,
                               channels, packed ? 0 : stride};
    std::uint64_t result = 0;
    const int scanned = inspect
                            ? brontive_inspect(scanner, &image, no_selection ? nullptr : &formats, &result, error)
                            : brontive_scan(scanner, &image, no_selection ? nullptr : &formats, &result, error);
    expect(scanned, "scan");
    check_error_text(error);
    if (scanned == BRONTIVE_STATUS_OK) {
        if (result == 0) fail("scan gave no result handle", 0);
        read_result(result, inspect);
        if (brontive_result_destroy(result) != BRONTIVE_STATUS_OK) fail("destroy result", 0);
        if (brontive_result_destroy(result) != BRONTIVE_STATUS_INVALID_HANDLE)
            fail("result destroyed twice", 0);
    } else if (result != 0) {
        fail("failed scan left a handle", scanned);
    }
    if (brontive_scanner_destroy(scanner) != BRONTIVE_STATUS_OK) fail("destroy scanner", 0);
    return 0;
}
