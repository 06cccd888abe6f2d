"""The automation server "Zel.Document" over the session bus, with jeepney (pure Python).

The calls go over the direct connection that the server offers (its peer socket, a unix socket
in $XDG_RUNTIME_DIR, checked to belong to this user), when it offers one, and over the bus
otherwise; a run's calls, and every call that reports progress, stay on the bus, which carries
the document's signals. On the direct connection jeepney only authenticates: the calls are
written and their replies read by the package's own lean code (zel._peer).

`connect()` finds the server, or starts it through the start command its ProgID registration
names (as `zeltool call` does) and else through D-Bus activation. The document's members are
methods of `Document` by their own names, typed from the declaration of the document's interface
that the server's dispatch table and introspection are made from (arguments by position or by
their declared names); members whose FALSE means failure raise `ZelError`
with the text of the message log instead. `measure_iso`, `measure_rayleigh` and `results` give
`Results` in the one results schema, which can be asked again (GetResults).
"""

from __future__ import annotations

import collections
import os
import socket
import struct
import sys
from typing import Any, Callable, Iterable, Iterator, NamedTuple, Optional, Union

from jeepney import DBusAddress, HeaderFields, MatchRule, MessageType, new_method_call
from jeepney.bus import get_bus
from jeepney.bus_messages import message_bus
from jeepney.io.blocking import DBusConnection, Proxy, open_dbus_connection, prep_socket

from . import _core
from ._peer import PeerLink, RemoteError
from .results import Results

PROGID = "Zel.Document"
BUS_NAME = "org.zel.Document"
OBJECT_PATH = "/org/zel/Document"
INTERFACE = "org.zel.Document"
PROPERTIES = "org.freedesktop.DBus.Properties"
# The dispatch interface's member that names the server's peer socket.
DISPATCH = "org.zel.Dispatch"
PEER_ADDRESS_MEMBER = "GetPeerAddress"
PEER_AUTH_TIMEOUT_S = 2.0

# Every call but a run answers at once; a run (Measure) takes as long as the stage needs, so it
# waits without a limit unless the caller gives one.
CALL_TIMEOUT_S = 120.0
START_TIMEOUT_S = 30.0

# The members that work in the ISO mode only.
_MODE_BOUND = ("MeasureSweep", "AddPosition", "DeleteAllPositions", "GetPosAt")
# The fewest locations from which the caustic's three parameters can be fitted.
MIN_ISO_LOCATIONS = 3



class ZelError(RuntimeError):
    """A member returned FALSE, or the server answered with an error or could not be reached.
    `reason`: why, as far as the document's state tells (None when it does not); `log`: the
    message log's text (GetLastMsgboxString) or the error's."""

    def __init__(self, member: str, log: str, reason: Optional[str] = None) -> None:
        self.member = member
        self.log = log
        self.reason = reason
        messages = [m.strip() for m in log.split("--\n") if m.strip()]
        text = "; ".join(([reason] if reason else []) + messages) or "no message"
        super().__init__("%s failed: %s" % (member, text))


def _mode_text(mode: Optional[int]) -> str:
    names: dict[Optional[int], str] = {1: "the Alignment mode (mode 1)",
                                       2: "the ISO mode (mode 2)", 3: "the Rayleigh mode (mode 3)"}
    return names.get(mode, "mode %s" % mode)


class Progress(NamedTuple):
    """How a run is getting on: `done` of `total` steps, the status line's text."""

    done: int
    total: int
    status: str


# What the document's signals call back with: the signal's name and its arguments.
SignalHandler = Callable[[str, tuple[Any, ...]], None]
ProgressHandler = Callable[[Progress], None]


class _Member:
    """A method as the document's interface declares it (zel._core.document_interface())."""

    def __init__(self, declared: dict[str, Any]) -> None:
        self.name: str = declared["name"]
        self.inputs: list[tuple[str, str]] = [(str(n), str(t)) for n, t in declared["in"]]
        self.outputs: list[tuple[str, str]] = [(str(n), str(t)) for n, t in declared["out"]]
        self.units: dict[str, str] = dict(declared["units"])
        self.fails_on_false: bool = declared["fails_on_false"]
        self.takes_path: bool = declared["takes_path"]
        self.run: bool = declared["run"]
        self.summary: str = declared["summary"]
        # Made once, for every call: the bus signature, each argument's conversion, and how
        # the reply is handed back (led by a "result" that says failure when FALSE, or not).
        self.signature = "".join(t for _, t in self.inputs)
        self.coercions = tuple(_coercion(t) for _, t in self.inputs)
        names = [n for n, _ in self.outputs]
        self.result_led = bool(self.fails_on_false and names and names[0] == "result")
        if self.result_led:
            names = names[1:]
        self.returned = len(names)
        self.returned_type: Optional[Callable[..., tuple[Any, ...]]] = (
            collections.namedtuple(self.name + "Outputs", names) if len(names) > 1 else None)


