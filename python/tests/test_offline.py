"""The offline analysis gives what zeltool gives, to the last digit."""

import json
import math
import os
import subprocess
import sys

import numpy as np
import pytest

import zel
from conftest import EXAMPLE, zeltool


@pytest.mark.parametrize("weighted", [False, True])
def test_a_file_fits_to_the_text_of_zeltool_fit(weighted):
    expected = zeltool("fit", EXAMPLE, "--json", *(["--weighted"] if weighted else []))
    assert expected.returncode == 0, expected.stderr
    results = zel.read(EXAMPLE).fit(weighted=weighted)
    assert results.to_json() + "\n" == expected.stdout
    assert results.version == zel.SCHEMA_VERSION and results.method == "iso"
    assert results.rayleigh.x.code == 1
    assert json.loads(results.to_json(indent=2)) == json.loads(expected.stdout)


def test_arrays_fit_as_zeltool_fit_csv_does(tmp_path):
    m = zel.read(EXAMPLE)
    lens = m.lens
    csv = tmp_path / "widths.csv"
    rows = ["position_mm,width_x_um,width_y_um"]
    rows += ["%.9g,%.9g,%.9g" % row for row in zip(m.positions_mm, m.widths_x_um, m.widths_y_um)]
    csv.write_text("\n".join(rows) + "\n")
    expected = zeltool("fit-csv", str(csv), "--wavelength", "%.9g" % m.wavelength_nm,
                       "--focal", "%.9g" % lens.focal_length_mm, "--laser-lens",
                       "%.9g" % lens.laser_lens_mm, "--lens-head", "%.9g" % lens.lens_head_mm,
                       "--json")
    assert expected.returncode == 0, expected.stderr
    got = zel.fit(list(m.positions_mm), m.widths_x_um, m.widths_y_um,
                  wavelength_nm=m.wavelength_nm, lens=lens)
    want = json.loads(expected.stdout)
    # Everything but the set-up's date-free record is the same object, number for number.
    assert got.data["iso"] == want["iso"]
    assert got.data["positions_mm"] == want["positions_mm"]
    assert got.x.m2 == pytest.approx(1.3157, abs=1e-4)
    assert isinstance(got.widths_x_um, np.ndarray)


def test_what_cannot_be_fitted_is_null_and_bad_input_raises(tmp_path):
    lens = zel.Lens(focal_length_mm=200, laser_lens_mm=10, lens_head_mm=30)
    two = zel.fit([170, 270], [400, 500], [400, 500], wavelength_nm=633, lens=lens)
    assert two.x.code == -4 and not two.x.computed
    assert two.x.m2 is None and two.x.waist_stage_mm is None and two.x.m2_sigma is None
    unmeasured = zel.fit([170, 220, 270, 300], [400, math.nan, 500, 600], [400, 110, 500, 600],
                         wavelength_nm=633, lens=lens)
    # An axis is fitted over the locations where it has a width; the one without is left out.
    assert unmeasured.iso.data["x"]["left_out"] == 1
    assert unmeasured.iso.data["y"]["left_out"] == 0
    assert unmeasured.data["widths_x_um"][1] is None
    with pytest.raises(ValueError, match="same length"):
        zel.fit([1, 2, 3], [1, 2], [1, 2, 3], wavelength_nm=633, lens=lens)
    with pytest.raises(ValueError, match="above 0"):
        zel.fit([1, 2, 3], [1, 2, 3], [1, 2, 3], wavelength_nm=0, lens=lens)
    not_zel = tmp_path / "not.zel"
    not_zel.write_bytes(b"hello")
    with pytest.raises(ValueError, match="not a readable measurement file"):
        zel.read(not_zel)
    with pytest.raises(OSError):
        zel.read(tmp_path / "missing.zel")


def test_plans_are_the_ones_of_zeltool_plan():
    expected = zeltool("plan", EXAMPLE)
    assert expected.returncode == 0, expected.stderr
    planned = expected.stdout.split("stage positions (mm):\n")[1].split()
    assert ["%.2f" % p for p in zel.plan(EXAMPLE).positions_mm] == planned
    beam = zel.plan(wavelength_nm=633, lens=zel.Lens(200, 10, 30), m2=1.5,
                    waist_diameter_um=394.64, waist_location_mm=-968.69)
    assert beam.ok and "%.2f" % beam.beams[0]["waist_stage_mm"] == "220.00"
    none = zel.plan(wavelength_nm=633, lens=zel.Lens(1000, 0, 30), m2=1, waist_diameter_um=3000,
                    waist_location_mm=0)
    assert not none.ok and none.reason


