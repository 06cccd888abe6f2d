"""A measurement of the bench through zel -Automation, as a notebook drives it."""

import json
import os

import pytest

import zel
from conftest import ZELTOOL, zeltool


def set_up(doc, truth):
    doc.initialize(wavelength_nm=truth["wavelength_nm"],
                   laser_lens_mm=truth["laser_lens_distance_mm"],
                   lens_head_mm=truth["lens_scan_head_distance_mm"],
                   focal_length_mm=truth["focal_length_mm"])


def as_saved(section):
    """A results section as a saved file gives it. The file does not keep the window the run
    read from its head, and the standard head's window stands for it (the bench's head has that
    window): only the window's source differs from the live results."""
    section = json.loads(json.dumps(section))
    for axis in section if isinstance(section, list) else (section.get("x"), section.get("y")):
        if isinstance(axis, dict) and isinstance(axis.get("window"), dict) and \
                axis["window"]["window_source"] == "the head's window during the run":
            axis["window"]["window_source"] = "the standard head's window"
    return section


def iso_positions(truth):
    focus, zr = truth["x"]["focus_stage_mm"], truth["x"]["focus_rayleigh_mm"]
    return [round(focus + k * zr, 2) for k in (-3, -2.5, -2, -0.8, -0.4, 0, 0.4, 0.8, 2, 2.5, 3)]


def test_an_iso_measurement_near_the_truth_asked_again_and_fitted_offline(bench):
    bench.start_zel()
    with zel.connect() as doc:
        assert not doc.started
        # The set-up and the results go over the direct connection, the run with its progress
        # over the bus: both in one session.
        assert doc.over_peer
        set_up(doc, bench.truth)
        steps = []
        results = doc.measure_iso(iso_positions(bench.truth), progress=steps.append)
        for name in ("x", "y"):
            axis = getattr(results, name)
            m2 = bench.truth[name]["m2"]
            assert axis.m2 == pytest.approx(m2, rel=0.1)
            assert 0 < axis.m2_sigma < 0.1 * m2
            assert axis.z0_mm == pytest.approx(bench.truth[name]["z0_mm"], abs=20)
        assert results.x.placement["meets_iso_11146"] and results.x.placement["locations"] == 11
        # Progress counts up to the total and stops there.
        done = [s.done for s in steps]
        assert done == sorted(done) and steps[-1].done == steps[-1].total > 0

        # Asked again, the same results; GetParams still answers once, with named outputs.
        assert doc.results().to_json() == results.to_json()
        params = doc.GetParams()
        assert params.m2_x == pytest.approx(results.x.m2, rel=1e-6)
        with pytest.raises(zel.ZelError):
            doc.GetParams()
        assert doc.results().to_json() == results.to_json()

        # The widths fitted offline give the same digits.
        offline = zel.fit(results.positions_mm, results.widths_x_um, results.widths_y_um,
                          wavelength_nm=results.setup["wavelength_nm"],
                          lens=(results.setup["focal_length_mm"], results.setup["laser_lens_mm"],
                                results.setup["lens_head_mm"]))
        assert offline.data["iso"] == as_saved(results.data["iso"])

        # Saved by zel, the file fits to the same numbers, in zeltool and in Python.
        saved = os.path.join(bench.folder, "run1.zel")
        assert doc.SaveFile(saved) is None
        fitted = zeltool("fit", saved, "--json")
        assert json.loads(fitted.stdout)["iso"] == as_saved(results.data["iso"])
        assert zel.read(saved).fit().data["iso"] == as_saved(results.data["iso"])

        # The completed run is in the results store, found again with its results and the
        # path it was saved to.
        stored = zel.history(zeltool=ZELTOOL)
        assert len(stored) == 1
        assert stored["m2_x"][0] == pytest.approx(results.x.m2, rel=1e-6)
        assert stored["saved_path"][0] == os.path.realpath(saved)

        assert zeltool("call", "GetResults").stdout == results.to_json() + "\n"
        call = zeltool("call", "--json", "GetResults")
        assert call.returncode == 0, call.stderr
        assert json.loads(call.stdout)["result"] == results.data


