// A descriptor matcher that keeps its trained index until the model changes.
#include "src/detector/trainedmatcher.h"

#include <cstring>

bool sameContent(const cv::Mat& a, const cv::Mat& b)
{
    if (a.empty() && b.empty())
        return true;
    if (a.rows != b.rows || a.cols != b.cols || a.type() != b.type())
        return false;
    const size_t rowBytes = a.cols * a.elemSize();
    for (int y = 0; y < a.rows; ++y)
        if (std::memcmp(a.ptr(y), b.ptr(y), rowBytes) != 0)
            return false;
    return true;
}

void TrainedMatcher::prepare(const cv::DescriptorMatcher& matcher, const cv::Mat& train)
{
    cv::RNG& rng = cv::theRNG();
    if (trained_ && source_ == &matcher && stateBefore_ == rng.state && sameContent(train, train_)) {
        rng.state = stateAfter_;
        return;
    }
    trained_.reset();
    const uint64 before = rng.state;
    cv::Mat copy = train.clone();
    cv::Ptr<cv::DescriptorMatcher> fresh = matcher.clone(true);
    fresh->add(copy);
    fresh->train();
    source_ = &matcher;
    train_ = copy;
    stateBefore_ = before;
    stateAfter_ = rng.state;
    trained_ = fresh;
}

void TrainedMatcher::search(const cv::Mat& query, cv::Range rows, std::vector<cv::DMatch>& matches) const
{
    CV_Assert(trained_ && rows.start >= 0 && rows.start <= rows.end && rows.end <= query.rows);
    if (rows.empty()) {
        matches.clear();
        return;
    }
    // A trained matcher only reads its index while matching.
    trained_->match(query.rowRange(rows), matches, std::vector<cv::Mat>(1));
    for (cv::DMatch& m : matches)
        m.queryIdx += rows.start;
}
