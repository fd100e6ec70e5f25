#!/usr/bin/env python3
"""Writes a guest C program whose routines have chosen sizes in 68020
instructions, deterministic from a seed.

The routines are long runs of mixed arithmetic, memory accesses, branches
and short loops over three shared arrays, the kind of code a compiler makes
when it inlines many small functions into one. Each routine's statements
come from its own random stream, so a longer routine begins with the same
statements as a shorter one; with --cc the program is compiled for the
68020 and every routine's statement count is scaled until its compiled size
is within a few per cent of the size asked for.

The program's entry ENTRY(uint32_t* out) fills the arrays, calls every
routine and writes 16 words of results to out; the same file compiled for
the host gives the results that the translated program must give.

  xl_gen.py --out prog.c [--seed N] [--entry NAME] --routines SIZE:COUNT ...
            [--cc m68k-gcc --objdump m68k-objdump --cflags "-O2 ..."]
            [--sizes FILE]   (writes "name size" per routine after calibration)
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

GUEST_FLAGS = ["-m68020", "-ffreestanding", "-fno-builtin", "-nostdlib", "-fno-pic", "-fno-pie",
               "-fno-asynchronous-unwind-tables", "-fno-stack-protector"]


class Rng:
    """xorshift64*: the same stream on every Python version."""

    def __init__(self, seed):
        self.s = (seed * 0x9E3779B97F4A7C15 + 0x632BE59BD9B4E019) & 0xFFFFFFFFFFFFFFFF or 1

    def next(self):
        s = self.s
        s ^= s >> 12
        s ^= (s << 25) & 0xFFFFFFFFFFFFFFFF
        s ^= s >> 27
        self.s = s
        return ((s * 0x2545F4914F6CDD1D) & 0xFFFFFFFFFFFFFFFF) >> 32

    def below(self, n):
        return self.next() % n

    def pick(self, seq):
        return seq[self.below(len(seq))]


NV = 8  # locals v0..v7
M_N, H_N, B_N = 64, 128, 256  # words, halves, bytes of the shared arrays


def statement(r, helpers):
    """One statement of a routine; depth-1 blocks only, so a prefix of the
    stream is always a complete program."""
    xi = r.below(NV)
    yi = (xi + 1 + r.below(NV - 1)) % NV  # never x itself: no self-comparisons
    x, y, z = f"v{xi}", f"v{yi}", f"v{r.below(NV)}"
    c = r.next() | 1
    i, j = r.below(M_N), r.below(M_N)
    k = r.below(100)
    sh = 1 + r.below(31)
    op = r.pick(["+", "-", "^", "|", "&"])
    if k < 14:
        return f"{x} = {y} {op} {z};"
    if k < 24:
        return r.pick([f"{x} = {y} * {c}u;", f"{x} = {y} << {sh};", f"{x} = {y} >> {sh};",
                       f"{x} = {y} + 0x{c:X}u;", f"{x} = ({y} << {sh}) | ({y} >> {32 - sh});"])
    if k < 34:
        return f"{x} += m[{i}];"
    if k < 42:
        return f"m[{i}] = {x} {op} {y};"
    if k < 48:
        return r.pick([f"{x} ^= h[{r.below(H_N)}];", f"h[{r.below(H_N)}] = (uint16_t)({x} + {y});"])
    if k < 54:
        return r.pick([f"b[{r.below(B_N)}] = (uint8_t)({x} >> {r.below(25)});", f"{x} += b[{r.below(B_N)}];"])
    if k < 64:
        cmp = r.pick(["(int32_t){x} < (int32_t){y}", "{x} > {y}", "({x} & 0x{c:X}u) == 0", "{x} != {y}",
                      "(int32_t){x} >= 0"]).format(x=x, y=y, c=c & 0xFFFF)
        return f"if ({cmp}) {{ {z} += 0x{c:X}u; m[{i}] ^= {x}; }} else {{ {z} ^= {y} >> {sh}; }}"
    if k < 70:
        return f"if ({x} & 0x{1 << r.below(32):X}u) {y} = {z} - {x};"
    if k < 75:
        return f"{z} = {x} > {y} ? {x} - {y} : {y} - {x};"
    if k < 81:
        n = 2 + r.below(5)
        return (f"for (k = 0; k < {n}u; ++k) {{ {x} += m[({i} + k) & {M_N - 1}] ^ {y}; "
                f"{y} = ({y} << 1) | ({y} >> 31); }}")
    if k < 86:
        d = 3 + r.below(15)
        return r.pick([f"{x} = (uint32_t)((int32_t){y} / {d});", f"{x} = {y} % {d}u;", f"{x} = {y} / {d}u;"])
    if k < 91:
        return f"{x} = (uint32_t)((int32_t)(int16_t){y} * (int16_t){z});"
    if k < 94 and helpers:
        return f"{x} = {r.pick(helpers)}(m, {y}, {z});"
    if k < 97:
        return f"m[{i}] = m[{j}] + {x}; {y} -= m[{(i + 1) % M_N}];"
    return f"if ({x} == {y}) {{ {x} = m[{j}]; }} else if ({x} < {y}) {{ {y} ^= 0x{c:X}u; }}"


def routine_text(name, seed, count, helpers):
    r = Rng(seed)
    o = [f"static XG_ROUTINE uint32_t {name}(uint32_t* m, uint16_t* h, uint8_t* b, uint32_t a)", "{",
         "    uint32_t k;"]
    for v in range(NV):
        o.append(f"    uint32_t v{v} = a ^ m[{(v * 7) % M_N}] ^ 0x{Rng(seed + v).next():X}u;")
    for _ in range(count):
        o.append("    " + statement(r, helpers))
    o.append("    (void)k; (void)h; (void)b;")
    o.append("    return " + " ^ ".join(f"(v{v} << {v})" for v in range(NV)) + ";")
    o.append("}")
    return "\n".join(o) + "\n"


HELPERS = ["xg_h0", "xg_h1", "xg_h2", "xg_h3"]


def helper_text(n):
    return (f"static XG_ROUTINE uint32_t xg_h{n}(uint32_t* m, uint32_t x, uint32_t y)\n{{\n"
            f"    m[{n * 5}] += x ^ (y >> {n + 1});\n    return (x << {n + 2}) + y - m[{n * 5 + 1}];\n}}\n")


def program_text(routines, entry):
    """routines: list of (name, seed, statements)."""
    o = ["/* Generated by xl_gen.py: a guest program of routines of chosen sizes.\n   Do not edit. */",
         "#include <stdint.h>", "",
         "#ifndef XG_ENTRY", f"#define XG_ENTRY {entry}", "#endif",
         "/* Kept whole and out of line, so each routine keeps the size it was made for. */",
         "#if defined(__GNUC__) && !defined(__clang__)",
         "#define XG_ROUTINE __attribute__((noipa))", "#else",
         "#define XG_ROUTINE __attribute__((noinline))", "#endif", "",
         f"static uint32_t g_m[{M_N}];", f"static uint16_t g_h[{H_N}];", f"static uint8_t g_b[{B_N}];", ""]
    for n in range(len(HELPERS)):
        o.append(helper_text(n))
    # Laid out in an order of their own, as a program's large routines lie
    # among its small ones.
    placed = list(routines)
    r = Rng(len(routines))
    for i in range(len(placed) - 1, 0, -1):
        j = r.below(i + 1)
        placed[i], placed[j] = placed[j], placed[i]
    for name, seed, count in placed:
        o.append(routine_text(name, seed, count, HELPERS))
    o.append("static uint32_t (*const k_routines[])(uint32_t*, uint16_t*, uint8_t*, uint32_t) = {")
    o += [f"    {name}," for name, _, _ in routines]
    o += ["};", ""]
    o += ["void XG_ENTRY(uint32_t* out);", "void XG_ENTRY(uint32_t* out)", "{",
          "    uint32_t s = 0x2545F491u, acc = 0;",
          f"    for (uint32_t i = 0; i < {M_N}u; ++i) {{ s = s * 1103515245u + 12345u; g_m[i] = s; }}",
          f"    for (uint32_t i = 0; i < {H_N}u; ++i) {{ s = s * 1103515245u + 12345u; g_h[i] = (uint16_t)(s >> 8); }}",
          f"    for (uint32_t i = 0; i < {B_N}u; ++i) {{ s = s * 1103515245u + 12345u; g_b[i] = (uint8_t)(s >> 16); }}",
          "    for (uint32_t i = 0; i < 16u; ++i) out[i] = 0;"]
    for n, h in enumerate(HELPERS):
        o.append(f"    acc ^= {h}(g_m, acc, {n}u);")
    # Through a table, so that the entry stays small however many routines there are.
    o.append(f"    for (uint32_t i = 0; i < {len(routines)}u; ++i) {{ acc = k_routines[i](g_m, g_h, g_b, acc + i); "
             "out[i % 14u] ^= acc; }")
    o += [f"    for (uint32_t i = 0; i < {M_N}u; ++i) out[14] = (out[14] << 5 | out[14] >> 27) ^ g_m[i];",
          f"    for (uint32_t i = 0; i < {H_N}u; ++i) out[15] = (out[15] << 3 | out[15] >> 29) ^ g_h[i];",
          f"    for (uint32_t i = 0; i < {B_N}u; ++i) out[15] += g_b[i];", "}", ""]
    return "\n".join(o)


def measure(text, cc, objdump, cflags):
    """Compiled size of every function, in instructions."""
    with tempfile.TemporaryDirectory() as d:
        c, obj = os.path.join(d, "p.c"), os.path.join(d, "p.o")
        with open(c, "w") as f:
            f.write(text)
        subprocess.run([cc] + GUEST_FLAGS + cflags + ["-c", "-o", obj, c], check=True)
        dis = subprocess.run([objdump, "-d", "--no-show-raw-insn", obj], check=True, capture_output=True,
                             text=True).stdout
    sizes, cur = {}, None
    for line in dis.splitlines():
        m = re.match(r"^[0-9a-f]+ <([^>]+)>:$", line)
        if m:
            cur = m.group(1)
            sizes[cur] = 0
        elif cur and re.match(r"^\s+[0-9a-f]+:\t\S", line):
            sizes[cur] += 1
    return sizes


def main():
    ap = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    ap.add_argument("--out", required=True)
    ap.add_argument("--seed", type=int, default=1)
    ap.add_argument("--entry", default="xg_main")
    ap.add_argument("--routines", nargs="+", required=True, metavar="SIZE:COUNT",
                    help="COUNT routines of SIZE instructions each; SIZE may be LO-HI (spread evenly)")
    ap.add_argument("--cc")
    ap.add_argument("--objdump")
    ap.add_argument("--cflags", default="-O2")
    ap.add_argument("--sizes", help="writes each routine's compiled size")
    a = ap.parse_args()

    want = []  # (name, seed, target size)
    for spec in a.routines:
        size, count = spec.split(":")
        lo, _, hi = size.partition("-")
        lo, hi, count = int(lo), int(hi or lo), int(count)
        for n in range(count):
            t = lo if count == 1 else lo + (hi - lo) * n // (count - 1)
            idx = len(want)
            want.append((f"xg_r{idx}", a.seed * 100003 + idx * 7919, t))
    # About four instructions a statement at -O2; calibration corrects it.
    routines = [(nm, sd, max(1, t // 4)) for nm, sd, t in want]
    sizes = {}
    if a.cc:
        if not a.objdump:
            sys.exit("xl_gen.py: --cc needs --objdump")
        cflags = a.cflags.split()
        for it in range(6):
            sizes = measure(program_text(routines, a.entry), a.cc, a.objdump, cflags)
            done = True
            nxt = []
            for (nm, sd, cnt), (_, _, t) in zip(routines, want):
                got = sizes.get(nm, 0)
                if got and abs(got - t) > max(3, t // 50):
                    done = False
                    cnt = max(1, round(cnt * t / got))
                nxt.append((nm, sd, cnt))
            if done or it == 5:
                break
            routines = nxt
    with open(a.out, "w") as f:
        f.write(program_text(routines, a.entry))
    if a.sizes:
        with open(a.sizes, "w") as f:
            for nm, _, t in want:
                f.write(f"{nm} {sizes.get(nm, 0)} {t}\n")


if __name__ == "__main__":
    main()
