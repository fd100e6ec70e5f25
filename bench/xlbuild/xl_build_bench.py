#!/usr/bin/env python3
"""Compile time of translated 68020 routines against their size.

For each routine size (guest instructions) it writes a guest C program of
routines of that size (testrom/m68k/xlgen/xl_gen.py), builds it for the
68020, translates it with m68k_xlat into one unit and compiles that unit with
the compiler and flags of the game's units; beside it, a program of the same
total size made of small routines goes the same way. Each compile's CPU time
(user + system of the compiler and its children) is measured, so the figures
hold on a loaded machine better than wall times; the load average is printed
with them. A compile that runs past --timeout or needs more than
--memory-limit is stopped and shown with the CPU time it had taken (">T").

With --synthetic it builds instead one program of the game's size (the one
tests/translated builds as xlgen_big) into --units units, --build-jobs
compiles at a time, for each of the translator's --partitions, and prints
each unit's routines and compile time and the whole compile's wall time.

The compile command is the one CMake wrote into compile_commands.json for the
probe unit (bench/xlbuild/CMakeLists.txt), with its source, output and
generated-header folder exchanged.

  xl_build_bench.py --compdb build/compile_commands.json --probe-unit .../xl_unit_01.cpp
                    --xlat build/tools/m68k/m68k_xlat --source . --work DIR
                    [--sizes 500,1000,2000,4000,8000] [--total 8000] [--small 50]
                    [--jobs 4] [--timeout 900] [--memory-limit 6144] [--seed 1] [--guest-level -O2]
                    [--synthetic [--units 16] [--build-jobs 8] [--partitions cost,order]]
"""
import argparse
import hashlib
import concurrent.futures as cf
import json
import os
import resource
import shlex
import shutil
import signal
import subprocess
import sys
import time

GUEST = ["-m68020", "-ffreestanding", "-fno-builtin", "-nostdlib", "-fno-pic", "-fno-pie",
         "-fno-asynchronous-unwind-tables", "-fno-stack-protector", "-Wall", "-Werror"]
LINK = ["-m68020", "-nostdlib", "-static", "-no-pie", "-Wl,--no-warn-rwx-segments", "-Wl,-z,noexecstack",
        "-Wl,--build-id=none"]


def run(cmd, **kw):
    r = subprocess.run(cmd, capture_output=True, text=True, **kw)
    if r.returncode != 0:
        sys.exit(f"xlbuild: {' '.join(map(shlex.quote, cmd))} failed:\n{r.stdout}{r.stderr}")
    return r.stdout


def unit_command(compdb, probe):
    """The probe unit's compile command, as a template over {src} {obj} {gen}."""
    probe = os.path.realpath(probe)
    with open(compdb) as f:
        db = json.load(f)
    for e in db:
        path = os.path.realpath(os.path.join(e["directory"], e["file"]))
        if path != probe:
            continue
        args = e["arguments"] if "arguments" in e else shlex.split(e["command"])
        gen = os.path.dirname(probe)
        here = lambda x: os.path.realpath(os.path.join(e["directory"], x))
        out, i = [], 0
        while i < len(args):
            x = args[i]
            i += 1
            if x in ("-MD", "-MMD"):
                continue
            if x in ("-MT", "-MF", "-MQ", "-o", "-c"):
                i += 1
                continue
            if here(x) == probe:
                continue
            out.append("-I{gen}" if x.startswith("-I") and here(x[2:]) == gen else x)
        return out, e["directory"]
    sys.exit(f"xlbuild: {probe} is not in {compdb}; build the probe target first")


