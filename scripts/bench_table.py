#!/usr/bin/env python3
"""Merges the benchmark programs' JSON files into one and prints each figure beside its target.

    bench_table.py RESULTS_DIR MERGED_JSON
"""
import glob
import json
import os
import re
import sys

# (label, benchmark name, figure: a counter or "real_time", target in ms or None)
ROWS = [
    ("Open 20,000 lines to the first paint", "BM_Open20000Lines", "real_time", 150),
    ("  resident memory grown (MB)", "BM_Open20000Lines", "rss_growth_mb", None),
    ("Key at the end, p99", "BM_TypeAtEnd", "p99_ms", 2),
    ("Key at the end, median", "BM_TypeAtEnd", "median_ms", None),
    ("Key mid-paragraph mid-sheet, p99", "BM_TypeMidParagraph", "p99_ms", 4),
    ("Key mid-paragraph mid-sheet, median", "BM_TypeMidParagraph", "median_ms", None),
    ("Key in a 200-item list mid-sheet, p99", "BM_TypeInList", "p99_ms", 4),
    ("Key in a 200-item list mid-sheet, median", "BM_TypeInList", "median_ms", None),
    ("Enter in a list item, p99", "BM_EnterInList", "p99_ms", 4),
    ("Enter in a list item, median", "BM_EnterInList", "median_ms", None),
    ("Backspace joining two paragraphs, p99", "BM_BackspaceJoin", "p99_ms", None),
    ("Backspace joining two paragraphs, median", "BM_BackspaceJoin", "median_ms", None),
    ("Paste of 1,000 lines (Ctrl+V), median", "BM_Paste1000Lines", "median_ms", 100),
    ("Scroll a page (whole sheet), median", "BM_ScrollPageByPage", "page_median_ms", None),
    ("Scroll a page (whole sheet), p99", "BM_ScrollPageByPage", "page_p99_ms", None),
    ("Scroll the whole sheet page by page", "BM_ScrollPageByPage", "real_time", None),
    ("List of a 10,000-sheet folder", "BM_SheetsLoad10000", "real_time", 100),
    ("Tree of 2,000 folders", "BM_GroupsLoad2000", "real_time", 30),
    ("Search over 10,000 sheets (a word)", "BM_Search10000", "real_time", 100),
    ("Search over 10,000 sheets (Chinese)", "BM_Search10000Chinese", "real_time", 100),
] + [
    (f"Mind map of 2,000 topics, style {s}", f"BM_MindmapLayout2000/style:{s}", "real_time", 30) for s in range(5)
] + [
    ("Markdown export of 1 MB", "BM_ExportMarkdown1MB", "real_time", 50),
    ("Markdown export of 40,000 table rows (10,000: a quarter)", "BM_ExportMarkdownTableRows/40000", "real_time", None),
    ("HTML export of 1 MB", "BM_ExportHtml1MB", "real_time", None),
    ("DOCX export of 1 MB (target: 3x pandoc, bench-peers.sh)", "BM_ExportDocx1MB", "real_time", None),
    ("Start to the first painted window (Xvfb, median)", "BM_WholeProgramStart", "real_time", 400),
    ("Start to an idle program (Xvfb, median)", "BM_WholeProgramIdle", "real_time", 400),
]

UNIT_MS = {"ns": 1e-6, "us": 1e-3, "ms": 1.0, "s": 1e3}


def main():
    results_dir, merged_path = sys.argv[1], sys.argv[2]
    merged = None
    for path in sorted(glob.glob(os.path.join(results_dir, "*.json"))):
        try:
            with open(path) as f:
                data = json.load(f)
        except (OSError, ValueError) as e:
            print(f"bench_table: skipping {path}: {e}", file=sys.stderr)
            continue
        if merged is None or ("context" in data and "context" not in merged):
            base = {k: v for k, v in data.items() if k != "benchmarks"}
            merged = dict(base, benchmarks=(merged or {}).get("benchmarks", []))
        merged["benchmarks"].extend(data.get("benchmarks", []))
    if merged is None:
        sys.exit("bench_table: no results")
    with open(merged_path, "w") as f:
        json.dump(merged, f, indent=2)

    by_name = {}
    for b in merged["benchmarks"]:
        if b.get("run_type", "iteration") == "iteration":
            # "BM_X/style:1/iterations:5" is listed as "BM_X/style:1".
            name = re.sub(r"/iterations:\d+$", "", b["name"])
            by_name.setdefault(name, b)
    width = max(len(r[0]) for r in ROWS)
    print(f"\n{'figure':<{width}}  {'measured':>10}  {'cpu':>8}  {'target':>8}  verdict")
    for label, name, figure, target in ROWS:
        b = by_name.get(name)
        cpu = None
        if b is None or b.get("error_occurred"):
            value = None
        elif figure == "real_time":
            value = b["real_time"] * UNIT_MS.get(b.get("time_unit", "ns"), 1.0)
            cpu = b["cpu_time"] * UNIT_MS.get(b.get("time_unit", "ns"), 1.0)
        else:
            value = b.get(figure)
        shown = "not run" if value is None else f"{value:10.2f}"
        if b is not None and b.get("error_occurred"):
            shown = "error"
        tgt = f"< {target}" if target is not None else ""
        verdict = "" if target is None or value is None else ("ok" if value < target else "MISSED")
        cpu_shown = "" if cpu is None or name.startswith("BM_WholeProgram") else f"{cpu:8.2f}"
        print(f"{label:<{width}}  {shown:>10}  {cpu_shown:>8}  {tgt:>8}  {verdict}")
    print("\nAll figures in milliseconds unless named otherwise; \"cpu\" is the main thread's processor time")
    print(f"(a loaded machine stretches the wall times). The whole runs: {merged_path}")


if __name__ == "__main__":
    main()
