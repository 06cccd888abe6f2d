"""The analysis without the program: fits of widths, .zel files, placement plans."""

from __future__ import annotations

import json
import os
from types import SimpleNamespace
from typing import TYPE_CHECKING, Any, Mapping, NamedTuple, Optional, Sequence, Union

from . import _core
from .results import Results

if TYPE_CHECKING:
    import numpy.typing as npt

# numpy is imported in the functions that take arrays, as in results.py: `import zel` stays
# quick for a script that only drives the server.


class Lens(NamedTuple):
    """The focusing lens: its focal length, its distance from the laser, and the distance from
    the lens to the scan head at stage position 0 (all mm)."""

    focal_length_mm: float
    laser_lens_mm: float
    lens_head_mm: float


# A lens as the functions take it: a Lens, its three numbers in that order, or a mapping of
# their names.
LensLike = Union[Lens, Sequence[float], Mapping[str, float]]


def _lens(lens: LensLike) -> Lens:
    if isinstance(lens, Lens):
        return lens
    if isinstance(lens, Mapping):
        return Lens(**lens)
    return Lens(*lens)


def fit(z_mm: npt.ArrayLike, dx_um: Optional[npt.ArrayLike] = None,
        dy_um: Optional[npt.ArrayLike] = None, *, wavelength_nm: float, lens: Optional[LensLike],
        weighted: bool = False, force: bool = False) -> Results:
    """The ISO fit of both axes of beam diameters `dx_um`, `dy_um` (µm) measured at stage
    positions `z_mm`, as `zeltool fit-csv` fits them: the same digits. NaN or a negative
    width marks a location not measured on that axis, which is fitted without it; an axis not
    given (dx_um or dy_um None) is not measured. With `lens=None` the widths were taken with no
    lens in the beam: the results are those of the measured beam itself (M², waist diameter
    and Rayleigh length, divergence, and the waist location `z0_mm` in the frame of `z_mm`),
    with no lens transform. Values surely in another unit (a wavelength not in nm, a focal
    length not in mm, widths not in µm) are refused with ValueError as fit-csv refuses them;
    `force=True` warns instead and fits them as they are."""
    import warnings

    import numpy as np
    the_lens = None if lens is None else _lens(lens)
    z = np.asarray(z_mm, dtype=float)
    if dx_um is None and dy_um is None:
        raise TypeError("fit() needs the widths of at least one axis (dx_um, dy_um)")
    dx = np.full(z.shape, np.nan) if dx_um is None else dx_um
    dy = np.full(z.shape, np.nan) if dy_um is None else dy_um
    if the_lens is None:
        record = _core.widths_record(z, dx, dy, wavelength_nm)
    else:
        record = _core.widths_record(z, dx, dy, wavelength_nm, the_lens.focal_length_mm,
                                     the_lens.laser_lens_mm, the_lens.lens_head_mm)
    focal = None if the_lens is None else the_lens.focal_length_mm
    for problem in (_core.implausible_setup(wavelength_nm, focal),
                    _core.implausible_widths(np.concatenate([np.ravel(dx), np.ravel(dy)]))):
        if problem and not force:
            raise ValueError(problem + " (force=True takes the values as they are)")
        if problem:
            warnings.warn(problem, stacklevel=2)
    return Results(record.results_json(weighted, False))


class Measurement:
    """A .zel file: its record (set-up, positions and widths as numpy arrays) and its analysis."""

    def __init__(self, record: _core.Record, path: Optional[str] = None) -> None:
        self._record = record
        self.path = path
        self.positions_mm = record.positions_mm
        self.widths_x_um = record.widths_x_um
        self.widths_y_um = record.widths_y_um
        self.wavelength_nm = record.wavelength_nm
        self.lens = Lens(record.focal_length_mm, record.laser_lens_mm, record.lens_head_mm)
        self.method: Optional[str] = {2: "iso", 3: "rayleigh"}.get(record.mode)
        self.laser_type = record.laser_type
        self.operator = record.operator
        self.notes = list(record.notes)
        # Why the profiles and Rayleigh readings kept beside the file were not used (damaged,
        # or another file's); None when there were none or they were used.
        self.companion_refused = record.companion_refused

    def fit(self, weighted: bool = False) -> Results:
        """Both methods, as `zeltool fit FILE --json` gives them."""
        return Results(self._record.results_json(weighted, True))

    def plan(self, weighted: bool = False) -> Plan:
        """Stage positions that meet the ISO placement rule for this beam (`zeltool plan`)."""
        return Plan(self._record.plan(weighted))

    def __repr__(self) -> str:
        return "<Measurement %s: %s, %d locations>" % (self.path, self.method,
                                                        len(self.positions_mm))


