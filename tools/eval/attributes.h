#pragma once

#include <map>
#include <string>
#include <vector>

#include "tools/eval/runner.h"

// VOT's per-frame attributes: a sequence folder may hold <attribute>.tag (or
// the older <attribute>.label), one line per frame, 1 where the frame shows it.
const std::vector<std::string>& attribute_names();

// Per attribute found in the folder, one flag per line. Throws InputError for
// a line that is not 0 or 1.
using AttributeTags = std::map<std::string, std::vector<bool>>;
AttributeTags read_attribute_tags(const std::string& sequenceDir);

// A tracker's score over the frames of one attribute, pooled over every
// result (sequence and start) whose sequence has that attribute's tags.
struct AttributeScore {
    std::string attribute;
    std::string tracker;
    size_t colour = 0;
    int sequences = 0;  // with at least one flagged, scored frame
    Score score;        // of the flagged, scored frames
    ScoreInput pooled;
    bool failed = false;  // the tracker failed on one of those sequences
};

// In attribute_names' order, then the trackers' order; attributes that no
// sequence flags are left out. `tags` maps sequence names to their tags.
std::vector<AttributeScore> attribute_scores(const std::vector<SequenceResult>& results,
                                             const std::map<std::string, AttributeTags>& tags);

// attributes.csv: attribute,tracker,sequences,frames,mean_overlap,auc,precision_20px,status;
// throws InputError.
void write_attributes_csv(const std::string& path, const std::vector<AttributeScore>& scores);
std::string format_attributes_table(const std::vector<AttributeScore>& scores);
