#!/usr/bin/env python3
"""Prints the DataBar Expanded finder sequence for every finder count, read off zint symbols of
growing length (one-row symbols, finders at runs 9 + 21 k after the left guard bar)."""
import itertools
import subprocess

FINDERS = {(1, 8, 4, 1, 1): 1, (1, 1, 4, 8, 1): 2, (3, 6, 4, 1, 1): 3, (1, 1, 4, 6, 3): 4,
           (3, 4, 6, 1, 1): 5, (1, 1, 6, 4, 3): 6, (3, 2, 8, 1, 1): 7, (1, 1, 8, 2, 3): 8,
           (2, 6, 5, 1, 1): 9, (1, 1, 5, 6, 2): 10, (2, 2, 9, 1, 1): 11, (1, 1, 9, 2, 2): 12}


def sequence(data):
    res = subprocess.run(["zint", "-b", "DBAR_EXP", "-d", data, "--dump"], capture_output=True,
                         text=True)
    if res.returncode:
        return None
    bits = "".join(format(int(h, 16), "04b" if len(h) == 1 else "08b") for h in res.stdout.split())
    row = "0" + bits.rstrip("0") + "0"
    runs = [len(list(g)) for _, g in itertools.groupby(row)]
    out, k = [], 0
    while 10 + 21 * k + 5 <= len(runs):
        out.append(FINDERS.get(tuple(runs[10 + 21 * k:15 + 21 * k]), 0))
        k += 1
    return out


def main():
    seen = {}
    datas = ["[10]" + "A" * n for n in range(1, 21)]
    datas += ["[10]" + "A" * 20 + "[21]" + "A" * n for n in range(1, 21)]
    for data in datas:
        found = sequence(data)
        if found and len(found) not in seen:
            seen[len(found)] = found
    for count in sorted(seen):
        print(count, ", ".join(map(str, seen[count])))


if __name__ == "__main__":
    main()
