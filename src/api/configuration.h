// The library's options turned into the core's configuration record.
#pragma once

#include "quorum/tracker.h"
#include "src/properties.h"

namespace quorum::api {

// The record the options describe: the exact reference, the compiled-in
// defaults, or a file and values read through Properties(path) so that every
// key it knows is reachable. Throws Error(InvalidOptions).
Properties configuration(const Tracker::Options& options);

}  // namespace quorum::api