def _declared_interface() -> tuple[dict[str, _Member], dict[str, str]]:
    """The methods by name and the properties' bus types, from the declaration that the server's
    dispatch table and introspection are made from."""
    members: dict[str, _Member] = {}
    properties: dict[str, str] = {}
    for declared in _core.document_interface():
        if declared["kind"] == "method":
            members[declared["name"]] = _Member(declared)
        else:
            properties[declared["name"]] = declared["type"]
    return members, properties


def _unchanged(value: Any) -> Any:
    return value


def _coercion(signature: str) -> Callable[[Any], Any]:
    """The conversion of an argument to its bus type."""
    if signature == "d":
        return float
    if signature in ("i", "n", "u", "q", "x", "t", "y"):
        return int
    if signature == "b":
        return bool
    if signature == "s":
        return str
    return _unchanged


def _coerce(signature: str, value: Any) -> Any:
    return _coercion(signature)(value)


def _is_peer_address(address: str) -> bool:
    """Only a unix socket path: an address that names another transport (tcp, or one that runs a
    program) is not taken from a server."""
    return (address.startswith("unix:path=/") and "," not in address and ";" not in address)


def _peer_is_this_user(sock: socket.socket) -> bool:
    credentials = sock.getsockopt(socket.SOL_SOCKET, socket.SO_PEERCRED, struct.calcsize("3i"))
    _pid, uid, _gid = struct.unpack("3i", credentials)
    return bool(uid == os.geteuid())


def _open_peer(connection: DBusConnection, bus_name: str,
               object_path: str) -> Optional[PeerLink]:
    """The server's peer connection, authenticated and checked to run as this user; None when
    it offers none or it cannot be opened (the calls then stay on the bus)."""
    address = DBusAddress(object_path, bus_name=bus_name, interface=DISPATCH)
    try:
        reply = connection.send_and_get_reply(new_method_call(address, PEER_ADDRESS_MEMBER),
                                              timeout=CALL_TIMEOUT_S)
        if reply.header.message_type != MessageType.method_return:
            return None
        offered = str(reply.body[0])
        if not _is_peer_address(offered):
            return None
        sock = prep_socket(get_bus(offered), timeout=PEER_AUTH_TIMEOUT_S)
        if not _peer_is_this_user(sock):
            sock.close()
            return None
        return PeerLink(sock, object_path, bus_name)
    except (OSError, ValueError, TimeoutError, IndexError):
        return None


