// A descriptor matcher that keeps its trained index until the model changes.
#include "src/detector/trainedmatcher.h"

#include <cstring>

#include <opencv2/flann.hpp>

bool sameContent(const cv::Mat& a, const cv::Mat& b)
{
    // Empty matrices match whatever their types or column counts, so this test must precede the
    // comparison of shapes.
    if (a.empty() && b.empty())
        return true;
    if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type())
        return false;
    // Compared row by row because a matrix may have gaps between its rows. The test is on bytes:
    // 0.0 and -0.0 differ, while NaNs with the same bits are equal.
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    return true;
}

namespace {

// Rows like descriptors: random, half of them near an earlier row, some repeated.
cv::Mat probeRows(cv::RNG& rng, int rows, int cols)
{
    cv::Mat m(rows, cols, CV_32F);
    rng.fill(m, cv::RNG::UNIFORM, 0.0, 255.0);
    // Row r / 2 has already been finished when row r is mixed, so row 10 ends up close to the
    // final row 5.
    for (int r = 0; r < rows; r += 2)
        m.row(r) = m.row(r) * 0.1 + m.row(r / 2) * 0.9;
    // Rows 3, 20, 37 and so on become exact copies of the row before, which makes equal distances
    // and so tests how ties are resolved.
    for (int r = 3; r < rows; r += 17)
        m.row(r - 1).copyTo(m.row(r));
    return m;
}

bool probe()
{
    // Both builds draw from this thread's generator, so its state is put back at the end and the
    // caller's sequence is not disturbed.
    const uint64 saved = cv::theRNG().state;
    cv::RNG rng(20161);
    const cv::Mat train = probeRows(rng, 600, 128), query = probeRows(rng, 200, 128);
    const KdTreeParams params{4, 32};
    cv::FlannBasedMatcher flann(cv::makePtr<cv::flann::KDTreeIndexParams>(params.trees),
                                cv::makePtr<cv::flann::SearchParams>(params.checks, 0.0f, true));
    cv::theRNG() = cv::RNG(5);
    std::vector<cv::DMatch> want;
    flann.match(query, train, want);
    const uint64 flannState = cv::theRNG().state;
    // The same seed as for the matcher above; otherwise the two would build different trees and
    // the comparison would mean nothing.
    cv::theRNG() = cv::RNG(5);
    KdForest forest;
    forest.build(train, params.trees);
    bool same = cv::theRNG().state == flannState && want.size() == static_cast<size_t>(query.rows);
    KdForest::Scratch scratch;
    for (int r = 0; same && r < query.rows; ++r) {
        int index;
        float distance;
        // Distances must agree exactly, not nearly. A row the forest declines is no mismatch,
        // since search() gives such rows to the matcher.
        if (forest.nearest(query.ptr<float>(r), params.checks, scratch, index, distance))
            same = index == want[r].trainIdx && distance == want[r].distance;
    }
    cv::theRNG().state = saved;
    return same;
}

} // namespace

bool kdForestMatchesFlann()
{
    // The static initialiser runs once, and threads that arrive meanwhile wait for its result.
    static const bool same = probe();
    return same;
}

void TrainedMatcher::prepare(const cv::DescriptorMatcher& matcher, const cv::Mat& train,
                             std::optional<KdTreeParams> kdTree)
{
    cv::RNG& rng = cv::theRNG();
    const bool built = trained_ || !forest_.empty();
    // The comparison of contents comes last because it may read the whole training set.
    if (built && source_ == &matcher && stateBefore_ == rng.state && kdTree == kdTree_ &&
        sameContent(train, train_)) {
        rng.state = stateAfter_;
        return;
    }
    trained_.reset();
    forest_.clear();
    const uint64 before = rng.state;
    // A private copy, so that later changes to the caller's matrix neither alter the index nor
    // hide from the comparison above. The matcher itself is kept only by address and must outlive
    // this object's use of it.
    train_ = train.clone();
    source_ = &matcher;
    kdTree_ = kdTree;
    stateBefore_ = before;
    // A once_flag cannot be reset, so each new index needs a new one.
    trainedOnce_ = std::make_unique<std::once_flag>();
    // The check may run for the first time here; it restores the generator, so the build still
    // starts from the state saved in stateBefore_.
    if (kdTree && train_.type() == CV_32F && kdForestMatchesFlann()) {
        forest_.build(train_, kdTree->trees);
    } else {
        cv::Ptr<cv::DescriptorMatcher> fresh = matcher.clone(true);
        fresh->add(train_);
        fresh->train();
        trained_ = fresh;
    }
    stateAfter_ = rng.state;
}

