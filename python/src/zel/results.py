"""The results schema as Python objects: one `Results` per analysis, one `Axis` per axis."""

from __future__ import annotations

import json
import math
from typing import TYPE_CHECKING, Any, Iterator, Optional

if TYPE_CHECKING:
    import numpy as np
    import numpy.typing as npt

# numpy is imported where an array is made: `import zel` stays quick for a script that only
# calls the server.

SCHEMA_NAME = "zel-results"
SCHEMA_VERSION = 1


class Axis:
    """One axis of one method: the schema's keys as attributes (None where unknown)."""

    def __init__(self, method: str, name: str, data: dict[str, Any]) -> None:
        self.method = method
        self.name = name
        self.data = data

    def __getattr__(self, key: str) -> Any:
        try:
            return self.__dict__["data"][key]
        except KeyError:
            raise AttributeError(key) from None

    def __dir__(self) -> list[str]:
        return sorted(set(super().__dir__()) | set(self.data))

    @property
    def computed(self) -> bool:
        return bool(self.data.get("code", 0) >= -1 and self.data.get("m2") is not None)

    @property
    def residuals_um(self) -> Optional[npt.NDArray[np.float64]]:
        fit = self.data.get("fit")
        import numpy as np
        return np.array(fit["residuals_um"], dtype=float) if fit else None

    def __repr__(self) -> str:
        if not self.computed:
            return "<%s %s: not computed (code %s)>" % (self.method, self.name, self.data.get("code"))
        sigma = self.data.get("m2_sigma")
        return "<%s %s: M² %.4g%s, D0 %.4g µm, Z0 %.4g mm>" % (
            self.method, self.name.upper(), self.m2,
            " ± %.2g" % sigma if sigma is not None else "", self.d0_um, self.z0_mm)


class Method:
    """The section of one method: `x`, `y` and, for ISO, whether it was computed at all."""

    def __init__(self, name: str, data: dict[str, Any]) -> None:
        self.name = name
        self.data = data
        self.x = Axis(name, "x", data["x"])
        self.y = Axis(name, "y", data["y"])

    def __iter__(self) -> Iterator[Axis]:
        return iter((self.x, self.y))

    def __repr__(self) -> str:
        return "<%s: %r, %r>" % (self.name, self.x, self.y)


def _array(values: list[Optional[float]]) -> npt.NDArray[np.float64]:
    import numpy as np
    return np.array([math.nan if v is None else v for v in values], dtype=float)


class Results:
    """An analysis in the one results schema, whether it came from GetResults or from zel.fit.

    `x` and `y` are the axes of the results' own method (`method`: "iso" or "rayleigh"); `iso`
    and `rayleigh` the sections (None when not there). Positions and widths are numpy arrays,
    with NaN for a width not measured."""

    def __init__(self, text: str) -> None:
        data = json.loads(text)
        if data.get("schema") != SCHEMA_NAME:
            raise ValueError("not a Zel results object")
        if data.get("version") != SCHEMA_VERSION:
            raise ValueError("results schema version %r; this package reads version %d"
                             % (data.get("version"), SCHEMA_VERSION))
        self._text = text
        self.data: dict[str, Any] = data
        self.version: int = data["version"]
        self.method: Optional[str] = data["method"]
        self.weighted: bool = data["weighted"]
        self.setup: dict[str, Any] = data["setup"]
        self.positions_mm = _array(data["positions_mm"])
        self.widths_x_um = _array(data["widths_x_um"])
        self.widths_y_um = _array(data["widths_y_um"])
        self.iso = Method("iso", data["iso"]) if data.get("iso") else None
        self.rayleigh = Method("rayleigh", data["rayleigh"]) if data.get("rayleigh") else None
        own: Optional[Method] = self.rayleigh if self.method == "rayleigh" else self.iso
        self.x = own.x if own else None
        self.y = own.y if own else None

    def to_json(self, indent: Optional[int] = None) -> str:
        """The results as JSON text in the schema; without `indent` exactly the text the
        program wrote."""
        if indent is None:
            return self._text
        return json.dumps(self.data, indent=indent, ensure_ascii=False)

    def __repr__(self) -> str:
        return "<Results %s: %r, %r>" % (self.method, self.x, self.y)

    def plot(self, axes: str = "both", figure: Any = None, ax: Any = None) -> Any:
        """The caustic with matplotlib: measured widths, the ISO fit, the zones within zR' and
        beyond 2·zR' of the fitted waist, and the residuals below. Returns the figure. With
        `ax` (a matplotlib Axes) the caustic alone is drawn there, without the residuals."""
        from .plot import plot_results
        return plot_results(self, axes, figure, ax)