def test_a_noisy_beams_results_are_one_truth_live_saved_and_offline(noisy_bench):
    noisy_bench.start_zel()
    with zel.connect() as doc:
        set_up(doc, noisy_bench.truth)
        results = doc.measure_iso(iso_positions(noisy_bench.truth))
        saved = os.path.join(noisy_bench.folder, "noisy.zel")
        assert doc.SaveFile(saved) is None
    # The σ the run's kept profiles give (the noise's shortfall in the widths) is the same in
    # GetResults, in zeltool fit of the saved file and in Python's reading of it ...
    fitted = json.loads(zeltool("fit", saved, "--json").stdout)
    assert fitted["iso"] == as_saved(results.data["iso"])
    assert zel.read(saved).fit().data["iso"] == as_saved(results.data["iso"])
    # ... and more than the widths alone give.
    alone = zel.fit(results.positions_mm, results.widths_x_um, results.widths_y_um,
                    wavelength_nm=results.setup["wavelength_nm"],
                    lens=(results.setup["focal_length_mm"], results.setup["laser_lens_mm"],
                          results.setup["lens_head_mm"]))
    assert alone.x.m2 == results.x.m2
    assert results.x.m2_sigma > 1.02 * alone.x.m2_sigma
    # The second moments are judged in the window the run's own widths were.
    assert results.data["second_moment"]["x"]["window"] == {
        **results.data["second_moment"]["x"]["window"],
        "window_source": results.data["iso"]["x"]["window"]["window_source"]}


def test_a_rayleigh_measurement_keeps_its_sigma_through_a_saved_file(bench):
    bench.start_zel()
    with zel.connect() as doc:
        set_up(doc, bench.truth)
        results = doc.measure_rayleigh()
        assert results.method == "rayleigh"
        for axis in results.rayleigh:
            assert axis.sigma_estimated and 0 < axis.m2_sigma < 0.2 * axis.m2
        # Saved, the file's readings give the same σ and verdicts, in Python and in zeltool.
        saved = os.path.join(bench.folder, "rayleigh.zel")
        assert doc.SaveFile(saved) is None
        offline = zel.read(saved)
        assert offline.companion_refused is None
        assert offline.fit().data["rayleigh"] == as_saved(results.data["rayleigh"])
        fitted = zeltool("fit", saved, "--json")
        assert json.loads(fitted.stdout)["rayleigh"] == as_saved(results.data["rayleigh"])


def test_the_iterator_and_a_failing_member_with_its_message(bench):
    bench.start_zel()
    doc = zel.connect()
    set_up(doc, bench.truth)
    with pytest.raises(zel.ZelError, match="OpenFile failed: .*nowhere.zel"):
        doc.OpenFile("/nonexistent/nowhere.zel")
    with pytest.raises(zel.ZelError, match="locations were taken"):
        doc.measure_iso([10, 20, 600])
    run = doc.iter_measure_iso(iso_positions(bench.truth))
    steps = list(run)
    assert steps and steps[-1].done == steps[-1].total
    assert run.results.method == "iso" and run.results.x.computed
    doc.mode = 1
    assert doc.results().method is None and doc.results().x is None
    with pytest.raises(TypeError, match="position_mm"):
        doc.AddPosition()
    doc.close()


def test_the_bus_serves_when_the_peer_socket_cannot_be_opened_and_both_routes_agree(
        bench, monkeypatch):
    from zel import live
    bench.start_zel()
    direct = zel.connect()
    assert direct.over_peer

    def refused(*args, **kwargs):
        raise OSError("refused")

    monkeypatch.setattr(live, "prep_socket", refused)
    by_bus = zel.connect()
    assert not by_bus.over_peer
    try:
        for doc, mode in ((direct, 2), (by_bus, 3), (direct, 1)):
            doc.mode = mode
            assert (direct.mode, by_bus.mode) == (mode, mode)
            assert direct.GetLaserProperties() == by_bus.GetLaserProperties()
            assert direct.GetLastMsgboxString() == by_bus.GetLastMsgboxString()
            # An error answer of the server, on either road.
            with pytest.raises(zel.ZelError, match="UnknownMethod"):
                doc._call_raw(doc._address, "NoSuchMember", "s", ("x",), 5.0)
        direct.mode = 2
        direct.DeleteAllPositions()
        by_bus.AddPosition(41.5)
        assert direct.GetNumPositions() == by_bus.GetNumPositions() == 1
    finally:
        direct.close()
        by_bus.close()


