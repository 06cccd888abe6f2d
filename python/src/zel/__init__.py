"""Zel from Python.

Offline, the program's own analysis on numpy arrays::

    import zel
    r = zel.fit(z_mm, dx_um, dy_um, wavelength_nm=633,
                lens=zel.Lens(focal_length_mm=200, laser_lens_mm=100, lens_head_mm=30))
    print(r.x.m2, "±", r.x.m2_sigma)
    r.plot()
    zel.fit(z_mm, dy_um=dy_um, wavelength_nm=1064, lens=None)  # Y alone, no lens in the beam
    zel.read("run1.zel").fit()          # the numbers of `zeltool fit run1.zel --json`
    w = zel.widths(frame, pixel_um=5.5, bits=12)   # ISO widths of a camera frame (numpy)

Live, a measurement through a running (or started) `zel -Automation`::

    doc = zel.connect()
    doc.initialize(wavelength_nm=633, laser_lens_mm=100, lens_head_mm=30, focal_length_mm=200)
    r = doc.measure_iso([41, 62, 83, 145, 153, 166, 178, 186, 249, 270, 290],
                        progress=lambda p: print(p.done, "of", p.total, p.status))

Every completed measurement is kept in the results store: `zel.history(serial="A1234")` gives
them as a pandas DataFrame.

Every result is a `Results` in the one results schema (docs/results.md): `to_json()` gives it
as text, `plot()` draws the caustic with matplotlib.
"""

from ._core import __version__
from .results import Axis, Results, SCHEMA_VERSION
from .offline import ImageWidths, Lens, Measurement, Plan, fit, plan, read, widths
from .live import Document, Progress, ZelError, connect
from .store import history

__all__ = [
    "Axis", "Document", "ImageWidths", "Lens", "Measurement", "Plan", "Progress", "Results",
    "__version__",
    "SCHEMA_VERSION", "ZelError", "connect", "fit", "history", "plan", "read", "widths",
]
