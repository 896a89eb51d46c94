"""The wheel's build: the version and the exceptions by kind are generated from the project's
own files (the top CMakeLists.txt, cli/Exit.h) into what is built, never kept in the source.
Built from the build tree (CMake's staged copy), the generated modules are already there."""
import os
import sys

from setuptools import setup
from setuptools.command.build_py import build_py

HERE = os.path.dirname(os.path.abspath(__file__))
PACKAGE = os.path.join(HERE, "travenoldzr")
ROOT = os.path.dirname(HERE)
GENERATED = ("_version.py", "_kinds.py")
sys.path.insert(0, HERE)
import gen_info  # noqa: E402  (beside this file)


def sources():
    cmakelists, exit_h = os.path.join(ROOT, "CMakeLists.txt"), os.path.join(ROOT, "cli", "Exit.h")
    if os.path.exists(exit_h):
        return cmakelists, exit_h
    return None


def staged():
    return all(os.path.exists(os.path.join(PACKAGE, name)) for name in GENERATED)


def version():
    if staged():
        scope = {}
        with open(os.path.join(PACKAGE, "_version.py"), encoding="utf-8") as f:
            exec(f.read(), scope)
        return scope["__version__"]
    found = sources()
    if not found:
        sys.exit("setup.py: neither the generated modules nor the project's CMakeLists.txt "
                 "and cli/Exit.h are here to make them from")
    with open(found[0], encoding="utf-8") as f:
        return gen_info.read_version(f.read())


class BuildWithGenerated(build_py):
    def run(self):
        super().run()
        if not staged():
            gen_info.write(*sources(), os.path.join(self.build_lib, "travenoldzr"))


# Built where it lies (pip install ./python), setuptools' own files go under build/, which git
# leaves aside, rather than beside the sources.
os.makedirs(os.path.join(HERE, "build"), exist_ok=True)
setup(version=version(), cmdclass={"build_py": BuildWithGenerated},
      options={"egg_info": {"egg_base": os.path.relpath(os.path.join(HERE, "build"))}})
