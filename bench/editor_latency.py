#!/usr/bin/python3
"""The editor's own latency under an X server (run it through
bench/editor_latency.sh, which starts one big enough for the whole window):
from the start of pixquill to the first frame of a 4096 x 4096 photo, from a
click on "To BW" to the redrawn frame and from a click on "Undo" to the
redrawn frame, medians over fresh editors; each beside pixquill-batch doing
the same work, so that what the window adds shows.

The editor reports each frame on standard error once the display has it
(PIXQUILL_FRAME_LOG). The batch figures are whole processes writing a PAM
file to /dev/null: the load is one run; To BW and Undo are the differences
between runs with and without the operation. A click is timed from just
before xdotool starts, so the editor figures include its start too (shown).
The start of the editor with a 4 x 4 image shows what the toolkit's own
start costs whatever the image.

Usage: editor_latency.py BUILD_DIR; RUNS sets the runs (default 5)."""
import os
import statistics
import subprocess
import sys
import tempfile
import time

from PIL import Image, ImageChops

build = sys.argv[1] if len(sys.argv) > 1 else "build"
editor = os.environ.get("PIXQUILL", os.path.join(build, "app", "pixquill"))
batch = os.environ.get("PIXQUILL_BATCH", os.path.join(build, "batch", "pixquill-batch"))
runs = int(os.environ.get("RUNS", "5"))
TARGET_MS = 50.0


def make_photo(path, n=4096):
    # gradients with noise, opaque: as bench/peers.sh
    ramp = Image.linear_gradient('L').resize((n, n))
    b = ImageChops.add(ramp.transpose(Image.Transpose.ROTATE_180), Image.effect_noise((n, n), 24), 2.0)
    r = ImageChops.add(ramp.rotate(90), Image.effect_noise((n, n), 8), 1.5, -40)
    Image.merge('RGBA', (r, ramp, b, Image.new('L', (n, n), 255))).save(path)


def xdotool(*args):
    return subprocess.run(["xdotool", *args], check=True, capture_output=True, text=True).stdout


class Editor:
    def __init__(self, path, warm_up):
        # memory freed a moment ago is fast to touch again; memory left
        # alone for a second may have gone back to the host of a virtual
        # machine and costs ~2 ms/MiB to fault in: a batch run of the same
        # load just before puts both programs on the same footing
        subprocess.run(warm_up, check=True, stdout=subprocess.DEVNULL)
        env = dict(os.environ, PIXQUILL_FRAME_LOG="1")
        self.t0 = time.monotonic()
        self.proc = subprocess.Popen([editor, path], stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env,
                                     text=True)

    def next_frame(self, after, timeout=60.0):
        """The moment of the first frame drawn after `after`."""
        end = time.monotonic() + timeout
        while time.monotonic() < end:
            line = self.proc.stderr.readline()
            if not line:
                raise RuntimeError("the editor ended")
            if " drawn at " in line:
                t = float(line.rsplit(" ", 1)[1])
                if t > after:
                    return t
        raise RuntimeError("no frame")

    def settle(self):
        # frames that follow (exposures) come and go before the next click
        time.sleep(0.5)
        os.set_blocking(self.proc.stderr.fileno(), False)
        try:
            while self.proc.stderr.readline():
                pass
        finally:
            os.set_blocking(self.proc.stderr.fileno(), True)

    def main_window(self):
        for _ in range(200):
            out = subprocess.run(["xdotool", "search", "--onlyvisible", "--maxdepth", "1", "--pid",
                                  str(self.proc.pid)], capture_output=True, text=True).stdout.split()
            if out:
                return out[0]
            time.sleep(0.05)
        raise RuntimeError("no main window")

    def click(self, x, y, warm_up):
        xdotool("mousemove", str(x), str(y))
        subprocess.run(warm_up, check=True, stdout=subprocess.DEVNULL)  # as in __init__
        t = time.monotonic()
        xdotool("click", "1")
        return t

    def close(self):
        self.proc.kill()
        self.proc.wait()


def batch_seconds(args):
    t = []
    for _ in range(runs + 1):
        t0 = time.monotonic()
        subprocess.run([batch, *args], check=True, stdout=subprocess.DEVNULL)
        t.append(time.monotonic() - t0)
    return statistics.median(t[1:])


def main():
    work = tempfile.mkdtemp(prefix="pixquill-latency.")
    photo = os.path.join(work, "photo.tga")
    null = os.path.join(work, "null.pam")
    os.symlink("/dev/null", null)
    make_photo(photo)
    subprocess.run([batch, photo, null], check=True)  # into the page cache

    tiny = os.path.join(work, "tiny.tga")
    Image.new('RGBA', (4, 4), (10, 20, 30, 255)).save(tiny)
    tiny_start = []
    for _ in range(runs):
        ed = Editor(tiny, [batch, tiny, null])
        try:
            tiny_start.append(ed.next_frame(0) - ed.t0)
        finally:
            ed.close()

    start, to_bw, undo, click_cost = [], [], [], []
    for _ in range(runs):
        ed = Editor(photo, [batch, photo, null])
        try:
            start.append(ed.next_frame(0) - ed.t0)
            win = ed.main_window()
            geo = dict(l.split("=") for l in xdotool("getwindowgeometry", "--shell", win).split())
            x, y = int(geo["X"]), int(geo["Y"])
            ed.settle()
            t = ed.click(x + 90 + 40, y + 5 + 10, [batch, photo, "--to-bw", null])  # "To BW"
            to_bw.append(ed.next_frame(t) - t)
            ed.settle()
            t = ed.click(x + 260 + 45, y + 30 + 10, [batch, photo, "--to-bw", "--undo", null])  # "Undo"
            undo.append(ed.next_frame(t) - t)
            t0 = time.monotonic()
            xdotool("getmouselocation")
            click_cost.append(time.monotonic() - t0)
        finally:
            ed.close()

    load = batch_seconds([photo, null])
    bw = batch_seconds([photo, "--to-bw", null])
    bw_undo = batch_seconds([photo, "--to-bw", "--undo", null])
    rows = [("start to first frame", statistics.median(start), load, "load"),
            ("To BW click to frame", statistics.median(to_bw), max(bw - load, 0.0), "To BW"),
            ("Undo click to frame", statistics.median(undo), max(bw_undo - bw, 0.0), "Undo")]
    print("editor latency, 4096 x 4096 photo, medians of %d (xdotool's own start: %.1f ms)" %
          (runs, statistics.median(click_cost) * 1e3))
    print("| step | editor ms | pixquill-batch ms | window adds ms | target %d ms |" % TARGET_MS)
    print("|---|---|---|---|---|")
    for name, ours, same, what in rows:
        adds = (ours - same) * 1e3
        print("| %s | %.1f | %.1f (%s) | %.1f | %s |" % (name, ours * 1e3, same * 1e3, what, adds,
                                                      "met" if adds <= TARGET_MS else "unmet"))
    print("the same start with a 4 x 4 image (the toolkit's own start: display, input method, fonts): %.1f ms" %
          (statistics.median(tiny_start) * 1e3))
    for f in (photo, null, tiny):
        os.remove(f)
    os.rmdir(work)


if __name__ == "__main__":
    main()
