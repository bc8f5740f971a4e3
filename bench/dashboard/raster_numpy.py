#!/usr/bin/python3
"""Reference: the dashboard's heat-map rasterisation written the straightforward NumPy way.

Reads heat items [[x, y, r, v], ...] (JSON on the file given as argument), rasterises them `repeat` times
and prints one JSON line: best and median wall time in milliseconds, raster size, and a checksum
(number of covered nodes and the sum of their values) that the C++ benchmark compares with its own.
"""
import json
import math
import sys
import time

import numpy as np

STEP = 0.05


def rasterize(items):
    xs_in = [it[0] for it in items]
    ys_in = [it[1] for it in items]
    pad = max(it[2] for it in items)
    x_min, x_max = min(xs_in) - pad, max(xs_in) + pad
    y_min, y_max = min(ys_in) - pad, max(ys_in) + pad
    nx = int(math.ceil((x_max + STEP - x_min) / STEP))
    ny = int(math.ceil((y_max + STEP - y_min) / STEP))
    xs = (x_min + np.arange(nx, dtype=np.float64) * STEP).astype(np.float32)
    ys = (y_min + np.arange(ny, dtype=np.float64) * STEP).astype(np.float32)
    s = np.zeros((ny, nx), dtype=np.float32)
    c = np.zeros((ny, nx), dtype=np.uint32)
    x0, y0 = float(xs[0]), float(ys[0])
    for x, y, r, v in items:
        c0 = max(0, int(math.floor((x - r - x0) / STEP)))
        c1 = min(nx - 1, int(math.ceil((x + r - x0) / STEP)))
        r0 = max(0, int(math.floor((y - r - y0) / STEP)))
        r1 = min(ny - 1, int(math.ceil((y + r - y0) / STEP)))
        if c0 > c1 or r0 > r1:
            continue
        dx = xs[c0:c1 + 1] - np.float32(x)
        dy = ys[r0:r1 + 1] - np.float32(y)
        mask = (dx[None, :] * dx[None, :] + dy[:, None] * dy[:, None]) <= np.float32(r * r)
        s[r0:r1 + 1, c0:c1 + 1][mask] += np.float32(v)
        c[r0:r1 + 1, c0:c1 + 1][mask] += 1
    z = np.full((ny, nx), np.nan, dtype=np.float32)
    covered = c > 0
    z[covered] = s[covered] / c[covered].astype(np.float32)
    return xs, ys, z


def main():
    with open(sys.argv[1]) as f:
        items = json.load(f)["items"]
    repeat = int(sys.argv[2]) if len(sys.argv) > 2 else 5
    times = []
    z = None
    for _ in range(repeat):
        t0 = time.perf_counter()
        xs, ys, z = rasterize(items)
        times.append((time.perf_counter() - t0) * 1000.0)
    finite = np.isfinite(z)
    print(json.dumps({
        "best_ms": min(times),
        "median_ms": sorted(times)[len(times) // 2],
        "nx": int(z.shape[1]),
        "ny": int(z.shape[0]),
        "covered": int(finite.sum()),
        "sum": float(z[finite].astype(np.float64).sum()),
        "numpy": np.__version__,
    }))


if __name__ == "__main__":
    main()
