// The sharpened copy of a gray frame on which the QR front end of the detection cores takes its
// second look: the same unsharp mask that the multi-format detectors and the recovery passes
// use, so one function serves all of them.
#pragma once

#include "multiformat/qr_enhance/sharpen.h"

namespace brontive::qr_frontend::qr_enhance {
using multiformat::qr_enhance::sharpen;
}  // namespace brontive::qr_frontend::qr_enhance
