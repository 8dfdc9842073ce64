#pragma once

// Which call one tracker gets on each frame, and its failures. Unsupervised:
// one initialisation, then every frame is tracked; a failure is a frame whose
// overlap drops to 0 after a frame with overlap. Supervised (VOT): a frame
// with overlap 0 is a failure, the next four frames are skipped and the
// tracker is initialised again on the fifth.
class Protocol {
public:
    enum class Step { Init, Track, Skip };
    // How a frame ends up in the regions file.
    enum class Outcome { Initialised, Tracked, Failed, Skipped };

    static constexpr int kResetGap = 5;

    // `firstFrame`: frames before it are skipped (a later start).
    explicit Protocol(bool supervised, int firstFrame = 0) : supervised_(supervised), nextInit_(firstFrame) {}

    // The call for `frame` (frames come in order). `canInit`: a region to
    // initialise from exists for this frame; otherwise the initialisation
    // moves on to the next frame.
    Step step(int frame, bool canInit);

    // After a Track step: the overlap with the ground truth (NaN when there
    // is none for this frame). Returns how the frame is recorded.
    Outcome tracked(int frame, double overlap);

    // After an Init step the tracker refused: it is initialised on the next frame.
    void initFailed(int frame) { nextInit_ = frame + 1; }

    int failures() const { return failures_; }
    bool supervised() const { return supervised_; }

private:
    bool supervised_;
    int nextInit_;  // frame of the next initialisation, -1 once initialised
    double previous_ = 1;  // last known overlap; an initialisation counts as 1
    int failures_ = 0;
};
