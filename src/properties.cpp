// The configuration record and its reading from a configuration file.
#include "src/properties.h"

#include <climits>
#include <iostream>
#include <stdexcept>

#include "src/context.h"

namespace {

// Node conversions done from the node type, as a file node converted in the
// older library: anything but a number gives the type's sentinel.
int nodeToInt(const cv::FileNode& node)
{
    if (node.isInt())
        return static_cast<int>(node);
    // A fractional value given for an integer key is rounded, not cut: 19.6 becomes 20.
    if (node.isReal())
        return cvRound(static_cast<double>(node));
    // Text, a list or a map ends up here. check_bool refuses this sentinel for the bool keys, and
    // the upper limit on core_neutralConfidence in readFrom refuses it for that key.
    return INT_MAX;
}

double nodeToDouble(const cv::FileNode& node)
{
    // A number written without a decimal point, such as 1, arrives as an integer node, so a double
    // key has to accept both kinds.
    if (node.isInt())
        return static_cast<int>(node);
    if (node.isReal())
        return static_cast<double>(node);
    // The sentinel lies above the upper limits readFrom sets for hmm_transitionFloor,
    // kcf_scalePenalty and kcf_learnRelativePeak, so text given for one of these throws there.
    return 1e300;
}

void reportMissing(const std::string& name)
{
    diag() << "Parameter \"" << name << "\" not specified in file." << std::endl;
}

// The accuracy settings: read when given, silent otherwise.
void readIfPresent(bool& value, cv::FileStorage& storage, const std::string& name)
{
    // The test protects defaults that are true: read_impl gives 0 for a missing node, so without
    // it an absent kcf_mergeSpectra would be switched to false.
    if (detail::has_node(storage, name))
        detail::read_impl<bool>(value, storage, name);
}

}  // namespace

// The member initialisers have set the defaults before the body runs, so readFrom only overwrites
// what the file gives. A value it refuses throws std::runtime_error out of the constructor, and no
// object results.
Properties::Properties(const std::string& path)
{
    cv::FileStorage storage;
    try {
        // The result is not looked at: a file that cannot be opened leaves the storage closed,
        // which has_node tests for at each lookup.
        storage.open(path, cv::FileStorage::READ);
    } catch (const cv::Exception&) {
        // An empty or unparsable file is treated as one that cannot be opened.
        storage.release();
    }
    readFrom(storage);
}

Properties Properties::fromText(const std::string& yaml)
{
    cv::FileStorage storage;
    try {
        // With MEMORY the string is parsed as the content itself rather than taken as a path.
        storage.open(yaml, cv::FileStorage::READ | cv::FileStorage::MEMORY);
    } catch (const cv::Exception&) {
        // A closed storage makes has_node answer false for each key, so unparsable text yields the
        // defaults.
        storage.release();
    }
    Properties properties;
    properties.readFrom(storage);
    return properties;
}