def read(path: Union[str, os.PathLike[str]]) -> Measurement:
    """Reads a .zel measurement file (OSError when it cannot be read, ValueError when it is not
    a measurement file)."""
    return Measurement(_core.read(str(path)), str(path))


class Plan:
    """Planned stage positions (`positions_mm`, None when no plan exists and `reason` says why)
    and the beams they were planned for."""

    def __init__(self, data: dict[str, Any]) -> None:
        self.ok: bool = data["ok"]
        self.beams: list[dict[str, float]] = data["beams"]
        self.positions_mm: Optional[list[float]] = data["stage_positions_mm"] if self.ok else None
        self.reason: Optional[str] = data["reason"] or None

    def __repr__(self) -> str:
        if not self.ok:
            return "<Plan: none, %s>" % self.reason
        return "<Plan: %s mm>" % ", ".join("%.2f" % p for p in self.positions_mm or [])


def plan(source: Union[Measurement, str, os.PathLike[str], None] = None, *,
         weighted: bool = False, wavelength_nm: Optional[float] = None,
         lens: Optional[LensLike] = None, m2: Optional[float] = None,
         waist_diameter_um: Optional[float] = None,
         waist_location_mm: Optional[float] = None) -> Plan:
    """Stage positions that meet the ISO placement rule: from a Measurement (or a .zel path)
    after a first rough fit, or from a beam (M², waist diameter µm, waist location mm from the
    laser) through the lens."""
    if source is not None:
        measurement = source if isinstance(source, Measurement) else read(source)
        return measurement.plan(weighted)
    if (wavelength_nm is None or lens is None or m2 is None or waist_diameter_um is None
            or waist_location_mm is None):
        raise TypeError("plan() takes a measurement, or wavelength_nm, lens, m2, "
                        "waist_diameter_um and waist_location_mm")
    the_lens = _lens(lens)
    return Plan(_core.plan_beam(wavelength_nm, the_lens.focal_length_mm, the_lens.laser_lens_mm,
                                the_lens.lens_head_mm, m2, waist_diameter_um, waist_location_mm))


class ImageWidths(SimpleNamespace):
    """The ISO 11146 widths of a camera frame, as `zeltool widths --json` gives them: `ok`, and
    `refusal` (why not, None when ok) with its `refusal_kind`; D4σ along the sensor's x and y
    (`d4s_x_um`, `d4s_y_um`) and along the principal axes (`d4s_principal_x_um`, the axis nearer
    x, and `d4s_principal_y_um`), `azimuth_deg` (from x towards y, rows down), `ellipticity`,
    `centroid_x_um`, `centroid_y_um` (from the centre of pixel 0, 0), the `background`
    subtracted and its `noise` per pixel, the `peak` above it, `pixels_covered`, `iterations`,
    and the integration `area` (pixels: centre, half lengths, turn, the crop left/top/width/
    height and whether it lies `on_sensor`)."""


def widths(image: npt.ArrayLike, *, pixel_um: float, pixel_y_um: Optional[float] = None,
           dark: Optional[npt.ArrayLike] = None, bits: Optional[int] = None) -> ImageWidths:
    """The ISO 11146 widths of a camera frame `image` (rows × columns) of pixels `pixel_um` µm
    (`pixel_y_um` down the rows when it differs). `dark`, a frame of the same size without the
    beam, is its background; without it the background comes from the image. A pixel at the full
    scale saturates the frame: 2**bits - 1, by default the greatest value of an 8- or 16-bit
    integer array (pass bits=12 for a 12-bit camera's counts), none for other arrays. A frame
    that gives no widths comes back with ok False and the reason; one that cannot be analysed
    at all (not 2-D, a pitch not above 0, a value not a number) raises ValueError."""
    import numpy as np
    frame = np.asarray(image)
    if bits is not None:
        if not 1 <= int(bits) <= 32:
            raise ValueError("bits must lie between 1 and 32")
        full_scale = float(2 ** int(bits) - 1)
    elif frame.dtype in (np.uint8, np.uint16):
        full_scale = float(np.iinfo(frame.dtype).max)
    else:
        full_scale = 0.0
    if not pixel_um > 0 or (pixel_y_um is not None and not pixel_y_um > 0):
        raise ValueError("the pixel pitch must be above 0 µm")
    text = _core.image_widths(frame, float(pixel_um), float(pixel_y_um or 0.0),
                              None if dark is None else np.asarray(dark), full_scale)
    fields = json.loads(text)
    fields["area"] = SimpleNamespace(**fields["area"])
    return ImageWidths(**fields)
