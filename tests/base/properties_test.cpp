// Tests of the properties (base).
#include <climits>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <stdexcept>

#include <unistd.h>

#include <gtest/gtest.h>

#include "src/properties.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;

// Writes small YAML files, builds Properties from them, and checks the resulting fields along with
// what was printed meanwhile. The helper class owns one file for the length of a scope: it creates
// the file on construction and deletes it on destruction, so it must outlive every read of its
// path. Output is captured before Properties is constructed, because the messages about missing
// keys appear during construction. A table covers the keys added later, and the last tests call
// the low-level readers directly on an open storage.
class TempFile {
public:
    TempFile(const std::string& ext, const std::string& text)
    {
        // ctest runs each case in its own process, in parallel: the pid keeps
        // their files apart.
        path_ = ::testing::TempDir() + "quorum_props_" + std::to_string(::getpid()) + "_" +
                std::to_string(counter_++) + ext;
        // The unnamed stream is destroyed at the end of this statement, which flushes and closes
        // the file, so the text is complete before a test opens it.
        std::ofstream(path_) << text;
    }
    ~TempFile() { std::remove(path_.c_str()); }
    const std::string& path() const { return path_; }

private:
    // Shared by all objects in the process, so two files alive at once, as in the test with an
    // empty and a garbage file, get different names.
    static inline int counter_ = 0;
    std::string path_;
};

// Counts newline characters, so a last line without one is not counted and an empty string gives
// 0. The comparison adds 1 or 0 for each character.
int countLines(const std::string& s)
{
    int n = 0;
    for (char c : s)
        n += c == '\n';
    return n;
}

TEST(Properties, RealValueForAnIntKeyIsRounded)
{
    // Covers the mixed number types: 9.6 for an int key becomes 10, and the integer 3 for a double
    // key becomes 3.0.
    TempFile f(".yml", "%YAML:1.0\nfot_klt_winSize: 9.6\nfot_klt_eps: 0.5\nfot_nhThr: 3\n");
    CoutCapture out;
    Properties p(f.path());
    EXPECT_EQ(p.fot_klt_winSize, 10);
    EXPECT_DOUBLE_EQ(p.fot_klt_eps, 0.5);
    EXPECT_DOUBLE_EQ(p.fot_nhThr, 3.0);
}

// Keys added since the first release: read quietly, with the default they
// have and the value the reference configuration gives them.
struct LaterKey {
    // Serves as the YAML key, as the text searched for in the output, and as the test's name, so
    // it must be spelt exactly as the reader expects.
    const char* name;
    double value;  // written to the file and expected back
    // Returns a double for int fields too, so that one table and one set of comparisons serve both
    // kinds. The lambdas in the table capture nothing, which lets them convert to this plain
    // pointer.
    double (*get)(const Properties&);
    double byDefault;
    double reference;
};

class PropertiesLaterKey : public ::testing::TestWithParam<LaterKey> {};

TEST_P(PropertiesLaterKey, IsReadQuietlyWithItsDefaultAndReferenceValue)
{
    const LaterKey& key = GetParam();
    std::ostringstream yaml;
    // The stream prints six significant digits by default, so a table value that needs more would
    // not come back as written.
    yaml << "%YAML:1.0\n" << key.name << ": " << key.value << "\n";
    TempFile f(".yml", yaml.str());
    CoutCapture out;
    const Properties p(f.path());
    EXPECT_DOUBLE_EQ(key.get(p), key.value);
    // The file holds this key alone, so the output may well report other keys as missing; only
    // this key's name must not occur in it.
    EXPECT_EQ(out.text().find(key.name), std::string::npos) << out.text();
    EXPECT_DOUBLE_EQ(key.get(Properties()), key.byDefault);
    EXPECT_DOUBLE_EQ(key.get(Properties::reference()), key.reference);
    // The tools reach the reference through this file, so it must agree.
    const Properties file(QUORUM_SOURCE_DIR "/config/reference.yml");
    EXPECT_DOUBLE_EQ(key.get(file), key.reference) << "config/reference.yml";
}

