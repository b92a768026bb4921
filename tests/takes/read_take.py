#!/usr/bin/env python3
"""Reads a take as docs/takes.md shows it: each camera's video with OpenCV's
VideoCapture beside its CSV, the frames paired across cameras by index.
Prints what it read as JSON, for the test that runs it:

    read_take.py TAKE-FOLDER
"""
import csv
import json
import pathlib
import sys

import cv2


def read_take(folder):
    """take.json, and per camera: its description, its video, its rows."""
    folder = pathlib.Path(folder)
    take = json.loads((folder / "take.json").read_text())
    cameras = []
    for camera in take["cameras"]:
        with open(folder / camera["rows"], newline="") as f:
            rows = list(csv.DictReader(f))
        cameras.append((camera, cv2.VideoCapture(str(folder / camera["video"])), rows))
    return take, cameras


take, cameras = read_take(sys.argv[1])
read = [0] * len(cameras)
skews_ns = []
for index in range(min(len(rows) for _, _, rows in cameras)):
    frames = []
    for i, (camera, video, rows) in enumerate(cameras):
        ok, image = video.read()  # BGR, height x width x 3
        if not ok:
            break
        assert image.shape == (camera["height"], camera["width"], 3)
        read[i] += 1
        frames.append((image, rows[index]))
    if len(frames) < len(cameras):
        break
    captures = [int(row["capture_monotonic_ns"]) for _, row in frames]
    skews_ns.append(max(captures) - min(captures))
# What is left of each video beyond the rows paired.
for i, (_, video, _) in enumerate(cameras):
    while video.read()[0]:
        read[i] += 1
print(json.dumps({
    "frames_read": read,
    "rows": [len(rows) for _, _, rows in cameras],
    "pairs": len(skews_ns),
    "skews_ns": skews_ns,
}))
