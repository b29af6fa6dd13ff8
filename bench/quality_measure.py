"""Measuring parts of bench/quality: colour differences of a patch chart and the per-frame motion
of a clip against its planned path. Needs numpy (Debian: python3-numpy).

  quality_measure.py chart <out.png> <sticker.png>          writes the 24-patch chart and a sticker
  quality_measure.py detail <out.png>                       writes a detailed 4000x3000 picture
  quality_measure.py colour <video> <frame> <layout> <name> <picture>
                                                            CIEDE2000 of one decoded frame
  quality_measure.py motion <video> <effect> <zoom> [-v]    per-frame motion error and middle-frame sharpness of a clip (-v: each frame's error)
Each measurement prints one line of figures against its target.
"""
import json
import subprocess
import sys

import numpy as np

# sRGB values of the usual 24-patch colour checker (6 columns, 4 rows).
PATCHES = [
    (115, 82, 68), (194, 150, 130), (98, 122, 157), (87, 108, 67), (133, 128, 177), (103, 189, 170),
    (214, 126, 44), (80, 91, 166), (193, 90, 99), (94, 60, 108), (157, 188, 64), (224, 163, 46),
    (56, 61, 150), (70, 148, 73), (175, 54, 60), (231, 199, 31), (187, 86, 149), (8, 133, 161),
    (243, 243, 242), (200, 200, 200), (160, 160, 160), (122, 122, 121), (85, 85, 85), (52, 52, 52),
]
STICKER = [(200, 50, 51), (50, 200, 49), (40, 60, 210), (230, 220, 60)]
CHART_W, CHART_H = 1200, 800
STICKER_W, STICKER_H = 160, 40


def write_rgb(path, rgb):
    h, w, _ = rgb.shape
    subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-y", "-f", "rawvideo", "-pix_fmt", "rgb24",
                    "-s", f"{w}x{h}", "-i", "-", "-frames:v", "1", path],
                   input=np.ascontiguousarray(rgb, dtype=np.uint8).tobytes(), check=True)


def make_chart(path, sticker_path):
    rgb = np.zeros((CHART_H, CHART_W, 3), np.uint8)
    pw, ph = CHART_W // 6, CHART_H // 4
    for i, colour in enumerate(PATCHES):
        r, c = divmod(i, 6)
        rgb[r * ph:(r + 1) * ph, c * pw:(c + 1) * pw] = colour
    write_rgb(path, rgb)
    sticker = np.zeros((STICKER_H, STICKER_W, 3), np.uint8)
    sw = STICKER_W // len(STICKER)
    for i, colour in enumerate(STICKER):
        sticker[:, i * sw:(i + 1) * sw] = colour
    write_rgb(sticker_path, sticker)


def make_detail(path, width=4000, height=3000, seed=18):
    """Texture at many scales, so that every frame of a motion has detail to measure."""
    rng = np.random.default_rng(seed)
    fy = np.fft.fftfreq(height)[:, None]
    fx = np.fft.rfftfreq(width)[None, :]
    radius = np.sqrt(fx * fx + fy * fy) + 1.0 / width
    shaping = radius ** -1.2 * np.exp(-(radius / 0.12) ** 2)
    channels = []
    for _ in range(3):
        noise = np.fft.rfft2(rng.standard_normal((height, width)).astype(np.float32))
        plane = np.fft.irfft2(noise * shaping, s=(height, width))
        plane = (plane - plane.mean()) / (plane.std() * 4) + 0.5
        channels.append(np.clip(plane * 255, 0, 255))
    write_rgb(path, np.stack(channels, axis=-1))


def probe(video):
    out = subprocess.run(["ffprobe", "-v", "error", "-select_streams", "v:0", "-show_entries",
                          "stream=width,height,color_space,color_range,color_primaries,color_transfer,nb_frames",
                          "-of", "json", video], capture_output=True, check=True, text=True).stdout
    return json.loads(out)["streams"][0]