def guest_program(a, name, routines, seed):
    """Writes, builds and translates one program into one unit; returns the
    unit's folder, the generated routines' sizes and the program's size."""
    d = os.path.join(a.work, name)
    os.makedirs(os.path.join(d, "gen"), exist_ok=True)
    src = os.path.join(a.source, "testrom", "m68k")
    gen = os.path.join(src, "xlgen", "xl_gen.py")
    c = os.path.join(d, f"{name}.c")
    # A program built before from the same generator, arguments and tools is kept.
    with open(gen, "rb") as f:
        stamp = repr((hashlib.sha256(f.read()).hexdigest(), routines, seed, a.guest_level, a.m68k_gcc, a.xlat))
    kept = os.path.join(d, "program.stamp")
    if os.path.exists(kept) and open(kept).read() == stamp:
        return listing(a, d, name, c, translate(a, d, "gen", 1))
    run([sys.executable, gen, "--out", c, "--seed", str(seed), "--routines"] + routines +
        ["--cc", a.m68k_gcc, "--objdump", a.m68k_objdump, "--cflags=" + a.guest_level, "--sizes", c + ".sizes"])
    run([a.m68k_as, "-m68020", "-I", src, "-o", os.path.join(d, "tvec.o"), os.path.join(src, "tvec.s")])
    run([a.m68k_gcc] + GUEST + a.guest_level.split() + ["-c", "-o", os.path.join(d, "prog.o"), c])
    elf = os.path.join(d, "prog.elf")
    run([a.m68k_gcc] + LINK + ["-T", os.path.join(src, "xlgen", "xlgen.ld"), "-o", elf,
                              os.path.join(d, "tvec.o"), os.path.join(d, "prog.o"), "-lgcc"])
    img = os.path.join(d, "prog.img")
    run([a.m68k_objcopy, "-O", "binary", "--gap-fill", "0xFF", "--pad-to", "0x400000", elf, img])
    with open(os.path.join(d, "prog.nm"), "w") as f:
        f.write(run([a.m68k_nm, elf]))
    ent = os.path.join(d, "prog.entries")
    run([a.xlat, "syms", "--nm", os.path.join(d, "prog.nm"), "--entries", ent, "--header",
         os.path.join(d, "prog_syms.h")])
    out = translate(a, d, "gen", 1)
    with open(kept, "w") as f:
        f.write(stamp)
    return listing(a, d, name, c, out)


def listing(a, d, name, c, out):
    # Each generated routine's size in the translator's own listing, checked
    # against the guest compiler's output (one routine a function).
    total, listed = 0, {}
    with open(os.path.join(out, "xl_manifest.txt")) as f:
        for line in f:
            if line.startswith("addresses "):
                total = int(line.split()[1])
            elif not line.startswith("#") and len(line.split()) >= 5:
                w = line.split()
                listed[int(w[1], 16)] = int(w[4])
    at = {}
    with open(os.path.join(d, "prog.nm")) as f:
        for line in f:
            w = line.split()
            if len(w) == 3 and w[2].startswith("xg_r"):
                at[w[2]] = int(w[0], 16)
    sizes = []
    with open(c + ".sizes") as f:
        for line in f:
            if line.strip():
                nm, n = line.split()[0], int(line.split()[1])
                got = listed.get(at.get(nm, -1), 0)
                if got != n:
                    print(f"xlbuild: {name}: {nm} has {n} instructions in the guest code but {got} in the translation")
                sizes.append(got)
    return out, sizes, total


def translate(a, d, name, units, partition=None):
    out = os.path.join(d, name)
    # Fresh, so that no unit of an earlier run with more units is compiled again.
    shutil.rmtree(out, ignore_errors=True)
    os.makedirs(out)
    cmd = [a.xlat, "translate", "--image", os.path.join(d, "prog.img"), "--profile",
           os.path.join(a.source, "testrom", "m68k", "xlgen", "xlgen.prof"), "--entries",
           os.path.join(d, "prog.entries"), "--units", str(units), "--out", out]
    if partition:
        cmd += ["--partition", partition]
    run(cmd)
    return out


class Compile:
    """One compile's CPU seconds and peak memory. A compile stopped past the
    timeout or the memory allowed keeps the CPU time it had taken, a lower
    bound, and says why it stopped."""

    def __init__(self, cpu, mb, stopped=""):
        self.cpu, self.mb, self.stopped = cpu, mb, stopped

    def text(self):
        return f">{self.cpu:.0f} {self.stopped}" if self.stopped else f"{self.cpu:.1f}"

    def bound(self, x):
        return f">{x:.2f}" if self.stopped else f"{x:.2f}"


