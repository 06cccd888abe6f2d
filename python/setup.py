"""Builds zel._core, the record's analysis, from the repository's own C++ sources.

The source lists are read from the libraries' CMakeLists.txt, so this build and the CMake build
compile the same files. Needs a C++20 compiler and pybind11's headers (Debian: pybind11-dev);
nothing is downloaded: pip install --no-build-isolation ./python
"""

import os
import re
import sys

from setuptools import Extension, setup
from setuptools.command.build_ext import build_ext

HERE = os.path.dirname(os.path.abspath(__file__))
TOP = os.path.dirname(HERE)

# The libraries the analysis needs, by folder, and single files of other folders.
LIBRARY_FOLDERS = [
    "record",
    "platform/archive",
    "platform/oledate",
    "platform/core",
    "platform/registry",
    "platform/canvas",
    "platform/forms",
    "resources",
]
SINGLE_SOURCES = [
    "platform/dbus/DetachedProcess.cpp",
    "platform/dbus/ReplySpin.cpp",
    "app/DocumentInterface.cpp",
    "tools/Plausibility.cpp",
]


def library_sources(folder):
    """The .cpp files that the folder's add_library() lists."""
    with open(os.path.join(TOP, folder, "CMakeLists.txt"), encoding="utf-8") as cmake:
        text = re.sub(r"#[^\n]*", "", cmake.read())
    match = re.search(r"add_library\(\s*\S+\s+([^)]*)\)", text)
    if not match:
        sys.exit("setup.py: no add_library in %s/CMakeLists.txt" % folder)
    return [os.path.join(TOP, folder, name) for name in match.group(1).split()
            if name.endswith(".cpp")]


class ParallelBuild(build_ext):
    """Compiles the extension's sources side by side (ZEL_JOBS at a time, default all cores);
    setuptools on its own compiles one file after another."""

    def build_extensions(self):
        from concurrent.futures import ThreadPoolExecutor

        compiler = self.compiler
        serial_compile = compiler.compile
        jobs = int(os.environ.get("ZEL_JOBS", os.cpu_count() or 2))

        def compile_in_parallel(sources, *args, **kwargs):
            # The compiler's own folder making is not safe from several threads.
            for name in compiler.object_filenames(sources, output_dir=kwargs.get("output_dir")):
                os.makedirs(os.path.dirname(name), exist_ok=True)
            with ThreadPoolExecutor(max_workers=max(jobs, 1)) as pool:
                objects = list(pool.map(
                    lambda source: serial_compile([source], *args, **kwargs)[0], sources))
            return objects

        compiler.compile = compile_in_parallel
        super().build_extensions()


sources = [os.path.join(HERE, "src", "zel", "_core.cpp")]
for folder in LIBRARY_FOLDERS:
    sources += library_sources(folder)
sources += [os.path.join(TOP, name) for name in SINGLE_SOURCES]
# The program's version, as the CMake build gives it to its sources.
with open(os.path.join(TOP, "CMakeLists.txt"), encoding="utf-8") as cmake:
    VERSION = re.search(r"project\(\s*Zel\s+VERSION\s+([0-9.]+)", cmake.read()).group(1)

# setuptools takes paths relative to this folder only.
sources = [os.path.relpath(path, HERE) for path in sources]

setup(
    version=VERSION,
    ext_modules=[
        Extension(
            "zel._core",
            sources=sources,
            include_dirs=[TOP],
            define_macros=[("ZEL_VERSION", '"%s"' % VERSION)],
            language="c++",
            # The analysis fixes which steps are single and which double precision.
            extra_compile_args=["-std=c++20", "-O2", "-ffp-contract=off",
                                "-fvisibility=hidden"],
        )
    ],
    cmdclass={"build_ext": ParallelBuild},
)
