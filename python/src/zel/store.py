"""The results store: every measurement that zel completed, as `zeltool history` lists it."""

from __future__ import annotations

import json
import os
import shutil
import subprocess
from typing import Any, Optional


def history(laser_type: Optional[str] = None, serial: Optional[str] = None,
            station: Optional[str] = None, operator: Optional[str] = None,
            since: Optional[str] = None, until: Optional[str] = None,
            limit: Optional[int] = None, zeltool: Optional[str] = None) -> Any:
    """The stored measurements, newest first, as a pandas DataFrame: one row a measurement with
    its id, time (UTC), station, operator, laser type, serial number, method, verdict and its
    reasons, and a column per result and axis with its σ (`m2_x`, `m2_x_sigma`, `d0_um_y`, ...).
    The filters are those of `zeltool history`; the store is the one zel writes (the local
    SQLite file, or the line's PostgreSQL server that the machine or ZEL_RESULTS_URL names).
    `zeltool` is the program to ask (default: ZELTOOL, else `zeltool` on PATH)."""
    import pandas  # only here: importing zel stays quick

    program = zeltool or os.environ.get("ZELTOOL") or shutil.which("zeltool") or "zeltool"
    args = [program, "history", "--json"]
    for option, value in (("--type", laser_type), ("--serial", serial), ("--station", station),
                          ("--operator", operator), ("--since", since), ("--until", until),
                          ("--limit", limit)):
        if value is not None:
            args += [option, str(value)]
    done = subprocess.run(args, capture_output=True, text=True)
    if done.returncode != 0:
        raise RuntimeError(done.stderr.strip() or "zeltool history failed")
    rows: list[dict[str, Any]] = []
    for m in json.loads(done.stdout):
        row = {k: m[k] for k in ("id", "measured_utc", "station", "operator", "laser_type",
                                 "serial_number", "method", "verdict", "verdict_reasons",
                                 "saved_path", "record_sha256", "zel_version")}
        for q in m["quantities"]:
            name = "%s_%s" % (q["quantity"], q["axis"])
            row[name] = q["value"]
            row[name + "_sigma"] = q["sigma"]
        rows.append(row)
    frame = pandas.DataFrame(rows)
    if not frame.empty:
        frame["measured_utc"] = pandas.to_datetime(frame["measured_utc"], utc=True)
    return frame