// Reads the long-standing keys with a report for a missing one, then the newer keys silently, then
// checks ranges. The checks come after all the reads, so they cover defaults and file values
// alike, and the first one that fails decides the message. Members are overwritten as reading goes
// on, with no rollback on a throw. With a closed storage the seventeen keys of the first group are
// reported and the rest pass in silence. A new key belongs in the silent group, with its check
// below.
void Properties::readFrom(cv::FileStorage& storage)
{
    read<int, cv::FileStorage>(fot_klt_winSize, storage, "fot_klt_winSize");
    read<int, cv::FileStorage>(fot_klt_maxLevel, storage, "fot_klt_maxLevel");
    read<int, cv::FileStorage>(fot_klt_count, storage, "fot_klt_count");
    read<double, cv::FileStorage>(fot_klt_eps, storage, "fot_klt_eps");
    read<int, cv::FileStorage>(fot_ransac_transformationType, storage, "fot_ransac_transformationType");
    read<int, cv::FileStorage>(fot_ransac_maxIter, storage, "fot_ransac_maxIter");
    read<double, cv::FileStorage>(fot_ransac_thrSquare, storage, "fot_ransac_thrSquare");
    read<double, cv::FileStorage>(fot_ransac_prob, storage, "fot_ransac_prob");
    read<double, cv::FileStorage>(fot_markovThr, storage, "fot_markovThr");
    read<double, cv::FileStorage>(fot_nhThr, storage, "fot_nhThr");
    read<double, cv::FileStorage>(fot_nhSimilarityThrSquared, storage, "fot_nhSimilarityThrSquared");
    read<int, cv::FileStorage>(fot_predictorType, storage, "fot_predictorType");
    read<int, cv::FileStorage>(fot_templateSize, storage, "fot_templateSize");
    read<int, cv::FileStorage>(fot_confidenceMeasure, storage, "fot_confidenceMeasure");
    read<int, cv::FileStorage>(fot_numberOfLocalTrackers, storage, "fot_numberOfLocalTrackers");
    read<int, cv::FileStorage>(hmm_learningWin, storage, "hmm_learningWin");
    read<int, cv::FileStorage>(hmm_baumWelshNumIter, storage, "hmm_baumWelshNumIter");
    // Keys added since the first release are read quietly, so a file without
    // them reports exactly the lines it always did.
    if (detail::has_node(storage, "core_overlapAcrossBorder"))
        read<int, cv::FileStorage>(core_overlapAcrossBorder, storage, "core_overlapAcrossBorder");
    if (detail::has_node(storage, "detector_hessianMaxKeypoints"))
        read<int, cv::FileStorage>(detector_hessianMaxKeypoints, storage, "detector_hessianMaxKeypoints");
    if (detail::has_node(storage, "detector_hessianHalfAbovePixels"))
        read<int, cv::FileStorage>(detector_hessianHalfAbovePixels, storage, "detector_hessianHalfAbovePixels");
    if (detail::has_node(storage, "detector_flann_checks"))
        read<int, cv::FileStorage>(detector_flann_checks, storage, "detector_flann_checks");
    if (detail::has_node(storage, "detector_orb_nFeatures"))
        read<int, cv::FileStorage>(detector_orb_nFeatures, storage, "detector_orb_nFeatures");
    if (detail::has_node(storage, "core_adaptiveDetection"))
        read<int, cv::FileStorage>(core_adaptiveDetection, storage, "core_adaptiveDetection");
    if (detail::has_node(storage, "core_adaptiveConfidence"))
        read<double, cv::FileStorage>(core_adaptiveConfidence, storage, "core_adaptiveConfidence");
    if (detail::has_node(storage, "core_restWhileLost"))
        read<int, cv::FileStorage>(core_restWhileLost, storage, "core_restWhileLost");
    if (detail::has_node(storage, "detector_backgroundRefreshFrames"))
        read<int, cv::FileStorage>(detector_backgroundRefreshFrames, storage, "detector_backgroundRefreshFrames");
    // Bool keys are checked while being read: a value other than 0 or 1 throws here, before the
    // later keys are read and before the range checks below.
    readIfPresent(hmm_scoreWholeWindow, storage, "hmm_scoreWholeWindow");
    if (detail::has_node(storage, "hmm_transitionPriorFrames"))
        read<double, cv::FileStorage>(hmm_transitionPriorFrames, storage, "hmm_transitionPriorFrames");
    if (detail::has_node(storage, "hmm_transitionFloor"))
        read<double, cv::FileStorage>(hmm_transitionFloor, storage, "hmm_transitionFloor");
    readIfPresent(detector_backgroundOnAccept, storage, "detector_backgroundOnAccept");
    readIfPresent(detector_oneSidedDistinctiveness, storage, "detector_oneSidedDistinctiveness");
    readIfPresent(core_continuityWhenNoneCorrect, storage, "core_continuityWhenNoneCorrect");
    if (detail::has_node(storage, "core_continuityMarginal"))
        read<double, cv::FileStorage>(core_continuityMarginal, storage, "core_continuityMarginal");
    readIfPresent(core_majorityOverLoneTracker, storage, "core_majorityOverLoneTracker");
    readIfPresent(core_majorityNeedsConfidence, storage, "core_majorityNeedsConfidence");
    readIfPresent(core_blendAcceptedDetection, storage, "core_blendAcceptedDetection");
    readIfPresent(core_moveTrackersToBlend, storage, "core_moveTrackersToBlend");
    readIfPresent(core_evidenceWhenNoneCorrect, storage, "core_evidenceWhenNoneCorrect");
    readIfPresent(core_reseatOutvotedTracker, storage, "core_reseatOutvotedTracker");
    if (detail::has_node(storage, "core_neutralConfidence"))
        read<int, cv::FileStorage>(core_neutralConfidence, storage, "core_neutralConfidence");
    readIfPresent(core_detectionNeverOverruled, storage, "core_detectionNeverOverruled");
    readIfPresent(core_equalWeights, storage, "core_equalWeights");
    readIfPresent(kcf_mergeSpectra, storage, "kcf_mergeSpectra");
    readIfPresent(kcf_fastWindow, storage, "kcf_fastWindow");
    if (detail::has_node(storage, "kcf_scales"))
        read<int, cv::FileStorage>(kcf_scales, storage, "kcf_scales");
    if (detail::has_node(storage, "kcf_scaleStep"))
        read<double, cv::FileStorage>(kcf_scaleStep, storage, "kcf_scaleStep");
    if (detail::has_node(storage, "kcf_scalePenalty"))
        read<double, cv::FileStorage>(kcf_scalePenalty, storage, "kcf_scalePenalty");
    if (detail::has_node(storage, "kcf_scaleEvery"))
        read<int, cv::FileStorage>(kcf_scaleEvery, storage, "kcf_scaleEvery");
    if (detail::has_node(storage, "kcf_learnRelativePeak"))
        read<double, cv::FileStorage>(kcf_learnRelativePeak, storage, "kcf_learnRelativePeak");
    // All values now sit in members, so the storage can be closed before a check may throw.
    storage.release();
    // Three trackers, one bit each: 3 selects bits 0 and 1, and 7 selects all three. A larger
    // number would set bits that stand for no tracker.
    if (core_neutralConfidence < 0 || core_neutralConfidence > 7)
        throw std::runtime_error("core_neutralConfidence must be a tracker mask from 0 to 7");
    // The double checks are written as a negated condition so that NaN is refused too: a
    // comparison with NaN is false, whereas a plain "< 0" test would let it through.
    if (!(core_continuityMarginal >= 0))
        throw std::runtime_error("core_continuityMarginal must be at least 0");
    if (!(hmm_transitionPriorFrames >= 0))
        throw std::runtime_error("hmm_transitionPriorFrames must be at least 0");
    // Eight states: a floor above 1/8 would leave no room for staying put.
    if (!(hmm_transitionFloor >= 0 && hmm_transitionFloor <= 0.125))
        throw std::runtime_error("hmm_transitionFloor must be from 0 to 0.125");
    if (detector_flann_checks < 1)
        throw std::runtime_error("detector_flann_checks must be at least 1");
    if (detector_orb_nFeatures < 1)
        throw std::runtime_error("detector_orb_nFeatures must be at least 1");
    if (detector_backgroundRefreshFrames < 1)
        throw std::runtime_error("detector_backgroundRefreshFrames must be at least 1");
    // Both tests are needed: -3 % 2 is -1 in C++, not 0, so the parity test alone would accept
    // negative odd numbers. 1 and 3 pass; 0 and 2 do not.
    if (kcf_scales < 1 || kcf_scales % 2 == 0)
        throw std::runtime_error("kcf_scales must be an odd number of at least 1");
    // At a ratio of exactly 1 neighbouring scales would coincide, so 1 itself is refused.
    if (!(kcf_scaleStep > 1))
        throw std::runtime_error("kcf_scaleStep must be above 1");
    // 1 is allowed and leaves the peaks of other scales unreduced; 0 is refused because it would
    // wipe those peaks out.
    if (!(kcf_scalePenalty > 0 && kcf_scalePenalty <= 1))
        throw std::runtime_error("kcf_scalePenalty must be above 0 and at most 1");
    if (kcf_scaleEvery < 1)
        throw std::runtime_error("kcf_scaleEvery must be at least 1");
    if (!(kcf_learnRelativePeak >= 0 && kcf_learnRelativePeak <= 1))
        throw std::runtime_error("kcf_learnRelativePeak must be from 0 to 1");
}

