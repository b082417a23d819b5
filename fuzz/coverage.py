#!/usr/bin/env python3
"""Prints the edges each decoder of a fuzz target covers, run over its corpus folders:

    fuzz/coverage.py BINARY [--all] [--missed] [-max_len=N] FOLDER...
                                                     (scripts/fuzz --coverage TARGET)

How it counts. libFuzzer counts an edge for every branch the compiler instrumented in a
function, and a decoder's function holds, besides its own code, the code the compiler inlined
into it from the C++ library, Qt and nlohmann/json: a literal's length scan behind each rule's
failure text, `at()`'s bounds throw behind a member the exact-key check already proved, a
container's growth, a variant's wrong-kind throw behind a cell its descriptor typed. Those
branches are the libraries', mostly unreachable from any input, and with them counted a decoder
that reaches every one of its own rules reads as under half. So each edge is placed by the
source line the compiler gives its first instruction (the innermost inlined frame), and a
decoder's figure counts only the edges placed in the product's own sources (apps/, embedding/,
quorvane_core/), other than the accepted-input note every decoder opens with and the lambdas
it calls, inlined through it (it writes only under the test programs' watcher). A row's fromCells is no decoder here (see NOT_DECODER). The figure in brackets is
libFuzzer's own count, every edge of the function; the one in parentheses leaves out the
own edges without a source line (line 0: the compiler's cleanup on the way out of an exception,
reached only by the throws that happen). A decoder is a function named from<Form>,
decode<Form> or restore; the instances of a template count together. --all lists every product
function entered, not only the decoders; --missed lists, under each decoder at or under half,
its own source lines with an edge missed and how many.

The edges are read from the binary's sanitizer coverage table (its PCs placed by
llvm-symbolizer), the covered ones from libFuzzer's -print_coverage over the folders."""
import collections
import os
import re
import struct
import subprocess
import sys

OWN = re.compile(r"(^|/)(apps|embedding|quorvane_core)/")
# The accepted-input note a decoder opens with writes only under the test programs' watcher,
# which no fuzz target installs: its branches stay unreachable here.
OWN_EXCLUDED = re.compile(r"(^|/)apps/pos/shared/format/pos_accepted_input\.h$")
# A row's fromCells only maps cells its descriptor already typed (posMapRow reads each column by
# its kind): a wrong kind or a short row is the program's own mistake, no input's, so it is no
# decoder here.
DECODER = re.compile(r"::(from[A-Z][A-Za-z]*|decode[A-Za-z]*|restore)$")
NOT_DECODER = re.compile(r"::fromCells$|PosAcceptedNote")


def symbolizer():
    for path in (os.environ.get("ASAN_SYMBOLIZER_PATH"), "/usr/lib/llvm-14/bin/llvm-symbolizer"):
        if path and os.access(path, os.X_OK):
            return path
    sys.exit("coverage: llvm-symbolizer is missing (scripts/install-deps --fuzz)")


def sections(data):
    """name -> (address, file offset, size) of an ELF64 little-endian file."""
    if data[:4] != b"\x7fELF" or data[4] != 2 or data[5] != 1:
        sys.exit("coverage: not an ELF64 little-endian binary")
    shoff, = struct.unpack_from("<Q", data, 0x28)
    shentsize, shnum, shstrndx = struct.unpack_from("<HHH", data, 0x3a)
    headers = [struct.unpack_from("<IIQQQQIIQQ", data, shoff + i * shentsize)
               for i in range(shnum)]
    names = headers[shstrndx]
    found = {}
    for name, _, _, address, offset, size, *_ in headers:
        start = names[4] + name
        found[data[start:data.index(b"\0", start)].decode()] = (address, offset, size)
    return found


def pc_table(binary):
    """The instrumented edges' PCs in table order and whether each starts a function."""
    with open(binary, "rb") as f:
        data = f.read()
    found = sections(data)
    if "__sancov_pcs" not in found:
        sys.exit("coverage: the binary has no coverage table (built without -fsanitize=fuzzer?)")
    address, offset, size = found["__sancov_pcs"]
    entries = [list(struct.unpack_from("<QQ", data, offset + i)) for i in range(0, size, 16)]
    # A position-independent binary leaves the PCs to its relative relocations.
    if "__sancov_pcs" in found and ".rela.dyn" in found:
        _, rela, rela_size = found[".rela.dyn"]
        for at in range(rela, rela + rela_size, 24):
            where, info, addend = struct.unpack_from("<QQq", data, at)
            if address <= where < address + size and (info & 0xffffffff) == 8:
                index, field = divmod(where - address, 16)
                if field == 0:
                    entries[index][0] = addend
    return [(pc, flags & 1) for pc, flags in entries]


def symbolize(binary, pcs):
    """For each PC: (function, file, line) of its innermost frame, as libFuzzer names them, and
    whether a frame it was inlined through is the accepted-input note's (a lambda the note
    calls, which runs only under the test programs' watcher)."""
    run = subprocess.run([symbolizer(), "--obj=" + binary, "--demangle", "--functions=linkage",
                          "--inlines"],
                         input="".join(f"0x{pc:x}\n" for pc in pcs), capture_output=True,
                         text=True, errors="replace", check=True)
    frames = []
    for block in run.stdout.split("\n\n"):
        lines = block.strip("\n").split("\n")
        if len(lines) < 2:
            continue
        place = lines[1].rsplit(":", 2)
        noted = any(OWN_EXCLUDED.search(line.rsplit(":", 2)[0]) for line in lines[3::2])
        frames.append((lines[0], place[0], place[1] if len(place) > 1 else "0", noted))
    if len(frames) != len(pcs):
        sys.exit("coverage: llvm-symbolizer answered %d of %d addresses" % (len(frames), len(pcs)))
    return frames


