// The additional-format scan of a front: the symbologies that the retail pipeline and the
// front's linear recovery do not read, on one gray copy of the image. Each group of selected
// symbologies goes to the scanner that reads it; single-symbology selections that found nothing
// are retried on a reduced or cropped copy, undecoded matrix candidates are repaired, and a
// QR-only selection that read nothing gets the mode's last looks.
#pragma once

#include <array>
#include <cstdint>
#include <span>
#include <vector>

#include "core/sampling/image_view.h"
#include "engine/formats/mode.h"
#include "engine/entry/scanner.h"
#include "multiformat/detections/detection.h"
#include "multiformat/scan/depth.h"
#include "multiformat/scan/matrix_memo.h"
#include "support/expected.h"

namespace brontive::formats {

// The scans in the order they were made. With add-on policy 0 the EAN-13 and UPC-A bits are
// left to the caller; a selection with nothing left scans nothing and leaves `gray` alone. The
// image is converted into `gray` unless it is packed one-channel already. Parameters for a
// channel count other than 1, 3 or 4. The groups' matrix passes over the gray image share `memo`,
// the front's memo of matrix outcomes, when one is given.
Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const FrontMode& mode,
                                                                         const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         std::vector<std::uint8_t>& gray,
                                                                         multiformat::MatrixMemo* memo = nullptr);
// The same for a scanner's effort mode, which must have a front record.
Expected<std::vector<multiformat::Scan>, sampling::Error> scan_additional(const sampling::ImageView& image,
                                                                         std::uint32_t mask,
                                                                         std::uint8_t addon_policy,
                                                                         engine::Mode mode,
                                                                         std::vector<std::uint8_t>& gray,
                                                                         multiformat::MatrixMemo* memo = nullptr);

// One format group of the additional-format scan: its symbology bits (none when it is not
// scanned) and the depth its scanner scans to.
struct Group {
    std::uint32_t symbologies;
    multiformat::ScanDepth effort;
};

// The linear group, then the other group, of a selection: the mask as the front passes it,
// without EAN-13 and UPC-A under add-on policy 0.
std::array<Group, 2> format_groups(const FrontMode& mode, std::uint32_t selection, std::uint8_t addon_policy) noexcept;

// Which scanner reads a group, by its decoder word.
enum class GroupScanner {
    Matrix,  // Aztec, alone or with QR Code, Data Matrix, PDF417 and MaxiCode: the matrix front
    Qr,      // QR Code alone: the core's QR Code reader
    Driver,  // anything else, every word with an add-on bit among them: the multi-format driver
};
GroupScanner group_scanner(std::uint32_t word) noexcept;

// One group's scan of a packed gray image: `word` is its symbology bits with the add-on policy
// in bits 15 and 16; the scanner is the one `group_scanner` names, its matrix pass sharing `memo`.
multiformat::Scan scan_group(const FrontMode& mode, std::span<const std::uint8_t> gray, std::uint64_t width,
                             std::uint64_t height, std::uint32_t word, multiformat::ScanDepth effort,
                             multiformat::MatrixMemo* memo = nullptr);

// The matrix recovery stage of the other group under add-on policy 0, on a packed gray image:
// Aztec runes resolved in place when `mask` selects Aztec; the scan marked truncated when a
// requested candidate ("Aztec", "DataMatrix" or "QRCode" with its bit in `group`) is covered by
// none of its detections of that name; then each of the first eight candidates, counted over
// every region, that is requested and explained neither by the scan's detections nor by a scan
// of this stage re-sampled on module grids (Aztec and Data Matrix) and retried on enhanced
// crops, all within the stage's budgets, which a spent budget only cuts short. Returns the
// stage's scans in the order made. Every mode's stage is this one; the budgets and the crops'
// scan depth are the mode's. Copies scanned before the stage (the 960-pixel QR retry and the other
// retries of an empty result) do not explain a candidate: what a reduced copy reads is kept
// beside the repairs, and the candidate is still repaired at full resolution.
std::vector<multiformat::Scan> recover_matrix(const signal_recovery::Mode& stage, std::span<const std::uint8_t> gray,
                                              std::uint64_t width, std::uint64_t height, std::uint32_t mask,
                                              std::uint32_t group, multiformat::Scan& scan);

// Nearest-neighbour source index of each of `dst` samples over `src`: index i reads
// min(src - 1, floor((2i + 1) src / (2 dst))).
std::vector<std::uint64_t> sample_indices(std::uint64_t src, std::uint64_t dst);

}  // namespace brontive::formats
