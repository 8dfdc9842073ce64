// The Hamming brute force against cv::BFMatcher(NORM_HAMMING) on random and
// adversarial descriptor sets, with every kernel this CPU runs.
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <opencv2/features2d.hpp>

#include "src/detector/hamming.h"

namespace {

// makeSets turns one of these into a query and a train matrix. The two flags act after the random
// fill, so a set with both of them copies its query rows from train rows that are already
// repeated.
struct SetCase {
    std::string name;
    int queryRows, trainRows, bytes;
    int distinctValues; // random bytes drawn from 0 ... distinctValues - 1; 1 makes every row equal
    bool repeatRows;    // train rows come in runs of three identical rows
    bool queryFromTrain; // query rows are copies of train rows
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in SetCase's namespace; a
// failure then prints the name instead of the struct's raw bytes.
void PrintTo(const SetCase& c, std::ostream* os) { *os << c.name; }

// The generator comes by reference, so a second call goes on with the stream instead of repeating
// the first matrix. The upper bound is exclusive: distinct 256 covers every byte value, and 1
// gives only zeros.
cv::Mat randomRows(cv::RNG& rng, int rows, int bytes, int distinct)
{
    cv::Mat m(rows, bytes, CV_8U);
    for (int r = 0; r < rows; ++r)
        for (int b = 0; b < bytes; ++b)
            m.at<uchar>(r, b) = static_cast<uchar>(rng.uniform(0, distinct));
    return m;
}

void makeSets(const SetCase& c, cv::Mat& query, cv::Mat& train)
{
    cv::RNG rng(0x5eed);
    train = randomRows(rng, c.trainRows, c.bytes, c.distinctValues);
    // r - r % 3 is the first row of a run: rows 3, 4 and 5 all end up as row 3. Their distances to
    // a query tie, which makes the choice among equal train indices visible.
    if (c.repeatRows)
        for (int r = 0; r < c.trainRows; ++r)
            train.row(r - r % 3).copyTo(train.row(r));
    query = randomRows(rng, c.queryRows, c.bytes, c.distinctValues);
    // The row count check keeps the modulo from dividing by zero. With 70 train rows, query 3
    // copies row 21 and query 10 copies row 0 again, so a match at distance 0 exists.
    if (c.queryFromTrain && c.trainRows > 0)
        for (int r = 0; r < c.queryRows; ++r)
            train.row((r * 7) % c.trainRows).copyTo(query.row(r));
}

void expectSameMatches(const std::vector<cv::DMatch>& got, const std::vector<cv::DMatch>& want, const char* what)
{
    // A fatal failure leaves this function before the loop can index past the end of got; the
    // caller carries on.
    ASSERT_EQ(got.size(), want.size()) << what;
    for (size_t i = 0; i < want.size(); ++i) {
        EXPECT_EQ(got[i].queryIdx, want[i].queryIdx) << what << ", query " << i;
        EXPECT_EQ(got[i].trainIdx, want[i].trainIdx) << what << ", query " << i;
        EXPECT_EQ(got[i].imgIdx, want[i].imgIdx) << what << ", query " << i;
        // Exact float comparison is sound here: distances are bit counts, at most 8192 for the
        // 1024-byte rows, and a float holds such integers exactly.
        EXPECT_EQ(got[i].distance, want[i].distance) << what << ", query " << i;
    }
}

class HammingMatch : public ::testing::TestWithParam<SetCase> {};

TEST_P(HammingMatch, EveryKernelGivesBFMatchersMatches)
{
    cv::Mat query, train;
    makeSets(GetParam(), query, train);
    std::vector<cv::DMatch> want;
    cv::BFMatcher(cv::NORM_HAMMING, false).match(query, train, want);

    for (HammingKernel kernel : {HammingKernel::plain, HammingKernel::popcnt, HammingKernel::avx2}) {
        // A kernel this CPU lacks is skipped without failing the test.
        if (!hammingKernelAvailable(kernel))
            continue;
        std::vector<cv::DMatch> got(3); // matchHamming replaces what is there
        matchHamming(query, train, got, kernel);
        expectSameMatches(got, want, ("kernel " + std::to_string(static_cast<int>(kernel))).c_str());
    }
}

TEST_P(HammingMatch, MatcherClassGivesBFMatchersMatches)
{
    cv::Mat query, train;
    makeSets(GetParam(), query, train);
    std::vector<cv::DMatch> want, got;
    cv::BFMatcher(cv::NORM_HAMMING, false).match(query, train, want);
    HammingMatcher matcher;
    matcher.match(query, train, got);
    expectSameMatches(got, want, "match with a train set");

    // A trained clone, and two neighbours, which the base class answers.
    cv::Ptr<cv::DescriptorMatcher> trained = matcher.clone(true);
    trained->add(train);
    trained->train();
    // Were the clone of another type, the matches below would say nothing about HammingMatcher.
    ASSERT_TRUE(dynamic_cast<HammingMatcher*>(trained.get()));
    // The list holds one empty mask for the single train image, which means no restriction.
    trained->match(query, got, std::vector<cv::Mat>(1));
    expectSameMatches(got, want, "trained clone");
    std::vector<std::vector<cv::DMatch>> wantTwo, gotTwo;
    cv::BFMatcher(cv::NORM_HAMMING, false).knnMatch(query, train, wantTwo, 2);
    matcher.knnMatch(query, train, gotTwo, 2);
    ASSERT_EQ(gotTwo.size(), wantTwo.size());
    // Inner lists can be shorter than two, as with one_train_row, so their sizes are compared as
    // well.
    for (size_t i = 0; i < wantTwo.size(); ++i)
        expectSameMatches(gotTwo[i], wantTwo[i], "two neighbours");
}

INSTANTIATE_TEST_SUITE_P(
    Sets, HammingMatch,
    ::testing::Values(SetCase{"orb_width_random", 300, 257, 32, 256, false, false},
                      SetCase{"freak_width_random", 300, 255, 64, 256, false, false},
                      SetCase{"odd_width_random", 50, 41, 61, 256, false, false},
                      SetCase{"wide_rows", 20, 9, 1024, 256, false, false},
                      SetCase{"two_values_many_ties", 200, 203, 32, 2, false, false},
                      SetCase{"all_rows_equal", 10, 13, 64, 1, false, false},
                      SetCase{"identical_train_rows", 100, 99, 32, 256, true, true},
                      SetCase{"query_rows_in_train", 64, 70, 64, 256, false, true},
                      SetCase{"one_train_row", 7, 1, 32, 256, false, false},
                      SetCase{"three_train_rows", 7, 3, 64, 256, false, false},
                      SetCase{"empty_query", 0, 10, 32, 256, false, false},
                      SetCase{"empty_train", 10, 0, 32, 256, false, false}),
    [](const ::testing::TestParamInfo<SetCase>& info) { return info.param.name; });

// Rows of a larger matrix: the train step is not the row width.
TEST(HammingMatchView, TrainRowsWithAGap)
{
    cv::RNG rng(3);
    const cv::Mat query = randomRows(rng, 40, 32, 4);
    // Rows are 48 bytes apart while the view below takes 32 of them, the query's width. Stepping
    // by 32 would read from the wrong place from row 1 on.
    const cv::Mat wide = randomRows(rng, 50, 48, 4);
    const cv::Mat train = wide.colRange(8, 40);
    ASSERT_FALSE(train.isContinuous());
    std::vector<cv::DMatch> want, got;
    cv::BFMatcher(cv::NORM_HAMMING, false).match(query, train, want);
    for (HammingKernel kernel : {HammingKernel::plain, HammingKernel::popcnt, HammingKernel::avx2}) {
        if (!hammingKernelAvailable(kernel))
            continue;
        matchHamming(query, train, got, kernel);
        expectSameMatches(got, want, "view");
    }
}

} // namespace