def test_the_plot_draws_both_axes_with_residuals():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    figure = zel.read(EXAMPLE).fit().plot()
    caustic, residuals = figure.axes
    assert len(caustic.lines) >= 4 and len(residuals.lines) >= 2
    assert "M² 1.316" in " ".join(t.get_text() for t in caustic.get_legend().get_texts())


def test_a_companion_that_is_damaged_or_not_the_files_own_is_refused(tmp_path):
    path = tmp_path / "run.zel"
    path.write_bytes(open(EXAMPLE, "rb").read())
    assert zel.read(path).companion_refused is None
    companion = tmp_path / "run.zel.profiles"
    # A header of the current version that names another file, and one cut short.
    header = b"ZELPROF\n" + (3).to_bytes(4, "little")
    for data, reason in [(header + bytes(32), "belongs to another measurement file"),
                         (header + bytes(10), "ends inside its header")]:
        companion.write_bytes(data)
        refused = zel.read(path).companion_refused
        assert refused is not None and reason in refused, refused
        info = zeltool("info", str(path))
        assert info.returncode == 0, info.stderr
        assert "were not used: " + refused in info.stderr, info.stderr


def _spot(shape=(240, 320), centre=(118.6, 161.3), radii=(22.0, 30.0), peak=3000.0, black=40):
    """A Gaussian spot of 1/e² radii `radii` (pixels, rows then columns) over `black`, counts."""
    rows, columns = np.indices(shape)
    u = (columns - centre[1]) / radii[1]
    v = (rows - centre[0]) / radii[0]
    return np.rint(black + peak * np.exp(-2 * (u * u + v * v))).astype(np.uint16)


def test_frame_widths_are_those_of_zeltool_widths(tmp_path):
    frame = _spot()
    pgm = tmp_path / "frame.pgm"
    with open(pgm, "wb") as out:
        out.write(b"P5\n320 240\n4095\n")
        out.write(frame.astype(">u2").tobytes())
    expected = zeltool("widths", str(pgm), "--pixel-um", "5.5", "--json")
    assert expected.returncode == 0, expected.stderr
    w = zel.widths(frame, pixel_um=5.5, bits=12)
    assert w.ok and w.refusal is None
    assert vars(w) | {"area": vars(w.area)} == json.loads(expected.stdout)
    # 2 w = 60 and 44 pixels of 5.5 µm, less what whole counts lose of the wings.
    assert w.d4s_x_um == pytest.approx(330.0, rel=1e-3)
    assert w.d4s_y_um == pytest.approx(242.0, rel=1e-3)
    assert abs(w.azimuth_deg) < 0.01 and w.ellipticity == pytest.approx(242 / 330, rel=2e-3)
    # Numbers of any type give the same widths.
    assert zel.widths(frame.astype(float), pixel_um=5.5).d4s_x_um == pytest.approx(w.d4s_x_um)


def test_a_refused_frame_says_why_and_a_bad_one_raises():
    bright = np.minimum(_spot(peak=5000), 4095)
    assert zel.widths(bright, pixel_um=5.5).ok  # 16-bit array: full scale 65535
    w = zel.widths(bright, pixel_um=5.5, bits=12)
    assert not w.ok and w.refusal_kind == "saturated"
    assert w.refusal.startswith("the frame is saturated (")
    assert not zel.widths(np.full((64, 64), 7, np.uint8), pixel_um=5.5).ok  # no beam
    with pytest.raises(ValueError):
        zel.widths(np.zeros(100), pixel_um=5.5)
    with pytest.raises(ValueError):
        zel.widths(_spot(), pixel_um=0)


@pytest.mark.parametrize("change, problem", [
    ({"wavelength_nm": 0.633}, "was it written in µm? wavelength_nm is read in nm"),
    ({"wavelength_nm": 633000}, "was it written in pm"),
    ({"lens": zel.Lens(0.2, 10, 30)}, "was it written in metres? focal_length_mm"),
    ({"scale": 1e-3}, "were they written in mm? Widths are read in µm"),
])
def test_values_in_another_unit_are_refused_as_fit_csv_refuses_them(change, problem):
    m = zel.read(EXAMPLE)
    args = {"wavelength_nm": m.wavelength_nm, "lens": m.lens}
    scale = change.pop("scale", 1.0)
    args.update(change)
    with pytest.raises(ValueError, match=problem.replace("?", r"\?")):
        zel.fit(m.positions_mm, m.widths_x_um * scale, m.widths_y_um * scale, **args)
    # force=True takes them as they are, with the same text as a warning.
    with pytest.warns(UserWarning, match=problem.replace("?", r"\?")):
        zel.fit(m.positions_mm, m.widths_x_um * scale, m.widths_y_um * scale, force=True, **args)


