"""Read eyeshare's cameras: each camera's newest frame with its capture time and number, from a frame server of this
machine or a camera's raw RTSP mount of any machine, one at a time (Reader) or several as aligned sets (Rig)."""

from ._errors import (AuthenticationFailed, FrameShareError, ServerAccessDenied, ServerGone, ServerNotFound,
                      ServerUnreachable)
from ._reader import Frame, Reader, ServerInfo, list_servers
from ._rig import FrameSet, Rig, read_all

__all__ = ["AuthenticationFailed", "Frame", "FrameSet", "FrameShareError", "Reader", "Rig", "ServerAccessDenied",
           "ServerGone", "ServerInfo", "ServerNotFound", "ServerUnreachable", "list_servers", "read_all"]