def test_connect_starts_the_registered_server(bench, capsys, tmp_path, monkeypatch):
    # zel registers its start command at every start; a client then starts it by itself, and
    # says so: the fresh server's document is empty.
    bench.start_zel()
    bench.processes[-1].terminate()
    bench.processes[-1].wait(timeout=10)
    doc = zel.connect()
    assert doc.started
    assert "was not running; started it" in capsys.readouterr().err
    assert doc.mode in (1, 2, 3)
    # A relative path is the caller's, not the server's: the empty document refuses to replace
    # the caller's file, and the message names it by its whole path.
    monkeypatch.chdir(tmp_path)
    (tmp_path / "mine.zel").write_bytes(b"the user's measurement")
    with pytest.raises(zel.ZelError, match=str(tmp_path / "mine.zel")):
        doc.SaveFile("mine.zel")
    assert (tmp_path / "mine.zel").read_bytes() == b"the user's measurement"
    doc.close()


def test_connect_activates_the_server_by_its_bus_name(bench):
    # Nothing registered yet (zel never ran with this registry): the bus starts it.
    doc = zel.connect()
    assert doc.started
    assert doc.GetNumSpeeds() == 0 and doc.mode in (1, 2, 3)
    doc.close()


def test_the_declared_signatures_are_the_ones_the_server_introspects(bench):
    # The client calls by the declaration compiled into it; a server built from another one
    # would take its calls with the wrong arguments or answer them with different outputs.
    import xml.etree.ElementTree as ElementTree
    from jeepney import DBusAddress

    bench.start_zel()
    with zel.connect() as doc:
        address = DBusAddress(zel.live.OBJECT_PATH, bus_name=zel.live.BUS_NAME,
                              interface="org.freedesktop.DBus.Introspectable")
        xml = doc._call_raw(address, "Introspect", "", (), 30)[0]
        interface = [i for i in ElementTree.fromstring(xml).findall("interface")
                     if i.get("name") == zel.live.INTERFACE][0]
        served = {}
        for method in interface.findall("method"):
            args = method.findall("arg")
            served[method.get("name")] = (
                [(a.get("name"), a.get("type")) for a in args if a.get("direction") != "out"],
                [(a.get("name"), a.get("type")) for a in args if a.get("direction") == "out"])
        declared = {name: (m.inputs, m.outputs) for name, m in doc.members.items()}
        assert declared == served
        properties = {p.get("name"): p.get("type") for p in interface.findall("property")}
        assert doc.properties == properties
        assert doc.members["GetParams"].outputs[5] == ("z0_x_mm", "d")


@pytest.mark.parametrize("address, taken", [
    ("unix:path=/run/user/1000/zel-peer-1", True),
    ("unix:path=relative/socket", False),
    ("unix:abstract=zel", False),
    ("tcp:host=localhost,port=4000", False),
    ("unixexec:path=/bin/sh,argv1=-c", False),
    ("unix:path=/tmp/a;tcp:host=example.org,port=1", False),
    ("unix:path=/tmp/a,guid=0123", False),
])
def test_only_a_unix_socket_path_is_taken_as_the_peer_address(address, taken):
    from zel import live
    assert live._is_peer_address(address) == taken


def test_a_run_without_a_set_up_and_failures_say_why(bench, monkeypatch):
    bench.start_zel()
    with zel.connect() as doc:
        doc.InitializeOrbelant()
        positions = iso_positions(bench.truth)
        with pytest.raises(zel.ZelError, match="laser set-up was never given") as refused:
            doc.measure_iso(positions)
        assert "record_setup=True" in str(refused.value)
        assert doc.GetNumPositions() in (-1, 0), "refused before anything changed"
        with pytest.raises(zel.ZelError, match="no results to give"):
            doc.GetParams()
        set_up(doc, bench.truth)
        with pytest.raises(zel.ZelError) as two:
            doc.measure_iso(positions[:2])
        assert "2 locations: the ISO fit needs at least 3" in two.value.reason
        assert "Could not compute" in str(two.value), str(two.value)
        doc.mode = 1
        with pytest.raises(zel.ZelError, match="Measure runs in the ISO mode"):
            doc.Measure()


def test_a_missing_server_is_explained_as_zeltool_explains_it(bench, monkeypatch):
    # No server and nothing to start it by and nothing to start it by: zeltool's explanation, not the bus's error name.
    monkeypatch.setattr(zel.live, "BUS_NAME", "org.zel.NotInstalled")
    with pytest.raises(zel.ZelError, match="is not registered for this user") as missing:
        zel.connect()
    assert "ServiceUnknown" not in str(missing.value)
