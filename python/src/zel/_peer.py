"""The calls of the direct connection to the server (its peer socket), lean on each call.

A call's header is made once per member (jeepney serialises it the first time) and only its
body length and serial are written into it afterwards; the body is packed, and the reply read,
by code made once per signature for the basic types the document's members declare (n, i, u,
d, b, s and a variant of one of them). A call is one sendmsg(2) and one blocking recv(2) into
a buffer kept for the connection; a reply that comes in pieces is read on until it is whole,
and bytes that belong to the next message stay for it. On an idle machine the reply is first
looked for without sleeping, for as long as the C++ client looks (zel._core.ReplySpin, its
rule): a short call's answer then comes without the wake-up of a sleeping thread, which costs
more than the call. Anything else that comes (an
array, a big-endian message, a header field of another type) is parsed by jeepney instead.
"""

from __future__ import annotations

import socket
import struct
import time
from typing import Any, Dict, List, Optional, Sequence, Tuple

from jeepney import HeaderFields, MessageType
from jeepney.low_level import Endianness, Header, Message

from . import _core

METHOD_RETURN = 2
ERROR = 3

# The longest message the protocol allows (2^27 bytes).
MAX_MESSAGE_BYTES = 1 << 27
_FIRST_BUFFER_BYTES = 64 * 1024

# Field codes of the header in the D-Bus wire format (PATH 1, INTERFACE 2, MEMBER 3, ERROR_NAME 4,
# REPLY_SERIAL 5, DESTINATION 6, SENDER 7, SIGNATURE 8, UNIX_FDS 9).
_ERROR_NAME = 4
_REPLY_SERIAL = 5
_SIGNATURE = 8

# The basic types a body is packed and read with here: struct code, size (= alignment).
_FIXED: Dict[str, Tuple[str, int]] = {
    "y": ("B", 1), "b": ("I", 4), "n": ("h", 2), "q": ("H", 2), "i": ("i", 4),
    "u": ("I", 4), "x": ("q", 8), "t": ("Q", 8), "d": ("d", 8),
}
_STRINGS = "so"

_FIXED_HEAD = struct.Struct("<cBBBIII")
_LENGTHS = struct.Struct("<II")
_U32 = {b"l": struct.Struct("<I"), b"B": struct.Struct(">I")}
_TIMEVAL = struct.Struct("@ll")


class RemoteError(Exception):
    """The server answered a call with an error: its name and text."""

    def __init__(self, name: str, text: str) -> None:
        super().__init__("%s: %s" % (name, text))
        self.name = name
        self.text = text


class _Unsupported(Exception):
    """A signature or message that the lean code leaves to jeepney."""


def _pad(position: int, alignment: int) -> int:
    return -position % alignment


def _basic(signature: str) -> bool:
    return all(code in _FIXED or code in _STRINGS or code == "v" for code in signature)


def _string_bytes(value: Any) -> bytes:
    if not isinstance(value, str):
        raise TypeError("expected str, not %r" % (value,))
    encoded = value.encode("utf-8")
    if b"\0" in encoded:
        raise ValueError("a D-Bus string holds no NUL character: %r" % (value,))
    return encoded


def _fixed_layout(signature: str, order: str) -> Optional[struct.Struct]:
    """One struct for a body of fixed types only, whose padding is known beforehand (a body
    starts 8-aligned); None when the signature holds another type."""
    if not all(code in _FIXED for code in signature):
        return None
    layout, position = order, 0
    for code in signature:
        struct_code, size = _FIXED[code]
        pad = _pad(position, size)
        layout += "%dx%s" % (pad, struct_code) if pad else struct_code
        position += pad + size
    return struct.Struct(layout)


def _fixed_value(code: str, value: Any) -> Any:
    if code == "b":
        return 1 if value else 0
    return value


