"""Prints the sources of one target that must be compiled alone in a unity build.

A unity batch compiles several sources as one unit, so two sources that each define the same
name with internal linkage (in an anonymous namespace, or static at file scope) would clash, or,
worse, silently form one overload set. Each such source after the first is printed, one path a
line. The reading is a line-based approximation of the code's style here (definitions at column
0 inside `namespace {` ... `}  // namespace`); a clash it misses is a compile error, not a
silent change, except for overloads, which it does see.

    python3 unity_alone.py SOURCE...
"""
import re
import sys

FUNC_OR_VAR = re.compile(r"^(?:static\s+|inline\s+|constexpr\s+|const\s+)*[\w:<>,\*&\s]+?[\s\*&](\w+)\s*(\(|=|\[|\{|;)")
TYPE = re.compile(r"^(?:struct|class|enum(?:\s+class)?|union)\s+(\w+)")
ALIAS = re.compile(r"^(?:using\s+(\w+)\s*=|namespace\s+(\w+)\s*=)")
KEYWORDS = {"if", "for", "while", "switch", "return", "operator", "namespace"}


def internal_names(path):
    names = set()
    anonymous = 0
    with open(path, encoding="utf-8", errors="replace") as f:
        for line in f:
            s = line.rstrip("\n")
            if re.match(r"^namespace\s*\{", s):
                anonymous += 1
                continue
            if anonymous and re.match(r"^\}\s*//\s*(anonymous\s+)?namespace\s*$", s):
                anonymous -= 1
                continue
            if not (anonymous or s.startswith("static ")) or not s or s[0] in " \t}#/":
                continue
            m = ALIAS.match(s)
            if m:
                names.add(m.group(1) or m.group(2))
                continue
            if s.startswith("using "):
                continue  # using-declarations and directives may repeat
            m = TYPE.match(s) or FUNC_OR_VAR.match(s)
            if m and m.group(1) not in KEYWORDS:
                names.add(m.group(1))
    return names


def main(paths):
    seen = set()
    for path in sorted(p for p in paths if p.endswith(".cpp")):
        mine = internal_names(path)
        if mine & seen:
            print(path)
        seen |= mine


if __name__ == "__main__":
    main(sys.argv[1:])
