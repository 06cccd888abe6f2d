"""The analysis without the program: fits of widths, .zel files, placement plans."""

from collections import namedtuple

from . import _core
from .results import Results

Lens = namedtuple("Lens", ["focal_length_mm", "laser_lens_mm", "lens_head_mm"])
Lens.__doc__ = """The focusing lens: its focal length, its distance from the laser, and the
distance from the lens to the scan head at stage position 0 (all mm)."""


def _lens(lens):
    if isinstance(lens, dict):
        return Lens(**lens)
    if isinstance(lens, Lens):
        return lens
    return Lens(*lens)


def fit(z_mm, dx_um, dy_um, *, wavelength_nm, lens, weighted=False):
    """The ISO fit of both axes of beam diameters `dx_um`, `dy_um` (µm) measured at stage
    positions `z_mm`, as `zeltool fit-csv` fits them: the same digits. NaN or a negative
    width marks a location not measured on that axis, which is fitted without it."""
    lens = _lens(lens)
    record = _core.widths_record(z_mm, dx_um, dy_um, wavelength_nm, lens.focal_length_mm,
                                 lens.laser_lens_mm, lens.lens_head_mm)
    return Results(record.results_json(weighted, False))


class Measurement:
    """A .zel file: its record (set-up, positions and widths as numpy arrays) and its analysis."""

    def __init__(self, record, path=None):
        self._record = record
        self.path = path
        self.positions_mm = record.positions_mm
        self.widths_x_um = record.widths_x_um
        self.widths_y_um = record.widths_y_um
        self.wavelength_nm = record.wavelength_nm
        self.lens = Lens(record.focal_length_mm, record.laser_lens_mm, record.lens_head_mm)
        self.method = {2: "iso", 3: "rayleigh"}.get(record.mode)
        self.laser_type = record.laser_type
        self.operator = record.operator
        self.notes = list(record.notes)
        # Why the profiles and Rayleigh readings kept beside the file were not used (damaged,
        # or another file's); None when there were none or they were used.
        self.companion_refused = record.companion_refused

    def fit(self, weighted=False):
        """Both methods, as `zeltool fit FILE --json` gives them."""
        return Results(self._record.results_json(weighted, True))

    def plan(self, weighted=False):
        """Stage positions that meet the ISO placement rule for this beam (`zeltool plan`)."""
        return Plan(self._record.plan(weighted))

    def __repr__(self):
        return "<Measurement %s: %s, %d locations>" % (self.path, self.method,
                                                        len(self.positions_mm))


def read(path):
    """Reads a .zel measurement file (OSError when it cannot be read, ValueError when it is not
    a measurement file)."""
    return Measurement(_core.read(str(path)), str(path))


class Plan:
    """Planned stage positions (`positions_mm`, None when no plan exists and `reason` says why)
    and the beams they were planned for."""

    def __init__(self, data):
        self.ok = data["ok"]
        self.beams = data["beams"]
        self.positions_mm = data["stage_positions_mm"] if self.ok else None
        self.reason = data["reason"] or None

    def __repr__(self):
        if not self.ok:
            return "<Plan: none, %s>" % self.reason
        return "<Plan: %s mm>" % ", ".join("%.2f" % p for p in self.positions_mm)


def plan(source=None, *, weighted=False, wavelength_nm=None, lens=None, m2=None,
         waist_diameter_um=None, waist_location_mm=None):
    """Stage positions that meet the ISO placement rule: from a Measurement (or a .zel path)
    after a first rough fit, or from a beam (M², waist diameter µm, waist location mm from the
    laser) through the lens."""
    if source is not None:
        measurement = source if isinstance(source, Measurement) else read(source)
        return measurement.plan(weighted)
    if None in (wavelength_nm, lens, m2, waist_diameter_um, waist_location_mm):
        raise TypeError("plan() takes a measurement, or wavelength_nm, lens, m2, "
                        "waist_diameter_um and waist_location_mm")
    lens = _lens(lens)
    return Plan(_core.plan_beam(wavelength_nm, lens.focal_length_mm, lens.laser_lens_mm,
                                lens.lens_head_mm, m2, waist_diameter_um, waist_location_mm))