class Document:
    """The document of a running zel, bound to the process that owns its name now."""

    def __init__(self, connection: DBusConnection, bus_name: str = BUS_NAME,
                 object_path: str = OBJECT_PATH, started: bool = False) -> None:
        self._connection = connection
        self._bus = Proxy(message_bus, connection)
        self._address = DBusAddress(object_path, bus_name=bus_name, interface=INTERFACE)
        self.started = started  # whether connect() started the server
        self.owner: str = self._bus.GetNameOwner(bus_name)[0]
        rule = MatchRule(type="signal", sender=bus_name, interface=INTERFACE, path=object_path)
        self._bus.AddMatch(rule)
        self._status = ""
        self._peer = _open_peer(connection, bus_name, object_path)
        self.members, self.properties = _declared_interface()
        # Whether this session gave the laser's set-up (SetLaserProperties, or a file opened):
        # without it a run measures with whatever the record holds.
        self.setup_given = False

    # -- the transport

    @property
    def over_peer(self) -> bool:
        """Whether calls without signals go over the server's peer connection."""
        return self._peer is not None

    def _steps(self, address: DBusAddress, member: str, signature: str, body: tuple[Any, ...],
               timeout: Optional[float]) -> Iterator[tuple[str, tuple[Any, ...]]]:
        """Sends the call on the bus, yields each of the document's signals until the reply,
        returns the reply's body."""
        import time
        connection: DBusConnection = self._connection
        message = new_method_call(address, member, signature or None, body)
        serial = next(connection.outgoing_serial)
        deadline = None if timeout is None else time.monotonic() + timeout
        try:
            connection.send(message, serial=serial)
        except OSError as error:
            raise ZelError(member, "the connection to the server is lost: %s" % error) from None
        while True:
            remaining = None if deadline is None else max(0.0, deadline - time.monotonic())
            try:
                reply = connection.receive(timeout=remaining)
            except TimeoutError:
                raise ZelError(member, "no answer within %g s" % (timeout or 0.0)) from None
            except OSError as error:
                raise ZelError(member, "the connection to the server is lost: %s"
                               % error) from None
            fields = reply.header.fields
            if fields.get(HeaderFields.reply_serial) == serial:
                if reply.header.message_type == MessageType.error:
                    text = reply.body[0] if reply.body else ""
                    raise ZelError(member, "%s: %s" % (fields.get(HeaderFields.error_name), text))
                body_of_reply: tuple[Any, ...] = reply.body
                return body_of_reply
            if (reply.header.message_type == MessageType.signal
                    and fields.get(HeaderFields.interface) == INTERFACE
                    and fields.get(HeaderFields.sender) == self.owner):
                yield fields.get(HeaderFields.member), reply.body

    def _call_raw(self, address: DBusAddress, member: str, signature: str,
                  body: tuple[Any, ...], timeout: Optional[float],
                  on_signal: Optional[SignalHandler] = None) -> tuple[Any, ...]:
        """The call's reply body; `on_signal(name, args)` for each of the document's signals
        meanwhile (a call without it takes the peer connection when there is one)."""
        if on_signal is None and self._peer is not None:
            return self._peer_call(self._peer, address.interface, member, signature, body,
                                   timeout)
        steps = self._steps(address, member, signature, body, timeout)
        while True:
            try:
                name, args = next(steps)
            except StopIteration as done:
                reply: tuple[Any, ...] = done.value
                return reply
            if on_signal:
                on_signal(name, args)

    @staticmethod
    def _peer_call(peer: PeerLink, interface: str, member: str, signature: str,
                   body: tuple[Any, ...], timeout: Optional[float]) -> tuple[Any, ...]:
        try:
            return peer.call(interface, member, signature, body, timeout)
        except RemoteError as error:
            raise ZelError(member, "%s: %s" % (error.name, error.text)) from None
        except TimeoutError:
            raise ZelError(member, "no answer within %g s" % (timeout or 0.0)) from None
        except OSError as error:
            raise ZelError(member, "the connection to the server is lost: %s" % error) from None

    def _progress(self, name: str, args: tuple[Any, ...]) -> Optional[Progress]:
        """A Progress for a progress signal, None for others (the status text is kept)."""
        if name == "StatusText":
            self._status = args[0]
        elif name == "Progress":
            position, lower, upper = args
            total = max(upper - lower, 0)
            return Progress(min(max(position - lower, 0), total), total, self._status)
        return None

    # -- members by name

    def call(self, member: str, *args: Any, timeout: Union[float, None, "ellipsis"] = ...,
             progress: Optional[ProgressHandler] = None, **named: Any) -> Any:
        """Calls a member of the plain interface; `progress(Progress)` is called while it runs.
        A run (Measure, MeasureSweep) waits as long as it takes unless `timeout` (s) is given;
        other members wait CALL_TIMEOUT_S."""
        declared = self.members.get(member)
        if declared is None:
            raise AttributeError("%s has no member %s" % (INTERFACE, member))
        wait: Optional[float] = None if declared.run else CALL_TIMEOUT_S
        if timeout is not ...:
            wait = timeout
        values = list(args)
        for name, _ in declared.inputs[len(values):]:
            if name not in named:
                raise TypeError("%s() needs %s" % (member, ", ".join(n for n, _ in declared.inputs)))
            values.append(named.pop(name))
        if named or len(values) != len(declared.inputs):
            raise TypeError("%s() takes %s" % (member, ", ".join(n for n, _ in declared.inputs)
                                               or "no arguments"))
        if declared.takes_path and values and isinstance(values[0], (str, os.PathLike)):
            # The server resolves a relative path in its own folder, not the caller's.
            values[0] = os.path.abspath(os.fspath(values[0])) if os.fspath(values[0]) else ""
        body = tuple([coerce(v) for coerce, v in zip(declared.coercions, values)])
        self._status = ""
        # A run and a call that reports progress listen to the document's signals on the bus;
        # the others take the direct connection.
        on_signal: Optional[SignalHandler] = None
        if progress is not None or declared.run:
            def on_signal(name: str, signal_args: tuple[Any, ...]) -> None:
                step = self._progress(name, signal_args)
                if step is not None and progress is not None:
                    progress(step)

        mode = self.mode if member in _MODE_BOUND or member == "Measure" else None
        reply = self._call_raw(self._address, member, declared.signature, body, wait,
                               on_signal)
        outputs = self._outputs(declared, reply, mode, body)
        if member == "SetLaserProperties":
            taken = self.GetLaserProperties()
            if abs(taken.wavelength_nm - body[0]) > 1e-3 * abs(body[0]):
                raise ZelError(member, "", "the set-up is taken only while the profiler is "
                               "connected (InitializeOrbelant, or initialize())")
            self.setup_given = True
        elif member == "OpenFile":
            self.setup_given = True
        return outputs

    def _reason(self, member: str, mode: Optional[int], body: tuple[Any, ...]) -> Optional[str]:
        """Why a member returned FALSE, as far as the document's state tells; None when it
        does not. `mode`: the document's mode before the call."""
        if member == "Measure" and mode not in (2, 3):
            return ("Measure runs in the ISO mode (2) or the Rayleigh mode (3); the document "
                    "is in %s" % _mode_text(mode))
        if member in _MODE_BOUND and mode != 2:
            return "%s works in the ISO mode (2) only; the document is in %s" % (
                member, _mode_text(mode))
        if member == "Measure" and mode == 2:
            count = self.GetNumPositions()
            if count < MIN_ISO_LOCATIONS:
                return ("%d location%s: the ISO fit needs at least %d (ISO 11146 asks for 10)"
                        % (count, "" if count == 1 else "s", MIN_ISO_LOCATIONS))
        if member == "GetParams":
            return "no results to give: GetParams gives the results of a successful Measure once"
        if member == "GetPosAt":
            return "no location %s: there are %d (from index 0)" % (body[0], self.GetNumPositions())
        return None

    def _outputs(self, declared: _Member, reply: tuple[Any, ...], mode: Optional[int] = None,
                 body: tuple[Any, ...] = ()) -> Any:
        if declared.result_led:
            if not reply[0]:
                reason = self._reason(declared.name, mode, body)
                # A member refused for its mode, or one that answers from the record, leaves
                # the log as the last call left it.
                own_log = declared.name not in ("GetParams", "GetPosAt") and not (
                    reason and "mode" in reason)
                raise ZelError(declared.name,
                               self.call("GetLastMsgboxString") if own_log else "", reason)
            reply = reply[1:]
        if declared.returned == 0:
            return None
        if declared.returned_type is None:
            return reply[0]
        return declared.returned_type(*reply)

    def __getattr__(self, name: str) -> Callable[..., Any]:
        members = self.__dict__.get("members") or {}
        if name in members:
            return lambda *args, **kwargs: self.call(name, *args, **kwargs)
        raise AttributeError(name)

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self.members))

    def get(self, name: str) -> Any:
        reply = self._call_raw(DBusAddress(self._address.object_path,
                                           bus_name=self._address.bus_name, interface=PROPERTIES),
                               "Get", "ss", (INTERFACE, name), CALL_TIMEOUT_S)
        return reply[0][1]

    def set(self, name: str, value: Any) -> None:
        signature = self.properties.get(name)
        if signature is None:
            raise AttributeError("%s has no property %s" % (INTERFACE, name))
        self._call_raw(DBusAddress(self._address.object_path,
                                   bus_name=self._address.bus_name, interface=PROPERTIES),
                       "Set", "ssv", (INTERFACE, name, (signature, _coerce(signature, value))),
                       CALL_TIMEOUT_S)

    @property
    def mode(self) -> int:
        """1 Alignment, 2 ISO M², 3 Rayleigh M²"""
        return int(self.get("Mode"))

    @mode.setter
    def mode(self, value: int) -> None:
        self.set("Mode", value)

    @property
    def weight_fit(self) -> bool:
        return bool(self.get("WeightFit"))

    @weight_fit.setter
    def weight_fit(self, value: bool) -> None:
        self.set("WeightFit", value)

    @property
    def beam_width_method(self) -> int:
        """0 slit (clip levels), 1 4 sigma"""
        return int(self.get("BeamWidthMethod"))

    @beam_width_method.setter
    def beam_width_method(self, value: int) -> None:
        self.set("BeamWidthMethod", value)

    # -- a measurement as a script writes it

    def initialize(self, wavelength_nm: Optional[float] = None,
                   laser_lens_mm: Optional[float] = None, lens_head_mm: Optional[float] = None,
                   focal_length_mm: Optional[float] = None, pulsed: bool = False,
                   rep_rate_khz: float = 1.0,
                   rotation_frequency_hz: Optional[float] = None) -> None:
        """Connects the profiler (InitializeOrbelant) and, when given, sets the laser and lens
        set-up (SetLaserProperties) — without it the record keeps its defaults and the waist
        locations come out wrong. The rotation frequency defaults to the head's fastest."""
        self.InitializeOrbelant()
        setup = (wavelength_nm, laser_lens_mm, lens_head_mm, focal_length_mm)
        if all(v is None for v in setup):
            return
        if any(v is None for v in setup):
            raise TypeError("wavelength_nm, laser_lens_mm, lens_head_mm and focal_length_mm "
                            "go together")
        if rotation_frequency_hz is None:
            speeds = self.GetNumSpeeds()
            rotation_frequency_hz = self.GetSpeed(speeds - 1) if speeds > 0 else 0.0
        self.SetLaserProperties(wavelength_nm, laser_lens_mm, lens_head_mm, focal_length_mm,
                                pulsed, rep_rate_khz, rotation_frequency_hz)

    def results(self) -> Results:
        """The current mode's last results (GetResults), as often as asked."""
        return Results(self.GetResults())

    def _require_setup(self, record_setup: bool) -> None:
        """Refuses a run without a set-up given in this session, unless the caller says the
        record's is right (`record_setup=True`)."""
        if self.setup_given or record_setup:
            return
        held = self.GetLaserProperties()
        raise ZelError("Measure", "", "the laser set-up was never given in this session, and "
                       "the record holds wavelength %g nm, laser to lens %g mm, lens to head "
                       "%g mm, focal length %g mm: call initialize(wavelength_nm=..., "
                       "laser_lens_mm=..., lens_head_mm=..., focal_length_mm=...) first, or "
                       "pass record_setup=True to measure with these" % (
                           held.wavelength_nm, held.laser_lens_mm, held.lens_head_mm,
                           held.focal_length_mm))

    def _prepare_iso(self, locations: Iterable[float], weighted: Optional[bool]) -> None:
        positions = [float(p) for p in locations]
        self.mode = 2
        if weighted is not None:
            self.weight_fit = bool(weighted)
        self.DeleteAllPositions()
        for p in positions:
            self.AddPosition(p)
        count = self.GetNumPositions()
        if count != len(set(positions)):
            raise ZelError("AddPosition", "%d of %d locations were taken (the stage takes "
                           "0 to 500 mm, each position once)" % (count, len(positions)))

    def measure_iso(self, positions: Iterable[float], weighted: Optional[bool] = None,
                    progress: Optional[ProgressHandler] = None, timeout: Optional[float] = None,
                    record_setup: bool = False) -> Results:
        """An ISO M² measurement at the stage positions (mm); `progress(p)` with one Progress
        `p` (p.done of p.total, p.status) while it runs. Returns the Results. Refused (ZelError)
        when this session never gave the laser's set-up (initialize(), SetLaserProperties or
        OpenFile), unless `record_setup` says the record's set-up is the one to use."""
        self._require_setup(record_setup)
        self._prepare_iso(positions, weighted)
        self.call("Measure", timeout=timeout, progress=progress)
        return self.results()

    def measure_rayleigh(self, progress: Optional[ProgressHandler] = None,
                         timeout: Optional[float] = None, record_setup: bool = False) -> Results:
        """The automated Rayleigh measurement; `progress(Progress)` while it runs. Returns the
        Results; refused as measure_iso is without a set-up."""
        self._require_setup(record_setup)
        self.mode = 3
        self.call("Measure", timeout=timeout, progress=progress)
        return self.results()

    def measure_sweep(self, *args: Any, progress: Optional[ProgressHandler] = None,
                      timeout: Optional[float] = None, record_setup: bool = False) -> Results:
        """The sweep (MeasureSweep), where the server has it; returns the Results. Refused as
        measure_iso is without a set-up."""
        self._require_setup(record_setup)
        self.call("MeasureSweep", *args, timeout=timeout, progress=progress)
        return self.results()

    def iter_measure_iso(self, positions: Iterable[float], weighted: Optional[bool] = None,
                         timeout: Optional[float] = None, record_setup: bool = False) -> Run:
        """The ISO measurement as an iterator of Progress; its `results` once it has ended."""
        self._require_setup(record_setup)
        self._prepare_iso(positions, weighted)
        return Run(self, timeout)

    def iter_measure_rayleigh(self, timeout: Optional[float] = None,
                              record_setup: bool = False) -> Run:
        self._require_setup(record_setup)
        self.mode = 3
        return Run(self, timeout)

    def close(self) -> None:
        if self._peer is not None:
            self._peer.close()
        self._connection.close()

    def __enter__(self) -> Document:
        return self

    def __exit__(self, *exc: object) -> None:
        self.close()


