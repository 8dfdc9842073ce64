#pragma once

// What the fusion core decided on one frame and why, for tools that show a
// run's failures; the core fills it on every tracked frame.
struct Explanation {
    enum class Detection {
        Rejected,  // the detector found no box good enough
        Accepted,  // the output and the trackers' new position
        Skipped    // trackers the HMM trusts agreed elsewhere
    };
    enum class Source { Detection, Trackers, Previous };

    Detection detection = Detection::Rejected;
    Source source = Source::Previous;
    int chosen = 0;  // with Source::Trackers, bit k set when tracker k's box makes the output (0 = fot)
};
