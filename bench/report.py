#!/usr/bin/python3
"""Turns the benchmark's CSV into a Markdown table (with the machine and the
speed targets checked), a bar chart of ours vs OpenCV per row, the table
section of docs/benchmarks.md and the benchmark section of README.md.

Usage: report.py CSV MD PNG [DOC] [--load "1.0 2.0 3.0"] [--simd LEVEL] [--readme README]
"""
import csv
import datetime
import os
import re
import subprocess
import sys

BEGIN, END = "<!-- bench:begin -->", "<!-- bench:end -->"
README_BEGIN, README_END = "<!-- bench-readme:begin -->", "<!-- bench-readme:end -->"


def machine(load, simd):
    model = "?"
    try:
        with open("/proc/cpuinfo") as f:
            for line in f:
                if line.startswith("model name"):
                    model = line.split(":", 1)[1].strip()
                    break
    except OSError:
        pass
    try:
        cores = subprocess.run(["nproc"], capture_output=True, text=True).stdout.strip()
    except OSError:
        cores = str(os.cpu_count())
    date = datetime.datetime.now(datetime.timezone.utc).strftime("%Y-%m-%d %H:%M UTC")
    text = f"{date}; CPU: {model}; nproc: {cores}"
    if load:
        text += f"; load average before the run: {load}"
    text += f"; SIMD level: {simd}"
    return text


def num(s):
    try:
        return float(s)
    except (TypeError, ValueError):
        return None


def read(path):
    with open(path, newline="") as f:
        return list(csv.DictReader(f))


def has_amd64(rows):
    return any(num(r.get("opencv64_ms")) for r in rows)


def table(rows):
    amd64 = has_amd64(rows)
    head = "| row | image | ours ms | ns/px | OpenCV ms | ours / OpenCV |"
    rule = "|---|---|---:|---:|---:|---:|"
    if amd64:
        head += " OpenCV amd64 ms | ours / OpenCV amd64 |"
        rule += "---:|---:|"
    out = [head + " copy ms | ours / copy | max diff | note |", rule + "---:|---:|---:|---|"]
    for r in rows:
        p = num(r["opencv_ms"])
        cells = [r["row"], r["image"], f'{float(r["ours_ms"]):.2f}', f'{float(r["ours_ns_per_px"]):.3f}',
                 f"{p:.2f}" if p else "-", r["ours_over_opencv"] or "-"]
        if amd64:
            p64 = num(r.get("opencv64_ms"))
            cells += [f"{p64:.2f}" if p64 else "-", r.get("ours_over_opencv64") or "-"]
        cells += [f'{float(r["copy_ms"]):.2f}', f'{float(r["ours_over_copy"]):.1f}', r["max_diff"] or "-", r["note"]]
        out.append("| " + " | ".join(cells) + " |")
    return "\n".join(out)


