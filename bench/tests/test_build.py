"""The baselines are built as the programs are: the limits of the
instruction counts are the empty program's and the bare loops' counts,
and a floor built with other flags (no -fno-exceptions, other file
offsets, dynamic linking) would count other code."""

import json
import re
import shlex
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path

from ferrybench.common import ROOT, load_programs


def flags(command, own):
    """The flags of a compile or link command, less what names its own
    files (sources, objects, output, include folders, libraries) and the
    defines in own (a row's sizes).  A flag that names a file in the
    target's own folder is kept with the target's name left out: CMake
    3.31 links with -Wl,--dependency-file=CMakeFiles/TARGET.dir/link.d."""
    words = [re.sub(r"CMakeFiles/[^/]+\.dir/", "CMakeFiles/TARGET.dir/", w) for w in shlex.split(command)[1:]]
    out, skip = [], False
    for w in words:
        if skip:
            skip = False
        elif w in ("-o", "-c"):
            skip = True
        elif not (w.endswith((".o", ".a", ".cpp")) or w.startswith("-I") or re.match(r"-D(%s)=" % own, w)
                  or w.startswith("-Wl,--push-state") or w.startswith("-Wl,--pop-state")
                  or w == "-Wl,--whole-archive"):
            out.append(w)
    return sorted(out)


def differ(want, got):
    """(flags of want missing from got, flags of got not in want)."""
    return sorted(set(want) - set(got)), sorted(set(got) - set(want))


class Flags(unittest.TestCase):
    """Link lines as CMake 3.31 writes them, each with a dependency file in
    its target's folder: the program's against a baseline's."""

    PROGRAM = ("/usr/bin/c++ -O2 -DNDEBUG -static -Wl,--dependency-file=CMakeFiles/ferry1.dir/link.d "
               "CMakeFiles/ferry1.dir/programs/ferry1.cpp.o -o ferry1 libferry_common.a")

    def test_only_a_real_difference_counts(self):
        base = "/usr/bin/c++ {} CMakeFiles/ferry_bare_ferry1.dir/bench/baseline/bare.cpp.o -o ferry_bare_ferry1"
        for name, flags_of_base, difference in (
                ("the same flags", "-O2 -DNDEBUG -static -Wl,--dependency-file=CMakeFiles/ferry_bare_ferry1.dir/link.d",
                 ([], [])),
                ("no -static", "-O2 -DNDEBUG -Wl,--dependency-file=CMakeFiles/ferry_bare_ferry1.dir/link.d",
                 (["-static"], [])),
                ("another optimisation", "-O0 -DNDEBUG -static "
                 "-Wl,--dependency-file=CMakeFiles/ferry_bare_ferry1.dir/link.d", (["-O2"], ["-O0"])),
                ("no dependency file", "-O2 -DNDEBUG -static",
                 (["-Wl,--dependency-file=CMakeFiles/TARGET.dir/link.d"], [])),
        ):
            with self.subTest(name):
                self.assertEqual(differ(flags(self.PROGRAM, ""), flags(base.format(flags_of_base), "")), difference)


@unittest.skipUnless(shutil.which("cmake") and shutil.which("c++"), "needs cmake and a C++ compiler")
class Baselines(unittest.TestCase):
    def test_the_baselines_take_the_programs_flags(self):
        programs = [p.name for p in load_programs()]
        with tempfile.TemporaryDirectory() as build:
            for static in ("ON", "OFF"):
                with self.subTest(static=static):
                    subprocess.run(["cmake", "-S", str(ROOT), "-B", build, "-DFERRY_TESTS=OFF",
                                    f"-DFERRY_STATIC={static}", "-DCMAKE_EXPORT_COMPILE_COMMANDS=ON"],
                                   check=True, capture_output=True, text=True)
                    compiled = {}
                    for e in json.loads(Path(build, "compile_commands.json").read_text()):
                        target = re.search(r"CMakeFiles/([^/]+)\.dir/", e["command"]).group(1)
                        compiled[target] = flags(e["command"], "FERRY_READ_SIZE|FERRY_WRITE_SIZE")

                    def linked(target):
                        return flags(Path(build, "CMakeFiles", f"{target}.dir", "link.txt").read_text(), "")

                    for prog in programs:
                        for base in (f"ferry_bare_{prog}", "ferry_empty"):
                            for how, theirs, mine in (("compiled", compiled[prog], compiled[base]),
                                                      ("linked", linked(prog), linked(base))):
                                self.assertEqual(differ(theirs, mine), ([], []),
                                                 f"{base} is {how} without (first) or with (second) flags that "
                                                 f"{prog} is not")


if __name__ == "__main__":
    unittest.main()
