// The image format --plot writes, by the file's suffix.
#pragma once

#include <string>

namespace sim {

enum class PlotFormat { kNone, kPng, kSvg };

// By the file's suffix (.png or .svg, any case), which needs a name before it.
PlotFormat plot_format(const std::string& path);

}  // namespace sim
