// The C interface as a host sees it: argument checks in order, messages, handles and results.
#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "api/error_buffer.h"
#include "api/scanner.h"
#include "brontive.h"
#include "multiformat/pdf417/pdf417_test_support.h"

namespace {

// The C functions are called directly on pixels made in memory, and the tests pin down status
// codes, error texts, what outputs hold after a failure, and how long handles stay valid. The
// usual path is to create a scanner, scan or inspect, query the result and destroy both; Blank,
// make_scanner and json_of cover its routine steps. The thread tests run parts of that path
// against each other. The layout and error buffer tests go beneath the interface and call
// check_layout and write_error themselves.
struct Blank {
    // All bytes are 255, so the image is plain white in any channel count, and stride 0 stands for
    // tightly packed rows. image points into this object's own pixels, so a copy of image is
    // usable only while the Blank it came from lives.
    explicit Blank(std::size_t w = 64, std::size_t h = 48, std::uint32_t channels = 1)
        : pixels(w * h * channels, 255), image{pixels.data(), pixels.size(), w, h, channels, 0} {}
    // Must stay declared before image: members are initialised in declaration order, and image
    // takes its pointer and length from this vector.
    std::vector<std::uint8_t> pixels;
    brontive_image image;
};

// EXPECT is used because ASSERT cannot appear in a function that returns a value. If creation
// fails the caller goes on with whatever handle was written.
std::uint64_t make_scanner(std::uint32_t mode = 1, std::uint32_t formats = 0xF, std::uint32_t policy = 0) {
    brontive_options o{mode, formats, policy};
    std::uint64_t handle = 0;
    EXPECT_EQ(brontive_scanner_create(&o, &handle, nullptr), BRONTIVE_STATUS_OK);
    return handle;
}

std::string json_of(std::uint64_t result) {
    std::size_t length = 0;
    EXPECT_EQ(brontive_result_json_length(result, &length), BRONTIVE_STATUS_OK);
    // The reported length leaves out the terminator while the copy needs room for it: "[]" has
    // length 2 and takes 3 bytes. The resize below drops the extra byte again.
    std::string text(length + 1, '\0');
    EXPECT_EQ(brontive_result_copy_json(result, text.data(), text.size()), BRONTIVE_STATUS_OK);
    text.resize(length);
    return text;
}

TEST(CInterface, StatusMessages) {
    EXPECT_EQ(brontive_abi_version(), 6u);
    EXPECT_STREQ(brontive_status_message(0), "Success");
    EXPECT_STREQ(brontive_status_message(1), "Invalid scanner arguments or image parameters");
    EXPECT_STREQ(brontive_status_message(2), "Invalid scanner or result handle; it may already have been destroyed");
    EXPECT_STREQ(brontive_status_message(3), "Result buffer is too small");
    EXPECT_STREQ(brontive_status_message(4), "Internal scanner failure");
    // -1 and 5 lie just outside the known codes 0 to 4, and both get the fallback text.
    EXPECT_STREQ(brontive_status_message(-1), "Unknown scanner status");
    EXPECT_STREQ(brontive_status_message(5), "Unknown scanner status");
}

// Several cases are wrong in two ways, and the message shows which check comes first. {7, 0, 0}
// has a bad mode and no formats and is reported for its mode; {1, 0x40000, 9} has bad formats and
// a bad policy and is reported for its formats. The order is therefore mode, formats, policy.
// 0x10001 shows that one unsupported bit rejects the whole selection, even beside the supported
// 0x1.
TEST(CInterface, CreateChecksInOrder) {
    struct Case {
        brontive_options options;
        const char* message;
    };
    const Case cases[] = {
        {{7, 0, 0}, "unknown scanner mode"},
        {{4, 0xF, 0}, "unknown scanner mode"},
        {{1, 0, 0}, "empty or unsupported format selection"},
        {{1, 0x8000, 0}, "empty or unsupported format selection"},
        {{1, 0x10001, 0}, "empty or unsupported format selection"},
        {{1, 0x40000, 9}, "empty or unsupported format selection"},
        {{1, 0x20000, 3}, "unknown EAN add-on policy"},
    };
    for (const auto& c : cases) {
        char error[512];
        // Filled with non-zero bytes so that the check on byte 511 shows the call wrote right to
        // the end of the buffer, far beyond the short message.
        std::memset(error, 'x', sizeof error);
        // Any non-zero start value will do; it shows that a rejected call resets the output to 0.
        std::uint64_t handle = 77;
        EXPECT_EQ(brontive_scanner_create(&c.options, &handle, error), BRONTIVE_STATUS_INVALID_ARGUMENT);
        EXPECT_EQ(handle, 0u);
        EXPECT_STREQ(error, c.message);
        EXPECT_EQ(error[511], 0);
    }
    char error[512];
    // Null options are themselves acceptable, so the only complaint left is the missing output.
    EXPECT_EQ(brontive_scanner_create(nullptr, nullptr, error), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(error, "output handle pointer is null");
}

// The counter is checked by exact differences: with a first scanner h, the rejected create and the
// rejected scan take no number, the result becomes h + 1 and the next scanner h + 2. This holds
// because nothing else in the process creates handles meanwhile.
TEST(CInterface, HandlesComeFromOneCounterAndRejectionsConsumeNone) {
    std::uint64_t scanner = 0;
    char error[512];
    std::memset(error, 'x', sizeof error);
    // Null options select the library's defaults.
    ASSERT_EQ(brontive_scanner_create(nullptr, &scanner, error), BRONTIVE_STATUS_OK);
    EXPECT_NE(scanner, 0u);
    for (char c : error) ASSERT_EQ(c, 0);  // success leaves the buffer zeroed

    brontive_options bad{9, 0xF, 0};
    std::uint64_t ignored = 0;
    brontive_scanner_create(&bad, &ignored, nullptr);
    Blank blank;
    std::uint64_t rejected = 0;
    // A stride of 1 is shorter than the 64-byte row, so the scan is rejected although its handle
    // is good.
    blank.image.stride = 1;
    EXPECT_EQ(brontive_scan(scanner, &blank.image, nullptr, &rejected, nullptr), BRONTIVE_STATUS_INVALID_ARGUMENT);
    blank.image.stride = 0;

    std::uint64_t result = 0;
    ASSERT_EQ(brontive_scan(scanner, &blank.image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    EXPECT_EQ(result, scanner + 1);
    std::uint64_t second = 0;
    ASSERT_EQ(brontive_scanner_create(nullptr, &second, nullptr), BRONTIVE_STATUS_OK);
    EXPECT_EQ(second, scanner + 2);

    // The two tables are separate: a handle of one kind is unknown to the other.
    EXPECT_EQ(brontive_result_destroy(scanner), BRONTIVE_STATUS_INVALID_HANDLE);
    // The image is valid again here, so the call gets past the argument checks and fails on the
    // handle.
    EXPECT_EQ(brontive_scan(result, &blank.image, nullptr, &rejected, nullptr), BRONTIVE_STATUS_INVALID_HANDLE);
    // Results outlive their scanner.
    EXPECT_EQ(brontive_scanner_destroy(scanner), BRONTIVE_STATUS_OK);
    EXPECT_EQ(json_of(result), "[]");
    EXPECT_EQ(brontive_scanner_destroy(scanner), BRONTIVE_STATUS_INVALID_HANDLE);
    EXPECT_EQ(brontive_result_destroy(result), BRONTIVE_STATUS_OK);
    EXPECT_EQ(brontive_result_destroy(result), BRONTIVE_STATUS_INVALID_HANDLE);
    brontive_scanner_destroy(second);
}

TEST(CInterface, ScanChecksArgumentsBeforeTheHandle) {
    // Every case uses a handle that does not exist. If the handle were looked up first, all of
    // them would return status 2; the first five return 1.
    const std::uint64_t unknown = ~std::uint64_t{0};
    Blank blank;
    brontive_image no_pixels = blank.image;
    no_pixels.data = nullptr;
    brontive_image bad_channels = blank.image;
    bad_channels.channels = 2;
    // reserved is a bit outside the supported mask; all is that full mask.
    const std::uint32_t reserved = 0x10000, zero = 0, all = 0x27FFF;
    struct Case {
        const brontive_image* image;
        const std::uint32_t* formats;
        bool out;
        std::int32_t status;
        const char* message;
    };
    // Read from top to bottom, the rows give the order of checks: output pointer, image pointer,
    // format override, pixel layout, handle. The third row has both a bad override and null
    // pixels, and the override is reported. In the last row an override of zero passes the
    // argument checks, unlike zero formats at creation, and the call gets as far as the handle.
    const Case cases[] = {
        {nullptr, nullptr, false, 1, "output handle pointer is null"},
        {nullptr, &reserved, true, 1, "image pointer is null"},
        {&no_pixels, &reserved, true, 1, "empty or unsupported format selection"},
        {&no_pixels, &all, true, 1, "pixel pointer is null"},
        {&bad_channels, nullptr, true, 1, "channels must be 1, 3 or 4"},
        {&blank.image, nullptr, true, 2, "Invalid scanner or result handle; it may already have been destroyed"},
        {&blank.image, &zero, true, 2, "Invalid scanner or result handle; it may already have been destroyed"},
    };
    // Both entry points must agree on order and wording.
    for (bool inspect : {false, true}) {
        for (const auto& c : cases) {
            char error[512];
            // Starts non-zero so that the reset to 0 is visible after each failure.
            std::uint64_t result = 5;
            auto fn = inspect ? brontive_inspect : brontive_scan;
            EXPECT_EQ(fn(unknown, c.image, c.formats, c.out ? &result : nullptr, error), c.status) << c.message;
            EXPECT_STREQ(error, c.message);
            if (c.out) {
                EXPECT_EQ(result, 0u);
            }
        }
    }
}

TEST(CInterface, LayoutChecksInOrder) {
    using brontive::sampling::ImageView;
    // The views claim up to 2^64 - 1 bytes behind this single one, so check_layout must work by
    // arithmetic alone and never read a pixel.
    static const std::uint8_t byte = 0;
    // The length comes last here but second in ImageView; keep that in mind when adding cases.
    auto view = [](std::uint64_t w, std::uint64_t h, std::uint64_t c, std::uint64_t stride, std::uint64_t length) {
        return ImageView{&byte, length, w, h, c, stride};
    };
    // The literal is split because a hex escape takes in every hex digit that follows: without the
    // break, the 3 would become part of \x97. The two escaped bytes are the UTF-8 multiplication
    // sign.
    const char* dims = "dimensions must be at least 3\xC3\x97" "3 and at most 32 megapixels";
    // The bytes needed are (height - 1) * stride + width * channels, as the last row needs no
    // padding. Ten rows of 30 bytes at stride 40 need 9 * 40 + 30 = 390.
    const char* shortbuf = "buffer is too short or exceeds the 128 MiB layout limit";
    struct Case {
        ImageView image;
        const char* message;  // nullptr: accepted
    };
    // The cases sit on both sides of each limit. 8192 * 4096 is exactly 32 * 2^20 pixels, and one
    // more column is refused. 2^40 * 2^40 would wrap to 0 in 64 bits, so the pixel limit must not
    // rest on a plain product. A stride of 2^61 overflows when multiplied by 9 rows; ~0 / 9 times
    // 9 still fits, 6 short of the maximum, and adding the 30-byte last row overflows. Four
    // channels at 8192 * 4096 fill exactly 128 MiB; 3 * 44739239 + 12 is one byte over.
    const Case cases[] = {
        {view(3, 3, 1, 3, 9), nullptr},
        {view(2, 1000, 1, 2, 2000), dims},
        {view(1000, 2, 1, 1000, 2000), dims},
        {view(8192, 4096, 1, 8192, 8192ull * 4096), nullptr},
        {view(8193, 4096, 1, 8193, 8193ull * 4096), dims},
        {view(1ull << 40, 1ull << 40, 1, 0, 0), dims},
        {view(3, 3, 1ull << 63, 0, 0), "row size overflow"},
        {view(10, 10, 3, 29, 1000), "stride is smaller than a pixel row"},
        {view(10, 10, 3, 1ull << 61, ~0ull), "buffer size overflow"},
        {view(10, 10, 3, ~0ull / 9, ~0ull), "buffer size overflow"},  // the product fits, the sum does not
        {view(10, 10, 3, 30, 299), shortbuf},
        {view(10, 10, 3, 30, 300), nullptr},
        {view(10, 10, 3, 40, 390), nullptr},
        {view(8192, 4096, 4, 8192 * 4, 134217728), nullptr},
        {view(3, 4, 4, 44739239, 134217729), shortbuf},  // layout of exactly 134,217,729 bytes
        {view(3, 4, 4, 44739239 - 1, 134217729), nullptr},
    };
    for (const auto& c : cases) {
        // A null return means the layout is accepted; otherwise the text names the first check
        // that failed.
        const char* got = brontive::api::check_layout(c.image);
        if (c.message) {
            ASSERT_NE(got, nullptr) << c.message;
            EXPECT_STREQ(got, c.message);
        } else {
            EXPECT_EQ(got, nullptr) << (got ? got : "");
        }
    }
}

TEST(CInterface, BlankImageScansToEmptyListInEveryMode) {
    for (std::uint32_t mode = 0; mode < 4; ++mode) {
        for (std::uint32_t channels : {1u, 3u, 4u}) {
            // The scanner is made afresh for each of the 12 mode and channel combinations, with
            // every supported format and policy 1.
            std::uint64_t scanner = make_scanner(mode, 0x27FFF, 1);
            Blank blank(64, 48, channels);
            std::uint64_t result = 0;
            ASSERT_EQ(brontive_scan(scanner, &blank.image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
            // Starts at 9 so that a call which leaves the output untouched does not pass for a
            // count of 0.
            std::size_t count = 9;
            EXPECT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
            EXPECT_EQ(count, 0u);
            EXPECT_EQ(json_of(result), "[]");
            brontive_result_destroy(result);
            brontive_scanner_destroy(scanner);
        }
    }
}

TEST(CInterface, SmallestImageAndLongerBufferAreAccepted) {
    std::uint64_t scanner = make_scanner();
    // The image needs 9 bytes and the buffer has 109; the surplus is allowed.
    std::vector<std::uint8_t> pixels(3 * 3 + 100, 0);
    brontive_image image{pixels.data(), pixels.size(), 3, 3, 1, 0};
    std::uint64_t result = 0;
    EXPECT_EQ(brontive_scan(scanner, &image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
}

TEST(CInterface, ResultFunctionsCheckPointersIndicesAndKinds) {
    std::uint64_t scanner = make_scanner();
    Blank blank;
    // Both results are empty but of different kinds: the info and undecoded calls accept only the
    // one from an inspection.
    std::uint64_t plain = 0, inspected = 0;
    ASSERT_EQ(brontive_scan(scanner, &blank.image, nullptr, &plain, nullptr), BRONTIVE_STATUS_OK);
    ASSERT_EQ(brontive_inspect(scanner, &blank.image, nullptr, &inspected, nullptr), BRONTIVE_STATUS_OK);

    EXPECT_EQ(brontive_result_count(plain, nullptr), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(brontive_result_json_length(plain, nullptr), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(brontive_result_barcode(plain, 0, nullptr), BRONTIVE_STATUS_INVALID_ARGUMENT);

    brontive_barcode_info info;
    // The filler shows that a failing call clears the whole struct, so a host that ignores the
    // status reads zeros instead of stale data. Index 0 is already out of range, as the blank
    // image gave no barcodes.
    std::memset(&info, 0xAB, sizeof info);
    EXPECT_EQ(brontive_result_barcode(plain, 0, &info), BRONTIVE_STATUS_INVALID_ARGUMENT);
    brontive_barcode_info zero{};
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);
    std::memset(&info, 0xAB, sizeof info);
    // An unknown handle clears the struct just as a bad index does.
    EXPECT_EQ(brontive_result_barcode(12345678, 0, &info), BRONTIVE_STATUS_INVALID_HANDLE);
    EXPECT_EQ(std::memcmp(&info, &zero, sizeof info), 0);

    char dst[8];
    // The handle is checked before the index: the same arguments give "invalid handle" here and
    // "invalid argument" on the next line.
    EXPECT_EQ(brontive_result_copy(12345678, 0, 0, dst, 8), BRONTIVE_STATUS_INVALID_HANDLE);
    EXPECT_EQ(brontive_result_copy(plain, 0, 0, dst, 8), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(brontive_result_copy_json(plain, nullptr, 8), BRONTIVE_STATUS_INVALID_ARGUMENT);
    // "[]" and its terminator take 3 bytes, so 2 are refused and 3 are just enough.
    EXPECT_EQ(brontive_result_copy_json(plain, dst, 2), BRONTIVE_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(brontive_result_copy_json(plain, dst, 3), BRONTIVE_STATUS_OK);
    EXPECT_STREQ(dst, "[]");

    brontive_scan_info scan_info;
    std::memset(&scan_info, 0xAB, sizeof scan_info);
    // The handle is valid, but a plain scan carries no inspection info, so this counts as a bad
    // argument and the output is cleared.
    EXPECT_EQ(brontive_result_info(plain, &scan_info), BRONTIVE_STATUS_INVALID_ARGUMENT);
    brontive_scan_info zero_info{};
    EXPECT_EQ(std::memcmp(&scan_info, &zero_info, sizeof scan_info), 0);
    brontive_undecoded region;
    EXPECT_EQ(brontive_result_undecoded(plain, 0, &region), BRONTIVE_STATUS_INVALID_ARGUMENT);
    // An inspected result allows the call, but with no undecoded regions index 0 is out of range.
    EXPECT_EQ(brontive_result_undecoded(inspected, 0, &region), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_EQ(brontive_result_undecoded(inspected, 0, nullptr), BRONTIVE_STATUS_INVALID_ARGUMENT);

    ASSERT_EQ(brontive_result_info(inspected, &scan_info), BRONTIVE_STATUS_OK);
    EXPECT_EQ(scan_info.width, 64u);
    EXPECT_EQ(scan_info.height, 48u);
    EXPECT_EQ(scan_info.mode, 1u);
    EXPECT_EQ(scan_info.barcode_count, 0u);
    EXPECT_EQ(scan_info.undecoded_count, 0u);

    // The inspection text is the report with the run time added, and repeats byte for byte.
    std::string text = json_of(inspected);
    ASSERT_EQ(text.rfind("{\"elapsedMs\":", 0), 0u) << text;
    ASSERT_EQ(text.back(), '}');
    // The opening brace, quoted name and colon are 13 characters; taking 14 off the size also
    // drops the closing brace. The equality is exact, so the text must carry enough digits to give
    // back the same double.
    EXPECT_EQ(std::stod(text.substr(13, text.size() - 14)), scan_info.elapsed_ms);
    EXPECT_EQ(json_of(inspected), text);

    brontive_result_destroy(plain);
    brontive_result_destroy(inspected);
    brontive_scanner_destroy(scanner);
}

// A PDF417 symbol of nothing but text latches decodes to present, empty raw bytes: the copy
// writes only the terminator (and reads from no storage at all).
TEST(CInterface, CopiesPresentButEmptyBytes) {
    namespace pdf = brontive::multiformat::pdf417::testing;
    const pdf::SymbolSpec spec{6, 3, 1, false, {}};
    // 900 latches to text compaction in PDF417; with no data codewords after the latches there is
    // nothing to decode into bytes.
    const auto symbol = pdf::draw_symbol(pdf::symbol_words({900, 900}, spec), spec);
    const brontive_image image{symbol.pixels.data(), symbol.pixels.size(), symbol.width, symbol.height, 1, 0};
    std::uint64_t scanner = make_scanner(1, BRONTIVE_FORMAT_PDF417), result = 0;
    ASSERT_EQ(brontive_scan(scanner, &image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
    std::size_t count = 0;
    ASSERT_EQ(brontive_result_count(result, &count), BRONTIVE_STATUS_OK);
    ASSERT_EQ(count, 1u);
    brontive_barcode_info info;
    ASSERT_EQ(brontive_result_barcode(result, 0, &info), BRONTIVE_STATUS_OK);
    EXPECT_EQ(info.format, BRONTIVE_FORMAT_PDF417);
    // Zero means present but empty. A negative length is what copy_field in host_scan.h treats as
    // an absent field.
    EXPECT_EQ(info.bytes_len, 0);
    char dst[2] = {'x', 'x'};
    // Even empty bytes need one byte for the terminator, so a size of 0 is too small.
    EXPECT_EQ(brontive_result_copy(result, 0, BRONTIVE_COPY_BYTES, dst, 0), BRONTIVE_STATUS_BUFFER_TOO_SMALL);
    EXPECT_EQ(brontive_result_copy(result, 0, BRONTIVE_COPY_BYTES, dst, sizeof dst), BRONTIVE_STATUS_OK);
    EXPECT_EQ(dst[0], '\0');
    // The second byte keeps its filler: this copy writes what it needs and does not zero the rest,
    // unlike the error buffer.
    EXPECT_EQ(dst[1], 'x');
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
}

TEST(CInterface, OverrideAppliesToOneScanOnly) {
    std::uint64_t scanner = make_scanner(1, 0x1, 0);
    Blank blank;
    // This bit is unsupported, so the override is rejected although the scanner's own selection is
    // valid.
    const std::uint32_t bad = 0x8000;
    std::uint64_t result = 0;
    char error[512];
    EXPECT_EQ(brontive_scan(scanner, &blank.image, &bad, &result, error), BRONTIVE_STATUS_INVALID_ARGUMENT);
    EXPECT_STREQ(error, "empty or unsupported format selection");
    // A rejected selection leaves the scanner usable.
    EXPECT_EQ(brontive_scan(scanner, &blank.image, nullptr, &result, error), BRONTIVE_STATUS_OK);
    brontive_result_destroy(result);
    brontive_scanner_destroy(scanner);
}

TEST(ErrorBuffer, CutsAtTheLastCharacterBoundary) {
    // Returns what a host would read as a C string, and checks each time that the last of the 512
    // bytes is a terminator. That leaves at most 511 bytes of text.
    auto cut = [](const std::string& message) {
        char buffer[512];
        std::memset(buffer, 0, sizeof buffer);
        brontive::api::write_error(buffer, message);
        EXPECT_EQ(buffer[511], 0);
        return std::string(buffer);
    };
    // n copies of c, then tail (appended: GCC 12 warns, wrongly, on a `+` chain of temporaries).
    auto run = [](std::size_t n, char c, const char* tail = "") {
        std::string s(n, c);
        s += tail;
        return s;
    };
    EXPECT_EQ(cut("short"), "short");
    EXPECT_EQ(cut(std::string(600, 'a')), std::string(511, 'a'));
    // Exactly 511 bytes fit with the terminator, so nothing is cut.
    EXPECT_EQ(cut(std::string(511, 'b')), std::string(511, 'b'));
    // A two-byte character whose second byte would be byte 511 is dropped whole.
    EXPECT_EQ(cut(run(510, 'c', "\xC3\xA9tail")), std::string(510, 'c'));
    // A three-byte character straddling the cut is dropped whole.
    EXPECT_EQ(cut(run(509, 'd', "\xE2\x82\xACx")), std::string(509, 'd'));
    // A character ending exactly at byte 511 stays.
    EXPECT_EQ(cut(run(509, 'e', "\xC3\xA9zz")), run(509, 'e', "\xC3\xA9"));
    EXPECT_EQ(cut(""), "");
    // These are all UTF-8 continuation bytes with no leading byte before them, so stepping back
    // for a character boundary runs to the start and nothing is kept.
    EXPECT_EQ(cut(std::string(600, '\x80')), "");
}

TEST(CInterfaceThreads, ScannersScanInParallelAndResultsSurviveDestruction) {
    constexpr int kRounds = 200;
    // The workers only count; the main thread checks the total once both have been joined.
    std::atomic<int> failures{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < 2; ++t) {
        threads.emplace_back([&failures, t] {
            // t * 3 gives modes 0 and 3. Each thread has its own scanner and image, so what they
            // share is the library's own state, such as the handle tables.
            std::uint64_t scanner = make_scanner(static_cast<std::uint32_t>(t * 3), 0x27FFF, 0);
            Blank blank(96, 64, 3);
            for (int i = 0; i < kRounds; ++i) {
                std::uint64_t result = 0;
                // The || stops at a failed scan, so json_of is not called on a result that was
                // never made.
                if (brontive_scan(scanner, &blank.image, nullptr, &result, nullptr) != 0 || json_of(result) != "[]")
                    ++failures;
                brontive_result_destroy(result);
            }
            brontive_scanner_destroy(scanner);
        });
    }
    for (auto& th : threads) th.join();
    EXPECT_EQ(failures.load(), 0);
}

TEST(CInterfaceThreads, DestroyingAScannerWhileItScans) {
    Blank blank(640, 480, 4);
    for (int round = 0; round < 50; ++round) {
        std::uint64_t scanner = make_scanner();
        // Raised just before the inspection call, so the destruction may land before the scanner
        // is looked up or while it is in use. Fifty rounds give both orders a chance, and neither
        // is required.
        std::atomic<bool> started{false};
        std::int32_t status = -1;
        std::uint64_t result = 0;
        std::thread scanning([&] {
            started = true;
            status = brontive_inspect(scanner, &blank.image, nullptr, &result, nullptr);
        });
        while (!started) std::this_thread::yield();
        // Must succeed in either order, since the handle is still registered at this point.
        EXPECT_EQ(brontive_scanner_destroy(scanner), BRONTIVE_STATUS_OK);
        // status and result are plain variables written by the other thread; they may be read only
        // after the join.
        scanning.join();
        // The scan either ran on the live scanner or found the handle already gone.
        if (status == BRONTIVE_STATUS_OK) {
            EXPECT_NE(result, 0u);
            brontive_scan_info info;
            // The scanner is gone by now, yet its result still answers.
            EXPECT_EQ(brontive_result_info(result, &info), BRONTIVE_STATUS_OK);
            brontive_result_destroy(result);
        } else {
            EXPECT_EQ(status, BRONTIVE_STATUS_INVALID_HANDLE);
        }
        std::uint64_t late = 0;
        // After the destruction a new scan must fail every time, whatever the race above did.
        EXPECT_EQ(brontive_scan(scanner, &blank.image, nullptr, &late, nullptr), BRONTIVE_STATUS_INVALID_HANDLE);
    }
}

TEST(CInterfaceThreads, TwoFirstJsonRequestsGetOneText) {
    std::uint64_t scanner = make_scanner();
    Blank blank;
    for (int round = 0; round < 100; ++round) {
        std::uint64_t result = 0;
        // A fresh result each round, so both threads compete for its first JSON request every
        // time.
        ASSERT_EQ(brontive_inspect(scanner, &blank.image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
        std::string texts[2];
        // Each thread writes its own element, so the array needs no lock; both are read after the
        // joins.
        std::thread a([&] { texts[0] = json_of(result); });
        std::thread b([&] { texts[1] = json_of(result); });
        a.join();
        b.join();
        EXPECT_EQ(texts[0], texts[1]);
        EXPECT_EQ(texts[0].rfind("{\"elapsedMs\":", 0), 0u);
        brontive_result_destroy(result);
    }
    brontive_scanner_destroy(scanner);
}

TEST(CInterfaceThreads, DestroyingAResultWhileItsJsonIsCopied) {
    // Each copy racing the destruction gets the whole text or "invalid handle"; once the handle
    // is gone it stays gone, and afterwards every call on it says so.
    std::uint64_t scanner = make_scanner();
    Blank blank;
    for (int round = 0; round < 100; ++round) {
        std::uint64_t result = 0;
        ASSERT_EQ(brontive_inspect(scanner, &blank.image, nullptr, &result, nullptr), BRONTIVE_STATUS_OK);
        std::size_t length = 0;
        ASSERT_EQ(brontive_result_json_length(result, &length), BRONTIVE_STATUS_OK);
        // Taken before the race starts, as the reference each racing copy is compared with.
        const std::string whole = json_of(result);
        ASSERT_EQ(whole.size(), length);
        std::atomic<bool> go{false};
        // Plain integers suffice: only the reader changes them, and the main thread looks after
        // the join.
        int copied = 0, invalid = 0, bad = 0, revived = 0;
        std::thread reader([&] {
            std::string buffer(length + 1, '\x7f');
            while (!go) std::this_thread::yield();
            for (int i = 0; i < 50; ++i) {
                // Refilled before each call so that text left by an earlier copy cannot pass for a
                // new one. A partial copy would run into the filler and differ from the reference.
                std::fill(buffer.begin(), buffer.end(), '\x7f');
                const std::int32_t status = brontive_result_copy_json(result, buffer.data(), buffer.size());
                if (status == BRONTIVE_STATUS_OK && buffer.c_str() == whole) {
                    ++copied;
                    // Adds 1 when a copy succeeds after an earlier one was already told the handle
                    // is invalid.
                    revived += invalid > 0;
                } else if (status == BRONTIVE_STATUS_INVALID_HANDLE) {
                    ++invalid;
                } else {
                    ++bad;
                }
            }
        });
        // Releases the reader and destroys at once, so the destruction can fall before, between or
        // during its 50 copies.
        go = true;
        EXPECT_EQ(brontive_result_destroy(result), BRONTIVE_STATUS_OK);
        reader.join();
        EXPECT_EQ(bad, 0);
        EXPECT_EQ(revived, 0);
        // Each attempt raises exactly one of the three counters, so with bad at 0 the other two
        // add up to 50.
        EXPECT_EQ(copied + invalid, 50);
        std::size_t after = 0;
        EXPECT_EQ(brontive_result_json_length(result, &after), BRONTIVE_STATUS_INVALID_HANDLE);
        char byte = 0;
        // One byte would be too small for the text, but the missing handle is what gets reported.
        EXPECT_EQ(brontive_result_copy_json(result, &byte, 1), BRONTIVE_STATUS_INVALID_HANDLE);
        EXPECT_EQ(brontive_result_destroy(result), BRONTIVE_STATUS_INVALID_HANDLE);
    }
    brontive_scanner_destroy(scanner);
}

}  // namespace
