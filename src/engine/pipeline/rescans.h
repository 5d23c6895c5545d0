// The last rescans of a scan that has read nothing: a smoothed crop of the best unread proposal
// and reduced crops of large unread regions (medium), and the whole image reduced to a longer
// side of 768 px when it is 1600 px or more. What they find is admitted only when the source
// pixels agree with it and do not contradict it.
#pragma once

#include <cstdint>
#include <span>

#include "core/sampling/image_view.h"
#include "core/sampling/quad.h"
#include "engine/pipeline/passes.h"
#include "engine/pipeline/restoration.h"

namespace brontive::pipeline {

std::uint8_t recover_unread_crops(const Passes& passes, restoration::Workspace& work,
                                  const restoration::Services& services, const sampling::ImageView& image,
                                  std::span<const Quad> hints, std::span<const Envelope> proposals, PassFrame frame);

std::uint8_t recover_downscaled(const Passes& passes, restoration::Workspace& work,
                                const restoration::Services& services, const sampling::ImageView& image,
                                std::span<const Quad> hints, PassFrame frame);

}  // namespace brontive::pipeline
