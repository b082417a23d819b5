#!/usr/bin/env python3
"""Writes the seed corpora of fuzz/corpus/ from the tests' own vectors.

It takes the JSON texts the tests write out (string literals that are JSON) and the JSON values
they build in code with nlohmann's brace lists, where every leaf is a literal; each seed gets the
selector bytes of its target in front. Run it from the repository's root after changing a
target's decoders (`fuzz/make_seeds.py TARGET...` writes only those targets); the corpus stays
small (a few hundred files a target)."""
import hashlib
import json
import os
import re
import sys

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
# target: (test folders or files read, selector bytes or None for raw input, seed cap)
TARGETS = {
    "fiscal_json_read": (["tests/apps/pos/shared/fiscal/domain"], None, 200),
    "fiscal_json_round_trip": (["tests/apps/pos/shared/fiscal/domain"], None, 200),
    "fiscal_core_answers": (["tests/apps/pos/shared/fiscal/domain", "tests/support/fiscal"],
                            list(range(16)) + [0x8c, 0x8f], 400),
    "fiscal_service_answers": (["tests/apps/pos/shared/fiscal/domain"],
                               list(range(7)) + [0x83], 300),
    "original_records": (["tests/apps/pos/shared/business"],
                         list(range(24)) + [0x80 + k for k in range(16)], 500),
    "offline_conflicts": (["tests/apps/pos/features/offline_sync"], list(range(5)), 200),
    "cashier_answers": (["tests/apps/pos/features/checkout", "tests/apps/pos/features/cashier",
                         "tests/apps/pos/features/refunds"], list(range(14)), 400),
    "escpos_print_payload": (["tests/apps/pos/shared/printing"], None, 200),
}


# Whole inputs a test keeps for one decoder of a target (a fault once found there), each a raw
# text the test names: written under that decoder's selector beyond the cap, and not again among
# the target's other vectors. target: [(test file, constant, selector)]
PINNED = {
    "fiscal_core_answers": [
        ("tests/apps/pos/shared/fiscal/domain/local_fiscal_order_mutation_test.cpp",
         "kStateAnswerHoldingOneAllocationTwice", 7),
        ("tests/apps/pos/shared/fiscal/domain/local_fiscal_order_mutation_plan_test.cpp",
         "kPlanCancellationReleasingOneAllocationTwice", 8),
    ],
}


def sources(paths):
    for path in paths:
        full = os.path.join(ROOT, path)
        for folder, _, files in os.walk(full):
            for name in sorted(files):
                if name.endswith((".cpp", ".h", ".json")):
                    yield os.path.join(folder, name)


STRING = r'"(?:[^"\\\n]|\\.)*"'


def cpp_string(text):
    try:
        return json.loads(text)
    except ValueError:
        return None


class BraceReader:
    """Reads one nlohmann brace list whose leaves are literals; None for anything else."""

    TOKEN = re.compile(r'\s*(' + STRING + r'|-?\d+|true|false|nullptr|Json::array\(\{|'
                       r'Json::array\(\)|Json::object\(\)|Json\(\)|'
                       r"std::string\(\d+, '.'\)|k[A-Z]\w*|\{|\}|\)|,)")

    def __init__(self, text, constants=None):
        self.text, self.at, self.constants = text, 0, constants or {}

    def token(self):
        match = self.TOKEN.match(self.text, self.at)
        if not match:
            raise ValueError
        self.at = match.end()
        return match.group(1)

    def value(self, token=None):
        token = token or self.token()
        if token == "{":
            return self.items("}")
        if token == "Json::array({":
            items = self.items("}")
            if self.token() != ")":
                raise ValueError
            return ("array", items)
        if token == "Json::array()":
            return ("array", [])
        if token == "Json::object()":
            return ("object", [])
        if token == "Json()" or token == "nullptr":
            return None
        if token in ("true", "false"):
            return token == "true"
        if token.startswith('"'):
            text = cpp_string(token)
            if text is None:
                raise ValueError
            return text
        if re.fullmatch(r"-?\d+", token):
            return int(token)
        repeated = re.fullmatch(r"std::string\((\d+), '(.)'\)", token)
        if repeated:
            return repeated.group(2) * int(repeated.group(1))
        if token in self.constants:
            return self.constants[token]
        raise ValueError

    def items(self, close):
        items = []
        token = self.token()
        while token != close:
            items.append(self.value(token))
            token = self.token()
            if token == ",":
                token = self.token()
        return ("list", items)


def to_json(value):
    if isinstance(value, tuple):
        kind, items = value
        items = [to_json(v) for v in items]
        if kind == "list" and items and all(
                isinstance(v, list) and len(v) == 2 and isinstance(v[0], str) for v in items):
            return {k: v for k, v in items}
        if kind == "object":
            return {}
        return items
    return value


# Named texts and numbers of the tests (`const std::string kX = "..."`), which fixtures use.
CONSTANT = re.compile(r'\b(k[A-Z]\w*)\s*=\s*(?:QStringLiteral\()?(' + STRING + r'|-?\d+)\)?\s*;')


