// The fifteen exported functions. Every argument is checked before any work is done, and no
// exception ever crosses into the host: anything unexpected becomes status 4.
#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "api/error_buffer.h"
#include "api/registry.h"
#include "api/scanner.h"
#include "brontive.h"
#include "support/format.h"

namespace brontive::api {
namespace {

// Turns calls through the C interface into work on engine objects that a process-wide registry
// keeps under 64-bit handles. Create packs the options into one word and registers a scanner. Scan
// and inspect share one path that checks the image, locks the scanner, runs it and registers an
// output under a handle of its own, which the result queries then look up. Functions with an error
// buffer go through reported, and those that touch the registry without one go through guarded. A
// scanner handle has to exist before a scan, and a result handle before a query.
constexpr std::int32_t kOk = BRONTIVE_STATUS_OK;
constexpr std::int32_t kInvalid = BRONTIVE_STATUS_INVALID_ARGUMENT;
constexpr std::int32_t kNoHandle = BRONTIVE_STATUS_INVALID_HANDLE;
constexpr std::int32_t kTooSmall = BRONTIVE_STATUS_BUFFER_TOO_SMALL;
constexpr std::int32_t kInternal = BRONTIVE_STATUS_INTERNAL;

// The engine's symbology bits are the public ones, so a host's selection passes through as it is.
static_assert(format::EAN13 == BRONTIVE_FORMAT_EAN13 && format::UPCA == BRONTIVE_FORMAT_UPCA &&
              format::EAN8 == BRONTIVE_FORMAT_EAN8 && format::UPCE == BRONTIVE_FORMAT_UPCE);
static_assert(format::Code128 == BRONTIVE_FORMAT_CODE128 && format::Code39 == BRONTIVE_FORMAT_CODE39 &&
              format::ITF == BRONTIVE_FORMAT_ITF && format::Codabar == BRONTIVE_FORMAT_CODABAR &&
              format::Code93 == BRONTIVE_FORMAT_CODE93);
static_assert(format::QRCode == BRONTIVE_FORMAT_QRCODE && format::DataMatrix == BRONTIVE_FORMAT_DATAMATRIX &&
              format::PDF417 == BRONTIVE_FORMAT_PDF417 && format::Aztec == BRONTIVE_FORMAT_AZTEC &&
              format::MaxiCode == BRONTIVE_FORMAT_MAXICODE);
static_assert(format::DataBar == BRONTIVE_FORMAT_DATABAR &&
              format::DataBarExpanded == BRONTIVE_FORMAT_DATABAR_EXPANDED);
// The checks on single bits say nothing about the mask itself. With this one, the masking in
// create and scan accepts exactly the bits the header publishes, so 0x8000, which lies in a gap of
// 0x27FFF, is refused.
static_assert(format::kAccepted == BRONTIVE_FORMAT_ALL);

// Returns string literals, so the pointer stays valid for the life of the process. The default
// case gives unknown numbers a text too, which is how brontive_status_message never returns NULL.
const char* status_text(std::int32_t status) {
    switch (status) {
        case 0: return "Success";
        case 1: return "Invalid scanner arguments or image parameters";
        case 2: return "Invalid scanner or result handle; it may already have been destroyed";
        case 3: return "Result buffer is too small";
        case 4: return "Internal scanner failure";
        default: return "Unknown scanner status";
    }
}

// A failure of create, scan or inspect: its status and the message for the error buffer.
struct Failure {
    std::int32_t status;
    std::string message;