def targets(rows):
    """The speed targets, each checked against the measured rows."""
    by = {r["row"]: r for r in rows}
    checks = []  # (target, row, measured, limit, met, higher is better)

    def ratio(name, column="ours_over_opencv"):
        r = by.get(name)
        return num(r.get(column)) if r else None

    def add(target, name, value, limit):
        if value is not None:
            checks.append((target, name, value, limit, value <= limit, False))

    def ms(name):
        return float(by[name]["ours_ms"])

    for name in by:
        m = re.match(r"average N=(\d+) (\S+)", name)
        if m:
            add("average: ours / OpenCV <= 1.0", name, ratio(name), 1.0)
        m = re.match(r"(maximum|minimum) N=(\d+) (\S+)", name)
        if m:
            limit = 1.0 if m.group(2) == "3" else 0.6
            add(f"{m.group(1)} N={'3' if limit == 1.0 else '15, 51'}: ours / OpenCV <= {limit}", name, ratio(name),
                limit)
            small = f"{m.group(1)} N=3 {m.group(3)}"
            if m.group(2) == "51" and small in by:
                add(f"{m.group(1)}: N=51 / N=3 <= 1.5", name, ms(name) / ms(small), 1.5)
        if name.startswith("gaussian") or name.startswith("unsharp one band"):
            add("Gaussian, unsharp: ours / OpenCV <= 1.0", name, ratio(name), 1.0)
        if name.startswith("invert "):
            add("invert: ours / OpenCV <= 1.0", name, ratio(name), 1.0)
            add("invert: ours / copy <= 1.2", name, num(by[name]["ours_over_copy"]), 1.2)
        if name.startswith("remap "):
            add("remap: ours / LUT <= 1.0", name, ratio(name), 1.0)
        if name.startswith("histogram ") and by[name]["image"] != "gray16":
            add("histogram 8-bit: ours / calcHist <= 0.7", name, ratio(name), 0.7)
        if name.startswith("combine "):
            add("combine sum, difference: ours / OpenCV <= 1.5", name, ratio(name), 1.5)
        if name in ("RGB_YUV rows", "YUV_RGB rows"):
            add("YUV rows: ours / cvtColor <= 1.5", name, ratio(name), 1.5)
        if name.startswith("kernel transpose"):
            add("kernel transpose: ours / transpose <= 2", name, ratio(name), 2.0)
        if re.match(r"(average|minimum|gaussian|remap) ", name):
            add("average, minimum, Gaussian, remap: ours / OpenCV amd64 <= 1.2", name,
                ratio(name, "ours_over_opencv64"), 1.2)
        m = re.match(r"(gamma|bci|levels) (\S+)", name)
        if m and m.group(2) != "gray16":
            add("gamma, bci, levels: ours / OpenCV (cv::LUT) <= 1.0", name, ratio(name), 1.0)
        if m and m.group(2) == "gray16":
            add("16-bit point workers: ours / copy <= 3", name, num(by[name]["ours_over_copy"]), 3.0)
        if name.startswith("detect "):
            add("intensity detection: ours / OpenCV (inRange) <= 1.0", name, ratio(name), 1.0)
            if name.endswith("gray16"):
                add("16-bit point workers: ours / copy <= 3", name, num(by[name]["ours_over_copy"]), 3.0)
        if name.startswith("shift "):
            add("data shift 16->8: ours / OpenCV (bitwise_and + convertTo) <= 1.0", name, ratio(name), 1.0)
        if name.startswith("table "):
            add("table builders, 65536 entries: ours ms <= 1", name, num(by[name]["ours_ms"]), 1.0)
        if name.startswith("grayscale ") or name.startswith("noise "):
            add("grayscale, noise: ours / OpenCV <= 1.0", name, ratio(name), 1.0)
        m = re.match(r"separate (xyz|ycbcr|yuv|lab|spherical) ", name)
        if m:
            limit = 5.0 if m.group(1) in ("lab", "spherical") else 1.5
            add(f"separation {'Lab, spherical' if limit == 5.0 else 'integer spaces'}: ours / OpenCV <= {limit:g}",
                name, ratio(name), limit)
        if re.match(r"(free-hand|linear|trig) light", name):
            add("light effects: ours / OpenCV gain map <= 1.5", name, ratio(name), 1.5)
        if name.startswith("light control"):
            add("light control: ours / OpenCV calcHist + LUT <= 2.0", name, ratio(name), 2.0)
        if re.match(r"extract [48]-connected ", name):
            add("extraction without contours: ours / OpenCV (threshold + connectedComponentsWithStats) <= 1.0", name,
                ratio(name), 1.0)
        if name.startswith("extract contours "):
            add("extraction with contours and hierarchy: ours / OpenCV (findContours) <= 1.5", name, ratio(name), 1.5)
        if name.startswith("allocator "):
            add("allocator: kernel allocations per 1024 elements <= 2", name, num(by[name]["max_diff"]), 2.0)
        if name.startswith("content index 10^4"):
            # Queries on a kept index, as a caller querying one result again and again.
            add("content index: ours / linear scan <= 0.1", name, ratio(name), 0.1)
        m = re.match(r"region (grow|shrink) 64 (\S+)", name)
        if m:
            add("region resize: ours / OpenCV (cross erode/dilate) <= 1.0", name, ratio(name), 1.0)
            small = by.get(f"region {m.group(1)} 1 {m.group(2)}")
            if small:
                growth = float(by[name]["ours_ms"]) / float(small["ours_ms"])
                add("region resize: size 64 / size 1 <= 1.25", name, growth, 1.25)
        if name.startswith("region contour points"):
            add("contour points: ours / OpenCV (mask - erode + findNonZero) <= 3", name, ratio(name), 3.0)
        if name.startswith("region holes"):
            add("hole removal: ours / OpenCV (copyMakeBorder + floodFill) <= 2", name, ratio(name), 2.0)
        if name.startswith("contour thinned"):
            add("contour filter type 0: ours / OpenCV Canny <= 2", name, ratio(name), 2.0)
        m = re.match(r"contour lines (\S+)", name)
        if m and by.get(f"contour thinned {m.group(1)}"):
            tracing = float(by[name]["ours_ms"]) - float(by[f"contour thinned {m.group(1)}"]["ours_ms"])
            peer = num(by[name]["opencv_ms"])
            if peer:
                add("contour tracing (lines - thinned): ours / findContours <= 1", name, tracing / peer, 1.0)
        if name.startswith("skeleton "):
            p = re.search(r"(\d+) passes", by[name].get("note", ""))
            copy = num(by[name]["copy_ms"])
            if p and copy and int(p.group(1)) > 0:
                add("skeleton: ms per pass / copy pass <= 10", name, float(by[name]["ours_ms"]) / int(p.group(1)) / copy, 10.0)
        if name.startswith("content index built"):
            # The index built and dropped in each call: shown, not a target.
            r = ratio(name)
            if r is not None:
                checks.append(("content index built in the call, not a target: ours / linear scan", name, r, 0.1,
                               r <= 0.1, False))
        if name.startswith("unsharp bands") or name.startswith("adaptive contrast bands"):
            s, t = num(by[name]["speedup"]), num(by[name]["threads"])
            if s and t:
                checks.append(("bands: speed-up / cores >= 0.75", name, s / t, 0.75, s / t >= 0.75, True))
        if name.startswith("user filter sum "):
            add("user filter sum: ours / filter2D <= 1.5", name, ratio(name), 1.5)
        if name.startswith("user filter max "):
            # Against the time of filter2D on the same kernel (the sum row's peer).
            peer = by.get(name.replace(" max ", " sum "))
            if peer:
                add("user filter max: ours / filter2D <= 1.5", name,
                    float(by[name]["ours_ms"]) / float(peer["opencv_ms"]), 1.5)
        m = re.match(r"(motion blur \d+|adaptive contrast type \d|dry) (?:L|N)=(\d+) (\S+)", name)
        if m:
            kind = re.sub(r" (\d+|type \d)$", "", m.group(1))
            add(f"{kind}: ours / OpenCV <= 1.0", name, ratio(name), 1.0)
            if m.group(2) == "51":
                key = "L" if m.group(1).startswith("motion") else "N"
                small = by.get(f"{m.group(1)} {key}=3 {m.group(3)}")
                if small:
                    growth = float(by[name]["ours_ms"]) / float(small["ours_ms"])
                    add(f"{kind}: cost independent of the length (51 / 3 <= 1.25)", name, growth, 1.25)
        if name.startswith("edge "):
            add("edge detection: ours / OpenCV <= 1.5", name, ratio(name), 1.5)
        if name.startswith("unsharp ceiling") or name.startswith("adaptive contrast ceiling") or name.startswith("machine "):
            # Not ours to meet: what the machine gives threads started once
            # taking the work in chunks.
            s, t = num(by[name]["speedup"]), num(by[name]["threads"])
            if s and t:
                checks.append(("machine line, not a target: speed-up / cores", name, s / t, 0.75, s / t >= 0.75,
                               True))
    # One line per target: how many rows meet it, and the worst row.
    groups = {}
    for target, name, value, limit, met, higher in checks:
        groups.setdefault(target, []).append((-value if higher else value, name, limit, met, value))
    out = ["| target | rows met | worst row | measured | limit |", "|---|---:|---|---:|---:|"]
    for target, items in groups.items():
        worst = max(items)
        met = sum(1 for i in items if i[3])
        out.append(f"| {target} | {met} of {len(items)} | {worst[1]} | {worst[4]:.2f} | {worst[2]:g} |")
    ours = [c for c in checks if "not a target" not in c[0]]
    missed = sum(1 for c in ours if not c[4])
    return "\n".join(out), len(ours), missed