class _Encoder:
    """Packs a body of one signature of basic types (little-endian)."""

    def __init__(self, signature: str) -> None:
        if not _basic(signature):
            raise _Unsupported(signature)
        self.signature = signature
        self._codes = list(signature)
        self._whole = _fixed_layout(signature, "<")

    def __call__(self, values: Sequence[Any]) -> bytes:
        if len(values) != len(self._codes):
            raise TypeError("the signature %r takes %d values, not %d"
                            % (self.signature, len(self._codes), len(values)))
        try:
            if self._whole is not None:
                return self._whole.pack(*[_fixed_value(code, value)
                                          for code, value in zip(self._codes, values)])
            out = bytearray()
            for code, value in zip(self._codes, values):
                if code == "v":
                    inner, held = value
                    if len(inner) != 1 or not _basic(inner) or inner == "v":
                        raise _Unsupported(inner)
                    out += b"%c%s\0" % (len(inner), inner.encode("ascii"))
                    code, value = inner, held
                _pack_one(out, code, value)
            return bytes(out)
        except struct.error as error:
            raise ValueError("%r does not fit the signature %r: %s"
                             % (tuple(values), self.signature, error)) from None


def _pack_one(out: bytearray, code: str, value: Any) -> None:
    if code in _STRINGS:
        encoded = _string_bytes(value)
        out += bytes(_pad(len(out), 4))
        out += struct.pack("<I", len(encoded))
        out += encoded
        out += b"\0"
        return
    struct_code, size = _FIXED[code]
    out += bytes(_pad(len(out), size))
    out += struct.pack("<" + struct_code, _fixed_value(code, value))


class _Decoder:
    """Reads a body of one signature of basic types, in one byte order, from the message that
    starts at `base` in a buffer (alignment counts from the message's start)."""

    def __init__(self, signature: str, order: str) -> None:
        if not _basic(signature):
            raise _Unsupported(signature)
        self._codes = list(signature)
        self._u32 = struct.Struct(order + "I")
        self._structs = {code: struct.Struct(order + struct_code)
                         for code, (struct_code, _) in _FIXED.items()}
        self._whole = _fixed_layout(signature, order)
        self._booleans = [index for index, code in enumerate(signature) if code == "b"]

    def __call__(self, buffer: bytearray, base: int, start: int, end: int) -> Tuple[Any, ...]:
        """The values of the body from `start` to `end` (offsets from `base`)."""
        if self._whole is not None:
            if start + self._whole.size > end:
                raise _Unsupported("a body shorter than its signature")
            values = self._whole.unpack_from(buffer, base + start)
            if not self._booleans:
                return values
            listed = list(values)
            for index in self._booleans:
                listed[index] = bool(listed[index])
            return tuple(listed)
        out: List[Any] = []
        position = start
        for code in self._codes:
            if code == "v":
                length = buffer[base + position]
                code = buffer[base + position + 1:base + position + 1 + length].decode("ascii")
                position += length + 2
                if len(code) != 1 or not _basic(code) or code == "v":
                    raise _Unsupported(code)
                value, position = self._read_one(code, buffer, base, position)
                out.append((code, value))
            else:
                value, position = self._read_one(code, buffer, base, position)
                out.append(value)
            if position > end:
                raise _Unsupported("a body shorter than its signature")
        return tuple(out)

    def _read_one(self, code: str, buffer: bytearray, base: int,
                  position: int) -> Tuple[Any, int]:
        if code in _STRINGS:
            position += _pad(position, 4)
            (length,) = self._u32.unpack_from(buffer, base + position)
            position += 4
            text = buffer[base + position:base + position + length].decode("utf-8")
            return text, position + length + 1
        reader = self._structs[code]
        position += _pad(position, reader.size)
        (value,) = reader.unpack_from(buffer, base + position)
        if code == "b":
            value = bool(value)
        return value, position + reader.size


class _Template:
    """One member's call: its header with the body length and serial left to fill in, and the
    packer of its body."""

    def __init__(self, object_path: str, destination: Optional[str], interface: str,
                 member: str, signature: str) -> None:
        fields: Dict[HeaderFields, Any] = {HeaderFields.path: object_path,
                                           HeaderFields.interface: interface,
                                           HeaderFields.member: member}
        if destination:
            fields[HeaderFields.destination] = destination
        if signature:
            fields[HeaderFields.signature] = signature
        head = Header(Endianness.little, MessageType.method_call, 0, 1, 0, 1, fields).serialise()
        self.header = bytearray(head + bytes(_pad(len(head), 8)))
        self.encode: Optional[_Encoder] = None
        try:
            self.encode = _Encoder(signature)
        except _Unsupported:
            pass
        self.fields = fields