    // Takes the general text of the status. Success gets a text as well, but reported writes a
    // message only when the status is not kOk.
    static Failure of(std::int32_t status) { return {status, status_text(status)}; }
    // Copies the message, so the Failure does not depend on the error object or literal it came
    // from.
    static Failure of(std::int32_t status, std::string_view message) { return {status, std::string(message)}; }
};

// Runs the body of a function that reports into an error buffer, catching everything.
template <class Body>
std::int32_t reported(char* error_buffer, Body&& body) {
    // Clearing comes first for two reasons: a successful call leaves an empty string, and
    // write_error adds no terminator of its own. The caller must provide all 512 bytes;
    // kErrorBufferSize and BRONTIVE_ERROR_BUFFER_SIZE have to stay equal.
    if (error_buffer) std::memset(error_buffer, 0, kErrorBufferSize);
    Failure failure{kOk, {}};
    try {
        failure = body();
    } catch (...) {
        failure = Failure::of(kInternal);
    }
    if (failure.status != kOk) {
        try {
            write_error(error_buffer, failure.message);
        } catch (...) {
        }
    }
    return failure.status;
}

// Runs the body of a function without an error buffer, catching everything.
template <class Body>
std::int32_t guarded(Body&& body) noexcept {
    try {
        return body();
    } catch (...) {
        return kInternal;
    }
}

Failure create(const brontive_options* options, std::uint64_t* out_scanner) {
    if (!out_scanner) return Failure::of(kInvalid, "output handle pointer is null");
    *out_scanner = 0;
    // Used when options is NULL: medium mode, the four EAN and UPC bits (1 + 2 + 4 + 8 = 0xF) and
    // no add-ons. These values skip the checks below, so they must stay valid by themselves.
    std::uint32_t mode = 1, formats = 0xF, policy = 0;
    if (options) {
        mode = options->mode;
        formats = options->formats;
        policy = options->ean_addon_policy;
        if (mode >= 4) return Failure::of(kInvalid, "unknown scanner mode");
        // Zero is an error here, since a scanner needs a default selection; in scan a zero
        // override means "use that default".
        if (formats == 0 || (formats & ~format::kAccepted) != 0)
            return Failure::of(kInvalid, "empty or unsupported format selection");
        if (policy >= 3) return Failure::of(kInvalid, "unknown EAN add-on policy");
    }
    // Formats take bits 0 to 31, the mode starts at bit 32 and the policy at bit 40. Formats
    // 0x200, mode 3 and policy 2 give 0x20300000200. Each value is widened before its shift,
    // because shifting a 32-bit value by 32 or more is undefined.
    const std::uint64_t config = std::uint64_t{formats} | std::uint64_t{mode} << 32 | std::uint64_t{policy} << 40;
    auto scanner = std::make_shared<SharedScanner>(Scanner(config));
    std::uint64_t handle = 0;
    if (Registry::instance().insert_scanner(std::move(scanner), handle) != Lookup::Found)
        return Failure::of(kInternal);
    *out_scanner = handle;
    return Failure::of(kOk);
}

// The arguments are checked before the handle is looked up, so a call with both a bad image and a
// bad handle reports the image. The output handle is set to 0 early and receives a real value only
// after the result is registered, so a failure never leaves a stale handle behind.
Failure scan(std::uint64_t handle, const brontive_image* image, const std::uint32_t* formats,
             std::uint64_t* out_result, bool inspect) {
    if (!out_result) return Failure::of(kInvalid, "output handle pointer is null");
    *out_result = 0;
    if (!image) return Failure::of(kInvalid, "image pointer is null");
    // A NULL pointer and a pointer to 0 both select the scanner's default.
    const bool has_override = formats && *formats != 0;
    const std::uint32_t override_mask = has_override ? *formats : 0;
    if (has_override && (override_mask & ~format::kAccepted) != 0)
        return Failure::of(kInvalid, "empty or unsupported format selection");
    if (!image->data) return Failure::of(kInvalid, "pixel pointer is null");
    if (image->channels != 1 && image->channels != 3 && image->channels != 4)
        return Failure::of(kInvalid, "channels must be 1, 3 or 4");

    sampling::ImageView view{};
    view.data = image->data;
    view.width = image->width;
    view.height = image->height;
    view.channels = image->channels;
    const std::uint64_t row_bytes = std::uint64_t{image->width} * image->channels;  // channels <= 4
    // Dividing back reveals a product that wrapped around 64 bits. Width 0 is left out to avoid
    // dividing by zero; its product is 0 and cannot wrap.
    const bool row_overflow = image->width != 0 && row_bytes / image->width != image->channels;
    view.stride = image->stride != 0 ? image->stride : row_bytes;
    // The view never reaches past data_len: its length is what the layout needs, at most data_len.
    std::uint64_t needed = 0, body = 0;
    // The last row needs no padding, so the layout takes (height - 1) * stride + row_bytes. Width
    // 10, height 3, 3 channels and stride 32 need 2 * 32 + 30 = 94 bytes, not 96. The order of the
    // terms matters: height 0 must stop the evaluation before height - 1 wraps.
    const bool layout_overflow = row_overflow || image->height == 0 ||
                                 __builtin_mul_overflow(std::uint64_t{image->height} - 1, view.stride, &body) ||
                                 __builtin_add_overflow(body, row_bytes, &needed);
    // With 94 bytes needed, a data_len of 100 is cut to 94, while a data_len of 80 stays 80, so
    // the view shows the shortage. If the needed size cannot be computed, data_len is the only
    // bound left.
    view.length = layout_overflow ? image->data_len : std::min<std::uint64_t>(image->data_len, needed);

    auto found = Registry::instance().scanner(handle);
    if (found.status == Lookup::Failed) return Failure::of(kInternal);
    if (found.status == Lookup::Absent) return Failure::of(kNoHandle);
    SharedScanner& shared = *found.object;

    // Held until the function returns, so scans on one scanner run in turn. The failed flag is
    // read and written only under this mutex.
    std::lock_guard<std::mutex> lock(shared.lock.mutex);
    // Set once an earlier scan on this scanner threw. The engine state may then be half updated,
    // so the scanner answers status 4 from then on.
    if (shared.lock.failed) return Failure::of(kInternal);
    try {
        std::shared_ptr<const Output> output;
        if (inspect) {
            auto result = shared.scanner.run(view, has_override, override_mask, kInspect);
            if (!result) return Failure::of(result.error().status(), result.error().display());
            // The barcodes are taken out before the rest of the result is moved, so Output holds
            // them in the same place for both kinds of scan. The clear makes the emptied list
            // certain, as a moved-from container need not be empty.
            auto barcodes = std::move(result->barcodes);
            result->barcodes.clear();
            output = std::make_shared<const Output>(std::move(barcodes), std::move(*result));
        } else {
            auto result = shared.scanner.scan_with_options(view, has_override, override_mask);
            if (!result) return Failure::of(result.error().status(), result.error().display());
            // Without an inspection part, brontive_result_info and brontive_result_undecoded
            // answer status 1 for this result.
            output = std::make_shared<const Output>(std::move(*result), std::nullopt);
        }
        std::uint64_t result_handle = 0;
        if (Registry::instance().insert_output(std::move(output), result_handle) != Lookup::Found)
            return Failure::of(kInternal);
        *out_result = result_handle;
        return Failure::of(kOk);
    } catch (...) {
        // Only an exception marks the scanner as failed; an error the engine returns leaves it
        // usable. The lock is still held here, so the next waiting scan sees the flag.
        shared.lock.failed = true;
        throw;
    }
}

template <class Body>
std::int32_t with_output(std::uint64_t handle, Body&& body) {
    auto found = Registry::instance().output(handle);
    if (found.status != Lookup::Found) return static_cast<std::int32_t>(found.status);
    return body(*found.object);
}

// Corner i goes to dst[2 * i] and dst[2 * i + 1], so corner 2 fills elements 4 and 5. The caller
// provides eight doubles.
void fill_polygon(double* dst, const types::Polygon& polygon) {
    for (std::size_t i = 0; i < 4; ++i) {
        dst[2 * i] = polygon[i].x;
        dst[2 * i + 1] = polygon[i].y;
    }
}

std::int32_t tri_state(const std::optional<bool>& flag) { return flag ? (*flag ? 1 : 0) : -1; }

// All or nothing: a refused copy leaves dst untouched. A field of 5 bytes needs dst_len 6, and an
// empty one needs 1 for the terminator. A NULL dst is refused before the size is looked at, so it
// cannot serve to ask for the length.
std::int32_t copy_out(std::string_view bytes, char* dst, std::size_t dst_len) {
    if (!dst) return kInvalid;
    if (dst_len <= bytes.size()) return kTooSmall;
    // An empty field may have no storage at all (empty raw bytes): nothing to copy from.
    if (!bytes.empty()) std::memcpy(dst, bytes.data(), bytes.size());
    dst[bytes.size()] = 0;
    return kOk;
}

}  // namespace
}  // namespace brontive::api