def yuv_frames(video, width, height, first=0, count=None):
    """Raw 4:2:0 planes of the decoded frames, untouched by any conversion."""
    cmd = ["ffmpeg", "-v", "error", "-nostdin", "-i", video, "-vf", f"select=gte(n\\,{first})",
           "-vsync", "0", "-f", "rawvideo", "-pix_fmt", "yuv420p"]
    if count is not None:
        cmd[-4:-4] = ["-frames:v", str(count)]
    data = subprocess.run(cmd + ["-"], capture_output=True, check=True).stdout
    size = width * height * 3 // 2
    frames = []
    for at in range(0, len(data) - size + 1, size):
        buf = np.frombuffer(data, np.uint8, size, at)
        y = buf[:width * height].reshape(height, width).astype(np.float64)
        u = buf[width * height:width * height * 5 // 4].reshape(height // 2, width // 2).astype(np.float64)
        v = buf[width * height * 5 // 4:].reshape(height // 2, width // 2).astype(np.float64)
        frames.append((y, u, v))
    return frames


MATRICES = {"bt709": (0.2126, 0.0722), "bt470bg": (0.299, 0.114), "smpte170m": (0.299, 0.114)}


def to_rgb(frame, tags):
    """YUV to sRGB 0..1 as a player does it: the tagged matrix and range (BT.709 and limited range
    when untagged, as players show HD video)."""
    y, u, v = frame
    u = np.repeat(np.repeat(u, 2, 0), 2, 1)
    v = np.repeat(np.repeat(v, 2, 0), 2, 1)
    kr, kb = MATRICES.get(tags.get("color_space"), MATRICES["bt709"])
    if tags.get("color_range") == "pc":
        yn, un, vn = y / 255, (u - 128) / 255, (v - 128) / 255
    else:
        yn, un, vn = (y - 16) / 219, (u - 128) / 224, (v - 128) / 224
    r = yn + 2 * (1 - kr) * vn
    b = yn + 2 * (1 - kb) * un
    g = (yn - kr * r - kb * b) / (1 - kr - kb)
    return np.clip(np.stack([r, g, b], -1), 0, 1)


def lab(rgb):
    rgb = np.asarray(rgb, np.float64)
    lin = np.where(rgb <= 0.04045, rgb / 12.92, ((rgb + 0.055) / 1.055) ** 2.4)
    m = np.array([[0.4124564, 0.3575761, 0.1804375], [0.2126729, 0.7151522, 0.0721750],
                  [0.0193339, 0.1191920, 0.9503041]])
    xyz = lin @ m.T / np.array([0.95047, 1.0, 1.08883])
    f = np.where(xyz > (6 / 29) ** 3, np.cbrt(xyz), xyz / (3 * (6 / 29) ** 2) + 4 / 29)
    return np.stack([116 * f[..., 1] - 16, 500 * (f[..., 0] - f[..., 1]), 200 * (f[..., 1] - f[..., 2])], -1)


def ciede2000(lab1, lab2):
    L1, a1, b1 = np.moveaxis(lab1, -1, 0)
    L2, a2, b2 = np.moveaxis(lab2, -1, 0)
    c_bar = (np.hypot(a1, b1) + np.hypot(a2, b2)) / 2
    g = 0.5 * (1 - np.sqrt(c_bar ** 7 / (c_bar ** 7 + 25.0 ** 7)))
    a1p, a2p = a1 * (1 + g), a2 * (1 + g)
    c1p, c2p = np.hypot(a1p, b1), np.hypot(a2p, b2)
    h1p = np.degrees(np.arctan2(b1, a1p)) % 360
    h2p = np.degrees(np.arctan2(b2, a2p)) % 360
    dl, dc = L2 - L1, c2p - c1p
    dh = h2p - h1p
    dh = np.where(dh > 180, dh - 360, np.where(dh < -180, dh + 360, dh))
    dh = np.where(c1p * c2p == 0, 0, dh)
    dH = 2 * np.sqrt(c1p * c2p) * np.sin(np.radians(dh / 2))
    l_bar, cp_bar = (L1 + L2) / 2, (c1p + c2p) / 2
    hsum = h1p + h2p
    h_bar = np.where(c1p * c2p == 0, hsum,
                     np.where(np.abs(h1p - h2p) <= 180, hsum / 2,
                              np.where(hsum < 360, (hsum + 360) / 2, (hsum - 360) / 2)))
    t = (1 - 0.17 * np.cos(np.radians(h_bar - 30)) + 0.24 * np.cos(np.radians(2 * h_bar))
         + 0.32 * np.cos(np.radians(3 * h_bar + 6)) - 0.20 * np.cos(np.radians(4 * h_bar - 63)))
    sl = 1 + 0.015 * (l_bar - 50) ** 2 / np.sqrt(20 + (l_bar - 50) ** 2)
    sc = 1 + 0.045 * cp_bar
    sh = 1 + 0.015 * cp_bar * t
    rt = (-2 * np.sqrt(cp_bar ** 7 / (cp_bar ** 7 + 25.0 ** 7))
          * np.sin(np.radians(60 * np.exp(-((h_bar - 275) / 25) ** 2))))
    return np.sqrt((dl / sl) ** 2 + (dc / sc) ** 2 + (dH / sh) ** 2 + rt * (dc / sc) * (dH / sh))


def patch_means(rgb, box, colours, columns):
    """Mean colour of the middle half of each patch of a grid laid over box (x, y, w, h)."""
    x0, y0, w, h = box
    rows = len(colours) // columns
    pw, ph = w / columns, h / rows
    means = []
    for i in range(len(colours)):
        r, c = divmod(i, columns)
        xa, ya = int(x0 + (c + 0.25) * pw), int(y0 + (r + 0.25) * ph)
        xb, yb = int(x0 + (c + 0.75) * pw), int(y0 + (r + 0.75) * ph)
        means.append(rgb[ya:yb, xa:xb].reshape(-1, 3).mean(0))
    return np.array(means)


def picture_rgb(path):
    """The picture as its file declares it, decoded to sRGB 0..1 (JPEG: BT.601 full range)."""
    info = subprocess.run(["ffprobe", "-v", "error", "-show_entries", "stream=width,height", "-of", "json", path],
                          capture_output=True, check=True, text=True).stdout
    st = json.loads(info)["streams"][0]
    raw = subprocess.run(["ffmpeg", "-v", "error", "-nostdin", "-i", path, "-vf",
                          "scale=in_color_matrix=bt601:in_range=pc", "-f", "rawvideo", "-pix_fmt", "rgb24", "-"],
                         capture_output=True, check=True).stdout
    return np.frombuffer(raw, np.uint8).reshape(st["height"], st["width"], 3) / 255.0


def colour(video, frame_index, layout, name, picture):
    """layout: 'full' (the chart fills the frame) or 'sticker:<margin>' (chart plus the sticker in
    the bottom-right corner; chart patches under the sticker are left out)."""
    tags = probe(video)
    w, h = int(tags["width"]), int(tags["height"])
    rgb = to_rgb(yuv_frames(video, w, h, frame_index, 1)[0], tags)
    got = patch_means(rgb, (0, 0, w, h), PATCHES, 6)
    source = picture_rgb(picture)
    want = patch_means(source, (0, 0, source.shape[1], source.shape[0]), PATCHES, 6)
    keep = np.ones(len(PATCHES), bool)
    if layout.startswith("sticker:"):
        m = int(layout.split(":")[1])
        box = (w - STICKER_W - m, h - STICKER_H - m, STICKER_W, STICKER_H)
        keep[-1] = False  # the last patch lies under the sticker
        got = np.concatenate([got[keep], patch_means(rgb, box, STICKER, len(STICKER))])
        want = np.concatenate([want[keep], np.array(STICKER, np.float64) / 255])
    de = ciede2000(lab(want), lab(got))
    tag_text = "/".join(str(tags.get(k, "?")) for k in ("color_primaries", "color_transfer", "color_space", "color_range"))
    verdict = "ok" if de.mean() <= 1.0 and de.max() <= 2.5 else "MISSED"
    print(f"{name:<22} mean {de.mean():5.2f}  largest {de.max():5.2f}  tags {tag_text}  {verdict}")


def blur(img, sigma=1.0):
    h, w = img.shape
    fy = np.fft.fftfreq(h)[:, None]
    fx = np.fft.rfftfreq(w)[None, :]
    g = np.exp(-2 * (np.pi * sigma) ** 2 * (fx * fx + fy * fy))
    return np.fft.irfft2(np.fft.rfft2(img) * g, s=(h, w))


def bilinear(img, ax, ay):
    h, w = img.shape
    x0 = np.clip(np.floor(ax).astype(np.int64), 0, w - 2)
    y0 = np.clip(np.floor(ay).astype(np.int64), 0, h - 2)
    fx, fy = ax - x0, ay - y0
    top = img[y0, x0] * (1 - fx) + img[y0, x0 + 1] * fx
    bottom = img[y0 + 1, x0] * (1 - fx) + img[y0 + 1, x0 + 1] * fx
    return top * (1 - fy) + bottom * fy


def register(a, b, m, tx, ty, border):
    """Finds (m, tx, ty) with b(p) = a(c + m (p - c) + t) by Gauss-Newton on the smoothed frames."""
    h, w = b.shape
    cy, cx = (h - 1) / 2, (w - 1) / 2
    # Every third pixel of each third row: plenty of detail, a ninth of the work.
    by, bx = np.mgrid[border:h - border:3, border:w - border:3].astype(np.float64)
    target = b[border:h - border:3, border:w - border:3]
    gy_a, gx_a = np.gradient(a)
    for _ in range(12):
        ax, ay = cx + m * (bx - cx) + tx, cy + m * (by - cy) + ty
        valid = (ax > 2) & (ax < w - 3) & (ay > 2) & (ay < h - 3)
        warped = bilinear(a, ax, ay)
        gx, gy = bilinear(gx_a, ax, ay), bilinear(gy_a, ax, ay)
        jac = np.stack([gx * (bx - cx) + gy * (by - cy), gx, gy], -1)[valid]
        err = (target - warped)[valid]
        step = np.linalg.lstsq(jac, err, rcond=None)[0]
        m, tx, ty = m + step[0], tx + step[1], ty + step[2]
        if np.abs(step[1:]).max() < 1e-4 and abs(step[0]) < 1e-7:
            break
    return m, tx, ty


def planned(effect, zoom, frames, width, height):
    """Per-frame motion of the path: displacement in output pixels for pans, the scale between
    consecutive frames for zooms."""
    p = np.arange(frames) / (frames - 1)
    if effect == "zoom-in":
        z = 1 + (zoom - 1) * p
    elif effect == "zoom-out":
        z = zoom - (zoom - 1) * p
    else:
        return np.full(frames - 1, (zoom - 1) * (width if effect.startswith("pan-l") or effect.startswith("pan-r") else height) / (frames - 1))
    return z[1:] / z[:-1]


def motion(video, effect, zoom):
    tags = probe(video)
    w, h = int(tags["width"]), int(tags["height"])
    raw = [f[0] for f in yuv_frames(video, w, h)]
    lumas = [blur(f) for f in raw]
    n = len(lumas)
    # Sharpness: the mean gradient magnitude of the middle frame as encoded, unsmoothed.
    gy, gx = np.gradient(raw[n // 2])
    sharpness = float(np.hypot(gx, gy).mean())
    plan = planned(effect, zoom, n, w, h)
    errors = []
    for i in range(1, n):
        a, b = lumas[i - 1], lumas[i]
        if effect.startswith("zoom"):
            m, tx, ty = register(a, b, 1 / plan[i - 1], 0.0, 0.0, 24)
            # the scale as the displacement it gives at the frame's left and right edges
            errors.append((1 / m - plan[i - 1]) * w / 2)
        else:
            d = plan[i - 1]
            sign = {"pan-left": (1, 0), "pan-right": (-1, 0), "pan-down": (0, 1), "pan-up": (0, -1)}[effect]
            m, tx, ty = register(a, b, 1.0, sign[0] * d, sign[1] * d, int(d) + 24)
            errors.append((tx * sign[0] + ty * sign[1]) - d)
    errors = np.array(errors)
    if "-v" in sys.argv:
        print(" ".join(f"{e:.3f}" for e in errors), file=sys.stderr)
    per_frame = float(plan.mean() if not effect.startswith("zoom") else (plan.mean() - 1) * w / 2)
    verdict = "ok" if errors.std() <= 0.05 else "MISSED"
    print(f"{effect:<10} planned {per_frame:7.3f} px/frame  error mean {errors.mean():+.3f}  "
          f"std {errors.std():.3f}  largest {np.abs(errors).max():.3f}  ({n} frames)  {verdict}  "
          f"sharpness {sharpness:.2f}")


def main():
    mode = sys.argv[1]
    if mode == "chart":
        make_chart(sys.argv[2], sys.argv[3])
    elif mode == "detail":
        make_detail(sys.argv[2])
    elif mode == "colour":
        colour(sys.argv[2], int(sys.argv[3]), sys.argv[4], sys.argv[5], sys.argv[6])
    elif mode == "motion":
        motion(sys.argv[2], sys.argv[3], float(sys.argv[4]))
    else:
        sys.exit(__doc__)


if __name__ == "__main__":
    main()
