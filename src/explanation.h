#pragma once

// What the fusion core decided on one frame and why, for tools that show a
// run's failures; the core fills it on every tracked frame.
struct Explanation {
    enum class Detection {
        Rejected,  // the detector found no box good enough
        Accepted,  // the trackers' new position, and the output (with the trackers that agree)
        Skipped    // trackers the HMM trusts agreed elsewhere
    };
    enum class Source { Detection, Trackers, Previous };

    Detection detection = Detection::Rejected;
    Source source = Source::Previous;
    // Bit k set when tracker k's box makes the output (0 = fot): with
    // Source::Trackers the trackers answering, with Source::Detection those
    // averaged into the detection's box.
    int chosen = 0;
};