using namespace brontive;
using namespace brontive::api;

extern "C" {

BRONTIVE_API uint32_t brontive_abi_version(void) { return BRONTIVE_ABI_VERSION; }

BRONTIVE_API const char* brontive_status_message(int32_t status) { return status_text(status); }

BRONTIVE_API const char* brontive_format_name(uint32_t value) {
    // The names are string literals, NUL-terminated and valid for the life of the process.
    auto name = format::name(value);
    return name.empty() ? nullptr : name.data();
}

BRONTIVE_API int32_t brontive_scanner_create(const brontive_options* options, uint64_t* out_scanner,
                                             char* error_buffer) {
    return reported(error_buffer, [&] { return create(options, out_scanner); });
}

BRONTIVE_API int32_t brontive_scanner_destroy(uint64_t scanner) {
    // The registry's answer becomes the status by a plain cast, under the same rule as in
    // with_output.
    return guarded([&] { return static_cast<int32_t>(Registry::instance().remove_scanner(scanner)); });
}

BRONTIVE_API int32_t brontive_scan(uint64_t scanner, const brontive_image* image, const uint32_t* formats,
                                   uint64_t* out_result, char* error_buffer) {
    return reported(error_buffer, [&] { return api::scan(scanner, image, formats, out_result, kScanOnly); });
}

BRONTIVE_API int32_t brontive_inspect(uint64_t scanner, const brontive_image* image, const uint32_t* formats,
                                      uint64_t* out_result, char* error_buffer) {
    return reported(error_buffer, [&] { return api::scan(scanner, image, formats, out_result, kInspect); });
}

BRONTIVE_API int32_t brontive_result_count(uint64_t result, size_t* out_count) {
    return guarded([&] {
        // Checked before the lookup, so a NULL output gives status 1 even when the handle is
        // unknown.
        if (!out_count) return kInvalid;
        return with_output(result, [&](const Output& output) {
            *out_count = output.barcodes.size();
            return kOk;
        });
    });
}

BRONTIVE_API int32_t brontive_result_barcode(uint64_t result, size_t index, brontive_barcode_info* out) {
    return guarded([&] {
        if (!out) return kInvalid;
        // Cleared before the lookup, so after any later failure the host reads zeros and not
        // leftovers. The lengths are then 0 too, not -1, so the status has to be checked first.
        std::memset(out, 0, sizeof *out);
        return with_output(result, [&](const Output& output) {
            if (index >= output.barcodes.size()) return kInvalid;
            const types::Barcode& b = output.barcodes[index];
            fill_polygon(out->polygon, b.polygon);
            out->support = b.support;
            out->format = b.format;
            out->gs1 = tri_state(b.gs1);
            out->reader_initialization = tri_state(b.reader_initialization);
            const auto& sa = b.structured_append;
            // Gives -1 both when there is no structured-append data and when the data has no
            // parity.
            out->structured_append_parity = sa && sa->parity ? *sa->parity : -1;
            out->structured_append_index = sa ? sa->index : 0;
            out->structured_append_count = sa ? sa->count : 0;
            out->text_len = b.text.size();
            // An empty but present field reports 0, an absent one -1. brontive_result_copy draws
            // the same line: it copies just a terminator for the first and returns status 1 for
            // the second.
            out->bytes_len = b.bytes ? static_cast<int64_t>(b.bytes->size()) : -1;
            out->ean_addon_len = b.ean_add_on ? static_cast<int64_t>(b.ean_add_on->size()) : -1;
            out->structured_append_id_len = sa && sa->id ? static_cast<int64_t>(sa->id->size()) : -1;
            return kOk;
        });
    });
}

BRONTIVE_API int32_t brontive_result_copy(uint64_t result, size_t index, int32_t kind, char* dst, size_t dst_len) {
    return guarded([&] {
        // The handle is judged first, then the index, the kind and last the destination, so a NULL
        // dst with an unknown handle reports the handle.
        return with_output(result, [&](const Output& output) {
            if (index >= output.barcodes.size()) return kInvalid;
            const types::Barcode& b = output.barcodes[index];
            std::string_view field;
            switch (kind) {
                case BRONTIVE_COPY_TEXT: field = b.text; break;
                case BRONTIVE_COPY_BYTES:
                    if (!b.bytes) return kInvalid;
                    // The view carries its own length, so zero bytes inside the raw data are
                    // copied like any others.
                    field = {reinterpret_cast<const char*>(b.bytes->data()), b.bytes->size()};
                    break;
                case BRONTIVE_COPY_EAN_ADDON:
                    if (!b.ean_add_on) return kInvalid;
                    field = *b.ean_add_on;
                    break;
                case BRONTIVE_COPY_STRUCTURED_APPEND_ID:
                    if (!b.structured_append || !b.structured_append->id) return kInvalid;
                    field = *b.structured_append->id;
                    break;
                default: return kInvalid;
            }
            return copy_out(field, dst, dst_len);
        });
    });
}

BRONTIVE_API int32_t brontive_result_json_length(uint64_t result, size_t* out_length) {
    return guarded([&] {
        if (!out_length) return kInvalid;
        // The size leaves out the terminator, so a host allocates one byte more.
        // brontive_result_copy_json calls json() again, which must give the same text each time
        // for that buffer to fit.
        return with_output(result, [&](const Output& output) {
            *out_length = output.json().size();
            return kOk;
        });
    });
}

BRONTIVE_API int32_t brontive_result_copy_json(uint64_t result, char* dst, size_t dst_len) {
    return guarded([&] {
        return with_output(result, [&](const Output& output) { return copy_out(output.json(), dst, dst_len); });
    });
}

BRONTIVE_API int32_t brontive_result_info(uint64_t result, brontive_scan_info* out) {
    return guarded([&] {
        if (!out) return kInvalid;
        std::memset(out, 0, sizeof *out);
        return with_output(result, [&](const Output& output) {
            if (!output.inspection) return kInvalid;
            const auto& d = output.inspection->diagnostics;
            // Counted from the output's own list, because scan emptied the one inside the
            // inspection.
            out->barcode_count = output.barcodes.size();
            out->undecoded_count = output.inspection->undecoded.size();
            out->width = d.width;
            out->height = d.height;
            out->elapsed_ms = d.elapsed.milliseconds();
            out->mode = d.mode;
            return kOk;
        });
    });
}

BRONTIVE_API int32_t brontive_result_undecoded(uint64_t result, size_t index, brontive_undecoded* out) {
    return guarded([&] {
        if (!out) return kInvalid;
        std::memset(out, 0, sizeof *out);
        return with_output(result, [&](const Output& output) {
            // A plain scan's result and an index past the end both give status 1; the inspection
            // must be tested first, since its list is read only when it exists.
            if (!output.inspection || index >= output.inspection->undecoded.size()) return kInvalid;
            const auto& region = output.inspection->undecoded[index];
            std::copy(region.polygon.begin(), region.polygon.end(), out->polygon);
            out->format = region.format;
            return kOk;
        });
    });
}

BRONTIVE_API int32_t brontive_result_destroy(uint64_t result) {
    // Removes only the result; the scanner that made it has its own handle and is not touched.
    return guarded([&] { return static_cast<int32_t>(Registry::instance().remove_output(result)); });
}

}  // extern "C"
