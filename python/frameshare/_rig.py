"""A rig: cameras of this machine and of others read as one stream of sets, each set one frame of every camera
captured at about one instant."""

import math
import time
from collections import deque
from statistics import median
from typing import Deque, Iterator, List, Optional, Sequence, Tuple, Union

from . import _library as _c
from ._errors import FrameShareError, ServerAccessDenied, ServerGone, ServerNotFound
from ._reader import Frame, Reader, Waiter

# A set's frames lie within half a frame period of its reference instant, give or take _JITTER_NS. A frame farther
# away belongs to the set before or after it: the camera lost the frame of this one (or sent it that late), and the
# set is skipped. The reference is the middle of the set before, a period on, and the cut between sets lies in the
# widest gap between the cameras' phases, so a set of N cameras spans at most (N - 1) / N of a period and its frames
# lie inside half a period of the reference with the rest of the half to spare (an eighth of a period for four).
_WINDOW = 0.5
# What a capture time may stray from its camera's steady phase: the arrival of a frame's first packet at its host
# moves by a fraction of a millisecond, and by a millisecond or two on a loaded machine. The neighbour of a frame
# lost lies a period less that camera's distance from the reference: outside for cameras spread over a period (four
# at 60 frames a second: 10.4 ms against 8.3 + 1.5).
_JITTER_NS = 1_500_000
# The cut through the cameras' phases (where one set ends and the next begins) moves to a wider gap between phases
# only when that narrows the sets by this many periods: gaps of about one size (cameras spread evenly, give or take
# their jitter of a millisecond or two) do not take turns, each move costing one camera a frame.
_HYSTERESIS = 0.25
# Frames kept per source: the one nearest a reference is never more than a period and a half older than the newest.
_HISTORY = 4
# A source's frame period is the median of its last periods, so one late frame does not move it.
_PERIODS = 9
# A source's period is known once it has this many of them: their median is moved by no two late frames (from the
# first two, a late frame made the first sets' window wider than half a period).
_FIRST_PERIODS = 5
# How often a frame server of this machine that went away is looked for again.
_REOPEN_SECONDS = 0.25

_READY, _WAIT, _SKIP = range(3)


def _time_ns(frame: Frame) -> int:
    return frame._realtime_ns


class FrameSet(list):
    """One frame of each source, in the order the rig was given its sources, all captured nearest to one instant.

    reference: that instant, seconds since the epoch (as time.time());
    skew: seconds from the set's earliest capture to its latest;
    missing: the sources that have no frame in it (a partial set holds None in their places)."""

    def __init__(self, frames: List[Optional[Frame]], reference: float, skew: float, missing: List[str]):
        super().__init__(frames)
        self.reference = reference
        self.skew = skew
        self.missing = missing


class _Source:
    """One source of a rig: its reader and its last frames."""

    def __init__(self, name: str, reader: Reader, skip_first: bool):
        self.name = name
        self.reader = reader
        self.frames: Deque[Frame] = deque(maxlen=_HISTORY)
        self.periods: Deque[float] = deque(maxlen=_PERIODS)
        self.used = -1  # the capture time (ns) of its frame in the last set
        self.gone = False  # its frame server went away: looked for again from `look_again` on
        self.look_again = 0.0
        self.missing = False  # it held up a read for the whole time-out: partial sets go on without it
        self.arrived = 0.0  # time.monotonic() when its last frame came
        self.skip_first = skip_first  # the first frame read may be older than the rig
        self._period: Optional[float] = None  # the median of `periods`

    def period(self) -> Optional[float]:
        return self._period

    def add(self, frame: Frame) -> None:
        if self.frames:
            last = self.frames[-1]
            if _time_ns(frame) <= _time_ns(last):
                return
            if frame.number > last.number and not frame.restarted:
                self.periods.append((_time_ns(frame) - _time_ns(last)) / (frame.number - last.number))
                if len(self.periods) >= _FIRST_PERIODS:
                    self._period = median(self.periods)
        self.frames.append(frame)
        self.missing = False
        self.arrived = time.monotonic()

    def nearest(self, reference: float, period: float) -> Tuple[Optional[Frame], int]:
        """Its frame nearest `reference`, and whether that is known and not yet in a set (_READY), may still be
        beaten by a frame to come (_WAIT), or cannot be had: it went by, or it is in the last set already (_SKIP)."""
        window = _WINDOW * period + _JITTER_NS
        if not self.frames:
            return None, _WAIT
        newest = _time_ns(self.frames[-1])
        near = [f for f in self.frames if abs(_time_ns(f) - reference) <= window]
        if not near:
            return None, _SKIP if newest > reference + window else _WAIT
        best = min(near, key=lambda f: abs(_time_ns(f) - reference))
        # Every frame to come is later than the newest: farther from the reference once the newest is past it, or
        # once it lies within half a period before it (the next comes about a period after it).
        if not (newest >= reference or _time_ns(best) > reference - (self.period() or period) / 2):
            return None, _WAIT
        if _time_ns(best) <= self.used:
            return None, _SKIP
        return best, _READY