def test_one_axis_fits_alone_and_the_package_says_its_version_and_fields():
    m = zel.read(EXAMPLE)
    both = zel.fit(m.positions_mm, m.widths_x_um, m.widths_y_um, wavelength_nm=m.wavelength_nm,
                   lens=m.lens)
    x_only = zel.fit(m.positions_mm, m.widths_x_um, wavelength_nm=m.wavelength_nm, lens=m.lens)
    # The fit is the same; its σ is not, for both axes share one noise law when both are there.
    alone, together = x_only.iso.data["x"], both.iso.data["x"]
    assert alone.keys() == together.keys()
    assert {k: v for k, v in alone.items() if not k.endswith("_sigma")} == \
        {k: v for k, v in together.items() if not k.endswith("_sigma")}
    assert all(alone[k] > 0 for k in alone if k.endswith("_sigma") and alone[k] is not None)
    assert not x_only.y.computed and x_only.y.m2 is None
    assert {"m2", "m2_sigma", "d0_um", "z0_mm", "computed"} <= set(dir(both.x))
    version = zeltool("--version").stdout.split()
    assert zel.__version__ in version, version


def test_the_plot_draws_into_a_given_axes():
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt
    figure, (left, right) = plt.subplots(1, 2)
    assert zel.read(EXAMPLE).fit().plot(ax=right) is figure
    assert len(right.lines) >= 4 and not left.lines and len(figure.axes) == 2


def test_without_a_lens_the_fit_is_the_measured_beams_own():
    # The ideal beam of the analysis's own check: d0 0.1 mm at 250 mm, M² 1.5, 633 nm.
    z = np.array([200, 210, 220, 230, 240, 260, 270, 280, 290, 300], dtype=float)
    theta = 4 * 1.5 * 633e-6 / (math.pi * 0.1)
    d_um = 1000 * np.sqrt(0.1 ** 2 + (theta * (z - 250)) ** 2)
    own = zel.fit(z, d_um, wavelength_nm=633, lens=None)
    assert own.x.m2 == pytest.approx(1.5, rel=1e-6)
    assert own.x.d0_um == pytest.approx(100.0, rel=1e-6)
    assert own.x.z0_mm == pytest.approx(250.0, abs=1e-4)
    assert own.x.zr_mm == pytest.approx(0.1 / theta, rel=1e-6)
    assert own.x.theta_mrad == pytest.approx(1000 * theta, rel=1e-6)
    assert own.x.m2_sigma is not None and not own.y.computed
    assert [own.setup[k] for k in ("focal_length_mm", "laser_lens_mm", "lens_head_mm")] == [
        None, None, None]
    # The same fit as through a lens, whose focused beam it is: only the transform is left out.
    lensed = zel.fit(z - 30, d_um, wavelength_nm=633, lens=zel.Lens(200, 10, 30))
    assert own.x.data["fit"] == lensed.x.data["fit"] and own.x.m2 == lensed.x.m2
    assert own.x.z0_mm == pytest.approx(lensed.x.waist_stage_mm + 30, abs=1e-4)
    assert lensed.x.z0_mm == pytest.approx(-968.69, abs=5e-3)
    # Y alone, and no axis at all.
    y_only = zel.fit(z, dy_um=d_um, wavelength_nm=633, lens=None)
    assert y_only.y.data == own.x.data and not y_only.x.computed
    with pytest.raises(TypeError, match="at least one axis"):
        zel.fit(z, wavelength_nm=633, lens=None)
    with pytest.raises(ValueError, match="was it written in µm"):
        zel.fit(z, d_um, wavelength_nm=0.633, lens=None)
    matplotlib = pytest.importorskip("matplotlib")
    matplotlib.use("Agg")
    assert len(own.plot().axes[0].lines) >= 2


def test_import_zel_leaves_numpy_matplotlib_and_pandas_until_they_are_needed():
    code = ("import sys, zel; print(' '.join(m for m in ('numpy', 'matplotlib', 'pandas') "
            "if m in sys.modules))")
    loaded = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True,
                            check=True).stdout.split()
    assert loaded == []
