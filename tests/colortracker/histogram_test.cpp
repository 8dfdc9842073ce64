// Tests of the histogram (colortracker).
#include <cmath>
#include <cstdlib>
#include <vector>

#include <gtest/gtest.h>

#include "src/colortracker/histogram.h"

namespace {

// Checks the three-channel colour histogram by filling it with a few samples whose bins can be
// worked out by hand. A new Histogram has no bins; insertValues creates them, adds the samples and
// scales the sum to 1. Comparing, blending and weighting then work on these shares, and each has
// to cope with a histogram that is empty or all zeros. The weighting tests follow the path from a
// background histogram to weights and on to a foreground scaled by them.
constexpr int kBinCount = 16 * 16 * 16;

// A histogram of the given triples, each with weight 1.
Histogram of(std::vector<std::vector<int>> triples)
{
    std::vector<int> a, b, c;
    for (const auto& t : triples) {
        a.push_back(t[0]);
        b.push_back(t[1]);
        c.push_back(t[2]);
    }
    std::vector<double> none;
    Histogram h(16, 256);
    h.insertValues(a, b, c, none);
    return h;
}

double sum(const Histogram& h)
{
    double s = 0;
    for (double v : h.data)
        s += v;
    return s;
}

TEST(Histogram, SingleTripleFillsItsBinOnly)
{
    Histogram h = of({{17, 0, 255}});
    ASSERT_EQ(h.data.size(), static_cast<size_t>(kBinCount));
    EXPECT_EQ(h.binWidth, 16);
    EXPECT_FLOAT_EQ(h.invBinWidth, 1.0f / 16);
    // The first channel counts most: 17, 0 and 255 fall in bins 1, 0 and 15, and 1 * 256 + 0 * 16
    // + 15 = 271.
    for (int i = 0; i < kBinCount; ++i)
        EXPECT_EQ(h.data[i], i == 271 ? 1.0 : 0.0) << "bin " << i;

    // The corners of the same bin, then the first value past each of its edges.
    EXPECT_EQ(h.getValue(31, 15, 240), 1.0);
    EXPECT_EQ(h.getValue(16, 0, 255), 1.0);
    EXPECT_EQ(h.binIndex(15, 0, 255), 15);
    EXPECT_EQ(h.getValue(15, 0, 255), 0.0);
    EXPECT_EQ(h.getValue(32, 0, 255), 0.0);
    EXPECT_EQ(h.getValue(17, 16, 255), 0.0);
    EXPECT_EQ(h.getValue(17, 0, 239), 0.0);
}

TEST(Histogram, InsertionAccumulatesOntoNormalisedBins)
{
    std::vector<int> a = {10, 10}, b = {20, 20}, c = {30, 30};
    std::vector<double> weights = {1, 1};
    Histogram h(16, 256);
    h.insertValues(a, b, c, weights);
    EXPECT_EQ(h.getValue(10, 20, 30), 1.0);

    std::vector<int> a2 = {200}, b2 = {100}, c2 = {50};
    std::vector<double> one = {1};
    // The bins hold shares and not counts, so the two earlier samples weigh 1 together. The new
    // sample adds 1, and scaling gives one half each; kept counts would have given 2/3 and 1/3.
    h.insertValues(a2, b2, c2, one);
    EXPECT_DOUBLE_EQ(h.getValue(10, 20, 30), 0.5);
    EXPECT_DOUBLE_EQ(h.getValue(200, 100, 50), 0.5);
}

TEST(Histogram, WeightsApplyOnlyWhenOnePerSample)
{
    std::vector<int> a = {0, 255}, b = {0, 255}, c = {0, 255};
    std::vector<double> weights = {3, 1};
    Histogram weighted(16, 256);
    weighted.insertValues(a, b, c, weights);
    EXPECT_DOUBLE_EQ(weighted.getValue(0, 0, 0), 0.75);
    EXPECT_DOUBLE_EQ(weighted.getValue(255, 255, 255), 0.25);

    std::vector<double> tooFew = {3};
    Histogram unweighted(16, 256);
    // With two samples and one weight the weights are dropped altogether, so each sample counts 1.
    unweighted.insertValues(a, b, c, tooFew);
    EXPECT_DOUBLE_EQ(unweighted.getValue(0, 0, 0), 0.5);
    EXPECT_DOUBLE_EQ(unweighted.getValue(255, 255, 255), 0.5);
}

TEST(Histogram, ZeroWeightsLeaveEveryBinZero)
{
    std::vector<int> a = {1, 100}, b = {2, 100}, c = {3, 100};
    std::vector<double> zeros = {0, 0};
    Histogram h(16, 256);
    // A zero sum is not divided by, which would turn the bins into NaN; the bins are created all
    // the same.
    h.insertValues(a, b, c, zeros);
    ASSERT_EQ(h.data.size(), static_cast<size_t>(kBinCount));
    for (double v : h.data)
        ASSERT_EQ(v, 0.0);
}

TEST(Histogram, ValuesOutsideTheRangeAreSkipped)
{
    std::vector<int> a = {-1, 256, 40}, b = {0, 0, 40}, c = {0, 0, 40};
    std::vector<double> none;
    Histogram h(16, 256);
    h.insertValues(a, b, c, none);
    // The two skipped triples do not enter the sum either, so the one that is left gets the full
    // share.
    EXPECT_EQ(h.getValue(40, 40, 40), 1.0);
    // Out-of-range values are not clamped into the edge bins.
    EXPECT_EQ(h.getValue(0, 0, 0), 0.0);
    EXPECT_EQ(h.getValue(-1, 0, 0), 0.0);
}

TEST(Histogram, SimilarityIsBhattacharyya)
{
    // A fixed seed makes the samples repeat from run to run.
    std::srand(7);
    std::vector<int> a, b, c;
    std::vector<double> w;
    for (int i = 0; i < 500; ++i) {
        a.push_back(std::rand() % 256);
        b.push_back(std::rand() % 256);
        c.push_back(std::rand() % 256);
        w.push_back((std::rand() % 100) / 10.0);
    }
    Histogram h(16, 256);
    h.insertValues(a, b, c, w);
    EXPECT_NEAR(sum(h), 1.0, 1e-12);
    // Against itself each term is sqrt(p * p) = p, so the result is the sum of the shares, 1.
    EXPECT_NEAR(h.computeSimilarity(&h), 1.0, 1e-12);

    Histogram one = of({{0, 0, 0}}), other = of({{255, 0, 0}}), half = of({{0, 0, 0}, {255, 0, 0}});
    EXPECT_EQ(one.computeSimilarity(&other), 0.0);
    // One bin is shared: sqrt(1 * 0.5) + sqrt(0 * 0.5), about 0.707.
    EXPECT_NEAR(one.computeSimilarity(&half), std::sqrt(0.5), 1e-15);

    // An empty histogram shares nothing, on either side.
    Histogram empty(16, 256);
    EXPECT_EQ(empty.computeSimilarity(&h), 0.0);
    EXPECT_EQ(h.computeSimilarity(&empty), 0.0);
}

TEST(Histogram, ExponentialBlending)
{
    Histogram mine = of({{0, 0, 0}});
    Histogram other = of({{255, 255, 255}});
    mine.addExpHist(0.02, other);
    // The factor is the other histogram's share: (1 - 0.02) * 1 + 0.02 * 0 = 0.98. Two histograms
    // that each sum to 1 therefore blend to 1 again.
    EXPECT_DOUBLE_EQ(mine.getValue(0, 0, 0), 0.98);
    EXPECT_DOUBLE_EQ(mine.getValue(255, 255, 255), 0.02);
    EXPECT_NEAR(sum(mine), 1.0, 1e-15);
}

TEST(Histogram, BlendingWithAnEmptyHistogramChangesNothing)
{
    Histogram mine = of({{0, 0, 0}, {50, 60, 70}});
    const std::vector<double> before = mine.data;
    Histogram empty(16, 256);
    mine.addExpHist(0.5, empty);
    EXPECT_EQ(mine.data, before);

    // The receiver stays without bins as well, so blending cannot give a first model to a
    // histogram that has none.
    empty.addExpHist(0.5, mine);
    EXPECT_TRUE(empty.data.empty());
}

TEST(Histogram, NormaliseOnlyForPositiveSum)
{
    Histogram h(16, 256);
    h.normalize();
    EXPECT_TRUE(h.data.empty());

    h = of({{100, 100, 100}});
    // Both bins were zero and the sample's bin holds 1, so the sum to divide by is 1 + 3 + 4 = 8.
    h.data[0] = 3;
    h.data[4095] = 4;
    h.normalize();
    EXPECT_DOUBLE_EQ(h.data[0], 3.0 / 8);
    EXPECT_DOUBLE_EQ(h.data[4095], 4.0 / 8);

    h.clear();
    // clear zeroes the bins but keeps them, unlike a new histogram, which has none.
    EXPECT_EQ(h.data.size(), static_cast<size_t>(kBinCount));
    h.normalize();
    for (double v : h.data)
        ASSERT_EQ(v, 0.0);
}

TEST(Histogram, AllZeroHistogramGivesUnitWeights)
{
    Histogram h = of({{1, 2, 3}});
    h.clear();
    // getMin looks at nonzero bins and answers 1 when there are none, which keeps the weights
    // below at 1.
    EXPECT_EQ(h.getMin(), 1.0);
    h.transformToWeights();
    ASSERT_EQ(h.data.size(), static_cast<size_t>(kBinCount));
    for (double v : h.data)
        ASSERT_EQ(v, 1.0);
}

TEST(Histogram, BackgroundWeightsSuppressFrequentColours)
{
    // Background: colour A three times as frequent as colour B.
    Histogram background = of({{0, 0, 0}, {0, 0, 0}, {0, 0, 0}, {255, 255, 255}});
    // The smallest nonzero share: B has one sample in four, and the many empty bins are passed
    // over.
    EXPECT_DOUBLE_EQ(background.getMin(), 0.25);
    Histogram weights = background;
    weights.transformToWeights();
    // A weight is the minimum divided by the bin, so A gets 1/3 and the rarest colour 1. A colour
    // absent from the background also gets 1 and is not suppressed.
    EXPECT_DOUBLE_EQ(weights.getValue(0, 0, 0), 0.25 / 0.75);
    EXPECT_DOUBLE_EQ(weights.getValue(255, 255, 255), 1.0);
    EXPECT_DOUBLE_EQ(weights.getValue(100, 100, 100), 1.0);

    // Foreground: A and C equally; A is scaled by 1/3, then renormalised.
    Histogram foreground = of({{0, 0, 0}, {100, 100, 100}});
    foreground.multiplyByWeights(&weights);
    // A falls to 1/6 while C stays at 1/2, and dividing by their sum 2/3 gives 0.25 and 0.75.
    EXPECT_DOUBLE_EQ(foreground.getValue(0, 0, 0), (0.5 / 3) / (0.5 / 3 + 0.5));
    EXPECT_DOUBLE_EQ(foreground.getValue(100, 100, 100), 0.5 / (0.5 / 3 + 0.5));
    EXPECT_NEAR(sum(foreground), 1.0, 1e-15);
}

}  // namespace
