"""The direct connection's own marshalling and reading, against jeepney's, over a socket pair
whose other end plays the server."""

import socket
import threading
import time

import pytest
from jeepney import DBusAddress, HeaderFields, MessageType, new_method_call
from jeepney.low_level import Endianness, Header, Message, Parser

from zel._peer import PeerLink, RemoteError

PATH = "/org/zel/Document"
NAME = "org.zel.Document"


def reply(serial, signature="", body=(), kind=MessageType.method_return, endian="<",
          error_name=None):
    """A reply to `serial` as jeepney serialises it."""
    fields = {HeaderFields.reply_serial: serial}
    if signature:
        fields[HeaderFields.signature] = signature
    if error_name:
        fields[HeaderFields.error_name] = error_name
    order = Endianness.little if endian == "<" else Endianness.big
    return Message(Header(order, kind, 0, 1, 0, 1000 + serial, fields), body).serialise()


def signal():
    fields = {HeaderFields.path: PATH, HeaderFields.interface: NAME,
              HeaderFields.member: "StatusText", HeaderFields.signature: "s"}
    return Message(Header(Endianness.little, MessageType.signal, 0, 1, 0, 77, fields),
                   ("busy",)).serialise()


@pytest.fixture
def pair():
    ours, theirs = socket.socketpair(socket.AF_UNIX, socket.SOCK_STREAM)
    link = PeerLink(ours, PATH, NAME)
    yield link, theirs
    link.close()
    theirs.close()


def received(theirs):
    """The messages the link has sent so far, parsed by jeepney."""
    parser = Parser()
    theirs.setblocking(False)
    try:
        while True:
            parser.add_data(theirs.recv(1 << 20))
    except BlockingIOError:
        pass
    theirs.setblocking(True)
    return list(iter(parser.get_next_message, None))


# Each call's bytes are jeepney's own for the same call and serial, and each reply's values
# jeepney's reading of it.
CASES = [
    ("org.zel.Document", "GetNumPositions", "", (), "i", (7,)),
    ("org.zel.Document", "AddPosition", "d", (41.5,), "b", (True,)),
    ("org.zel.Document", "GetPosAt", "n", (3,), "bd", (False, 145.25)),
    ("org.zel.Document", "SetLaserProperties", "ddddbdd",
     (633.0, 100.0, 30.0, 200.0, True, 1.0, 10.5), "b", (True,)),
    ("org.zel.Document", "OpenFile", "s", ("/tmp/Strahl ä€/run 1.zel",), "bs", (True, "gut")),
    ("org.zel.Document", "Mixed", "snsu", ("abc", -2, "", 4000000000), "sdnu",
     ("x", 2.5, -3, 4000000000)),
    ("org.freedesktop.DBus.Properties", "Get", "ss", (NAME, "Mode"), "v", (("i", 2),)),
    ("org.freedesktop.DBus.Properties", "Set", "ssv", (NAME, "WeightFit", ("b", True)), "", ()),
    ("org.freedesktop.DBus.Properties", "Get", "ss", (NAME, "Label"), "v", (("s", "Zel"),)),
    # Left to jeepney, both ways.
    ("org.zel.Document", "Arrays", "vai", (("ad", [0.5, 2.0]), [1, 2]), "ai", ([3, 4],)),
]


def test_calls_and_replies_are_those_of_jeepney(pair):
    link, theirs = pair
    for serial, (interface, member, signature, body, out, values) in enumerate(CASES, 1):
        theirs.sendall(reply(serial, out, values))
        assert link.call(interface, member, signature, body, 5.0) == values
        expected = new_method_call(DBusAddress(PATH, bus_name=NAME, interface=interface),
                                   member, signature or None, body).serialise(serial=serial)
        (sent,) = received(theirs)
        assert sent.serialise(serial=serial) == expected
        assert sent.header.serial == serial