RUNNING = set()  # process groups of the compiles under way


def stop_compiles(signum, frame):
    # Each compile runs in a session of its own: stopped with the benchmark.
    for pg in list(RUNNING):
        try:
            os.killpg(pg, signal.SIGKILL)
        except ProcessLookupError:
            pass
    os._exit(128 + signum)


def timed_compile(cmd, cwd, a):
    t0 = time.monotonic()

    def limit():
        # Address space, so that a compile that would take the machine's
        # memory fails on its own instead of calling in the OOM killer.
        lim = a.memory_limit << 20
        resource.setrlimit(resource.RLIMIT_AS, (lim, lim))

    p = subprocess.Popen(cmd, cwd=cwd, stdout=subprocess.PIPE, stderr=subprocess.STDOUT, start_new_session=True,
                         preexec_fn=limit)
    RUNNING.add(p.pid)
    while True:
        pid, status, ru = os.wait4(p.pid, os.WNOHANG)
        if pid:
            break
        if time.monotonic() - t0 > a.timeout:
            os.killpg(p.pid, signal.SIGKILL)
            _, _, ru = os.wait4(p.pid, 0)
            RUNNING.discard(p.pid)
            return Compile(max(ru.ru_utime + ru.ru_stime, time.monotonic() - t0), ru.ru_maxrss >> 10, "timeout")
        time.sleep(0.2)
    RUNNING.discard(p.pid)
    code = os.waitstatus_to_exitcode(status)
    text = p.stdout.read().decode(errors="replace")
    cpu, mb = ru.ru_utime + ru.ru_stime, ru.ru_maxrss >> 10
    if code != 0:
        if "memory" in text or "Killed" in text:
            return Compile(cpu, mb, f"memory {a.memory_limit} MiB")
        sys.exit(f"xlbuild: compile failed ({' '.join(map(shlex.quote, cmd))}):\n{text[-4000:]}")
    return Compile(cpu, mb)


def unit_routines(out):
    """Per unit file: the entries of the routines it defines."""
    units = {}
    for f in sorted(os.listdir(out)):
        if f.startswith("xl_unit_") and f.endswith(".cpp"):
            with open(os.path.join(out, f)) as t:
                units[f] = [int(l[6:l.index("_at(")], 16) for l in t if l.startswith("int L_") and "_at(" in l]
    return units


