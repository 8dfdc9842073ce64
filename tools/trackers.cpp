/*
 * Chooses a tracker factory by the specification's kind; the scratch folder goes only to the Trax
 * one, and Quorum takes no command.
 */
#include "tools/trackers.h"

#include <stdexcept>

std::unique_ptr<Tracker> make_tracker(const TrackerSpec& spec, const std::string& scratchDir)
{
    switch (spec.kind) {
    case TrackerSpec::Kind::Quorum:
        return make_quorum();
    case TrackerSpec::Kind::Trax:
        return make_trax_tracker(spec.command, scratchDir);
    case TrackerSpec::Kind::Peer:
        return make_peer(spec.command);
    }
    throw std::logic_error("unknown tracker kind");
}