def chart(rows, path):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    names = [f'{r["row"]}' for r in rows]
    ours = [float(r["ours_ms"]) for r in rows]
    peer = [num(r["opencv_ms"]) or 0 for r in rows]
    copy = [float(r["copy_ms"]) for r in rows]
    n = len(rows)
    fig, ax = plt.subplots(figsize=(11, 0.26 * n + 1.5))
    ys = range(n)
    h = 0.4
    ax.barh([y - h / 2 for y in ys], ours, height=h, label="Zuzivozod", color="#d95f02")
    ax.barh([y + h / 2 for y in ys], peer, height=h, label="OpenCV (1 thread)", color="#1b9e77")
    ax.scatter(copy, list(ys), marker="|", color="black", s=60, label="copy pass", zorder=3)
    if has_amd64(rows):
        p64 = [(num(r.get("opencv64_ms")), y) for r, y in zip(rows, ys) if num(r.get("opencv64_ms"))]
        ax.scatter([p for p, _ in p64], [y + h / 2 for _, y in p64], marker="D", s=12, color="#7570b3",
                   label="OpenCV amd64 (1 thread)", zorder=3)
    ax.set_yticks(list(ys))
    ax.set_yticklabels(names, fontsize=7)
    ax.set_ylim(n - 0.5, -0.5)
    ax.set_xscale("log")
    ax.set_xlabel("milliseconds per 4096 x 4096 image (log scale)")
    ax.grid(axis="x", which="both", alpha=0.3)
    ax.legend(loc="lower right", fontsize=8)
    ax.set_title("Zuzivozod vs OpenCV, same pixels, same process (i386)")
    fig.tight_layout()
    fig.savefig(path, dpi=90)


