# A notebook's cells (Jupyter, or `python3 examples/notebook.py`): an ISO M² measurement of the
# bench through zel, its results with their uncertainties, the caustic plotted, and the same
# widths fitted offline to the same digits. Needs the package (README, "Python") and zelbench
# on the session bus (`zelbench --configure`, as scripts/run starts it); zel is started when it
# is not running.

# %%
import json
import subprocess

import zel

truth = json.loads(subprocess.run(["zelbench", "--print-truth"], capture_output=True,
                                  text=True, check=True).stdout)
doc = zel.connect()
print("zel", "started for this notebook" if doc.started else "was running")
doc.initialize(wavelength_nm=truth["wavelength_nm"],
               laser_lens_mm=truth["laser_lens_distance_mm"],
               lens_head_mm=truth["lens_scan_head_distance_mm"],
               focal_length_mm=truth["focal_length_mm"])

# %% Half of the locations within one Rayleigh length of the focus, half beyond two.
focus, zr = truth["x"]["focus_stage_mm"], truth["x"]["focus_rayleigh_mm"]
positions = [round(focus + k * zr, 2) for k in (-3, -2.5, -2, -0.8, -0.4, 0, 0.4, 0.8, 2, 2.5, 3)]
results = doc.measure_iso(positions, progress=lambda p: print("\r%d of %d" % (p.done, p.total),
                                                              end="", flush=True))
print()
for axis in (results.x, results.y):
    print("%s: M² %.3f ± %.3f (truth %.3f), %s" % (
        axis.name.upper(), axis.m2, axis.m2_sigma, truth[axis.name]["m2"],
        axis.placement["verdict"]))

# %%
figure = results.plot()
figure.savefig("caustic.png", dpi=100)

# %% The measured widths fitted offline: the digits of the program's own fit.
offline = zel.fit(results.positions_mm, results.widths_x_um, results.widths_y_um,
                  wavelength_nm=results.setup["wavelength_nm"],
                  lens=zel.Lens(results.setup["focal_length_mm"], results.setup["laser_lens_mm"],
                                results.setup["lens_head_mm"]))
print("offline fit the same:", offline.data["iso"] == results.data["iso"])
print("M² X offline %.9g, measured %.9g" % (offline.x.m2, results.x.m2))