def clean_name(name):
    name = name.replace("(anonymous namespace)", "{anonymous}")
    name = re.sub(r"\(.*", "", name)
    while re.search(r"<[^<>]*>", name):
        name = re.sub(r"<[^<>]*>", "", name)
    return name


def covered_functions(binary, args):
    """libFuzzer's count over the folders: [(function, file:line, covered, total, [uncovered
    file:line])], as -print_coverage prints it."""
    run = subprocess.run([binary, "-runs=0", "-print_coverage=1"] + args, capture_output=True,
                         text=True, errors="replace")
    functions = []
    head = re.compile(r"^COVERED_FUNC: hits: \d+ edges: (\d+)/(\d+) (.*) (\S+)$")
    for line in run.stderr.splitlines():
        match = head.match(line)
        if match:
            covered, total, name, place = match.groups()
            functions.append((name, place, int(covered), int(total), []))
        elif line.startswith("  UNCOVERED_PC: ") and functions:
            functions[-1][4].append(line[len("  UNCOVERED_PC: "):])
    if not functions:
        sys.exit("coverage: libFuzzer printed no coverage:\n" + run.stderr[-2000:])
    return functions


def own(file):
    return bool(OWN.search(file)) and not OWN_EXCLUDED.search(file)


def main():
    args = sys.argv[1:]
    if not args:
        sys.exit(__doc__)
    binary, args = args[0], args[1:]
    every = "--all" in args
    show_missed = "--missed" in args
    args = [arg for arg in args if arg not in ("--all", "--missed")]
    # Functions of one name and place (a constructor's variants) count together.
    entered = {}
    for name, place, covered, total, uncovered in covered_functions(binary, args):
        if not OWN.search(place) or not (every or (DECODER.search(clean_name(name)) and
                                                   not NOT_DECODER.search(clean_name(name)))):
            continue
        figure = entered.setdefault((name, place), [0, 0, []])
        figure[0] += covered
        figure[1] += total
        figure[2] += uncovered
    table = pc_table(binary)
    starts = [i for i, (_, start) in enumerate(table) if start] + [len(table)]
    heads = symbolize(binary, [table[i][0] for i in starts[:-1]])
    wanted = set(entered)
    spans = {}
    for number, (name, file, line, _) in enumerate(heads):
        key = (name, f"{file}:{line}")
        if key in wanted:
            spans.setdefault(key, []).append((starts[number], starts[number + 1]))
    pcs = [table[i][0] for span in spans.values() for a, b in span for i in range(a, b)]
    placed = dict(zip(pcs, symbolize(binary, pcs)))
    # Per decoder: [own covered, own, all covered, all, own on a line covered, own on a line].
    counts = collections.defaultdict(lambda: [0, 0, 0, 0, 0, 0])
    # Per decoder: its own source lines with an edge missed, and how many.
    missed_lines = collections.defaultdict(collections.Counter)
    for key, (covered, total, uncovered) in entered.items():
        if key not in spans:
            continue
        edges = collections.Counter()
        noted = collections.Counter()
        for a, b in spans[key]:
            for i in range(a, b):
                _, file, line, in_note = placed[table[i][0]]
                edges[f"{file}:{line}"] += 1
                noted[f"{file}:{line}"] += in_note
        missed = collections.Counter(uncovered)
        figure = counts[clean_name(key[0])]
        for where, number in edges.items():
            file, line = where.rsplit(":", 1)
            # The note's own lambdas, inlined through it into the decoder, are the note's.
            if own(file) and not noted[where]:
                hit = number - min(number, missed[where])
                figure[1] += number
                figure[0] += hit
                if hit < number and line != "0":
                    missed_lines[clean_name(key[0])][where] += number - hit
                # Line 0 is code the compiler made without a source line of its own: mostly
                # the cleanup on the way out of an exception, which runs only for the throws
                # that happen (a rule refusing), never for one only a failed allocation makes.
                if line != "0":
                    figure[5] += number
                    figure[4] += hit
        figure[2] += covered
        figure[3] += total
    above = 0
    above_lines = 0
    print("own edges covered (library code, the note and fromCells left out: fuzz/coverage.py)"
          "  (those on a source line)  [libFuzzer's count]  decoder")
    for name, (hit, edges, all_hit, all_edges, line_hit, line_edges) in sorted(
            counts.items(), key=lambda i: i[0]):
        share = 100 * hit / edges if edges else 100.0
        line_share = 100 * line_hit / line_edges if line_edges else 100.0
        above += share > 50
        above_lines += line_share > 50
        print(f"{hit:>5}/{edges:<5} {share:5.1f}%  ({line_hit}/{line_edges} {line_share:.1f}%)"
              f"  [{all_hit}/{all_edges}]  {name}")
        if show_missed and share <= 50:
            for where, number in sorted(missed_lines[name].items(),
                                        key=lambda i: (i[0].rsplit(":", 1)[0],
                                                       int(i[0].rsplit(":", 1)[1]))):
                print(f"        missed {number:>3}  {os.path.relpath(where)}")
    print(f"{above} of {len(counts)} above half of their own edges, {above_lines} of those on a "
          "source line")


if __name__ == "__main__":
    main()
