"""The machine record: what the machine gives about itself, as it gives it (None where it does not)."""

import json
import os
import platform
import re
import shutil
import subprocess
from pathlib import Path

from ..common import KIB, MIB, ROOT
from ..results import Machine
from .instruments import BUILD, read_file, shared_cores


def _first_line(argv):
    """The first line argv prints; None where it is not installed or prints none."""
    try:
        r = subprocess.run(argv, capture_output=True, text=True)
    except OSError:
        return None
    lines = (r.stdout or r.stderr).strip().splitlines()
    return lines[0] if lines else None


def _cpuinfo():
    first = {}
    for line in read_file("/proc/cpuinfo", "").splitlines():
        if not line.strip():
            break
        key, _, value = line.partition(":")
        first[key.strip()] = value.strip()
    return first


def _virtualisation():
    """The virtual machine and container that systemd-detect-virt prints; {} without it."""
    if not shutil.which("systemd-detect-virt"):
        return {}
    seen = {what: _first_line(["systemd-detect-virt", f"--{what}"]) for what in ("vm", "container")}
    return {what: line for what, line in seen.items() if line is not None}


def _build_flags(programs):
    """Each program's compile and link command, as the build ran them."""
    flags = {}
    try:
        entries = json.loads((BUILD / "compile_commands.json").read_text())
    except (OSError, ValueError):
        entries = []
    for p in programs:
        for e in entries:
            if e["file"].endswith(f"programs/{p.name}.cpp"):
                flags[f"{p.name} compile"] = e["command"].replace(str(ROOT), ".")
        link = read_file(BUILD / "CMakeFiles" / f"{p.name}.dir" / "link.txt")
        flags[f"{p.name} link"] = link and link.replace(str(ROOT), ".")
    return flags


def _caches(cpu):
    out = {}
    for d in sorted(Path(f"/sys/devices/system/cpu/cpu{cpu}/cache").glob("index*")):
        level, kind, size = read_file(d / "level", ""), read_file(d / "type", ""), read_file(d / "size", "")
        if kind == "Instruction" or not size:
            continue
        mult = {"K": KIB, "M": MIB}.get(size[-1], 1)
        out[f"L{level}" + ("d" if kind == "Data" else "")] = int(size.rstrip("KM")) * mult
    return out


def machine(*, programs, load_before, cpus_allowed, cpus_used, busy_before, out=None):
    """The machine record (out: the run's output folder); load_after, busy_after and steal come at the end."""
    import numpy
    import scipy
    cpu = _cpuinfo()
    mitigations = {f.name: read_file(f) for f in sorted(Path("/sys/devices/system/cpu/vulnerabilities").glob("*"))}
    cxx = re.search(r"^CMAKE_CXX_COMPILER:\w+=(.+)$", read_file(BUILD / "CMakeCache.txt", ""), re.M)
    # Tokens that render/text.py's TOOL_NAME words.
    tools = {
        "coreutils": _first_line(["dd", "--version"]),
        "valgrind": _first_line(["valgrind", "--version"]),
        "strace": _first_line(["strace", "-V"]),
        "gnuplot": _first_line(["gnuplot", "--version"]),
        "compiler": _first_line([cxx.group(1) if cxx else "c++", "--version"]),
        "libc": os.confstr("CS_GNU_LIBC_VERSION") or None,
        "python": platform.python_version(),
        "numpy": numpy.__version__,
        "scipy": scipy.__version__,
    }
    aslr = read_file("/proc/sys/kernel/randomize_va_space")
    commit, dirty = _commit(out)
    return Machine(
        cpu_model=cpu.get("model name"), cpu_family=cpu.get("cpu family"), cpu_model_number=cpu.get("model"),
        stepping=cpu.get("stepping"), microcode=cpu.get("microcode"), cores=os.cpu_count() or 1,
        cpus_allowed=sorted(cpus_allowed), cpus_used=list(cpus_used),
        smt_active=read_file("/sys/devices/system/cpu/smt/active"), siblings=shared_cores(cpus_used),
        aslr=int(aslr) if aslr and aslr.isdigit() else None, kernel_cmdline=read_file("/proc/cmdline"),
        caches=_caches(cpus_used[0]), kernel=platform.release(), kernel_build=platform.version(),
        virtualisation=_virtualisation(), hypervisor="hypervisor" in cpu.get("flags", "").split(),
        mitigations=mitigations,
        clocksource=read_file("/sys/devices/system/clocksource/clocksource0/current_clocksource"),
        governor=read_file(f"/sys/devices/system/cpu/cpu{cpus_used[0]}/cpufreq/scaling_governor"),
        load_before=load_before, load_after=[], busy_before=busy_before, busy_after=0.0, steal=-1.0,
        tools=tools, build_flags=_build_flags(programs), commit=commit, dirty=dirty,
        pipe_capacity=_pipe_capacity())


def _commit(out=None, root=ROOT):
    """(git's HEAD, whether tracked files differ from it, the run's own output folder out aside: a run into the
    committed results moves their results.json away); (None, False) in a tree without git."""
    git = ["git", "-C", str(root)]
    aside = [f":(exclude){os.path.relpath(out, root)}"] if out and not os.path.relpath(out, root).startswith("..") \
        else []
    try:
        head = subprocess.run([*git, "rev-parse", "HEAD"], capture_output=True, text=True)
        dirty = subprocess.run([*git, "status", "--porcelain", "--untracked-files=no", "--", ".", *aside],
                               capture_output=True, text=True)
    except OSError:
        return None, False
    return (head.stdout.strip() or None) if head.returncode == 0 else None, bool(dirty.stdout.strip())


def _pipe_capacity():
    """What a new pipe holds: past it a write waits for its reader."""
    import fcntl
    r, w = os.pipe()
    try:
        return fcntl.fcntl(w, fcntl.F_GETPIPE_SZ)
    finally:
        os.close(r)
        os.close(w)
