"""The Python module over numpy frames: the same boxes as the C++ library,
grey and BGR frames, and bad input as ValueError or RuntimeError."""
import os
import subprocess
import unittest

import cv2
import numpy as np

import quorum

DATA = os.environ.get("QUORUM_DATA_DIR", os.path.join(os.path.dirname(__file__), "../../../shared/data"))
EXAMPLE = os.environ.get("QUORUM_EXAMPLE", "")


def sequence(name, count):
    folder = os.path.join(DATA, "sequences", name)
    files = sorted(f for f in os.listdir(folder) if f.endswith((".jpg", ".png")))[:count]
    with open(os.path.join(folder, "groundtruth.txt")) as truth:
        first = [float(v) for v in truth.readline().replace(",", " ").split()]
    return folder, [os.path.join(folder, f) for f in files], first


def start_box(numbers):
    if len(numbers) == 4:
        return tuple(numbers)
    return [(numbers[i], numbers[i + 1]) for i in range(0, 8, 2)]


def track(frames, box, tracker=None):
    tracker = tracker or quorum.Tracker()
    tracker.init(frames[0], box)
    out = []
    for frame in frames[1:]:
        found, rect = tracker.update(frame)
        out.append((found, rect, tracker.polygon, tracker.confidence))
    return out


class MatchesTheCppLibrary(unittest.TestCase):
    @unittest.skipUnless(EXAMPLE, "QUORUM_EXAMPLE names the C++ example program")
    def test_a_real_sequence_gives_the_cpp_polygons_exactly(self):
        for name in ("otb_crossing", "vot_bag"):  # a rectangle and a polygon start
            with self.subTest(sequence=name):
                folder, files, first = sequence(name, 15)
                printed = subprocess.run([EXAMPLE, folder, "--frames", "15"], check=True, capture_output=True,
                                         text=True).stdout.split("\n")
                cpp = [[float(v) for v in line.split()] for line in printed if line.strip()]
                frames = [cv2.imread(f) for f in files]
                python = track(frames, start_box(first))
                self.assertEqual(len(cpp), len(python))
                for line, (found, rect, polygon, confidence) in zip(cpp, python):
                    self.assertEqual(bool(line[1]), found)
                    # %.9g round-trips a float: compare in float32, exactly.
                    want = np.float32(line[7:15])
                    got = np.float32([c for corner in polygon for c in corner])
                    np.testing.assert_array_equal(got, want, err_msg=f"frame {int(line[0])}")
                    self.assertAlmostEqual(confidence, line[6], places=6)
                    np.testing.assert_allclose(rect, line[2:6], rtol=0, atol=1e-4)


class Frames(unittest.TestCase):
    def test_grey_and_bgr_frames_both_track(self):
        _, files, first = sequence("vottir_horse", 6)
        for flag in (cv2.IMREAD_GRAYSCALE, cv2.IMREAD_COLOR):
            with self.subTest(flag=flag):
                frames = [cv2.imread(f, flag) for f in files]
                self.assertEqual(frames[0].ndim, 2 if flag == cv2.IMREAD_GRAYSCALE else 3)
                for found, rect, polygon, confidence in track(frames, start_box(first)):
                    self.assertTrue(found)
                    self.assertEqual(len(polygon), 4)
                    self.assertGreaterEqual(confidence, 0.0)
                    self.assertLessEqual(confidence, 1.0)

    def test_a_view_with_strided_rows_is_taken_as_it_is(self):
        _, files, first = sequence("otb_crossing", 3)
        frames = [cv2.imread(f) for f in files]
        padded = [np.pad(f, ((0, 0), (0, 8), (0, 0)))[:, : f.shape[1]] for f in frames]
        self.assertFalse(padded[0].flags["C_CONTIGUOUS"])
        box = start_box(first)
        self.assertEqual(track(padded, box), track(frames, box))


def texture(shape=(120, 160, 3), dtype=np.uint8):
    return np.random.default_rng(7).integers(0, 256, size=shape).astype(dtype)


class BadInput(unittest.TestCase):
    def test_bad_frames_raise_value_error(self):
        frame = texture()
        cases = {
            "float32": frame.astype(np.float32),
            "uint16": frame.astype(np.uint16),
            "every_other_column": frame[:, ::2],
            "channels_reversed_view": frame[:, :, ::-1],
            "four_channels": texture((120, 160, 4)),
            "one_dimension": frame.reshape(-1),
            "empty": np.zeros((0, 0, 3), np.uint8),
            "none": None,
            "list": [[1, 2], [3, 4]],
            "string": "frame.jpg",
        }
        for name, bad in cases.items():
            with self.subTest(case=name):
                with self.assertRaises(ValueError):
                    quorum.Tracker().init(bad, (40, 30, 50, 40))
                tracker = quorum.Tracker()
                tracker.init(frame, (40, 30, 50, 40))
                with self.assertRaises(ValueError):
                    tracker.update(bad)

    def test_bad_boxes_raise_value_error(self):
        cases = {
            "no_area": (40, 30, 0, 40),
            "off_the_image": (500, 400, 50, 40),
            "nan": (float("nan"), 30, 50, 40),
            "two_numbers": (40, 30),
            "corners_not_pairs": [(1, 2, 3), (4, 5, 6), (7, 8, 9), (1, 1, 1)],
            "corner_text": [("a", "b"), (1, 2), (3, 4), (5, 6)],
            "not_a_sequence": 42,
            "none": None,
        }
        for name, box in cases.items():
            with self.subTest(case=name):
                with self.assertRaises(ValueError):
                    quorum.Tracker().init(texture(), box)

    def test_another_frame_size_after_init_raises_value_error(self):
        tracker = quorum.Tracker()
        tracker.init(texture(), (40, 30, 50, 40))
        with self.assertRaisesRegex(ValueError, "the first frame was 160x120"):
            tracker.update(texture((60, 80, 3)))

    def test_update_before_init_raises_runtime_error(self):
        with self.assertRaisesRegex(RuntimeError, "call init first"):
            quorum.Tracker().update(texture())

    def test_bad_options_raise_value_error(self):
        with self.assertRaises(ValueError):
            quorum.Tracker(config="/nonexistent/quorum.yml")
        with self.assertRaises(ValueError):
            quorum.Tracker(values={"fot_klt_winSize": "nine"})


if __name__ == "__main__":
    unittest.main()
