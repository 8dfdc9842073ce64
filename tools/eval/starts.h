#pragma once

#include <string>
#include <vector>

#include "tools/eval/polygon.h"

// How one run starts a tracker on a sequence: the frame it starts on and how
// its first box is moved from the ground truth, as OTB's robustness
// evaluations do (SRE: perturbed boxes; TRE: later starting frames).
struct Start {
    std::string name;      // folder and column label; "" for the plain run
    double dx = 0, dy = 0;  // shift, as a fraction of the box's width and height
    double scale = 1;       // about the box's centre
    int segment = -1;       // TRE: start i of kTreStarts, else -1 (the first frame)
};

constexpr int kTreStarts = 20;

// "sre": the eight shifts of 10 % (left, right, up, down and the diagonals)
// and the scalings 0.8, 0.9, 1.1, 1.2.
std::vector<Start> sre_starts();

// "tre": kTreStarts starting frames, evenly spaced over each sequence.
std::vector<Start> tre_starts();

// A comma list of start names (gt, left, right, up, down, up-left, up-right,
// down-left, down-right, x0.8, x0.9, x1.1, x1.2) or of the sets "sre",
// "seven" (gt, left, right, up, down, x0.9, x1.1) and "tre". Throws
// InputError for an unknown name or one given twice.
std::vector<Start> parse_starts(const std::string& list);

// 0-based frame a start begins on in a sequence of `frames` frames: frame
// floor(i * frames / kTreStarts) for TRE start i, else 0.
int start_frame(const Start& start, int frames);

// The region moved and scaled as the start says: shifts are fractions of the
// width and height of its bounding box, scaling is about its vertex centre.
Polygon perturb(const Polygon& region, const Start& start);