def _grouping(times: List[int], period: float) -> Tuple[float, float]:
    """The tightest grouping of capture times taken modulo the period: its centre (congruent to a capture instant of
    such a group) and its spread. It begins after the widest gap between the times' phases."""
    origin = times[0]
    phases = sorted((t - origin) % period for t in times)
    gaps = [((phases[(i + 1) % len(phases)] - phases[i]) % period) or (period if len(phases) == 1 else 0.0)
            for i in range(len(phases))]
    widest = max(range(len(gaps)), key=gaps.__getitem__)
    spread = period - gaps[widest]
    return origin + phases[(widest + 1) % len(phases)] + spread / 2, spread


def _instance(centre: float, near: float, period: float) -> float:
    """The instant congruent to `centre` modulo the period nearest to `near`."""
    return centre + round((near - centre) / period) * period


def _names(sources: Union[str, Sequence[str]]) -> List[str]:
    names = [sources] if isinstance(sources, str) else list(sources)
    if not names:
        raise ValueError("a rig needs at least one source")
    for name in names:
        if not isinstance(name, str):
            raise TypeError(f"a source is a frame server's name or an RTSP URL, not {name!r}")
        if not name:
            raise ValueError("a source's name is empty")
    if len(set(names)) != len(names):
        raise ValueError("each source may be given once")
    if len(names) > _c.WAIT_MAX:
        raise ValueError(f"a rig reads at most {_c.WAIT_MAX} sources")
    return names


