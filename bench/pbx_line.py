"""The PBX's side of the serial line for benchmarks that play the PBX
themselves: frames, a request parser and quick answers."""
import zlib


def frame(seq, payload):
    body = bytes([seq]) + payload
    raw = len(body).to_bytes(2, "little") + body + zlib.crc32(body).to_bytes(4, "little")
    return b"\xee\x23" + raw.replace(b"\xee", b"\xee\xee")


def take_request(buf):
    """(sequence, payload) of the frame in buf once it is whole, else None.
    The agent sends one request and waits, so a whole frame ends the buffer."""
    if b"\xee\x23" not in buf:
        return None
    rest = buf[buf.index(b"\xee\x23") + 2:].replace(b"\xee\xee", b"\xee")
    if len(rest) < 2:
        return None
    n = int.from_bytes(rest[:2], "little")
    if len(rest) < 2 + n + 4:
        return None
    return rest[2], rest[3:2 + n]


def answer_for(req):
    if req[:1] == b"\x0d": return b"\x00" + bytes([0, 0, 0, 0, 1]) + bytes(11)
    if req[:1] == b"\x02": return b"\x00\x03\x10\x00\x00\x00\x00\x00"
    if req[:3] == b"\x00\x0e\x00": return b"\x00\x0e\x00\x02\x01\x00\x00"
    if req[:1] == b"\x04": return b"\x00" + b"21 0044123456 00:01:12"
    return b"\x00" + req[1:3]


class FrameReader:
    """Frames out of a byte stream in any slicing, for a PBX or a client that
    frames its own packets: feed() returns the (sequence, payload) of every
    frame completed by the bytes given; a frame with a bad CRC is dropped."""

    def __init__(self):
        self.in_frame = False
        self.marked = False   # an 0xEE seen, its meaning not yet known
        self.body = bytearray()

    def feed(self, data):
        frames = []
        for b in data:
            if self.marked:
                self.marked = False
                if b == 0x23:                  # EE 23: a frame starts here
                    self.in_frame, self.body = True, bytearray()
                    continue
                if b != 0xEE or not self.in_frame:
                    self.in_frame = False      # a lone EE inside a frame breaks it
                    self.marked = b == 0xEE
                    continue
            elif b == 0xEE:
                self.marked = True
                continue
            if not self.in_frame:
                continue
            self.body.append(b)
            if len(self.body) >= 2:
                n = int.from_bytes(self.body[:2], "little")
                if len(self.body) == 2 + n + 4:
                    self.in_frame = False
                    inner = bytes(self.body[2:2 + n])
                    if n >= 1 and zlib.crc32(inner).to_bytes(4, "little") == self.body[2 + n:]:
                        frames.append((inner[0], inner[1:]))
        return frames
