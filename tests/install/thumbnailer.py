#!/usr/bin/python3
"""The installed thumbnailer entry, run as a file manager's thumbnailer
factory runs it: its Exec line with %s, %i and %o substituted, inside
bubblewrap with the factory's bind mounts (read-only /usr and input, one
writable output folder at /tmp, no network, no home) and a seccomp filter
like the factory's. On TGA files of every kind (types 1, 2, 3, 9, 10, 11;
8, 15, 16, 24 and 32 bits; all four origins), PNG and netpbm files it must
write a PNG within SIZE x SIZE whose pixels are the area average of the
image computed here with numpy (on premultiplied values), alpha kept, the
right way up; on hostile or truncated files exit 1 and write nothing. The
folder holds nothing but the output afterwards, and a traced run opens no
file for writing outside it and reads no configuration.

Environment: PIXQUILL_BUILD_DIR (a configured and built tree), CMAKE.
"""
import io
import os
import re
import shutil
import subprocess
import sys
import tempfile

import numpy as np
from PIL import Image

BUILD = os.environ["PIXQUILL_BUILD_DIR"]
CMAKE = os.environ.get("CMAKE", "cmake")
failures = []


def check(condition, what):
    if not condition:
        failures.append(what)
        print("FAIL:", what)


def skip(reason):
    print("SKIP:", reason)
    sys.exit(77)


# --- images and the files that hold them ------------------------------------

