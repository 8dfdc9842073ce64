// How runs start a tracker: shifted and scaled first boxes, later first frames.
#include "tools/eval/starts.h"

#include <algorithm>
#include <cstdio>
#include <sstream>

#include "tools/eval/sequence.h"

namespace {

// Builds the ways to start a tracker and applies them. parse_starts expands a comma list into
// Start values, drawing on sre_starts, tre_starts and named. For one such Start, start_frame gives
// the frame to begin on and perturb moves the region. The starts built here change either the box
// or the frame and leave the other at its neutral value.
constexpr double kShift = 0.1;

std::vector<Start> shifts()
{
    return {{"left", -kShift, 0},         {"right", kShift, 0},          {"up", 0, -kShift},
            {"down", 0, kShift},          {"up-left", -kShift, -kShift}, {"up-right", kShift, -kShift},
            {"down-left", -kShift, kShift}, {"down-right", kShift, kShift}};
}

Start scaling(double s)
{
    char name[16];
    // One decimal gives the names that parse_starts matches, such as x0.8; scales that round alike
    // would share a name.
    std::snprintf(name, sizeof name, "x%.1f", s);
    return {name, 0, 0, s};
}

std::vector<Start> named(const std::vector<std::string>& names)
{
    std::vector<Start> all = sre_starts();
    all.insert(all.begin(), Start{"gt"});
    std::vector<Start> chosen;
    // The search result is dereferenced unchecked, so each name must be "gt" or one from
    // sre_starts.
    for (const std::string& n : names)
        chosen.push_back(*std::find_if(all.begin(), all.end(), [&](const Start& s) { return s.name == n; }));
    return chosen;
}

}  // namespace

std::vector<Start> sre_starts()
{
    std::vector<Start> starts = shifts();
    for (double s : {0.8, 0.9, 1.1, 1.2})
        starts.push_back(scaling(s));
    return starts;
}

std::vector<Start> tre_starts()
{
    std::vector<Start> starts;
    char name[16];
    for (int i = 0; i < kTreStarts; ++i) {
        // Names count from 1 and segments from 0: tre01 is segment 0.
        std::snprintf(name, sizeof name, "tre%02d", i + 1);
        starts.push_back({name, 0, 0, 1, i});
    }
    return starts;
}

std::vector<Start> parse_starts(const std::string& list)
{
    std::vector<Start> known = sre_starts();
    known.insert(known.begin(), Start{"gt"});
    std::string names;
    for (const Start& s : known)
        names += s.name + ",";

    std::vector<Start> starts;
    std::istringstream in(list);
    for (std::string word; std::getline(in, word, ',');) {
        if (word.empty())
            continue;
        std::vector<Start> add;
        if (word == "sre")
            add = sre_starts();
        else if (word == "tre")
            add = tre_starts();
        else if (word == "seven")
            add = named({"gt", "left", "right", "up", "down", "x0.9", "x1.1"});
        else {
            auto it = std::find_if(known.begin(), known.end(), [&](const Start& s) { return s.name == word; });
            if (it == known.end())
                throw InputError("unknown start '" + word + "' (known: " + names + "sre, seven, tre)");
            add = {*it};
        }
        // Duplicates are looked for after sets are expanded, so "left,sre" throws as well.
        for (const Start& s : add) {
            if (std::any_of(starts.begin(), starts.end(), [&](const Start& t) { return t.name == s.name; }))
                throw InputError("start '" + s.name + "' is chosen twice");
            starts.push_back(s);
        }
    }
    // Reached with an empty list or one of commas alone, as empty words are passed over.
    if (starts.empty())
        throw InputError("--starts needs at least one start name");
    return starts;
}

int start_frame(const Start& start, int frames)
{
    if (start.segment < 0)
        return 0;
    // The product is formed in long long so that it cannot overflow int. Segment 3 of 50 frames
    // starts at 150 / 20 = 7.
    return static_cast<int>(static_cast<long long>(start.segment) * frames / kTreStarts);
}

Polygon perturb(const Polygon& region, const Start& start)
{
    // A neutral start returns the region as it is, without rounding from the arithmetic below.
    if (region.empty() || (start.dx == 0 && start.dy == 0 && start.scale == 1))
        return region;
    const cv::Rect2d bounds = polygon_bounds(region);
    const cv::Point2d centre = polygon_centre(region);
    const cv::Point2d shift(start.dx * bounds.width, start.dy * bounds.height);
    Polygon moved;
    // The shift is added after scaling and is not scaled itself. On a box 40 wide, "right" moves
    // each vertex by 4; x1.1 takes a corner from 20 to 22 beside the centre.
    for (const cv::Point2d& p : region)
        moved.push_back(centre + (p - centre) * start.scale + shift);
    return moved;
}
