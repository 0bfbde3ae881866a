"""The instruction sets of the library's object files.

Usage: check_instruction_sets.py 'a.o;b.o;...'

The blocked loops built for AVX2 (the *_avx2.cpp units) must be AVX code throughout (every
instruction on vector registers VEX-encoded, none of the older SSE encoding), and every C++
symbol such a unit defines must belong to the AVX2 copies (the avx2 namespace or a loop
instantiated for the AVX2 path): the linker merges an inline function defined in two units,
and an AVX2 copy of a helper used by baseline code would stop the library on a processor
without AVX2. For the same reason no other unit may hold VEX-encoded (AVX) instructions.
"""
import re
import subprocess
import sys

AVX2_NAMESPACE = "4avx2"  # the namespace avx2 in a mangled name
AVX2_PATH = "4PathE2E"  # the template argument simd::Path::avx2
# An instruction line of objdump -d --no-show-raw-insn: address, mnemonic, operands.
INSTRUCTION = re.compile(r"^[ \t]*[0-9a-f]+:[ \t]+([a-z][a-z0-9.]*)[ \t]*([^\n]*)$", re.M)


def vector_instructions(obj):
    """(VEX-encoded, SSE-encoded) instructions on xmm/ymm registers of an object file."""
    code = subprocess.run(["objdump", "-d", "--no-show-raw-insn", obj], check=True,
                          capture_output=True, text=True).stdout
    vex, sse = [], []
    for mnemonic, operands in INSTRUCTION.findall(code):
        if "%xmm" in operands or "%ymm" in operands:
            (vex if mnemonic.startswith("v") else sse).append(f"{mnemonic} {operands}")
    return vex, sse


def run(*args):
    return subprocess.run(args, check=True, capture_output=True, text=True).stdout


def main(objects):
    faults = []
    avx2_units = [o for o in objects if o.endswith("_avx2.cpp.o")]
    if not avx2_units:
        faults.append("no *_avx2.cpp object among the library's objects")
    for obj in avx2_units:
        vex, sse = vector_instructions(obj)
        if not vex:
            faults.append(f"{obj}: no VEX-encoded instruction")
        if sse:
            faults.append(f"{obj}: {len(sse)} SSE-encoded instructions, e.g. {sse[0]}")
        for line in run("nm", "--defined-only", obj).splitlines():
            parts = line.split()
            if len(parts) != 3 or parts[1].islower() or not parts[2].startswith("_Z"):
                continue
            name = parts[2]
            if AVX2_NAMESPACE not in name and AVX2_PATH not in name:
                faults.append(f"{obj}: defines {name}, which baseline code may share")
    for obj in objects:
        if obj in avx2_units:
            continue
        vex, _ = vector_instructions(obj)
        if vex:
            faults.append(f"{obj}: {len(vex)} VEX-encoded instructions, e.g. {vex[0]}")
    for fault in faults:
        print(fault)
    return 1 if faults else 0


if __name__ == "__main__":
    sys.exit(main([o for o in sys.argv[1].split(";") if o]))