def constants_of(paths):
    constants = {}
    for path in sources(paths):
        text = open(path, encoding="utf-8", errors="replace").read()
        for match in CONSTANT.finditer(text):
            value = match.group(2)
            constants.setdefault(match.group(1),
                                 int(value) if value[0] != '"' else cpp_string(value))
    return {k: v for k, v in constants.items() if v is not None}


def seeds_of(path, constants):
    text = open(path, encoding="utf-8", errors="replace").read()
    if path.endswith(".json"):
        yield text.strip()
        return
    for match in re.finditer(r'R"\((.*?)\)"', text, re.S):
        yield match.group(1)
    for match in re.finditer(STRING, text):
        literal = cpp_string(match.group(0))
        if literal and literal[:1] in "{[":
            yield literal
    for match in re.finditer(r'\{\{"', text):
        reader = BraceReader(text, constants)
        reader.at = match.start() + 1
        try:
            value = to_json(reader.value("{"))
        except (ValueError, RecursionError):
            continue
        if isinstance(value, (dict, list)) and value:
            yield json.dumps(value, ensure_ascii=False, separators=(",", ":"))


def pinned_of(target):
    for path, name, selector in PINNED.get(target, []):
        text = open(os.path.join(ROOT, path), encoding="utf-8").read()
        match = re.search(r"\b" + name + r'\s*=\s*R"\((.*?)\)"', text, re.S)
        if not match:
            sys.exit(f"{path}: no raw text {name}")
        json.loads(match.group(1))
        yield match.group(1), selector


def write_seed(out, data):
    with open(os.path.join(out, hashlib.sha1(data).hexdigest()[:16]), "wb") as f:
        f.write(data)


# target: the product folders whose field names make its dictionary
DICTIONARIES = {
    "fiscal_json_read": [],
    "fiscal_json_round_trip": [],
    "fiscal_core_answers": ["apps/pos/shared/fiscal/domain"],
    "fiscal_service_answers": ["apps/pos/shared/fiscal/domain"],
    "original_records": ["apps/pos/shared/business/domain"],
    "offline_conflicts": ["apps/pos/features/offline_sync/domain"],
    "cashier_answers": ["apps/pos/features/checkout/domain", "apps/pos/features/cashier/domain",
                        "apps/pos/features/refunds/domain"],
    "escpos_print_payload": ["apps/pos/shared/printing/data", "apps/pos/shared/printing/domain"],
}
JSON_TOKENS = ['"{"', '"}"', '"["', '"]"', '":"', '","', '"\\""', '"true"', '"false"',
               '"null"', '"-"', '"0"', '"9007199254740991"', '"9223372036854775807"',
               '"18446744073709551616"', '"1e400"', '"0.5"', r'"\\u0000"', r'"\\ud800\\udc00"',
               r'"\\ud800"', '"\\xef\\xbb\\xbf"', '"\\xed\\xa0\\x80"', '"\\xf4\\x90"']


def write_dictionary(target, paths):
    names = set()
    for path in sources(paths):
        if not path.endswith(".cpp"):
            continue
        text = open(path, encoding="utf-8", errors="replace").read()
        for match in re.finditer(STRING, text):
            literal = cpp_string(match.group(0))
            if literal and re.fullmatch(r"[A-Za-z][A-Za-z0-9_.:-]{1,60}", literal):
                names.add(literal)
    lines = list(JSON_TOKENS) + ['"\\"%s\\""' % name for name in sorted(names)]
    os.makedirs(os.path.join(ROOT, "fuzz", "dict"), exist_ok=True)
    with open(os.path.join(ROOT, "fuzz", "dict", target + ".dict"), "w") as f:
        f.write("\n".join(lines) + "\n")


def main():
    chosen = sys.argv[1:] or list(TARGETS)
    unknown = [name for name in chosen if name not in TARGETS]
    if unknown:
        sys.exit(f"unknown target {unknown[0]} (one of: {' '.join(TARGETS)})")
    for target in chosen:
        write_dictionary(target, DICTIONARIES[target])
    for target in chosen:
        paths, selectors, cap = TARGETS[target]
        pinned = list(pinned_of(target))
        found = []
        constants = constants_of(paths)
        for path in sources(paths):
            for seed in seeds_of(path, constants):
                try:
                    json.loads(seed)
                except ValueError:
                    continue
                if seed not in found and len(seed) <= 16384 and all(seed != p for p, _ in pinned):
                    found.append(seed)
        out = os.path.join(ROOT, "fuzz", "corpus", target)
        os.makedirs(out, exist_ok=True)
        for old in os.listdir(out):
            os.remove(os.path.join(out, old))
        # Each vector once, under the selectors in turn: the fuzzer crosses them over itself.
        written = 0
        for index, seed in enumerate(found[:cap]):
            body = seed.encode("utf-8")
            data = body if selectors is None else bytes([selectors[index % len(selectors)]]) + body
            write_seed(out, data)
            written += 1
        for seed, selector in pinned:
            write_seed(out, bytes([selector]) + seed.encode("utf-8"))
        print(f"{target}: {len(found)} vectors, {written} seeds, {len(pinned)} pinned",
              file=sys.stderr)


if __name__ == "__main__":
    main()
