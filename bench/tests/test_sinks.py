"""Each sink made new for a run, with real processes: a command timed into it and waited for, and its
reader's own calls counted by strace as it drains a real writer."""

import os
import shutil
import subprocess
import tempfile
import unittest
from pathlib import Path
from unittest import mock

from ferrybench.common import ROOT, SINK, BenchError
from ferrybench.measure import instruments, sinks
from ferrybench.results import Sink


@unittest.skipUnless(shutil.which("cmake") and shutil.which("c++"), "needs cmake and a C++ compiler")
class RunOnce(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        # The terminal's reader is bench/callcost.cpp's drain, built here.
        cls.build = tempfile.TemporaryDirectory()
        for argv in (["cmake", "-S", str(ROOT), "-B", cls.build.name, "-DFERRY_TESTS=OFF"],
                     ["cmake", "--build", cls.build.name, "--target", "ferry_callcost"]):
            subprocess.run(argv, check=True, capture_output=True)

    @classmethod
    def tearDownClass(cls):
        cls.build.cleanup()

    def test_a_command_into_each_sink_is_timed_waited_for_and_judged_by_its_status(self):
        allowed = os.sched_getaffinity(0)
        self.addCleanup(os.sched_setaffinity, 0, allowed)  # run_once pins this process to the writer
        folder = tempfile.TemporaryDirectory()
        self.addCleanup(folder.cleanup)
        patched = [mock.patch.object(instruments, "BUILD", Path(self.build.name)),
                   mock.patch.object(sinks, "FILE_FOLDER", [folder.name])]
        for p in patched:
            p.start()
            self.addCleanup(p.stop)
        place = instruments.Placement(sorted(allowed)[:2])
        # (what the command does, the command, the fault it is)
        cases = [("copies past a pipe's capacity", ["head", "-c", "300000", "/dev/zero"], None),
                 ("fails", ["sh", "-c", "exit 3"], BenchError("sh -c 'exit 3' ended with status 3")),
                 ("is interrupted", ["sh", "-c", "kill -INT $$"], KeyboardInterrupt())]
        for sink in Sink:
            for what, argv, fault in cases:
                with self.subTest(sink=sink, command=what):
                    if fault is None:
                        self.assertGreater(sinks.run_once(argv, sink, place).wall, 0)
                    else:
                        with self.assertRaises(type(fault)) as cm:
                            sinks.run_once(argv, sink, place)
                        self.assertEqual(str(cm.exception), str(fault))
                    # Nothing is left behind: a reader is waited for too, and the file is gone.
                    with self.assertRaises(ChildProcessError):
                        os.waitpid(-1, os.WNOHANG)
                    self.assertEqual(os.listdir(folder.name), [])

    @unittest.skipUnless(shutil.which("strace"), "needs strace")
    def test_a_sinks_reader_is_counted_draining_a_real_writer(self):
        # A writer that makes three writes apart: the reader makes one read for each, and one write of it
        # (cat, to /dev/null; the terminal's drain writes nothing), beyond what it makes on an empty input.
        # None of the writer's calls count (sh's sleeps load a C library, whose reads would show).
        patched = mock.patch.object(instruments, "BUILD", Path(self.build.name))
        patched.start()
        self.addCleanup(patched.stop)
        apart = ["sh", "-c", "printf a; sleep 0.5; printf b; sleep 0.5; printf c"]
        for sink in (s for s in Sink if SINK[s].reader):
            with self.subTest(sink=sink, reader=SINK[sink].reader):
                empty = sinks.strace_counts(["true"], sink)
                got = sinks.strace_counts(apart, sink)
                writes = 3 if SINK[sink].reader == "cat" else 0
                self.assertEqual(got, [empty[0] + 3, empty[1] + writes], f"on an empty input: {empty}")