cv::DescriptorMatcher& TrainedMatcher::matcherIndex() const
{
    // Built from the generator state the forest was built from, as the plain
    // call would have; the searching thread's own state is left as it was.
    std::call_once(*trainedOnce_, [this] {
        if (trained_)
            return;
        cv::RNG& rng = cv::theRNG();
        const uint64 saved = rng.state;
        rng.state = stateBefore_;
        cv::Ptr<cv::DescriptorMatcher> fresh = source_->clone(true);
        fresh->add(train_);
        fresh->train();
        rng.state = saved;
        // Assigned only after training has finished. If the build throws, call_once leaves the
        // flag unset and the next caller tries again.
        trained_ = fresh;
    });
    return *trained_;
}

void TrainedMatcher::search(const cv::Mat& query, cv::Range rows, std::vector<cv::DMatch>& matches) const
{
    CV_Assert((trained_ || !forest_.empty()) && rows.start >= 0 && rows.start <= rows.end && rows.end <= query.rows);
    matches.clear();
    if (rows.empty())
        return;
    if (forest_.empty()) {
        // A trained matcher only reads its index while matching.
        matcherIndex().match(query.rowRange(rows), matches, std::vector<cv::Mat>(1));
        // The matcher numbers the slice from 0: in rows [40, 60) its row 3 is query row 43.
        for (cv::DMatch& m : matches)
            m.queryIdx += rows.start;
        return;
    }
    CV_Assert(query.type() == CV_32F && query.cols == train_.cols);
    thread_local KdForest::Scratch scratch;
    // The rows the forest declines go to the matcher together, as one call.
    thread_local std::vector<int> declined;
    thread_local cv::Mat declinedRows;
    thread_local std::vector<cv::DMatch> answers;
    declined.clear();
    for (int r = rows.start; r < rows.end; ++r) {
        int index = -1;
        float distance = 0.0f;
        if (!forest_.nearest(query.ptr<float>(r), kdTree_->checks, scratch, index, distance))
            declined.push_back(static_cast<int>(matches.size()));
        // One entry for every row, in order, even for a declined one, whose entry is a placeholder
        // overwritten below. The declined list holds positions in matches, not query rows.
        matches.emplace_back(r, index, 0, distance);
    }
    if (declined.empty())
        return;
    declinedRows.create(static_cast<int>(declined.size()), query.cols, CV_32F);
    for (size_t k = 0; k < declined.size(); ++k)
        query.row(matches[declined[k]].queryIdx).copyTo(declinedRows.row(static_cast<int>(k)));
    matcherIndex().match(declinedRows, answers, std::vector<cv::Mat>(1));
    // Answers are paired with declined rows by position, so one missing answer would shift all
    // that follow.
    CV_Assert(answers.size() == declined.size());
    for (size_t k = 0; k < declined.size(); ++k) {
        cv::DMatch& m = matches[declined[k]];
        // The answer counts rows within declinedRows, so the query row is saved before the entry
        // is overwritten. If only row 47 of [40, 60) was declined, entry 7 receives answer 0 and
        // gets its 47 back.
        const int row = m.queryIdx;
        m = answers[k];
        m.queryIdx = row;
    }
}