TEST(Properties, TheHessianKeysAreReadQuietlyAndOffInTheReference)
{
    TempFile f(".yml", "%YAML:1.0\ndetector_hessianMaxKeypoints: 300\ndetector_hessianHalfAbovePixels: 307200\n");
    CoutCapture out;
    Properties p(f.path());
    EXPECT_EQ(p.detector_hessianMaxKeypoints, 300);
    EXPECT_EQ(p.detector_hessianHalfAbovePixels, 307200);
    // The common beginning of both names covers the two keys with one search.
    EXPECT_EQ(out.text().find("detector_hessian"), std::string::npos) << out.text();
    EXPECT_EQ(Properties::reference().detector_hessianMaxKeypoints, 0);
    EXPECT_EQ(Properties::reference().detector_hessianHalfAbovePixels, 0);
    EXPECT_EQ(Properties().detector_hessianMaxKeypoints, 800);
    EXPECT_EQ(Properties().detector_hessianHalfAbovePixels, 307200);
}
// Each row gives the name, the value written, the getter, the default and the reference value. The
// written value differs from the default in every row, so a key that was ignored would fail the
// first comparison. It must also pass the constructor's range checks: kcf_scales uses 5, since 2
// is refused.
INSTANTIATE_TEST_SUITE_P(
    Keys, PropertiesLaterKey,
    ::testing::Values(
        LaterKey{"core_overlapAcrossBorder", 0, [](const Properties& p) { return double(p.core_overlapAcrossBorder); },
                 1, 0},
        LaterKey{"core_adaptiveDetection", 3, [](const Properties& p) { return double(p.core_adaptiveDetection); }, 0,
                 0},
        LaterKey{"core_adaptiveConfidence", 0.8, [](const Properties& p) { return p.core_adaptiveConfidence; }, 0.95,
                 0.95},
        LaterKey{"core_restWhileLost", 2, [](const Properties& p) { return double(p.core_restWhileLost); }, 0, 0},
        LaterKey{"detector_backgroundRefreshFrames", 4,
                 [](const Properties& p) { return double(p.detector_backgroundRefreshFrames); }, 1, 1},
        LaterKey{"hmm_transitionPriorFrames", 20, [](const Properties& p) { return p.hmm_transitionPriorFrames; }, 10, 0},
        LaterKey{"core_majorityOverLoneTracker", 0,
                 [](const Properties& p) { return double(p.core_majorityOverLoneTracker); }, 1, 0},
        LaterKey{"core_majorityNeedsConfidence", 0,
                 [](const Properties& p) { return double(p.core_majorityNeedsConfidence); }, 1, 0},
        LaterKey{"core_blendAcceptedDetection", 0,
                 [](const Properties& p) { return double(p.core_blendAcceptedDetection); }, 1, 0},
        LaterKey{"core_moveTrackersToBlend", 0,
                 [](const Properties& p) { return double(p.core_moveTrackersToBlend); }, 1, 0},
        LaterKey{"core_evidenceWhenNoneCorrect", 1,
                 [](const Properties& p) { return double(p.core_evidenceWhenNoneCorrect); }, 0, 0},
        LaterKey{"core_reseatOutvotedTracker", 1,
                 [](const Properties& p) { return double(p.core_reseatOutvotedTracker); }, 0, 0},
        LaterKey{"core_neutralConfidence", 5, [](const Properties& p) { return double(p.core_neutralConfidence); },
                 3, 0},
        LaterKey{"core_detectionNeverOverruled", 0,
                 [](const Properties& p) { return double(p.core_detectionNeverOverruled); }, 1, 0},
        LaterKey{"core_continuityWhenNoneCorrect", 0,
                 [](const Properties& p) { return double(p.core_continuityWhenNoneCorrect); }, 1, 0},
        LaterKey{"hmm_scoreWholeWindow", 1, [](const Properties& p) { return double(p.hmm_scoreWholeWindow); }, 0, 0},
        LaterKey{"detector_backgroundOnAccept", 1,
                 [](const Properties& p) { return double(p.detector_backgroundOnAccept); }, 0, 0},
        LaterKey{"detector_oneSidedDistinctiveness", 1,
                 [](const Properties& p) { return double(p.detector_oneSidedDistinctiveness); }, 0, 0},
        LaterKey{"detector_orb_nFeatures", 700, [](const Properties& p) { return double(p.detector_orb_nFeatures); },
                 1000, 2000},
        LaterKey{"detector_flann_checks", 16, [](const Properties& p) { return double(p.detector_flann_checks); }, 32,
                 32},
        LaterKey{"hmm_transitionFloor", 0.001, [](const Properties& p) { return p.hmm_transitionFloor; }, 0, 0},
        LaterKey{"core_continuityMarginal", 0.05, [](const Properties& p) { return p.core_continuityMarginal; }, 0.01, 0},
        LaterKey{"core_equalWeights", 1, [](const Properties& p) { return double(p.core_equalWeights); }, 0, 0},
        LaterKey{"kcf_mergeSpectra", 0, [](const Properties& p) { return double(p.kcf_mergeSpectra); }, 1, 0},
        LaterKey{"kcf_scales", 5, [](const Properties& p) { return double(p.kcf_scales); }, 3, 1},
        LaterKey{"kcf_scaleStep", 1.02, [](const Properties& p) { return p.kcf_scaleStep; }, 1.05, 1.05},
        LaterKey{"kcf_scalePenalty", 0.9, [](const Properties& p) { return p.kcf_scalePenalty; }, 0.98, 0.98},
        LaterKey{"kcf_scaleEvery", 3, [](const Properties& p) { return double(p.kcf_scaleEvery); }, 1, 1},
        LaterKey{"kcf_fastWindow", 1, [](const Properties& p) { return double(p.kcf_fastWindow); }, 0, 0},
        LaterKey{"kcf_learnRelativePeak", 0.3, [](const Properties& p) { return p.kcf_learnRelativePeak; }, 0.5, 0}),
    [](const ::testing::TestParamInfo<LaterKey>& info) { return std::string(info.param.name); });

