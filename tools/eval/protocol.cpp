// The evaluation protocol: when a tracker is initialised, skipped or failed.
#include "tools/eval/protocol.h"

#include <cmath>

Protocol::Step Protocol::step(int frame, bool canInit)
{
    if (nextInit_ < 0)
        return Step::Track;
    if (frame < nextInit_)
        return Step::Skip;
    if (!canInit) {
        nextInit_ = frame + 1;
        return Step::Skip;
    }
    nextInit_ = -1;
    previous_ = 1;
    return Step::Init;
}

Protocol::Outcome Protocol::tracked(int frame, double overlap)
{
    if (std::isnan(overlap))
        return Outcome::Tracked;
    const bool lost = overlap <= 0;
    if (supervised_ && lost) {
        ++failures_;
        // A failure on frame 10 sets 15, so step() skips frames 11 to 14.
        nextInit_ = frame + kResetGap;
        return Outcome::Failed;
    }
    // Counts the drop, not each lost frame: overlaps 0.6, 0, 0, 0.2, 0 make two failures. NaN
    // frames returned earlier and leave previous_ unchanged.
    if (lost && previous_ > 0)
        ++failures_;
    previous_ = overlap;
    return Outcome::Tracked;
}
