// quorum::Tracker: the public face over the fusion core. Checks what the
// caller passes, so bad input becomes a quorum::Error rather than a crash.
#include "quorum/tracker.h"

#include <algorithm>
#include <cmath>

#include "src/api/configuration.h"
#include "src/bbox.h"
#include "src/context.h"
#include "src/core.h"
#include "src/region.h"

namespace quorum {

Error::Error(Code code, const std::string& message) : std::runtime_error(message), code_(code) {}

// Defined here as Error's first non-inline virtual function, which places its vtable and type
// information in the library, shared with the programs that catch it.
Error::~Error() = default;

Tracker::Options Tracker::Options::exactReference()
{
    Options options;
    options.reference = true;
    return options;
}

namespace {

std::string describe(cv::Size size, int channels)
{
    return std::to_string(size.width) + "x" + std::to_string(size.height) + " with " + std::to_string(channels) +
           (channels == 1 ? " channel" : " channels");
}

// The dimension check has to come before update compares frame.size(), which describes width and
// height only for a 2-D Mat.
void checkFrame(const cv::Mat& frame, const char* call)
{
    const std::string at = std::string(call) + ": ";
    if (frame.empty())
        throw Error(Error::Code::InvalidFrame, at + "frame is empty");
    if (frame.dims != 2)
        throw Error(Error::Code::InvalidFrame, at + "frame has " + std::to_string(frame.dims) +
                                                   " dimensions, expected an image of 2");
    if (frame.depth() != CV_8U)
        throw Error(Error::Code::InvalidFrame, at + "frame has depth " + cv::depthToString(frame.depth()) +
                                                   ", expected 8-bit (CV_8U)");
    if (frame.channels() != 1 && frame.channels() != 3)
        throw Error(Error::Code::InvalidFrame, at + "frame has " + std::to_string(frame.channels()) +
                                                   " channels, expected 1 (grey) or 3 (BGR)");
}

// The target's belief: an accepted detection is certain; otherwise the
// strongest marginal of the trackers the HMM holds correct (of all three
// when it holds none).
double confidenceOf(const Core& core, const BBox& output)
{
    // boxes[0] is the detector's box. The match is exact on all four corners, so an answer that
    // averaging has moved off the detection takes its confidence from the marginals instead.
    if (!core.boxes.empty()) {
        const BBox& det = core.boxes[0];
        if (!det.isNull() && det.tl == output.tl && det.tr == output.tr && det.bl == output.bl &&
            det.br == output.br)
            return 1.0;
    }
    double best = 0;
    for (size_t k = 0; k < core.hmm.marginalProb.size(); ++k) {
        // Tracker k sits at bit 2 - k. State 5 (binary 101) holds trackers 0 and 2 correct, so the
        // marginal of tracker 1 is passed over.
        const bool correct = (core.hmm.currentState >> (2 - k)) & 1;
        if (core.hmm.currentState != 0 && !correct)
            continue;
        // An infinite marginal would come out as full confidence after the clamp below. With no
        // finite one the result is 0.
        const double p = core.hmm.marginalProb[k];
        if (std::isfinite(p))
            best = std::max(best, p);
    }
    return std::min(best, 1.0);
}

// A null box, or one with a corner that is not finite, gives found false with box and confidence
// left at zero; the polygon still carries the corners as they are. The finite test is separate
// because isNull is false for NaN.
Result resultOf(const BBox& box, double confidence)
{
    Result result;
    const std::vector<cv::Point_<float>> corners = bbox2votpolygon(box);
    bool finite = true;
    for (size_t i = 0; i < 4; ++i) {
        result.polygon[i] = corners[i];
        finite = finite && std::isfinite(corners[i].x) && std::isfinite(corners[i].y);
    }
    result.found = finite && !box.isNull();
    if (!result.found)
        return result;
    // Corners (2, 1), (6, 3), (5, 5) and (1, 3) give x 1, y 1, width 5 and height 4.
    double minX = corners[0].x, maxX = minX, minY = corners[0].y, maxY = minY;
    for (const auto& p : corners) {
        minX = std::min<double>(minX, p.x);
        maxX = std::max<double>(maxX, p.x);
        minY = std::min<double>(minY, p.y);
        maxY = std::max<double>(maxY, p.y);
    }
    result.box = cv::Rect2d(minX, minY, maxX - minX, maxY - minY);
    result.confidence = confidence;
    return result;
}

}  // namespace

// core is null until a start succeeds and so doubles as the initialised flag. size and channels
// belong to the frame of that start and are only compared while core is set.
struct Tracker::Impl {
    Options options;
    Properties properties;
    std::unique_ptr<Core> core;
    cv::Size size;
    int channels = 0;