def synthetic(a, template, cwd):
    """The whole build of one program of the game's size: translation and
    every generated file compiled --build-jobs at a time, for each partition."""
    d = os.path.join(a.work, "synthetic")
    t0 = time.monotonic()
    guest_program(a, "synthetic", a.program.split(), a.program_seed)
    gen_s = time.monotonic() - t0
    sizes = {}
    with open(os.path.join(d, "gen", "xl_manifest.txt")) as f:
        for line in f:
            if line.startswith("# statistics"):
                break
            if not line.startswith("#"):
                w = line.split()
                sizes[int(w[1], 16)] = int(w[4])
    big = sorted(sizes.values(), reverse=True)[:a.large]
    cut = big[-1] if big else 0
    print(f"xlbuild synthetic: {sum(sizes.values())} guest instructions in {len(sizes)} routines "
          f"({a.program}); the {len(big)} largest {big[-1] if big else 0}-{big[0] if big else 0}; "
          f"generated and built for the 68020 in {gen_s:.0f} s")
    rows = []
    for part in a.partitions.split(","):
        t1 = time.monotonic()
        out = translate(a, d, f"gen_{part}", a.units, None if part == "default" else part)
        xl_s = time.monotonic() - t1
        files = sorted(f for f in os.listdir(out) if f.endswith(".cpp"))

        def one(f):
            cmd = [x.replace("{gen}", out) for x in template] + ["-o", os.path.join(out, f + ".o"), "-c",
                                                                 os.path.join(out, f)]
            return f, timed_compile(cmd, cwd, a)

        t2 = time.monotonic()
        order = sorted(files, key=lambda f: -os.path.getsize(os.path.join(out, f)))
        with cf.ThreadPoolExecutor(max_workers=a.build_jobs) as ex:
            res = dict(ex.map(one, order))
        wall = time.monotonic() - t2
        per = unit_routines(out)
        held = {f: sum(1 for e in es if sizes.get(e, 0) >= cut) for f, es in per.items()}
        stopped = any(r.stopped for r in res.values())
        worst = max(res, key=lambda f: res[f].cpu)
        rows.append((part, xl_s, wall, stopped, sum(r.cpu for r in res.values()), worst, res[worst],
                     max(held.values()) if held else 0))
        for f in sorted(per):
            ins = sum(sizes.get(e, 0) for e in per[f])
            print(f"  {part:>8} {f}: {len(per[f]):>5} routines {ins:>7} insns {held[f]:>2} large  "
                  f"{res[f].text():>7} s {res[f].mb:>6} MiB")
    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"xlbuild synthetic, {a.units} units at {a.build_jobs} jobs (load average {load}):")
    print(f"  {'partition':>9} {'translate s':>11} {'compile wall s':>14} {'sum CPU s':>9} "
          f"{'slowest unit':>16} {'its CPU s':>9} {'most large in a unit':>20}")
    for part, xl_s, wall, stopped, tot, worst, wc, most in rows:
        print(f"  {part:>9} {xl_s:>11.1f} {('>' if stopped else '') + '%.0f' % wall:>14} {tot:>9.0f} "
              f"{worst:>16} {wc.text():>9} {most:>20}")
    base = rows[0][2]
    for part, _, wall, _, _, _, _, _ in rows[1:]:
        print(f"xlbuild synthetic summary: compile wall time {part} / {rows[0][0]}: {wall / base:.2f}")


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--compdb", required=True)
    ap.add_argument("--probe-unit", required=True)
    ap.add_argument("--xlat", required=True)
    ap.add_argument("--source", required=True)
    ap.add_argument("--work", required=True)
    ap.add_argument("--sizes", default="500,1000,2000,4000,8000")
    ap.add_argument("--total", type=int, default=8000, help="guest instructions of every program")
    ap.add_argument("--small", type=int, default=50, help="size of the small routines of the baseline")
    ap.add_argument("--jobs", type=int, default=4)
    ap.add_argument("--timeout", type=float, default=900.0)
    ap.add_argument("--memory-limit", type=int, default=6144, help="MiB of address space a compile may take")
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--guest-level", default="-O2")
    ap.add_argument("--m68k-gcc", default="m68k-linux-gnu-gcc")
    ap.add_argument("--m68k-as", default="m68k-linux-gnu-as")
    ap.add_argument("--m68k-objcopy", default="m68k-linux-gnu-objcopy")
    ap.add_argument("--m68k-objdump", default="m68k-linux-gnu-objdump")
    ap.add_argument("--m68k-nm", default="m68k-linux-gnu-nm")
    ap.add_argument("--synthetic", action="store_true",
                    help="instead of the table: build one program of the game's size (--program) as the game is built")
    ap.add_argument("--program", default="2000-4000:20 30-120:1020",
                    help="its routines, SIZE:COUNT or LO-HI:COUNT, space-separated (with --program-seed, "
                    "the defaults make tests/translated's xlgen_big)")
    ap.add_argument("--program-seed", type=int, default=11)
    ap.add_argument("--units", type=int, default=16)
    ap.add_argument("--build-jobs", type=int, default=8)
    ap.add_argument("--large", type=int, default=20, help="how many of its largest routines count as large")
    ap.add_argument("--partitions", default="default",
                    help="comma-separated values of the translator's --partition to compare (default: none given)")
    a = ap.parse_args()
    for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        signal.signal(sig, stop_compiles)
    a.work = os.path.abspath(a.work)
    sizes = [int(s) for s in a.sizes.split(",")]
    template, cwd = unit_command(a.compdb, a.probe_unit)
    if a.synthetic:
        synthetic(a, template, cwd)
        return

    # Each row: (size, program of routines of that size, program of small routines of the same total).
    jobs = []
    for n, s in enumerate(sizes):
        count = max(1, a.total // s)
        jobs.append((s, "big", f"big_{s}", [f"{s}:{count}"], a.seed * 1000 + n))
        jobs.append((s, "small", f"small_{s}", [f"{a.small}:{max(1, count * s // a.small)}"], a.seed * 1000 + 500 + n))
    with cf.ThreadPoolExecutor(max_workers=a.jobs) as ex:
        progs = list(ex.map(lambda j: guest_program(a, j[2], j[3], j[4]), jobs))

    def compile_one(k):
        out, _, _ = progs[k]
        cmd = [x.replace("{gen}", out) for x in template] + ["-o", os.path.join(out, "unit.o"), "-c",
                                                             os.path.join(out, "xl_unit_01.cpp")]
        return timed_compile(cmd, cwd, a)

    # The largest compiles first, so the slowest do not start last.
    order = sorted(range(len(jobs)), key=lambda k: -max(progs[k][1]))
    with cf.ThreadPoolExecutor(max_workers=a.jobs) as ex:
        futs = {k: ex.submit(compile_one, k) for k in order}
        times = {k: f.result() for k, f in futs.items()}

    load = " ".join(f"{x:.1f}" for x in os.getloadavg())
    print(f"xlbuild: compile CPU seconds of one translated unit per program, at the game units' flags; "
          f"guest {a.guest_level}; load average {load}")
    print(f"  compiler: {' '.join(template[:1])}   flags: {' '.join(template[1:])}")

    hdr = (f"{'size':>6} {'routines':>8} {'min-max':>11} {'insns':>6} {'s':>12} {'s/1k':>7} {'MiB':>5} |"
           f" {'small':>6} {'min-max':>9} {'insns':>6} {'s':>7} {'s/1k':>7} {'MiB':>5} | {'big/small':>9}")
    print(hdr)
    per1k = {}
    for n, s in enumerate(sizes):
        kb, ks = 2 * n, 2 * n + 1
        (_, sb, tb), (_, ss, ts) = progs[kb], progs[ks]
        cb, cs = times[kb], times[ks]
        rb, rs = cb.cpu / (tb / 1000), cs.cpu / (ts / 1000)
        per1k[s] = (rb, cb, len(sb))
        ratio = f"{rb / rs:.2f}" if not cs.stopped else "-"
        if cb.stopped and not cs.stopped:
            ratio = ">" + ratio
        print(f"{s:>6} {len(sb):>8} {min(sb):>5}-{max(sb):<5} {tb:>6} {cb.text():>12} {cb.bound(rb):>7} {cb.mb:>5} | "
              f"{len(ss):>6} {min(ss):>4}-{max(ss):<4} {ts:>6} {cs.text():>7} {cs.bound(rs):>7} {cs.mb:>5} | "
              f"{ratio:>9}")
    print("  (insns: the translator's count of the whole program, entry and helpers included; min-max: the "
          "generated routines' sizes; s: compile CPU seconds; MiB: the compile's peak memory)")
    lo, hi = min(sizes), max(sizes)
    (rlo, clo, _), (rhi, chi, nhi) = per1k[lo], per1k[hi]
    growth = (">" if chi.stopped else "") + f"{rhi / rlo:.2f}x"
    each = (">" if chi.stopped else "") + f"{chi.cpu / nhi:.1f} s"
    print(f"xlbuild summary: compile time per instruction at {hi}-instruction routines against {lo}: {growth} "
          f"(target within 3x); one {hi}-instruction routine: {each} (target under 60 s); load {load}")


if __name__ == "__main__":
    main()
