"""result.plot(): the caustic of an ISO fit with matplotlib."""

from __future__ import annotations

from typing import TYPE_CHECKING, Any

import numpy as np
import numpy.typing as npt

if TYPE_CHECKING:
    from .results import Results


def _caustic(fit: dict[str, float],
             z_behind_lens: npt.NDArray[np.float64]) -> npt.NDArray[np.float64]:
    d2 = fit["a_mm2"] + fit["b_mm"] * z_behind_lens + fit["c"] * z_behind_lens ** 2
    diameters: npt.NDArray[np.float64] = np.sqrt(np.clip(d2, 0.0, None)) * 1000.0
    return diameters


def plot_results(results: Results, axes: str = "both", figure: Any = None,
                 ax: Any = None) -> Any:
    import matplotlib.pyplot as plt

    names = {"x": ["x"], "y": ["y"], "both": ["x", "y"]}[axes]
    if ax is not None:
        caustic, residual = ax, None
        figure = ax.figure
    else:
        if figure is None:
            figure = plt.figure(figsize=(8, 6))
        caustic, residual = figure.subplots(2, 1, sharex=True,
                                            gridspec_kw={"height_ratios": [3, 1]})
    z = results.positions_mm
    head = results.setup["lens_head_mm"] or 0.0  # null: no lens, the fit's own positions
    colours = {"x": "tab:blue", "y": "tab:red"}
    for name in names:
        widths = results.widths_x_um if name == "x" else results.widths_y_um
        colour = colours[name]
        caustic.plot(z, widths, "o", color=colour, label="%s measured" % name.upper())
        axis = getattr(results.iso, name) if results.iso else None
        fit = axis.data.get("fit") if axis else None
        if not fit:
            continue
        zz = np.linspace(min(z.min(), axis.waist_stage_mm - 3 * axis.zr_behind_lens_mm),
                         max(z.max(), axis.waist_stage_mm + 3 * axis.zr_behind_lens_mm), 400)
        label = "%s fit: M² %.3f" % (name.upper(), axis.m2)
        if axis.m2_sigma is not None:
            label += " ± %.3f" % axis.m2_sigma
        caustic.plot(zz, _caustic(fit, zz + head), "-", color=colour, label=label)
        waist, zr = axis.waist_stage_mm, axis.zr_behind_lens_mm
        caustic.axvspan(waist - zr, waist + zr, color=colour, alpha=0.08)
        for side in (-1, 1):
            caustic.axvline(waist + side * 2 * zr, color=colour, linestyle=":", linewidth=0.8)
        if residual is not None:
            residual.plot(z, axis.residuals_um, "o-", color=colour, label=name.upper())
    caustic.set_ylabel("beam diameter (µm)")
    caustic.set_title("caustic: shaded within zR' of the waist, dotted at 2·zR'")
    caustic.legend(fontsize="small")
    if residual is None:
        caustic.set_xlabel("stage position (mm)")
        return figure
    residual.axhline(0.0, color="grey", linewidth=0.8)
    residual.set_xlabel("stage position (mm)")
    residual.set_ylabel("residual (µm)")
    figure.tight_layout()
    return figure
