"""examples/python/track.py tracks a frame folder through cv2.VideoCapture
as the C++ example does, with drawing off and with a live window under Xvfb."""
import os
import shutil
import subprocess
import sys
import unittest

SOURCE = os.environ.get("QUORUM_SOURCE_DIR", os.path.join(os.path.dirname(__file__), "../.."))
DATA = os.environ.get("QUORUM_DATA_DIR", os.path.join(SOURCE, "../shared/data"))
EXAMPLE = os.environ.get("QUORUM_EXAMPLE", "")
SCRIPT = os.path.join(SOURCE, "examples/python/track.py")
FOLDER = os.path.join(DATA, "sequences/otb_crossing")
BOX = "204,150,17,50"


def boxes(lines, fields):
    return [tuple(line.split()[:fields]) for line in lines.splitlines() if line.strip()]


class PythonExample(unittest.TestCase):
    def run_script(self, *extra, prefix=()):
        command = [*prefix, sys.executable, SCRIPT, os.path.join(FOLDER, "%08d.jpg"), "--box", BOX, "--frames", "8",
                   *extra]
        return subprocess.run(command, check=True, capture_output=True, text=True, timeout=300).stdout

    @unittest.skipUnless(EXAMPLE, "QUORUM_EXAMPLE names the C++ example program")
    def test_without_drawing_it_prints_the_cpp_examples_boxes(self):
        python = boxes(self.run_script("--no-draw"), 6)
        cpp = subprocess.run([EXAMPLE, FOLDER, "--box", BOX, "--frames", "8"], check=True, capture_output=True,
                             text=True).stdout
        rounded = [(f[0], f[1], *(f"{float(v):.2f}" for v in f[2:6])) for f in boxes(cpp, 6)]
        self.assertTrue(python)
        self.assertEqual(python, rounded)

    @unittest.skipUnless(shutil.which("xvfb-run"), "needs xvfb-run")
    def test_it_draws_live_in_a_window(self):
        drawn = boxes(self.run_script(prefix=("xvfb-run", "-a")), 6)
        self.assertEqual(drawn, boxes(self.run_script("--no-draw"), 6))

    def test_without_a_box_and_without_drawing_it_says_what_is_missing(self):
        result = subprocess.run([sys.executable, SCRIPT, os.path.join(FOLDER, "%08d.jpg"), "--no-draw"],
                                capture_output=True, text=True)
        self.assertNotEqual(result.returncode, 0)
        self.assertIn("--no-draw needs --box", result.stderr)


if __name__ == "__main__":
    unittest.main()
