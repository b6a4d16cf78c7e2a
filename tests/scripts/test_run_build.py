#!/usr/bin/env python3
"""The run command builds only what runs: scripts/run.sh is started in a copy
of the scripts folder whose setup.sh and with-target.sh only record their
arguments; the build it asks for is then configured for real in a temporary
folder, and its targets must hold the programs and tools but no benchmark
and no test."""
import os
import shutil
import subprocess
import sys
import tempfile
import unittest

ROOT = os.path.abspath(sys.argv[1]) if len(sys.argv) > 1 else os.path.abspath(
    os.path.join(os.path.dirname(__file__), "..", ".."))

RECORDER = """#!/usr/bin/env bash
printf '%s\\n' "$@" > "$(dirname "$0")/{name}.args"
"""


class RunBuild(unittest.TestCase):
    def setUp(self):
        self.tmp = tempfile.mkdtemp(prefix="kelta-run-")

    def tearDown(self):
        shutil.rmtree(self.tmp, ignore_errors=True)

    def recorded_setup_arguments(self):
        scripts = os.path.join(self.tmp, "tree", "scripts")
        os.makedirs(scripts)
        shutil.copy(os.path.join(ROOT, "scripts", "run.sh"), scripts)
        for name in ("setup", "with-target"):
            path = os.path.join(scripts, name + ".sh")
            with open(path, "w") as f:
                f.write(RECORDER.format(name=name))
            os.chmod(path, 0o755)
        subprocess.run([os.path.join(scripts, "run.sh")], check=True, timeout=60)
        with open(os.path.join(scripts, "setup.args")) as f:
            args = f.read().split("\n")[:-1]
        self.assertTrue(os.path.exists(os.path.join(scripts, "with-target.args")), "the program is started")
        return args

    def test_the_run_build_has_programs_and_tools_only(self):
        args = self.recorded_setup_arguments()
        self.assertTrue(args and args[0].endswith("/build"), args)
        build = os.path.join(self.tmp, "build")
        subprocess.run(["cmake", "-S", ROOT, "-B", build, "-G", "Ninja"] + args[1:], check=True,
                       stdout=subprocess.DEVNULL, timeout=300)
        listing = subprocess.run(["ninja", "-C", build, "-t", "targets", "all"], check=True,
                                 capture_output=True, text=True, timeout=120).stdout
        outputs = {line.split(":")[0].strip() for line in listing.splitlines()}
        programs = {os.path.basename(o) for o in outputs if o.startswith("bin/")}
        for needed in ("KeltaStudio", "KeltaAnalysisService", "targetsim", "symdumper"):
            self.assertIn(needed, programs)
        self.assertEqual(sorted(p for p in programs if p.startswith(("bench_", "test_", "fuzz_"))), [])


if __name__ == "__main__":
    unittest.main(argv=sys.argv[:1])
