// Makes the tracker each command-line choice names.
#include "tools/eval/trackers.h"

#include <stdexcept>

std::unique_ptr<Tracker> make_tracker(const TrackerChoice& choice, const std::string& scratchDir)
{
    switch (choice.kind) {
    case TrackerChoice::Kind::Quorum:
        return make_quorum(choice.command);
    case TrackerChoice::Kind::Trax:
        return make_trax_tracker(choice.command, scratchDir);
    case TrackerChoice::Kind::Peer:
        return make_peer(choice.command);
    }
    throw std::logic_error("unknown tracker kind");
}
