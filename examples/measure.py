#!/usr/bin/python3
"""An ISO M² measurement driven from Python through a running `zel -Automation`.

Calls the plain bus methods of org.zel.Document (object /org/zel/Document) on the session bus
by name: sets the laser and lens set-up, the ISO mode and the locations, measures, and writes
the results of both axes with their uncertainties and ISO 11146 placement as JSON, and the
measured widths as CSV.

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

    ok, *params = document.call("GetParams")
    if not ok:
        return None, "GetParams gave no results"
    m2, d0, z0, theta, zr = (params[i:i + 2] for i in range(0, 10, 2))
    results = {"method": "iso", "weighted": args.weighted, "axes": {}}
    for axis, name in enumerate(("x", "y")):
        estimated, locations, within, beyond, meets, *sigma = document.call(
            "GetIsoQuality", dbus.Int32(axis))
        results["axes"][name] = {
            "m2": float(m2[axis]), "m2_sigma": float(sigma[0]) if estimated else None,
            "d0_mm": float(d0[axis]), "d0_mm_sigma": float(sigma[1]) if estimated else None,
            "z0_mm": float(z0[axis]), "z0_mm_sigma": float(sigma[2]) if estimated else None,
            "theta_mrad": float(theta[axis]),
            "theta_mrad_sigma": float(sigma[3]) if estimated else None,
            "zr_mm": float(zr[axis]), "zr_mm_sigma": float(sigma[4]) if estimated else None,
            "placement": {"locations": int(locations), "within_zr": int(within),
                          "beyond_2zr": int(beyond), "meets_iso_11146": bool(meets)},
        }
    widths = []
    for index in range(int(document.call("GetNumPositions"))):
        ok, position, width_x, width_y = document.call("GetPosAt", dbus.Int32(index))
        if ok:
            widths.append((float(position), float(width_x), float(width_y)))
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
        for row in widths:
            writer.writerow(["%.3f" % row[0], "%.2f" % row[1], "%.2f" % row[2]])
    for name, axis in results["axes"].items():
        sigma = axis["m2_sigma"]
        verdict = "meets" if axis["placement"]["meets_iso_11146"] else "does not meet"
        print("%s: M² %.3f%s, %s ISO 11146 placement" % (
            name.upper(), axis["m2"], " ± %.3f" % sigma if sigma is not None else " (no estimate)",
            verdict))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
