"""Fixtures: the programs of a build (ZEL_BUILD, default the repository's build/), and the
virtual bench with zel -Automation on a private session bus, each process ended by its id."""

import json
import os
import select
import shutil
import subprocess
import tempfile

import pytest

TOP = os.path.dirname(os.path.dirname(os.path.dirname(os.path.abspath(__file__))))
BUILD = os.environ.get("ZEL_BUILD", os.path.join(TOP, "build"))
ZELTOOL = os.path.join(BUILD, "apps", "zeltool", "zeltool")
ZELBENCH = os.path.join(BUILD, "apps", "zelbench", "zelbench")
ZEL = os.path.join(BUILD, "apps", "zel", "zel")
EXAMPLE = os.path.join(TOP, "examples", "iso-measurement.zel")


def zeltool(*args):
    return subprocess.run([ZELTOOL, *args], capture_output=True, text=True, timeout=60)


def first_line(process, seconds):
    """The first line of a process's standard output, waited for at most `seconds`."""
    ready, _, _ = select.select([process.stdout], [], [], seconds)
    if not ready:
        raise RuntimeError("%s did not become ready" % process.args[0])
    return process.stdout.readline()


class Bench:
    """A private session bus with the bench and, on request, zel -Automation on it."""

    def __init__(self, *bench_options):
        self.folder = tempfile.mkdtemp(prefix="zel-pytest-")
        self.processes = []
        self.env = dict(os.environ)
        self.env["ZEL_REGISTRY_DIR"] = os.path.join(self.folder, "registry")
        self.env["XDG_RUNTIME_DIR"] = os.path.join(self.folder, "run")
        os.makedirs(self.env["ZEL_REGISTRY_DIR"])
        os.makedirs(self.env["XDG_RUNTIME_DIR"], mode=0o700)
        # The bus activates this build's zel by its name, as the installed .service file does.
        services = os.path.join(self.folder, "services")
        os.makedirs(services)
        with open(os.path.join(services, "org.zel.Document.service"), "w") as service:
            service.write("[D-BUS Service]\nName=org.zel.Document\n"
                          "Exec=%s -Automation -ExitWithClients\n" % ZEL)
        config = os.path.join(self.folder, "bus.conf")
        with open(config, "w") as out:
            out.write("<busconfig><include>/usr/share/dbus-1/session.conf</include>"
                      "<servicedir>%s</servicedir></busconfig>\n" % services)
        bus = self.start(["dbus-daemon", "--config-file=" + config, "--nofork",
                          "--print-address=1"])
        self.env["DBUS_SESSION_BUS_ADDRESS"] = first_line(bus, 10).strip()
        self.saved = {k: os.environ.get(k) for k in
                      ("DBUS_SESSION_BUS_ADDRESS", "ZEL_REGISTRY_DIR", "XDG_RUNTIME_DIR")}
        os.environ.update({k: self.env[k] for k in self.saved})
        options = ["--time-scale", "1000", "--laser-lens", "100", *bench_options]
        first_line(self.start([ZELBENCH, "--configure", *options]), 30)
        self.truth = json.loads(subprocess.run([ZELBENCH, "--print-truth", *options],
                                               capture_output=True, text=True).stdout)

    def start(self, args):
        process = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                   env=self.env, text=True)
        self.processes.append(process)
        return process

    def start_zel(self):
        first_line(self.start([ZEL, "-Automation"]), 30)

    def close(self):
        for process in reversed(self.processes):
            process.terminate()
        for process in reversed(self.processes):
            try:
                process.wait(timeout=10)
            except subprocess.TimeoutExpired:
                process.kill()
                process.wait()
        for key, value in self.saved.items():
            if value is None:
                os.environ.pop(key, None)
            else:
                os.environ[key] = value
        shutil.rmtree(self.folder, ignore_errors=True)


@pytest.fixture
def bench():
    b = Bench()
    try:
        yield b
    finally:
        b.close()


@pytest.fixture
def noisy_bench():
    """The bench with 2 % reading noise, where the σ carries what the noise takes from widths."""
    b = Bench("--noise", "0.02", "--seed", "3")
    try:
        yield b
    finally:
        b.close()
