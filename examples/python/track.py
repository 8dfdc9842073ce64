#!/usr/bin/env python3
"""Tracks one target in a video, a camera or a folder of numbered frames with
the quorum module, drawing the box live.

    track.py SOURCE [--box x,y,w,h] [--no-draw] [--frames N]

SOURCE is a video file, a camera index (0, 1, ...) or a frame pattern such as
seq/%08d.jpg. Without --box the first frame is shown to pick the target with
the mouse (cv2.selectROI). Each frame prints: index, found, x y w h, confidence.
"""
import argparse
import sys

import cv2

import quorum


def open_source(source):
    if source.isdigit():
        capture = cv2.VideoCapture(int(source))
    elif "%" in source:
        # A frame pattern is read with imread, as the C++ example and the tools read frames.
        capture = cv2.VideoCapture(source, cv2.CAP_IMAGES)
    else:
        capture = cv2.VideoCapture(source)
    if not capture.isOpened():
        sys.exit(f"track.py: cannot open {source}")
    return capture


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("source", help="video file, camera index or frame pattern")
    parser.add_argument("--box", help="x,y,w,h of the target in the first frame")
    parser.add_argument("--no-draw", action="store_true", help="no window: print the boxes only")
    parser.add_argument("--frames", type=int, default=0, help="stop after N frames (0: all)")
    args = parser.parse_args()

    capture = open_source(args.source)
    ok, frame = capture.read()
    if not ok:
        sys.exit(f"track.py: no frame in {args.source}")
    if args.box:
        box = tuple(float(v) for v in args.box.split(","))
    elif args.no_draw:
        sys.exit("track.py: --no-draw needs --box")
    else:
        box = cv2.selectROI("quorum", frame, showCrosshair=False)
    if len(box) != 4 or box[2] <= 0 or box[3] <= 0:
        sys.exit("track.py: no box chosen")

    tracker = quorum.Tracker()
    try:
        tracker.init(frame, box)
    except ValueError as error:
        sys.exit(f"track.py: {error}")

    index = 1
    while (args.frames == 0 or index < args.frames):
        ok, frame = capture.read()
        if not ok:
            break
        found, (x, y, w, h) = tracker.update(frame)
        print(f"{index} {int(found)} {x:.2f} {y:.2f} {w:.2f} {h:.2f} {tracker.confidence:.3f}", flush=True)
        if not args.no_draw:
            if found:
                corners = [(int(round(px)), int(round(py))) for px, py in tracker.polygon]
                for a, b in zip(corners, corners[1:] + corners[:1]):
                    cv2.line(frame, a, b, (0, 255, 0), 2)
            cv2.imshow("quorum", frame)
            if cv2.waitKey(1) & 0xFF in (27, ord("q")):
                break
        index += 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