def main():
    args = sys.argv[1:]
    options = {"--load": "", "--simd": "the library's choice", "--readme": ""}
    for option in options:
        if option in args:
            i = args.index(option)
            options[option] = args[i + 1] or options[option]
            del args[i:i + 2]
    load, simd, readme = options["--load"], options["--simd"], options["--readme"]
    if len(args) < 3:
        sys.exit(__doc__)
    csv_path, md_path, png_path = args[:3]
    doc_path = args[3] if len(args) > 3 else None
    rows = read(csv_path)
    tgt, count, missed = targets(rows)
    body = "\n\n".join([
        f"Machine: {machine(load, simd)}.",
        table(rows),
        f"### Targets: {count - missed} of {count} met",
        tgt,
    ])
    with open(md_path, "w") as f:
        f.write("# Benchmark: Zuzivozod vs OpenCV\n\n" + body + "\n")
    try:
        chart(rows, png_path)
    except ImportError:
        print("report.py: matplotlib is missing, no chart written", file=sys.stderr)
    if doc_path:
        section = f"{BEGIN}\n{body}\n\n![ours vs OpenCV](../bench/results/latest.png)\n{END}"
        text = open(doc_path).read() if os.path.exists(doc_path) else "# Benchmarks\n\n" + BEGIN + END + "\n"
        if BEGIN in text and END in text:
            text = text[:text.index(BEGIN)] + section + text[text.index(END) + len(END):]
        else:
            text += "\n" + section + "\n"
        with open(doc_path, "w") as f:
            f.write(text)
    if readme and os.path.exists(readme):
        section = "\n\n".join([
            README_BEGIN,
            f"Latest run: {machine(load, simd)}.",
            f"**Targets:** {count - missed} of {count} met",
            tgt,
            "![ours vs OpenCV](bench/results/latest.png)",
            README_END])
        text = open(readme).read()
        if README_BEGIN in text and README_END in text:
            text = text[:text.index(README_BEGIN)] + section + text[text.index(README_END) + len(README_END):]
            with open(readme, "w") as f:
                f.write(text)
    print(f"report.py: {count - missed} of {count} targets met; wrote {md_path}, {png_path}"
          + (f", {doc_path}" if doc_path else "") + (f", {readme}" if readme else ""))


if __name__ == "__main__":
    main()