class Run:
    """A Measure in progress: iterating yields Progress until it ends; then `results`."""

    def __init__(self, document: Document, timeout: Optional[float]) -> None:
        self._document = document
        self._timeout = timeout
        self.results: Optional[Results] = None

    def __iter__(self) -> Iterator[Progress]:
        doc = self._document
        doc._status = ""
        declared = doc.members["Measure"]
        steps = doc._steps(doc._address, "Measure", "", (), self._timeout)
        while True:
            try:
                name, args = next(steps)
            except StopIteration as done:
                doc._outputs(declared, done.value, doc.mode)
                break
            step = doc._progress(name, args)
            if step is not None:
                yield step
        self.results = doc.results()


def _has_owner(bus: Proxy, name: str) -> bool:
    return bool(bus.NameHasOwner(name)[0])


def connect(start: bool = True, start_timeout: float = START_TIMEOUT_S) -> Document:
    """The document of the zel on the session bus, started when it is not running (through
    the start command registered for "Zel.Document", else by D-Bus activation). The result's
    `started` tells whether this call started it: such a server ends some seconds after its
    last client has gone."""
    import time
    connection = open_dbus_connection(bus="SESSION")
    bus = Proxy(message_bus, connection)
    registered = _core.registered_server(PROGID)
    bus_name = registered[0] if registered and registered[0] else BUS_NAME
    object_path = registered[1] if registered and registered[1] else OBJECT_PATH
    started = False
    if not _has_owner(bus, bus_name):
        if not start:
            connection.close()
            raise ZelError("connect", "%s is not running" % bus_name)
        rule = MatchRule(type="signal", sender="org.freedesktop.DBus",
                         interface="org.freedesktop.DBus", member="NameOwnerChanged")
        rule.add_arg_condition(0, bus_name)
        with connection.filter(rule) as changes:
            bus.AddMatch(rule)
            if registered and registered[2]:
                _core.start_detached(registered[2])
            else:
                try:
                    bus.StartServiceByName(bus_name)
                except Exception:  # no registration and no .service file
                    connection.close()
                    raise ZelError("connect", "", "%s is not running and cannot be started: %s"
                                   % (bus_name, _core.unregistered_text(PROGID))) from None
            deadline = time.monotonic() + start_timeout
            while not _has_owner(bus, bus_name):
                remaining = deadline - time.monotonic()
                try:
                    if remaining <= 0:
                        raise TimeoutError
                    connection.recv_until_filtered(changes, timeout=remaining)
                except TimeoutError:
                    connection.close()
                    raise ZelError("connect", "%s did not appear on the bus within %g s"
                                   % (bus_name, start_timeout)) from None
        started = True
        # A fresh server holds an empty document: say so, so that no one saves it over a file
        # by mistake thinking it is the measurement of a server that has gone.
        sys.stderr.write("zel: %s was not running; started it (a new, empty document)\n"
                         % bus_name)
    return Document(connection, bus_name, object_path, started)