TEST(Properties, MissingKeyKeepsItsDefaultAndIsReported)
{
    TempFile f(".yml", "%YAML:1.0\nfot_klt_winSize: 7\n");
    CoutCapture out;
    Properties p(f.path());
    EXPECT_EQ(p.fot_klt_winSize, 7);
    EXPECT_EQ(p.hmm_learningWin, 100);
    EXPECT_NE(out.text().find("Parameter \"hmm_learningWin\" not specified in file.\n"), std::string::npos);
    // An empty file produces 17 such lines, one of which falls away here because fot_klt_winSize
    // is given. The later keys are read quietly and do not count, but a new key that reports its
    // absence would change both numbers.
    EXPECT_EQ(countLines(out.text()), 16);
}

TEST(Properties, DetectorKeysAreReadAndChecked)
{
    {
        TempFile f(".yml", "%YAML:1.0\ndetector_flann_checks: 16\ndetector_orb_nFeatures: 1000\n");
        CoutCapture out;
        Properties p(f.path());
        EXPECT_EQ(p.detector_flann_checks, 16);
        EXPECT_EQ(p.detector_orb_nFeatures, 1000);
    }
    // Each text holds a single key with a value out of range, so the exception can only come from
    // that key. Some values mark where a range ends: a kcf_scaleStep of 1 is refused while the
    // table above reads 1.02, and a kcf_scalePenalty of 0 or 1.1 is refused while 0.9 is read.
    for (const char* text : {"%YAML:1.0\ndetector_flann_checks: 0\n", "%YAML:1.0\ndetector_orb_nFeatures: -5\n",
                             "%YAML:1.0\nhmm_transitionPriorFrames: -1\n", "%YAML:1.0\ncore_neutralConfidence: 8\n",
                             "%YAML:1.0\ndetector_backgroundRefreshFrames: 0\n",
                             "%YAML:1.0\nhmm_transitionFloor: 0.2\n", "%YAML:1.0\ncore_continuityMarginal: -1\n",
                             "%YAML:1.0\nkcf_scales: 2\n", "%YAML:1.0\nkcf_scales: 0\n", "%YAML:1.0\nkcf_scaleStep: 1\n",
                             "%YAML:1.0\nkcf_scalePenalty: 0\n", "%YAML:1.0\nkcf_scalePenalty: 1.1\n",
                             "%YAML:1.0\nkcf_scaleEvery: 0\n", "%YAML:1.0\nkcf_learnRelativePeak: -0.1\n",
                             "%YAML:1.0\nkcf_learnRelativePeak: 1.5\n"}) {
        TempFile f(".yml", text);
        CoutCapture out;
        // The checks run inside the constructor, so a caller never holds an object with one of
        // these values.
        EXPECT_THROW(Properties p(f.path()), std::runtime_error) << text;
    }
}