def test_image(w, h, seed, alpha=True):
    """Straight RGBA, top row first, that shows a flip or a mirror: red grows
    to the right, green downwards, blue is noise, alpha a diagonal ramp with
    clear and opaque corners."""
    rng = np.random.default_rng(seed)
    y, x = np.mgrid[0:h, 0:w]
    img = np.zeros((h, w, 4), np.uint8)
    img[..., 0] = (x * 255 // max(w - 1, 1)).astype(np.uint8)
    img[..., 1] = (y * 255 // max(h - 1, 1)).astype(np.uint8)
    img[..., 2] = rng.integers(0, 256, (h, w), dtype=np.uint8)
    if alpha:
        a = ((x + y) * 255 // max(w + h - 2, 1)).astype(np.uint8)
        a[: h // 4, : w // 4] = 0
        a[-(h // 4):, -(w // 4):] = 255
        img[..., 3] = a
    else:
        img[..., 3] = 255
    return img


def widen5(v):
    """A 5-bit field as 8 bits, as TGA readers of 15- and 16-bit pixels
    widen it: v * 8.2258 (single precision) cut to a whole number."""
    return (v.astype(np.float64) * float(np.float32(8.2258))).astype(np.uint8)


def store_rows(pixels, descriptor):
    """The stored order of an image's rows and columns for an origin: bit 5
    top first, bit 4 right to left."""
    rows = pixels if descriptor & 0x20 else pixels[::-1]
    return rows[:, ::-1] if descriptor & 0x10 else rows


def rle(stored, bpp):
    """Run-length packets of stored pixels (a flat sequence of bpp-byte
    pixels, rows one after another: packets may cross rows)."""
    px = [bytes(stored[i:i + bpp]) for i in range(0, len(stored), bpp)]
    out = bytearray()
    i = 0
    while i < len(px):
        n = 1
        while i + n < len(px) and n < 128 and px[i + n] == px[i]:
            n += 1
        if n > 1:
            out += bytes([0x80 | (n - 1)]) + px[i]
            i += n
            continue
        j = i + 1
        while j < len(px) and j - i < 128 and (j + 1 >= len(px) or px[j + 1] != px[j]):
            j += 1
        out += bytes([j - i - 1]) + b"".join(px[i:j])
        i = j
    return bytes(out)


def tga(kind, w, h, origin, seed):
    """A TGA file of a kind and what it holds (straight RGBA, top first)."""
    image_type, depth = kind
    base = image_type & 7
    img = test_image(w, h, seed, alpha=depth == 32)
    cmap = b""
    map_fields = (0, 0, 0, 0)  # map type, first entry, length, entry size
    alpha_bits = 8 if depth == 32 else 0
    if base == 3:  # grey
        img[..., 1] = img[..., 2] = img[..., 0]
        stored = store_rows(img[..., :1], origin).tobytes()
        bits = 8
    elif base == 1:  # a map of 200 entries, 8-bit indices
        entry = {24: 24, 32: 32, 15: 15}[depth]
        rng = np.random.default_rng(seed + 1)
        palette = rng.integers(0, 256, (200, 4), dtype=np.uint8)
        if entry != 32:
            palette[:, 3] = 255
        alpha_bits = 8 if entry == 32 else 0
        if entry == 15:
            five = palette[:, :3] >> 3
            palette[:, :3] = widen5(five)
            v = (five[:, 0].astype(np.uint16) << 10) | (five[:, 1].astype(np.uint16) << 5) | five[:, 2]
            cmap = v.astype("<u2").tobytes()
        else:
            order = [2, 1, 0, 3] if entry == 32 else [2, 1, 0]
            cmap = palette[:, order].tobytes()
        # indices: a pattern the origin shows (rows of one index each, noise)
        idx = (np.arange(h)[:, None] * 7 + np.arange(w)[None, :] // 3) % 200
        idx = idx.astype(np.uint8)
        img = palette[idx]
        stored = store_rows(idx[..., None], origin).tobytes()
        map_fields = (1, 0, 200, entry)
        bits = 8
    elif depth in (15, 16):
        five = img[..., :3] >> 3
        img[..., :3] = widen5(five)
        img[..., 3] = 255  # the top bit is never alpha under the header's rule
        v = (five[..., 0].astype(np.uint16) << 10) | (five[..., 1].astype(np.uint16) << 5) | five[..., 2]
        if depth == 16:
            v |= 0x8000
        stored = store_rows(v.astype("<u2")[..., None], origin).tobytes()
        bits = depth
    else:
        order = [2, 1, 0, 3] if depth == 32 else [2, 1, 0]
        stored = store_rows(img[..., order], origin).tobytes()
        bits = depth
    bpp = (bits + 7) // 8
    data = rle(stored, bpp) if image_type >= 9 else stored
    mt, first, length, entry = map_fields
    header = bytes([0, mt, image_type]) + first.to_bytes(2, "little") + length.to_bytes(2, "little") + \
        bytes([entry]) + bytes(4) + w.to_bytes(2, "little") + h.to_bytes(2, "little") + \
        bytes([bits, origin | alpha_bits])
    return header + cmap + data, img


def png_file(img, mode):
    buf = io.BytesIO()
    Image.fromarray(img if mode == "RGBA" else img[..., :3] if mode == "RGB" else img[..., 0], mode).save(buf, "PNG")
    return buf.getvalue()


def netpbm(img, magic):
    h, w = img.shape[:2]
    if magic == "P6":
        return f"P6\n{w} {h}\n255\n".encode() + img[..., :3].tobytes()
    if magic == "P5":
        return f"P5\n{w} {h}\n255\n".encode() + img[..., 0].tobytes()
    return (f"P7\nWIDTH {w}\nHEIGHT {h}\nDEPTH 4\nMAXVAL 255\nTUPLTYPE RGB_ALPHA\nENDHDR\n").encode() + img.tobytes()


# --- the area average, independently ----------------------------------------

def fit(w, h, size):
    if w <= size and h <= size:
        return w, h
    longer, shorter = max(w, h), min(w, h)
    s = max(1, int(shorter * size / longer + 0.5))
    return (size, s) if w >= h else (s, size)


def weights(n, m):
    """m x n: the share of source pixel j in target pixel i, by overlap of
    [i n/m, (i+1) n/m) and [j, j+1)."""
    edges_t = np.arange(m + 1) * n / m
    lo = np.maximum(edges_t[:-1, None], np.arange(n)[None, :])
    hi = np.minimum(edges_t[1:, None], np.arange(n)[None, :] + 1)
    return np.clip(hi - lo, 0, None) / (n / m)


def area_average(img, tw, th):
    """The thumbnail of straight RGBA img: colours premultiplied as the
    readers premultiply (c / 255 * a / 255 * 255 in double precision, cut
    to a whole number), every target pixel the mean over its area, then
    straight again. Floats: the expected values."""
    f = img.astype(np.float64)
    a = f[..., 3:4]
    pre = np.concatenate([np.where(a == 255, f[..., :3], np.trunc((f[..., :3] / 255) * (a / 255) * 255)), a], axis=2)
    wy, wx = weights(img.shape[0], th), weights(img.shape[1], tw)
    avg = np.einsum("jx,ixc->ijc", wx, np.einsum("iy,yxc->ixc", wy, pre, optimize=True), optimize=True)
    out = np.zeros_like(avg)
    out[..., 3] = avg[..., 3]
    nz = avg[..., 3] > 0
    out[nz, :3] = avg[nz, :3] * 255 / avg[nz, 3:4]
    return out


# --- the sandbox ----------------------------------------------------------------

def seccomp_filter(path):
    """A filter like the thumbnailer factory's: calls no thumbnailer needs
    refused, and sockets of every family but local ones."""
    import seccomp
    f = seccomp.SyscallFilter(defaction=seccomp.ALLOW)
    for name in ["syslog", "uselib", "acct", "modify_ldt", "quotactl", "add_key", "keyctl", "request_key",
                 "move_pages", "mbind", "get_mempolicy", "set_mempolicy", "migrate_pages", "unshare", "mount",
                 "pivot_root", "ptrace", "perf_event_open", "personality"]:
        f.add_rule(seccomp.ERRNO(1), name)
    f.add_rule(seccomp.ERRNO(1), "clone", seccomp.Arg(0, seccomp.MASKED_EQ, 0x10000000, 0x10000000))
    f.add_rule(seccomp.ERRNO(1), "ioctl", seccomp.Arg(1, seccomp.MASKED_EQ, 0xFFFFFFFF, 0x5412))  # TIOCSTI
    f.add_rule(seccomp.ERRNO(97), "socket", seccomp.Arg(0, seccomp.NE, 1))  # all but AF_UNIX
    with open(path, "wb") as out:
        f.export_bpf(out)


def system_binds():
    """bwrap and the factory's view of the system: /usr read-only, with the
    links of a merged /usr to it."""
    cmd = ["bwrap", "--ro-bind", "/usr", "/usr", "--ro-bind-try", "/etc/ld.so.cache", "/etc/ld.so.cache"]
    for d in ["lib", "lib64", "bin", "sbin"]:
        if os.path.islink("/" + d):
            cmd += ["--symlink", os.readlink("/" + d), "/" + d]
        elif os.path.isdir("/" + d):
            cmd += ["--ro-bind", "/" + d, "/" + d]
    return cmd


def sandboxed(exec_line, size, infile, ext, outdir, prefix, bpf, trace=None):
    """Runs the entry's Exec line as the factory does; returns the process."""
    inside_in = "/tmp/gnome-desktop-file-to-thumbnail" + ext
    inside_out = "/tmp/gnome-desktop-thumbnailer.png"
    argv = [{"%s": str(size), "%i": inside_in, "%o": inside_out}.get(a, a) for a in exec_line.split()]
    fd = os.open(bpf, os.O_RDONLY)
    # the installed tree, where the system's own /usr/local would be
    cmd = system_binds() + ["--ro-bind", prefix, "/usr/local",
            "--proc", "/proc", "--dev", "/dev", "--chdir", "/", "--setenv", "GIO_USE_VFS", "local",
            "--setenv", "PATH", "/usr/local/bin:/usr/bin:/bin", "--unshare-all", "--die-with-parent",
            "--bind", outdir, "/tmp", "--ro-bind", infile, inside_in, "--seccomp", str(fd), *argv]
    if trace:
        cmd = ["strace", "-f", "-qq", "-e", "trace=%file,%desc", "-o", trace, *cmd]
    try:
        return subprocess.run(cmd, stdout=subprocess.PIPE, stderr=subprocess.PIPE, pass_fds=(fd,), timeout=60)
    finally:
        os.close(fd)


def main():
    if not shutil.which("bwrap"):
        skip("no bwrap (bubblewrap; scripts/deps.sh installs it)")
    probe = subprocess.run(system_binds() + ["--unshare-all", "/usr/bin/true"],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE)
    if probe.returncode != 0:
        skip("bwrap cannot make a sandbox here: " + probe.stderr.decode(errors="replace").strip())
    tmp = tempfile.mkdtemp()
    try:
        return run_cases(tmp)
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def run_cases(tmp):
    prefix = os.path.join(tmp, "root")
    inst = subprocess.run([CMAKE, "--install", BUILD, "--prefix", prefix], stdout=subprocess.PIPE,
                          stderr=subprocess.STDOUT)
    if inst.returncode != 0:
        print(inst.stdout.decode(errors="replace"))
        check(False, "cmake --install failed")
        return 1
    entry_path = os.path.join(prefix, "share", "thumbnailers", "pixquill.thumbnailer")
    with open(entry_path) as f:
        lines = f.read().splitlines()
    check(lines[0] == "[Thumbnailer Entry]", "the entry's group is " + lines[0])
    keys = dict(line.split("=", 1) for line in lines[1:] if "=" in line)
    check(os.access(os.path.join(prefix, "bin", keys.get("TryExec", "")), os.X_OK),
          "TryExec names no installed program: " + keys.get("TryExec", ""))
    exec_line = keys["Exec"]
    mime = keys.get("MimeType", "").split(";")
    for t in ["image/x-tga", "image/x-targa", "image/x-portable-pixmap", "image/x-portable-graymap",
              "image/x-portable-bitmap"]:
        check(t in mime, "the entry's MimeType lacks " + t)
    bpf = os.path.join(tmp, "filter.bpf")
    seccomp_filter(bpf)

    cases = []  # (name, file bytes, extension, straight image or None for a file that must fail, size)
    kinds = [(1, 24), (1, 32), (1, 15), (9, 24), (9, 32), (2, 15), (2, 16), (2, 24), (2, 32), (10, 16),
             (10, 24), (10, 32), (3, 8), (11, 8)]
    seed = 1
    for kind in kinds:
        for origin in (0x00, 0x10, 0x20, 0x30):
            data, img = tga(kind, 61, 47, origin, seed)
            cases.append((f"type {kind[0]}, {kind[1]} bits, origin {origin:#04x}", data, ".tga", img, 16))
            seed += 1
    big, big_img = tga((10, 32), 1100, 700, 0x00, 99)  # several bands, shrunk to 256 x 163
    cases.append(("type 10, 32 bits, 1100 x 700", big, ".tga", big_img, 256))
    small, small_img = tga((2, 32), 40, 30, 0x20, 98)  # within SIZE: never enlarged
    cases.append(("type 2, within SIZE", small, ".tga", small_img, 128))
    photo = test_image(90, 70, 5)
    cases.append(("PNG RGBA", png_file(photo, "RGBA"), ".png", photo, 32))
    opaque = test_image(90, 70, 6, alpha=False)
    cases.append(("PNG RGB", png_file(opaque, "RGB"), ".png", opaque, 32))
    grey = opaque.copy()
    grey[..., 1] = grey[..., 2] = grey[..., 0]
    cases.append(("PNG grey", png_file(grey, "L"), ".png", grey, 32))
    cases.append(("PPM", netpbm(opaque, "P6"), ".ppm", opaque, 32))
    cases.append(("PGM", netpbm(grey, "P5"), ".pgm", grey, 32))
    cases.append(("PAM RGB_ALPHA", netpbm(photo, "P7"), ".pam", photo, 32))
    bits = (opaque[..., 0] >= 128)  # PBM: 1 is black
    bw = np.repeat(np.where(bits, 255, 0).astype(np.uint8)[..., None], 4, axis=2)
    bw[..., 3] = 255
    pbm = f"P4\n{bw.shape[1]} {bw.shape[0]}\n".encode() + np.packbits(~bits, axis=1).tobytes()
    cases.append(("PBM", pbm, ".pbm", bw, 32))
    # files a thumbnailer must refuse: no output, exit 1
    cut, _ = tga((2, 24), 61, 47, 0, 7)
    rle_cut, _ = tga((10, 32), 61, 47, 0, 8)
    huge = bytes([0, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 32, 8]) + bytes(1024)
    huge_rle = bytes([0, 0, 10, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x20, 0, 0x20, 32, 8]) + b"\xff\0\0\0\0" * 200
    for name, data, ext in [("TGA cut short", cut[: len(cut) // 2], ".tga"),
                            ("RLE TGA cut short", rle_cut[: len(rle_cut) // 2], ".tga"),
                            ("TGA of 65535 x 65535 over 1 KiB", huge, ".tga"),
                            ("RLE TGA of 8192 x 8192 over 1 KiB", huge_rle, ".tga"),
                            ("an empty file", b"", ".tga"), ("ten bytes", b"0123456789", ".tga"),
                            ("image type 7", bytes([0, 0, 7]) + bytes(15) + bytes(100), ".tga"),
                            ("PNG cut short", png_file(photo, "RGBA")[:200], ".png"),
                            ("PPM cut short", netpbm(opaque, "P6")[:1000], ".ppm")]:
        cases.append((name, data, ext, None, 64))

    worst = 0.0
    for i, (name, data, ext, img, size) in enumerate(cases):
        work = os.path.join(tmp, f"case{i}")
        outdir = os.path.join(work, "out")
        os.makedirs(outdir)
        infile = os.path.join(work, "input" + ext)
        with open(infile, "wb") as f:
            f.write(data)
        os.chmod(infile, 0o444)
        trace = os.path.join(work, "trace") if i in (0, len(cases) - 9) and shutil.which("strace") else None
        p = sandboxed(exec_line, size, infile, ext, outdir, prefix, bpf, trace)
        out = os.path.join(outdir, "gnome-desktop-thumbnailer.png")
        left = sorted(set(os.listdir(outdir)) - {"gnome-desktop-file-to-thumbnail" + ext})
        if trace:
            check_trace(name, trace)
        if img is None:
            check(p.returncode == 1, f"{name}: exit status {p.returncode}, not 1")
            check(left == [], f"{name}: left {left} in the output folder")
            continue
        if p.returncode != 0:
            check(False, f"{name}: exit status {p.returncode}: {p.stderr.decode(errors='replace').strip()}")
            continue
        check(left == ["gnome-desktop-thumbnailer.png"], f"{name}: the output folder holds {left}")
        with Image.open(out) as png:
            check(png.mode == "RGBA", f"{name}: the thumbnail is {png.mode}, not RGBA")
            got = np.asarray(png.convert("RGBA")).astype(np.float64)
        tw, th = fit(img.shape[1], img.shape[0], size)
        check(got.shape[:2] == (th, tw), f"{name}: {got.shape[1]} x {got.shape[0]}, not {tw} x {th}")
        if got.shape[:2] != (th, tw):
            continue
        want = area_average(img, tw, th)
        da = np.abs(got[..., 3] - want[..., 3]).max()
        # rounding; and the averages here are sums of floats
        tol = 0.5 + 1e-6
        dc = (np.abs(got[..., :3] - want[..., :3]) - tol)[want[..., 3] >= 1].max(initial=-1.0)
        worst = max(worst, float(np.abs(got[..., :3] - want[..., :3])[want[..., 3] >= 1].max(initial=0)))
        check(da <= 0.5 + 1e-6, f"{name}: alpha differs from the area average by up to {da:.2f}")
        check(dc <= 0.0, f"{name}: a colour differs from the area average by more than rounding ({dc:.2f} over)")
    print(f"{len(cases)} files; largest colour difference from numpy's area average: {worst:.2f}")
    if failures:
        print(len(failures), "failures")
        return 1
    return 0


def check_trace(name, trace):
    """What pixquill-batch opened, from its exec on: nothing for writing but
    in /tmp (the output folder), and nothing that configures it."""
    with open(trace) as f:
        lines = f.read().splitlines()
    pid = None
    for line in lines:
        # a call that another process interrupts in the trace is split in
        # two lines, "<unfinished ...>" and "<... resumed>"
        m = re.match(r"(\d+) +execve\(\"([^\"]+)\"", line)
        if m and m.group(2).endswith("/pixquill-batch") and "= -1" not in line:
            pid = m.group(1)
    check(pid is not None, f"{name}: the trace shows no exec of pixquill-batch")
    if pid is None:
        return
    seen = False
    opened = 0
    for line in lines:
        if not line.startswith(pid + " "):
            continue
        if "execve(" in line and "pixquill-batch" in line:
            seen = True
            continue
        if not seen:
            continue
        m = re.search(r"open(?:at)?\((?:AT_FDCWD, )?\"([^\"]*)\", ([A-Z_|]+)", line)
        if not m:
            continue
        path, mode = m.group(1), m.group(2)
        opened += 1
        writes = "O_WRONLY" in mode or "O_RDWR" in mode or "O_CREAT" in mode
        check(not writes or path.startswith("/tmp/") or path == "/dev/null",
              f"{name}: opened {path} for writing")
        check(not path.startswith("/etc/") or path == "/etc/ld.so.cache", f"{name}: read {path}")
        check(not re.search(r"/\.config/|/\.cache/|/home/|/root", path), f"{name}: looked at {path}")
    check(opened > 0, f"{name}: the trace shows no file opened by pixquill-batch")


if __name__ == "__main__":
    sys.exit(main())
