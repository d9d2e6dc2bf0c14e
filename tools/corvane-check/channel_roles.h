// Whether the channels picked for SCL, SDA, TX and D12 carry what those
// wires carry, from their edges alone (before any decoding): a channel that
// looks like another wire's and not like its own, or an SCL that changes
// less often than its SDA (a bus's clock changes most), is named as the
// likely cause of what the checks would otherwise make of it.
#pragma once

#include <string>

#include "input/survey.h"
#include "sigrok.h"

namespace check {

// The channels that look given the wrong way round, as one line ("" when
// none does).
std::string mixed_up_channels(const Survey& survey, const Channels& channels);

}  // namespace check