// Starts from the current defaults and sets back the settings listed here; everything else keeps
// its initialiser from the header. Changing a default there therefore also changes this record,
// unless the old value is pinned here. The values do not pass through readFrom, so its range
// checks are not applied to them.
Properties Properties::reference()
{
    Properties p;
    p.core_overlapAcrossBorder = 0;
    p.core_adaptiveDetection = 0;
    p.core_restWhileLost = 0;
    p.detector_hessianMaxKeypoints = 0;
    p.detector_hessianHalfAbovePixels = 0;
    p.detector_orb_nFeatures = 2000;
    p.kcf_mergeSpectra = false;
    p.core_neutralConfidence = 0;
    p.core_continuityWhenNoneCorrect = false;
    p.core_continuityMarginal = 0.0;
    p.core_majorityOverLoneTracker = false;
    p.core_majorityNeedsConfidence = false;
    p.core_blendAcceptedDetection = false;
    p.core_moveTrackersToBlend = false;
    p.hmm_transitionPriorFrames = 0.0;
    p.core_detectionNeverOverruled = false;
    // A single scale keeps the target at its initial size; kcf_scaleStep and kcf_scalePenalty stay
    // at their defaults.
    p.kcf_scales = 1;
    p.kcf_fastWindow = false;
    p.kcf_learnRelativePeak = 0;
    return p;
}