def test_replies_in_other_forms_are_read_by_jeepney(pair):
    link, theirs = pair
    theirs.sendall(reply(1, "ai", ([1, 2, 3],)))
    assert link.call(NAME, "A", "", (), 5.0) == ([1, 2, 3],)
    theirs.sendall(reply(2, "bs", (True, "big-endian"), endian=">"))
    assert link.call(NAME, "B", "", (), 5.0) == (True, "big-endian")
    theirs.sendall(reply(3, "v", (("ad", [1.5]),)))
    assert link.call(NAME, "C", "", (), 5.0) == (("ad", [1.5]),)


def test_other_messages_and_stale_replies_are_passed_over_in_one_read(pair):
    link, theirs = pair
    # A signal, the late reply to an earlier call and this call's reply, all in one piece.
    theirs.sendall(signal() + reply(0xFFFF, "i", (1,)) + reply(1, "i", (2,)) + reply(2, "i", (3,)))
    assert link.call(NAME, "First", "", (), 5.0) == (2,)
    # The next reply was already read with the last: no bytes are lost between calls.
    assert link.call(NAME, "Second", "", (), 5.0) == (3,)


def test_a_reply_in_pieces_and_one_larger_than_the_buffer(pair):
    link, theirs = pair
    whole = reply(1, "sd", ("piecewise", 1.25))

    def trickle():
        for offset in range(0, len(whole), 5):
            time.sleep(0.002)
            theirs.sendall(whole[offset:offset + 5])

    sender = threading.Thread(target=trickle)
    sender.start()
    try:
        assert link.call(NAME, "Slow", "", (), 5.0) == ("piecewise", 1.25)
    finally:
        sender.join()
    # Two replies that straddle the end of the first buffer (64 kB), then one ten times its
    # size.
    near, rest = "n" * 60000, "r" * 10000
    text = "0123456789abcdef" * 40000
    replies = [reply(2, "s", (near,)), reply(3, "s", (rest,)), reply(4, "s", (text,)),
               reply(5, "n", (-5,))]
    sender = threading.Thread(target=theirs.sendall, args=(b"".join(replies),))
    sender.start()
    try:
        assert link.call(NAME, "Near", "", (), 5.0) == (near,)
        assert link.call(NAME, "Rest", "", (), 5.0) == (rest,)
        assert link.call(NAME, "Big", "", (), 5.0) == (text,)
        assert link.call(NAME, "After", "", (), 5.0) == (-5,)
    finally:
        sender.join()


def test_an_error_reply_a_time_out_and_a_lost_server(pair):
    link, theirs = pair
    theirs.sendall(reply(1, "s", ("no such member",), MessageType.error,
                         error_name="org.freedesktop.DBus.Error.UnknownMethod"))
    with pytest.raises(RemoteError) as error:
        link.call(NAME, "Nothing", "", (), 5.0)
    assert (error.value.name, error.value.text) == ("org.freedesktop.DBus.Error.UnknownMethod",
                                                    "no such member")
    with pytest.raises(TimeoutError):
        link.call(NAME, "Late", "", (), 0.05)
    # Its reply comes after all, half before the next call and half with that call's own.
    late = reply(2, "i", (1,))
    theirs.sendall(late[:10])
    theirs.sendall(late[10:] + reply(3, "i", (9,)))
    assert link.call(NAME, "Next", "", (), 5.0) == (9,)
    theirs.close()
    with pytest.raises(OSError):
        link.call(NAME, "Gone", "", (), 5.0)


@pytest.mark.parametrize("signature, body, error", [
    ("s", ("nul\0inside",), ValueError),
    ("s", (5,), TypeError),
    ("n", (70000,), ValueError),
    ("ii", (1,), TypeError),
])
def test_arguments_that_do_not_fit_are_refused_before_sending(pair, signature, body, error):
    link, theirs = pair
    with pytest.raises(error):
        link.call(NAME, "Refused", signature, body, 5.0)
    assert received(theirs) == []
