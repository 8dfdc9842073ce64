// The box, region and configuration operations called in exactly the forms
// their callers use: non-const lvalues where a reference is taken, results
// assigned to the stated types.
#include <cstdio>
#include <fstream>
#include <stdexcept>
#include <string>
#include <type_traits>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>
#include <opencv2/core.hpp>

#include "src/bbox.h"
#include "src/properties.h"
#include "src/region.h"
#include "tests/support/test_support.h"

namespace {

using quorum_test::CoutCapture;
using quorum_test::rectBox;

// Fixes the interface that callers of the box, the region conversions and the configuration
// compile against. The static assertions hold member types and call results, so a changed type
// stops the build instead of converting silently. The tests then run each group: box defaults and
// operations, the conversion between polygon and box, and the ways to construct Properties
// together with the reader functions beneath it. The reader part depends on order, because one
// YAML file is written first, then read by the constructor and by the low-level readers, and
// removed at the end.
static_assert(std::is_same_v<decltype(BBox::tl), cv::Point_<float>>);
static_assert(std::is_same_v<decltype(BBox::tr), cv::Point_<float>>);
static_assert(std::is_same_v<decltype(BBox::bl), cv::Point_<float>>);
static_assert(std::is_same_v<decltype(BBox::br), cv::Point_<float>>);
// Asked of a const box on purpose: isNull must stay callable where only a const reference is at
// hand.
static_assert(std::is_same_v<decltype(std::declval<const BBox&>().isNull()), bool>);
static_assert(std::is_same_v<decltype(std::declval<BBox&>().overlapGeneral(std::declval<BBox&>())), double>);
static_assert(std::is_void_v<decltype(std::declval<BBox&>().averageWithBBox(std::declval<BBox&>(), 0.5))>);
static_assert(std::is_void_v<decltype(std::declval<BBox&>().convertToAxisAlignBBox(true))>);

TEST(BBoxInterface, MembersDefaultsAndOperations)
{
    const BBox none;
    EXPECT_TRUE(none.isNull());
    for (const cv::Point_<float>& p : {none.tl, none.tr, none.bl, none.br})
        EXPECT_EQ(p, cv::Point_<float>(0, 0));

    BBox a = rectBox(10, 10, 20, 20);
    BBox b = rectBox(10, 10, 20, 20);
    double ov = a.overlapGeneral(b);
    EXPECT_DOUBLE_EQ(ov, 1.0);

    BBox target = rectBox(30, 30, 20, 20);
    // A weight of 1 takes the target's corners over completely, so exact equality is expected.
    a.averageWithBBox(target, 1.0);
    EXPECT_EQ(a.tl, target.tl);
    EXPECT_EQ(a.br, target.br);

    // A diamond whose corners touch the middle of each side of the square from (0, 0) to (100,
    // 100). The bounding rectangle is therefore that square, and its corners differ from all four
    // given ones.
    BBox rotated;
    rotated.tl = {50, 0};
    rotated.tr = {100, 50};
    rotated.bl = {0, 50};
    rotated.br = {50, 100};
    rotated.convertToAxisAlignBBox(false);
    EXPECT_EQ(rotated.tl, cv::Point_<float>(0, 0));
    EXPECT_EQ(rotated.br, cv::Point_<float>(100, 100));
    rotated.convertToAxisAlignBBox(true);  // already upright: unchanged
    EXPECT_EQ(rotated.br, cv::Point_<float>(100, 100));

    // Four braced points fill a box in the order tl, tr, bl, br, which is not the order in which a
    // polygon lists them.
    BBox aggregate{{1, 2}, {3, 2}, {1, 4}, {3, 4}};
    EXPECT_FALSE(aggregate.isNull());
}

TEST(RegionInterface, FreeFunctions)
{
    // The polygon runs round the outline: top left, top right, bottom right, bottom left. Its
    // third point (30, 20) must become br and its fourth (10, 20) bl; copying by position into tl,
    // tr, bl, br would swap the two.
    std::vector<cv::Point_<float>> polygon = {{10, 10}, {30, 10}, {30, 20}, {10, 20}};
    BBox box = votpolygon2bbox(polygon);
    EXPECT_EQ(box.tl, cv::Point_<float>(10, 10));
    EXPECT_EQ(box.tr, cv::Point_<float>(30, 10));
    EXPECT_EQ(box.bl, cv::Point_<float>(10, 20));
    EXPECT_EQ(box.br, cv::Point_<float>(30, 20));

    std::vector<cv::Point_<float>> back = bbox2votpolygon(box);
    ASSERT_EQ(back.size(), 4u);
    // The way back has to restore the outline order, so br comes before bl here.
    EXPECT_EQ(back[0], box.tl);
    EXPECT_EQ(back[1], box.tr);
    EXPECT_EQ(back[2], box.br);
    EXPECT_EQ(back[3], box.bl);
}

// The type decides how a key is read: a real number in the file is rounded for an int field and
// kept as it is for a double.
static_assert(std::is_same_v<decltype(Properties::fot_klt_winSize), int>);
static_assert(std::is_same_v<decltype(Properties::fot_klt_maxLevel), int>);
static_assert(std::is_same_v<decltype(Properties::fot_klt_count), int>);
static_assert(std::is_same_v<decltype(Properties::fot_klt_eps), double>);
static_assert(std::is_same_v<decltype(Properties::fot_ransac_transformationType), int>);
static_assert(std::is_same_v<decltype(Properties::fot_ransac_maxIter), int>);
static_assert(std::is_same_v<decltype(Properties::fot_ransac_thrSquare), double>);
static_assert(std::is_same_v<decltype(Properties::fot_ransac_prob), double>);
static_assert(std::is_same_v<decltype(Properties::fot_markovThr), double>);
static_assert(std::is_same_v<decltype(Properties::fot_nhThr), double>);
static_assert(std::is_same_v<decltype(Properties::fot_nhSimilarityThrSquared), double>);
static_assert(std::is_same_v<decltype(Properties::fot_predictorType), int>);
static_assert(std::is_same_v<decltype(Properties::fot_templateSize), int>);
static_assert(std::is_same_v<decltype(Properties::fot_confidenceMeasure), int>);
static_assert(std::is_same_v<decltype(Properties::fot_numberOfLocalTrackers), int>);
static_assert(std::is_same_v<decltype(Properties::hmm_learningWin), int>);
static_assert(std::is_same_v<decltype(Properties::hmm_baumWelshNumIter), int>);
static_assert(std::is_same_v<decltype(Properties::core_overlapAcrossBorder), int>);
static_assert(std::is_same_v<decltype(Properties::detector_flann_checks), int>);
static_assert(std::is_same_v<decltype(Properties::detector_orb_nFeatures), int>);
// The plain function pointer type shows that reference is a static member without parameters that
// returns its result by value.
static_assert(std::is_same_v<decltype(&Properties::reference), Properties (*)()>);

// Serves both a default-constructed object and the reference after its differences are undone, so
// a changed default has to be changed here too. Some of these keys also have their default in the
// table of later keys in the properties tests.
void expectDefaults(const Properties& p)
{
    EXPECT_EQ(p.fot_klt_winSize, 9);
    EXPECT_EQ(p.fot_klt_maxLevel, 5);
    EXPECT_EQ(p.fot_klt_count, 20);
    EXPECT_DOUBLE_EQ(p.fot_klt_eps, 0.03);
    EXPECT_EQ(p.fot_ransac_transformationType, 1);
    EXPECT_EQ(p.fot_ransac_maxIter, 1000);
    EXPECT_DOUBLE_EQ(p.fot_ransac_thrSquare, 1.0);
    EXPECT_DOUBLE_EQ(p.fot_ransac_prob, 0.99);
    EXPECT_DOUBLE_EQ(p.fot_markovThr, 0.5);
    EXPECT_DOUBLE_EQ(p.fot_nhThr, 0.17);
    EXPECT_DOUBLE_EQ(p.fot_nhSimilarityThrSquared, 2.0);
    EXPECT_EQ(p.fot_predictorType, 22);
    EXPECT_EQ(p.fot_templateSize, 20);
    EXPECT_EQ(p.fot_confidenceMeasure, 0);
    EXPECT_EQ(p.fot_numberOfLocalTrackers, 100);
    EXPECT_EQ(p.hmm_learningWin, 100);
    EXPECT_EQ(p.hmm_baumWelshNumIter, 3);
    EXPECT_EQ(p.core_overlapAcrossBorder, 1);
    EXPECT_EQ(p.detector_flann_checks, 32);
    EXPECT_EQ(p.detector_orb_nFeatures, 1000);
}

TEST(PropertiesInterface, ConstructorsAndReaders)
{
    Properties defaults;
    expectDefaults(defaults);
    // The reference differs from the defaults where a fault was mended and
    // where the detector was made faster.
    Properties reference = Properties::reference();
    EXPECT_EQ(reference.core_overlapAcrossBorder, 0);
    EXPECT_EQ(reference.detector_orb_nFeatures, 2000);
    EXPECT_EQ(reference.detector_hessianMaxKeypoints, 0);
    EXPECT_EQ(reference.detector_hessianHalfAbovePixels, 0);
    // With these two fields set back, the reference must pass the same check as the defaults, so
    // among the fields expectDefaults looks at, no others may differ. The two Hessian fields need
    // no such step because expectDefaults does not look at them.
    reference.core_overlapAcrossBorder = 1;
    reference.detector_orb_nFeatures = 1000;
    expectDefaults(reference);

    const std::string path = ::testing::TempDir() + "quorum_iface_" + std::to_string(::getpid()) + ".yml";
    // The key flag appears twice with different values, 1 at the top level and 0 inside section,
    // so the reads below show which of the two places was searched.
    std::ofstream(path) << "%YAML:1.0\nfot_klt_winSize: 9.6\nflag: 1\nsection:\n  flag: 0\n";
    {
        // The messages about missing keys go to standard output. The capture lives only within
        // these braces, so the later block starts with an empty one and can compare its whole
        // text.
        CoutCapture quiet;
        Properties fromFile(path);
        EXPECT_EQ(fromFile.fot_klt_winSize, 10);
        EXPECT_EQ(fromFile.hmm_learningWin, 100);
        const std::string missing = "\"hmm_learningWin\" not specified in file.\n";
        EXPECT_NE(quiet.text().find(missing), std::string::npos) << quiet.text();
        // A string literal must be accepted as the path, and a file that does not exist leaves the
        // default of 9 in place without throwing.
        Properties fromLiteral("/nonexistent/quorum.yml");
        EXPECT_EQ(fromLiteral.fot_klt_winSize, 9);
    }

    cv::FileStorage storage(path, cv::FileStorage::READ);
    int winSize = 0;
    double eps = 0.5;
    {
        CoutCapture quiet;
        read<int, cv::FileStorage>(winSize, storage, "fot_klt_winSize");
        read<double, cv::FileStorage>(eps, storage, "fot_klt_eps");
        // Exact equality shows two things at once: the key that was found produced no message, and
        // the missing one produced a single line. The missing key also leaves eps at the 0.5 it
        // held before the call.
        EXPECT_EQ(quiet.text(), "Parameter \"fot_klt_eps\" not specified in file.\n");
    }
    EXPECT_EQ(winSize, 10);
    EXPECT_DOUBLE_EQ(eps, 0.5);

    int absent = 7;
    // Unlike read, read_impl does not spare the old value when the node is missing: the 7 is
    // overwritten with 0. Code that wants to keep a default must test for the node first.
    detail::read_impl<int>(absent, storage, "absent");
    EXPECT_EQ(absent, 0);
    bool flag = false;
    detail::read_impl<bool>(flag, storage, "flag");
    EXPECT_TRUE(flag);

    cv::FileNode section = storage["section"];
    // Starts as true so that the false checked below must have come from the section's own flag.
    bool sectionFlag = true;
    detail::read_impl<bool>(sectionFlag, section, "flag");
    EXPECT_FALSE(sectionFlag);
    bool has = detail::has_node(storage, "flag");
    EXPECT_TRUE(has);
    // has_node takes a node as well as a whole storage, and a missing name gives false without an
    // exception.
    has = detail::has_node(section, "absent");
    EXPECT_FALSE(has);

    detail::check_bool(0, "ok");
    detail::check_bool(1, "ok");
    EXPECT_THROW(detail::check_bool(2, "bad"), std::runtime_error);
    storage.release();
    std::remove(path.c_str());
}

}  // namespace