class PeerLink:
    """An authenticated peer connection to the server (a blocking unix socket), for calls to
    one object. Not for use from several threads at once."""

    def __init__(self, sock: socket.socket, object_path: str,
                 destination: Optional[str] = None) -> None:
        sock.settimeout(None)
        self._sock = sock
        self._object_path = object_path
        self._destination = destination
        self._serial = 0
        self._templates: Dict[Tuple[str, str, str], _Template] = {}
        self._decoders: Dict[Tuple[bytes, str], Optional[_Decoder]] = {}
        self._buffer = bytearray(_FIRST_BUFFER_BYTES)
        self._view = memoryview(self._buffer)
        self._start = 0  # the first byte not read yet
        self._end = 0  # the end of what has come in
        self._timeout: Optional[float] = None  # as the socket's receive time-out stands
        self._set_receive_timeout(None)
        self._spin = _core.ReplySpin()

    def close(self) -> None:
        self._view.release()
        self._sock.close()

    def fileno(self) -> int:
        return self._sock.fileno()

    def call(self, interface: str, member: str, signature: str, body: Sequence[Any],
             timeout: Optional[float]) -> Tuple[Any, ...]:
        """Sends the call and returns its reply's body; RemoteError for an error reply,
        TimeoutError when none comes within `timeout` seconds (None: no limit), OSError
        when the connection is lost."""
        key = (interface, member, signature)
        template = self._templates.get(key)
        if template is None:
            template = _Template(self._object_path, self._destination, interface, member,
                                 signature)
            self._templates[key] = template
        serial = self._serial = self._serial % 0xFFFFFFFF + 1
        packed = None
        if template.encode is not None:
            try:
                packed = template.encode(body)
            except _Unsupported:  # a variant of another type
                pass
        if packed is not None:
            header = template.header
            _LENGTHS.pack_into(header, 4, len(packed), serial)
            self._send(header, packed)
        else:
            whole = Message(Header(Endianness.little, MessageType.method_call, 0, 1, 0, serial,
                                   dict(template.fields)), tuple(body)).serialise(serial)
            self._send(whole, b"")
        deadline = None if timeout is None else time.monotonic() + timeout
        if timeout != self._timeout:
            self._set_receive_timeout(timeout)
        if self._start == self._end:
            window = self._spin.window()
            if window > 0.0:
                self._spin.answered(self._look_without_sleeping(window))
        while True:
            reply = self._reply_to(serial, deadline)
            if reply is not None:
                return reply

    def _send(self, header: bytes | bytearray, body: bytes) -> None:
        sent = self._sock.sendmsg((header, body) if body else (header,))
        if sent < len(header) + len(body):
            self._sock.sendall((bytes(header) + body)[sent:])

    def _look_without_sleeping(self, window: float) -> bool:
        """Checks for bytes of the reply for up to `window` seconds without blocking; whether
        some came."""
        until = time.perf_counter() + window
        room = self._view[self._end:]
        while True:
            try:
                count = self._sock.recv_into(room, 0, socket.MSG_DONTWAIT)
            except BlockingIOError:
                if time.perf_counter() >= until:
                    return False
                continue
            if count == 0:
                raise ConnectionResetError("the server closed the connection")
            self._end += count
            return True

    def _set_receive_timeout(self, timeout: Optional[float]) -> None:
        if timeout is None:
            seconds, micros = 0, 0  # no limit
        else:
            # A time-out of zero would mean none at all to the kernel: the least is 1 us.
            whole = max(timeout, 1e-6)
            seconds = int(whole)
            micros = max(int((whole - seconds) * 1e6), 1 if seconds == 0 else 0)
        self._sock.setsockopt(socket.SOL_SOCKET, socket.SO_RCVTIMEO,
                              _TIMEVAL.pack(seconds, micros))
        self._timeout = timeout

    def _fill(self, needed: int, deadline: Optional[float]) -> None:
        """Receives until `needed` bytes from the first unread one have come."""
        if self._start + needed > len(self._buffer):
            held = self._end - self._start
            if needed > len(self._buffer):
                grown = bytearray(max(needed, 2 * len(self._buffer)))
                grown[:held] = self._view[self._start:self._end]
                self._view.release()
                self._buffer, self._view = grown, memoryview(grown)
            else:
                self._buffer[:held] = self._buffer[self._start:self._end]
            self._start, self._end = 0, held
        first = True
        while self._end - self._start < needed:
            if not first and deadline is not None:
                self._set_receive_timeout(max(deadline - time.monotonic(), 0.0))
            first = False
            try:
                count = self._sock.recv_into(self._view[self._end:])
            except BlockingIOError:
                raise TimeoutError("no reply within the time-out") from None
            if count == 0:
                raise ConnectionResetError("the server closed the connection")
            self._end += count

    def _reply_to(self, serial: int, deadline: Optional[float]) -> Optional[Tuple[Any, ...]]:
        """Reads the next message; the body of the reply to `serial` when it is that reply
        (RemoteError when an error), else None (the message is passed over)."""
        if self._end - self._start < 16:
            self._fill(16, deadline)
        endian, kind, _flags, _version, body_length, _serial, fields_length = (
            _FIXED_HEAD.unpack_from(self._buffer, self._start))
        if endian == b"B":
            body_length, _serial, fields_length = struct.unpack_from(">III", self._buffer,
                                                                     self._start + 4)
        elif endian != b"l":
            raise ConnectionError("the server sent a message in no byte order (%r)" % endian)
        fields_end = 16 + fields_length
        body_start = fields_end + _pad(fields_end, 8)
        total = body_start + body_length
        if total > MAX_MESSAGE_BYTES:
            raise ConnectionError("the server sent a message of %d bytes" % total)
        if self._end - self._start < total:
            self._fill(total, deadline)
        base = self._start
        self._start += total
        if self._start == self._end:
            self._start = self._end = 0
        if kind != METHOD_RETURN and kind != ERROR:
            return None
        try:
            return self._body_of(serial, kind, endian, base, fields_end, body_start, total)
        except (_Unsupported, struct.error, IndexError, UnicodeDecodeError):
            return self._body_by_jeepney(serial, bytes(self._buffer[base:base + total]))

    def _body_of(self, serial: int, kind: int, endian: bytes, base: int, fields_end: int,
                 body_start: int, total: int) -> Optional[Tuple[Any, ...]]:
        buffer = self._buffer
        u32 = _U32[endian]
        reply_serial = None
        signature = ""
        error_name = ""
        position = 16
        while position < fields_end:
            position += _pad(position, 8)
            code = buffer[base + position]
            if buffer[base + position + 1] != 1:
                raise _Unsupported("a header field of a compound type")
            kind_code = buffer[base + position + 2]
            position += 4
            if kind_code == 0x75:  # u
                (number,) = u32.unpack_from(buffer, base + position)
                position += 4
                if code == _REPLY_SERIAL:
                    reply_serial = number
            elif kind_code in (0x73, 0x6F):  # s, o
                (length,) = u32.unpack_from(buffer, base + position)
                if code == _ERROR_NAME:
                    error_name = buffer[base + position + 4:base + position + 4 + length].decode(
                        "utf-8")
                position += 4 + length + 1
            elif kind_code == 0x67:  # g
                length = buffer[base + position]
                if code == _SIGNATURE:
                    signature = buffer[base + position + 1:base + position + 1 + length].decode(
                        "ascii")
                position += length + 2
            else:
                raise _Unsupported("a header field of type %c" % kind_code)
        if reply_serial != serial:
            return None
        body: Tuple[Any, ...] = ()
        if signature:
            key = (endian, signature)
            if key in self._decoders:
                decoder = self._decoders[key]
            else:
                try:
                    decoder = _Decoder(signature, "<" if endian == b"l" else ">")
                except _Unsupported:
                    decoder = None
                self._decoders[key] = decoder
            if decoder is None:
                raise _Unsupported(signature)
            body = decoder(buffer, base, body_start, total)
        if kind == ERROR:
            raise RemoteError(error_name, body[0] if body and isinstance(body[0], str) else "")
        return body

    def _body_by_jeepney(self, serial: int, raw: bytes) -> Optional[Tuple[Any, ...]]:
        message = Message.from_buffer(raw)
        fields = message.header.fields
        if fields.get(HeaderFields.reply_serial) != serial:
            return None
        if message.header.message_type == MessageType.error:
            text = message.body[0] if message.body and isinstance(message.body[0], str) else ""
            raise RemoteError(str(fields.get(HeaderFields.error_name, "")), text)
        return tuple(message.body)

