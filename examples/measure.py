#!/usr/bin/python3
"""An ISO M² measurement driven from Python through a running `zel -Automation`.

Calls the plain bus methods of org.zel.Document (object /org/zel/Document) on the session bus
by name: sets the laser and lens set-up, the ISO mode and the locations, measures, and writes
the results (GetResults: both axes with their uncertainties and ISO 11146 placement, in the
results schema of docs/results.md) as JSON, and the measured widths as CSV. The package in
python/ (`import zel`) does the same in any Python environment.

    examples/measure.py --positions 190,200,210,215,218,220,222,225,230,240,250 \\
        --wavelength 633 --laser-lens 100 --lens-head 30 --focal 200 \\
        --json results.json --csv widths.csv

Uses python3-dbus (Debian's package, hence the system interpreter): typed arguments (dbus.Double, dbus.Int32) match the
methods' signatures without introspection, and a call can carry a long timeout for Measure.
Exit status: 0 measured, 1 the program refused or the measurement failed, 2 bad arguments.
"""

import argparse
import csv
import json
import sys

import dbus

BUS_NAME = "org.zel.Document"
OBJECT_PATH = "/org/zel/Document"
INTERFACE = "org.zel.Document"
PROPERTIES = "org.freedesktop.DBus.Properties"
MEASURE_TIMEOUT_S = 1800  # a real stage takes minutes for a dozen locations


def positions_from(text):
    try:
        values = [float(p) for p in text.split(",") if p.strip()]
    except ValueError:
        raise argparse.ArgumentTypeError("positions are numbers in mm, separated by commas")
    if not values:
        raise argparse.ArgumentTypeError("no positions")
    return values


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--positions", type=positions_from, required=True,
                        help="stage positions in mm, comma separated")
    parser.add_argument("--wavelength", type=float, help="nm")
    parser.add_argument("--laser-lens", type=float, help="laser to lens, mm")
    parser.add_argument("--lens-head", type=float, help="lens to scan head at stage 0, mm")
    parser.add_argument("--focal", type=float, help="focal length, mm")
    parser.add_argument("--weighted", action="store_true", help="weighted fit (1/w²)")
    parser.add_argument("--json", required=True, help="results file")
    parser.add_argument("--csv", required=True, help="widths file")
    args = parser.parse_args(argv)
    setup = [args.wavelength, args.laser_lens, args.lens_head, args.focal]
    if any(v is not None for v in setup) and any(v is None for v in setup):
        parser.error("--wavelength, --laser-lens, --lens-head and --focal go together")
    return args


class Document:
    """The plain methods of the automation object, called by name."""

    def __init__(self, bus):
        proxy = bus.get_object(BUS_NAME, OBJECT_PATH, introspect=False)
        self._methods = dbus.Interface(proxy, INTERFACE)
        self._properties = dbus.Interface(proxy, PROPERTIES)

    def call(self, name, *args, timeout=120):
        return getattr(self._methods, name)(*args, timeout=timeout)

    def set_property(self, name, value):
        self._properties.Set(INTERFACE, name, value)


def measure(document, args):
    if not document.call("InitializeOrbelant"):
        return None, "InitializeOrbelant failed: " + document.call("GetLastMsgboxString")
    if args.wavelength is not None:
        speeds = int(document.call("GetNumSpeeds"))
        rotation = document.call("GetSpeed", dbus.Int32(speeds - 1)) if speeds > 0 else 0.0
        document.call("SetLaserProperties", dbus.Double(args.wavelength),
                      dbus.Double(args.laser_lens), dbus.Double(args.lens_head),
                      dbus.Double(args.focal), dbus.Boolean(False), dbus.Double(1.0),
                      dbus.Double(rotation))
    document.set_property("Mode", dbus.Int32(2, variant_level=1))
    document.set_property("WeightFit", dbus.Boolean(args.weighted, variant_level=1))
    document.call("DeleteAllPositions")
    for position in args.positions:
        document.call("AddPosition", dbus.Double(position))
    if not document.call("Measure", timeout=MEASURE_TIMEOUT_S):
        return None, "the measurement failed: " + document.call("GetLastMsgboxString")

    # The results in the one schema (docs/results.md), as zeltool fit --json gives them.
    results = json.loads(document.call("GetResults"))
    widths = list(zip(results["positions_mm"], results["widths_x_um"], results["widths_y_um"]))
    return (results, widths), None


def main(argv):
    args = parse_arguments(argv)
    try:
        document = Document(dbus.SessionBus())
        measured, failure = measure(document, args)
    except dbus.exceptions.DBusException as error:
        print("measure.py: " + error.get_dbus_name() + ": " + error.get_dbus_message(),
              file=sys.stderr)
        return 1
    if failure:
        print("measure.py: " + failure.strip(), file=sys.stderr)
        return 1
    results, widths = measured
    with open(args.json, "w", encoding="utf-8") as out:
        json.dump(results, out, indent=2, ensure_ascii=False)
        out.write("\n")
    with open(args.csv, "w", newline="", encoding="utf-8") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(["position_mm", "width_x_um", "width_y_um"])
        for position, width_x, width_y in widths:
            writer.writerow(["%.3f" % position] + ["" if w is None else "%.2f" % w
                                                   for w in (width_x, width_y)])
    for name in ("x", "y"):
        axis = results["iso"][name]
        if axis["m2"] is None:
            print("%s: not computed (code %d)" % (name.upper(), axis["code"]))
            continue
        sigma = axis["m2_sigma"]
        print("%s: M² %.3f%s, %s" % (
            name.upper(), axis["m2"], " ± %.3f" % sigma if sigma is not None else " (no estimate)",
            axis["placement"]["verdict"]))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