    void start(const cv::Mat& frame, BBox box)
    {
        // Checked before the old core is dropped, so a refused box leaves a running tracker able
        // to continue.
        if (const std::string why = initialBoxError(box, frame.size()); !why.empty())
            throw Error(Error::Code::InvalidBox, "init: " + why);
        // A restart is a new core, so it repeats what a fresh tracker does.
        core.reset();
        auto next = std::make_unique<Core>();
        next->diagnostics = options.diagnostics;
        next->seed = options.seed;
        cv::Mat image = frame;  // the core takes a non-const header; it leaves the pixels alone
        // The core gets a copy, so that whatever init does to it, the next restart begins from the
        // same settings.
        Properties settings = properties;
        next->init(image, box, settings);
        // Stored only after init has returned. If it throws, core stays null and update reports
        // NotInitialized rather than running on a half-built core.
        core = std::move(next);
        size = frame.size();
        channels = frame.channels();
    }
};

Tracker::Tracker() : Tracker(Options()) {}

Tracker::Tracker(const Options& options) : impl_(std::make_unique<Impl>())
{
    impl_->options = options;
    // Keys a configuration file lacks are reported to the tracker's own sink.
    QuorumContext context;
    context.setDiagnostics(options.diagnostics);
    // Declared after context and therefore destroyed first, while the context it points to still
    // exists.
    const ContextScope scope(&context);
    impl_->properties = api::configuration(options);
}

// The destructor and the moves are defaulted here because unique_ptr needs the complete Impl to
// delete it.
Tracker::~Tracker() = default;
Tracker::Tracker(Tracker&&) noexcept = default;
Tracker& Tracker::operator=(Tracker&&) noexcept = default;

void Tracker::init(const cv::Mat& frame, const cv::Rect2d& box)
{
    checkFrame(frame, "init");
    impl_->start(frame, rect2bbox(box));
}

void Tracker::init(const cv::Mat& frame, const std::vector<cv::Point2d>& polygon)
{
    checkFrame(frame, "init");
    // Three vertices, or more than four, are let through; polygon2bbox turns them into a box.
    if (polygon.size() < 3)
        throw Error(Error::Code::InvalidBox, "init: polygon has " + std::to_string(polygon.size()) +
                                                 " vertices, expected 4 corners");
    impl_->start(frame, polygon2bbox(polygon));
}

Result Tracker::update(const cv::Mat& frame)
{
    // Tested before the frame, so a call without init reports that even if its frame is bad too.
    if (!impl_->core)
        throw Error(Error::Code::NotInitialized, "update: the tracker has not been initialised (call init first)");
    checkFrame(frame, "update");
    // These checks come before the core is touched, so after a refused frame the caller can carry
    // on with the next good one.
    if (frame.size() != impl_->size || frame.channels() != impl_->channels)
        throw Error(Error::Code::FrameMismatch, "update: frame is " + describe(frame.size(), frame.channels()) +
                                                    ", the first frame was " +
                                                    describe(impl_->size, impl_->channels));
    cv::Mat image = frame;
    const BBox box = impl_->core->track(image);
    // The confidence has to be read after track, since it compares the returned box with the boxes
    // and HMM state the core then holds.
    return resultOf(box, confidenceOf(*impl_->core, box));
}

Explanation Tracker::explanation() const
{
    const Core* core = impl_->core.get();
    // The four boxes are the detection followed by the three trackers, hence the k + 1 below.
    if (!core || core->boxes.size() != 4)
        throw Error(Error::Code::NotInitialized, "explanation: no frame has been tracked since init");
    Explanation out;
    out.detection = resultOf(core->boxes[0], 0);
    // The loop reverses the HMM mask: state 4 (binary 100), tracker 0 alone, becomes hmmState 1,
    // and state 3 (trackers 1 and 2) becomes 6.
    for (int k = 0; k < 3; ++k) {
        out.trackers[k] = resultOf(core->boxes[k + 1], 0);
        out.marginals[k] = core->hmm.marginalProb[k];
        // The core numbers the HMM's mask with the first tracker highest.
        out.hmmState |= ((core->hmm.currentState >> (2 - k)) & 1) << k;
    }
    // The core's own global Explanation is translated value by value, so the public enums do not
    // depend on its numbering. Anything not matched becomes Rejected or Previous.
    const ::Explanation& e = core->explanation;
    out.detectionUse = e.detection == ::Explanation::Detection::Accepted  ? Explanation::Detection::Accepted
                       : e.detection == ::Explanation::Detection::Skipped ? Explanation::Detection::Skipped
                                                                          : Explanation::Detection::Rejected;
    out.source = e.source == ::Explanation::Source::Detection  ? Explanation::Source::Detection
                 : e.source == ::Explanation::Source::Trackers ? Explanation::Source::Trackers
                                                               : Explanation::Source::Previous;
    // Unlike the HMM state, this mask is passed on without reversing its bits.
    out.chosen = e.chosen;
    return out;
}

// impl_ is null after a move, so a moved-from tracker reports false.
bool Tracker::initialized() const noexcept { return impl_ && impl_->core; }

const Tracker::Options& Tracker::options() const noexcept { return impl_->options; }

std::string version() { return QUORUM_VERSION; }

}  // namespace quorum