TEST(Properties, WrongNodeTypeGivesTheSentinels)
{
    // Strings where numbers belong. Such a key is present, so its default is not kept as it would
    // be for a missing key; the field gets the large value OpenCV returns for a node of the wrong
    // type, and nothing is thrown.
    TempFile f(".yml", "%YAML:1.0\nfot_klt_count: \"many\"\nfot_klt_eps: \"small\"\n");
    CoutCapture out;
    Properties p(f.path());
    EXPECT_EQ(p.fot_klt_count, INT_MAX);
    EXPECT_DOUBLE_EQ(p.fot_klt_eps, 1e300);
}

TEST(Properties, UnreadableOrEmptyFileKeepsEveryDefault)
{
    const Properties defaults;
    TempFile empty(".yml", "");
    TempFile garbage(".yml", "{{{ not a storage");
    // The third path is spelt as a std::string because a braced list in a range-based for needs
    // elements of one type. The two files outlive the loop, since their owners are declared before
    // it.
    for (const std::string& path : {empty.path(), garbage.path(), std::string("/nonexistent/quorum.yml")}) {
        CoutCapture out;
        Properties p(path);
        // A file that cannot be used counts as one in which every key is missing: 17 messages and
        // no exception, even for text that is not YAML.
        EXPECT_EQ(countLines(out.text()), 17) << path;
        EXPECT_EQ(p.fot_klt_winSize, defaults.fot_klt_winSize);
        EXPECT_EQ(p.fot_numberOfLocalTrackers, defaults.fot_numberOfLocalTrackers);
        EXPECT_DOUBLE_EQ(p.fot_ransac_prob, defaults.fot_ransac_prob);
        EXPECT_EQ(p.hmm_baumWelshNumIter, defaults.hmm_baumWelshNumIter);
    }
}

TEST(Properties, BooleanReaderAcceptsZeroAndOneOnly)
{
    // The names one and two occur both at the top level and inside node, so the same reader can be
    // tried on the storage and on a node.
    TempFile f(".yml", "%YAML:1.0\nzero: 0\none: 1\ntwo: 2\nminus: -1\nnode:\n  two: 2\n  one: 1\n");
    cv::FileStorage fs(f.path(), cv::FileStorage::READ);
    // Begins as true so that the false expected after reading zero must have been written by the
    // reader. In the same way the read of one leaves true behind before the absent key is tried.
    bool v = true;
    detail::read_impl<bool>(v, fs, "zero");
    EXPECT_FALSE(v);
    detail::read_impl<bool>(v, fs, "one");
    EXPECT_TRUE(v);
    detail::read_impl<bool>(v, fs, "absent");
    EXPECT_FALSE(v);
    for (const char* name : {"two", "minus"}) {
        // A try block instead of EXPECT_THROW, because the message is compared as well. FAIL
        // leaves the test if the call returns normally.
        try {
            detail::read_impl<bool>(v, fs, name);
            FAIL() << name << " was accepted";
        } catch (const std::runtime_error& e) {
            // The whole text is fixed, including its leading and trailing line breaks and the name
            // of the offending node.
            EXPECT_EQ(std::string(e.what()),
                      std::string("\nqel::Properties(): Invalid string specified for bool value in node \"") + name +
                          "\".\nValid strings are: \"0\", \"1\".\n");
        }
    }
    cv::FileNode node = fs["node"];
    detail::read_impl<bool>(v, node, "one");
    EXPECT_TRUE(v);
    // A missing name inside a node gives false, just as it does at the top level, and overwrites
    // the true read just before.
    detail::read_impl<bool>(v, node, "missing");
    EXPECT_FALSE(v);
    EXPECT_THROW(detail::read_impl<bool>(v, node, "two"), std::runtime_error);
    EXPECT_TRUE(detail::has_node(node, "two"));
    EXPECT_FALSE(detail::has_node(node, "three"));
}

TEST(Properties, IntReaderGivesZeroForAMissingNode)
{
    TempFile f(".yml", "%YAML:1.0\nx: 4.4\n");
    cv::FileStorage fs(f.path(), cv::FileStorage::READ);
    // Starts away from 0 to show that a missing node overwrites the variable.
    int v = 9;
    detail::read_impl<int>(v, fs, "missing");
    EXPECT_EQ(v, 0);
    detail::read_impl<int>(v, fs, "x");
    // 4.4 goes down to 4 while 9.6 goes up to 10 in the first test, so the value is rounded to the
    // nearest integer and not cut off.
    EXPECT_EQ(v, 4);
}

}  // namespace