template <>
void read<int, cv::FileStorage>(int& value, cv::FileStorage& storage, const std::string& name)
{
    // Returning before the assignment is what keeps the default; read_impl, by contrast, would
    // store 0.
    if (!detail::has_node(storage, name)) {
        reportMissing(name);
        return;
    }
    value = nodeToInt(storage[name]);
}

// The same contract as the int version, but whole and fractional numbers are both kept without
// rounding.
template <>
void read<double, cv::FileStorage>(double& value, cv::FileStorage& storage, const std::string& name)
{
    if (!detail::has_node(storage, name)) {
        reportMissing(name);
        return;
    }
    value = nodeToDouble(storage[name]);
}

namespace detail {

bool has_node(cv::FileStorage& storage, const std::string& name)
{
    // Tested before any lookup, so a storage that failed to open counts as having no keys rather
    // than being searched.
    if (!storage.isOpened())
        return false;
    return !storage[name].empty();
}

bool has_node(cv::FileNode& node, const std::string& name)
{
    // Only a map has named children; a list or a single value is answered with false before the
    // lookup by name.
    if (node.empty() || !node.isMap())
        return false;
    return !node[name].empty();
}

void check_bool(int value, const std::string& name)
{
    // The cast folds two tests into one: -1 becomes a huge unsigned number, so negative values
    // fail the same comparison as 2 or INT_MAX.
    if (static_cast<unsigned>(value) > 1u)
        throw std::runtime_error("\nqel::Properties(): Invalid string specified for bool value in node \"" + name +
                                 "\".\nValid strings are: \"0\", \"1\".\n");
}

template <>
void read_impl<int>(int& value, cv::FileStorage& storage, const std::string& name)
{
    // Unlike read, this overwrites value even when the node is missing and prints nothing, so a
    // caller with a default to keep must ask has_node first.
    value = has_node(storage, name) ? nodeToInt(storage[name]) : 0;
}

template <>
void read_impl<bool>(bool& value, cv::FileStorage& storage, const std::string& name)
{
    int raw = 0;
    // Goes through the int version, so a missing node gives false, and a fractional one is rounded
    // before the check: 0.6 counts as 1.
    read_impl<int>(raw, storage, name);
    check_bool(raw, name);
    // Assigned only after the check has passed, so value is unchanged when check_bool throws.
    value = raw != 0;
}

template <>
void read_impl<bool>(bool& value, cv::FileNode& node, const std::string& name)
{
    // The same rules for a child of a map node: missing reads as false, and text becomes INT_MAX,
    // which check_bool refuses.
    const int raw = has_node(node, name) ? nodeToInt(node[name]) : 0;
    check_bool(raw, name);
    value = raw != 0;
}

}  // namespace detail