class Rig:
    """Several sources read as one: frame servers of this machine ("Camera 1 Output") and cameras of any machine by
    the URL of their raw RTSP mount (rtsp://USER:PASSWORD@HOST:PORT/cameraN/raw), mixed as needed.

        with frameshare.Rig(["Camera 1 Output", "rtsp://rig:secret@left:8554/camera1/raw"]) as rig:
            for frames in rig:
                print([f.number for f in frames], frames.skew)

    read() returns a FrameSet: one frame of every source, in the order given, each the source's frame nearest to one
    reference instant (for cameras at one rate, within half a frame period of it); from one set to the next every
    source's frame is newer. With max_skew (seconds), sets whose frames span more are skipped. The rig keeps its
    readers and waits on all of them at once (fs_wait_any). Capture times are on each camera's machine's wall clock:
    keep the machines' clocks together (docs/rig.md).

    A source that sends nothing holds sets up to the time-out; read() then returns None and `missing` names the
    sources it waited for, or, with partial=True, a set of the others with None in their places, and the sets that
    follow go on without them until they send again. A frame server that went away is looked for again, a remote
    source connects again by itself: the rig takes each back when it returns. Opening raises as Reader does: a
    missing server or mount ServerNotFound, wrong credentials AuthenticationFailed, an RTSP server that does not
    answer within `timeout` ServerUnreachable."""

    def __init__(self, sources: Union[str, Sequence[str]], max_skew: Optional[float] = None,
                 timeout: Optional[float] = 1.0, partial: bool = False, _fresh: bool = False):
        names = _names(sources)
        if max_skew is not None and not max_skew >= 0:
            raise ValueError("max_skew is a number of seconds, 0 or more")
        self.sources: List[str] = []  # as sets name them: URLs without their passwords
        self.max_skew = max_skew
        self.timeout = timeout
        self.partial = partial
        self.missing: List[str] = []
        self._sources: List[_Source] = []
        self._reference: Optional[float] = None
        try:
            for name in names:
                reader = Reader(name, timeout=timeout if timeout is not None else 5.0)
                self._sources.append(_Source(reader.name, reader, _fresh and not reader.remote))
                self.sources.append(reader.name)
        except BaseException:
            self.close()
            raise
        self._ready = [True] * len(self._sources)
        self._waiter: Optional[Waiter] = None  # over the sources not gone; made anew when one goes or returns

    def __enter__(self) -> "Rig":
        return self

    def __exit__(self, *exc) -> None:
        self.close()

    def __del__(self) -> None:
        self.close()

    def __iter__(self) -> Iterator[FrameSet]:
        """Every set, waiting through time-outs (read() tells of them)."""
        while True:
            made = self.read()
            if made is not None:
                yield made

    def close(self) -> None:
        """Ends every reader; the servers go on."""
        for source in getattr(self, "_sources", []):
            source.reader.close()

    def read(self, timeout: Optional[float] = None) -> Optional[FrameSet]:
        """The next set, waiting at most `timeout` seconds (None: the rig's own); None at the time-out, when
        `missing` names the sources waited for (with partial=True: a set without them, if the others have one)."""
        if not self._sources:
            raise ValueError("the rig is closed")
        timeout = self.timeout if timeout is None else timeout
        started = time.monotonic()
        deadline = None if timeout is None else started + timeout
        while True:
            self._take_frames()
            made = self._make_set()
            if made is not None:
                self.missing = made.missing
                return made
            left = None if deadline is None else deadline - time.monotonic()
            if left is not None and left <= 0:
                return self._timed_out(started)
            self._wait(left)

    # ---- frames in

    def _take_frames(self) -> None:
        now = time.monotonic()
        for i, source in enumerate(self._sources):
            if source.gone:
                if now >= source.look_again:
                    try:
                        source.reader.reopen()
                        source.gone = False
                        self._ready[i] = True
                        self._waiter = None
                    except (ServerNotFound, ServerAccessDenied, ServerGone):
                        source.look_again = now + _REOPEN_SECONDS
                if source.gone:
                    continue
            if not self._ready[i]:
                continue
            try:
                frame = source.reader.read(timeout=0)
            except ServerGone:
                source.gone = True
                source.look_again = now + _REOPEN_SECONDS
                self._waiter = None
                continue
            if frame is None:
                continue
            if source.skip_first:
                source.skip_first = False
                continue
            if not frame._realtime_ns:  # a server that dates no frames: its arrival stands in
                frame._realtime_ns = time.time_ns()
            source.add(frame)
        self._ready = [False] * len(self._sources)

    def _wait(self, seconds: Optional[float]) -> None:
        looks = [s.look_again for s in self._sources if s.gone]
        if looks:
            until = max(0.0, min(looks) - time.monotonic())
            seconds = until if seconds is None else min(seconds, until)
        if self._waiter is None:
            self._waiter = Waiter([None if s.gone else s.reader for s in self._sources])
        self._ready = self._waiter.wait(seconds)

    # ---- sets out

    def _waited(self) -> List[_Source]:
        return [s for s in self._sources if not (self.partial and s.missing)]

    @staticmethod
    def _period(waited: List[_Source]) -> Optional[float]:
        periods = [s.period() for s in waited]
        return None if any(p is None for p in periods) else max(periods)

    def _make_set(self) -> Optional[FrameSet]:
        waited = self._waited()
        if not waited:
            return None
        if len(self._sources) == 1:
            return self._single()
        period = self._period(waited)
        if period is None:
            return None
        if self._reference is None:
            if not all(s.frames for s in waited):
                return None
            newest = [_time_ns(s.frames[-1]) for s in waited]
            self._reference = _instance(_grouping(newest, period)[0], max(newest), period)
        while True:
            reference = self._reference
            picks = []
            for source in waited:
                pick = source.nearest(reference, period)
                if pick[1] == _WAIT:  # the usual answer, until the set's last frame comes
                    return None
                picks.append(pick)
            if any(state == _SKIP for _, state in picks):
                self._skip(period, waited)
                continue
            for source, (frame, _) in zip(waited, picks):
                source.used = _time_ns(frame)
            times = [_time_ns(f) for f, _ in picks]
            self._reference = self._next_reference(reference, period, times)
            skew = (max(times) - min(times)) / 1e9
            if self.max_skew is not None and skew > self.max_skew:
                continue
            chosen = {id(s): f for s, (f, _) in zip(waited, picks)}
            frames = [chosen.get(id(s)) for s in self._sources]
            missing = [s.name for s, f in zip(self._sources, frames) if f is None]
            return FrameSet(frames, reference / 1e9, skew, missing)

    def _single(self) -> Optional[FrameSet]:
        source = self._sources[0]
        if not source.frames or _time_ns(source.frames[-1]) <= source.used:
            return None
        frame = source.frames[-1]
        source.used = _time_ns(frame)
        return FrameSet([frame], source.used / 1e9, 0.0, [])

    def _skip(self, period: float, waited: List[_Source]) -> None:
        """On to the next reference: a source lost its frame of this one. Past references that every source's frames
        have left behind are jumped over at once (after a long time-out, say)."""
        reference = self._reference + period
        behind = min(_time_ns(s.frames[-1]) for s in waited if s.frames) - period
        if reference < behind:
            reference += math.ceil((behind - reference) / period) * period
        self._reference = reference

    @staticmethod
    def _next_reference(reference: float, period: float, times: List[int]) -> float:
        """A period on, centred on the set just made: on the middle of its frames while they keep together, on the
        tightest grouping of the cameras' phases once that is clearly narrower (cameras drift apart)."""
        low, high = min(times), max(times)
        centre = (low + high) / 2
        tightest, spread = _grouping(times, period)
        if (high - low) - spread > _HYSTERESIS * period:
            centre = tightest
        return _instance(centre, reference + period, period)

    def _timed_out(self, started: float) -> Optional[FrameSet]:
        """The sources waited for that sent nothing during the read are missing (sets skipped as too wide leave none
        missing)."""
        blocking = [s for s in self._waited() if s.arrived < started]
        self.missing = [s.name for s in blocking]
        if not self.partial or not blocking:
            return None
        for source in blocking:
            source.missing = True
        made = self._make_set()
        if made is not None:
            self.missing = made.missing
        return made


def read_all(names: Union[str, Sequence[str]], max_skew: Optional[float] = None,
             timeout: float = 1.0) -> Optional[FrameSet]:
    """One set of frames of these sources captured together, read now: a rig opened for one set, whose frames are
    all newer than the call (None when none came within `timeout`). For a stream of sets, keep a Rig."""
    with Rig(names, max_skew=max_skew, timeout=timeout, _fresh=True) as rig:
        return rig.read()
