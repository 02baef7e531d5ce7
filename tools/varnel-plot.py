#!/usr/bin/python3
"""Draws the pictures of a training: a learning curve or a confusion matrix.

  varnel-plot.py curve LOG.csv -o curve.png
      the training and held-out error against the epochs from a trainer's
      ErrorLog, the best cycle marked, and the held-out balanced accuracy;
  varnel-plot.py confusion REPORT.json -o confusion.svg
      the confusion matrix of a varnel-test --json report.

The picture's format follows the name of the output: .png, .svg or .pdf.
"""

import argparse
import csv
import importlib
import json
import math
import os
import sys

TOOL = "varnel-plot"
FORMATS = (".png", ".svg", ".pdf")


# The import script is the home of what the scripts share (the CSV reading, the
# scaling, the writing of files); it lies beside this one, on the module path.
IMPORT = importlib.import_module("varnel-import")
Failure = IMPORT.Failure


class Parser(IMPORT.Parser):
    tool = TOOL


def parse_arguments(argv):
    parser = Parser(prog="varnel-plot.py", description=__doc__.splitlines()[0],
                    formatter_class=argparse.RawDescriptionHelpFormatter,
                    epilog="\n".join(__doc__.splitlines()[2:]))
    parser.add_argument("kind", choices=["curve", "confusion"], help="what to draw")
    parser.add_argument("input", help="the ErrorLog CSV (curve) or varnel-test --json "
                        "report (confusion)")
    parser.add_argument("-o", "--output", required=True, metavar="PICTURE",
                        help="the picture to write: .png, .svg or .pdf")
    parser.add_argument("--title", help="the picture's title (default: from the input's name)")
    parser.add_argument("--class-names", help="names of the classes in class order, separated by "
                        "commas (confusion; default: from --scaling, else the class numbers)")
    parser.add_argument("--scaling", help="a scaling file of varnel-import.py, whose class names "
                        "label the matrix (confusion)")
    parser.add_argument("--log", action="store_true", help="the errors on a logarithmic scale "
                        "(curve)")
    args = parser.parse_args(argv)
    if os.path.splitext(args.output)[1].lower() not in FORMATS:
        parser.error("-o: the picture's name must end in %s" % ", ".join(FORMATS))
    if args.kind == "curve" and (args.class_names or args.scaling):
        parser.error("--class-names and --scaling label a confusion matrix")
    if args.kind == "confusion" and args.log:
        parser.error("--log is for a curve")
    return args


def pyplot():
    try:
        import matplotlib
    except ImportError:
        raise Failure("needs matplotlib: install the distribution's python3-matplotlib and run "
                      "this script with that Python (/usr/bin/python3)")
    matplotlib.use("Agg")
    import matplotlib.pyplot
    return matplotlib.pyplot


# ---- The learning curve ----

def find_column(header, *words):
    """The index of the first column whose name holds all the words (any
    case), or None."""
    for i, name in enumerate(header):
        lowered = name.lower()
        if all(word in lowered for word in words):
            return i
    return None


def read_log(path):
    """The columns of an ErrorLog: {"epochs": [...], "training": [...],
    "held_out": [...] or None, "balanced": [...] or None, "cycle": [...]}."""
    try:
        with open(path, newline="") as handle:
            rows = [row for row in csv.reader(handle) if row]
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror))
    except (csv.Error, UnicodeDecodeError) as e:
        raise Failure("%s: not a CSV file: %s" % (path, e))
    if not rows:
        raise Failure("%s: empty; an ErrorLog has a header line and a row per cycle" % path)
    header = [name.strip() for name in rows[0]]
    at = {"cycle": find_column(header, "cycle"),
          "epochs": find_column(header, "epoch"),
          "training": find_column(header, "train"),
          "held_out": find_column(header, "valid", "error"),
          "balanced": find_column(header, "balanced")}
    if at["held_out"] is None:
        at["held_out"] = find_column(header, "held", "error")
    for needed in ("epochs", "training"):
        if at[needed] is None:
            raise Failure("%s: no %s column in the header (%s); is it an ErrorLog?"
                          % (path, "epochs" if needed == "epochs" else "training error",
                             ", ".join(header)))
    if len(rows) < 2:
        raise Failure("%s: no rows yet; the trainer writes one per cycle" % path)
    columns = {key: [] for key, i in at.items() if i is not None}
    for number, row in enumerate(rows[1:], 2):
        if len(row) != len(header):
            raise Failure("%s, line %d: %d fields, but the header has %d"
                          % (path, number, len(row), len(header)))
        for key in columns:
            columns[key].append(log_number(row[at[key]], path, number, header[at[key]]))
    for key in ("held_out", "balanced"):
        # A run without a held-out part leaves these columns empty.
        if key in columns and all(math.isnan(v) for v in columns[key]):
            del columns[key]
    return columns


def log_number(text, path, line, column):
    text = text.strip()
    if text == "":
        return math.nan
    try:
        return float(text.rstrip("%"))
    except ValueError:
        raise Failure("%s, line %d, column %r: not a number: %r" % (path, line, column, text))


def draw_curve(args):
    log = read_log(args.input)
    plt = pyplot()
    # The errors above; the held-out balanced accuracy, when there is one,
    # in a panel of its own below, on the same epochs.
    accuracy = "balanced" in log
    figure, panels = plt.subplots(2 if accuracy else 1, 1, sharex=True, squeeze=False,
                                  figsize=(8, 6.5 if accuracy else 5.5), dpi=120,
                                  gridspec_kw={"height_ratios": [3, 1.2] if accuracy else [1]})
    axes = panels[0][0]
    epochs = log["epochs"]
    axes.plot(epochs, log["training"], color="tab:blue", linewidth=1.5,
              label="training error (last epoch of each cycle)")
    best = None
    if "held_out" in log:
        held = log["held_out"]
        axes.plot(epochs, held, color="tab:orange", linewidth=1.5, label="held-out error")
        best = min(range(len(held)), key=lambda i: (math.isnan(held[i]), held[i]))
        cycle = int(log["cycle"][best]) if "cycle" in log else best + 1
        axes.plot([epochs[best]], [held[best]], marker="o", markersize=8, color="tab:green",
                  linestyle="none", label="lowest held-out error %.4g: cycle %d, epoch %d"
                  % (held[best], cycle, epochs[best]))
    axes.set_ylabel("RMS error")
    if args.log:
        axes.set_yscale("log")
    else:
        axes.set_ylim(bottom=0)
    axes.legend(loc="upper right", fontsize="small", framealpha=0.9)
    axes.set_title(args.title or "Learning curve: " + os.path.basename(args.input))
    bottom = axes
    if accuracy:
        bottom = panels[1][0]
        # The trainer writes a fraction; shown as a percentage.
        values = [v for v in log["balanced"] if not math.isnan(v)]
        scale = 100.0 if max(values) <= 1.0 else 1.0
        bottom.plot(epochs, [scale * v for v in log["balanced"]], color="tab:purple",
                    linewidth=1.2)
        bottom.set_ylabel("held-out balanced\naccuracy (%)")
        low = scale * min(values)
        bottom.set_ylim(max(0.0, low - 0.1 * (100.0 - low) - 1.0), 100.5)
    for panel in panels[:, 0]:
        panel.grid(True, alpha=0.3)
        panel.set_xlim(left=0)
        if best is not None:
            panel.axvline(epochs[best], color="tab:green", linestyle="--", linewidth=1)
    bottom.set_xlabel("epochs trained")
    save(figure, args.output)


# ---- The confusion matrix ----

def read_report(path):
    try:
        with open(path) as handle:
            report = json.load(handle)
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror))
    except (ValueError, UnicodeDecodeError) as e:
        raise Failure("%s: not a varnel-test --json report: %s" % (path, e))
    matrix = report.get("confusion") if isinstance(report, dict) else None
    if (not isinstance(matrix, list) or not matrix or
            not all(isinstance(row, list) and len(row) == len(matrix[0]) for row in matrix) or
            not all(isinstance(n, int) and n >= 0 for row in matrix for n in row)):
        raise Failure("%s: no confusion matrix; give the output of varnel-test --json" % path)
    return report


def scaling_names(path):
    names = []
    try:
        with open(path) as handle:
            for line in handle:
                fields = line.rstrip("\n").split("\t")
                if fields[0] == "class" and len(fields) == 3:
                    names.append(fields[2])
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror))
    if not names:
        raise Failure("%s: no classes; give a scaling file written by varnel-import.py" % path)
    return names


def class_names(args, report):
    expected = len(report["confusion"])
    predicted = len(report["confusion"][0])
    count = max(expected, predicted)
    if args.class_names:
        names = [name.strip() for name in args.class_names.split(",")]
    elif args.scaling:
        names = scaling_names(args.scaling)
    else:
        return [str(k) for k in range(count)]
    if len(names) < count:
        raise Failure("%d class names for a matrix of %d classes" % (len(names), count))
    return names[:count]


def draw_confusion(args):
    report = read_report(args.input)
    names = class_names(args, report)
    matrix = report["confusion"]
    rows, columns = len(matrix), len(matrix[0])
    plt = pyplot()
    size = max(4.5, 0.6 * max(rows, columns) + 2.5)
    figure, axes = plt.subplots(figsize=(size + 1.2, size), dpi=120)
    # Colour by the share of the expected class's rows, so that small classes
    # read as well as large ones; the cells show the counts.
    shares = [[n / float(sum(row)) if sum(row) else 0.0 for n in row] for row in matrix]
    image = axes.imshow(shares, cmap="Blues", vmin=0.0, vmax=1.0)
    colour_bar = figure.colorbar(image, ax=axes, fraction=0.046, pad=0.04)
    colour_bar.set_label("share of the expected class's rows")
    small = max(rows, columns) > 12
    for e in range(rows):
        for p in range(columns):
            if matrix[e][p] == 0 and small:
                continue
            axes.text(p, e, str(matrix[e][p]), ha="center", va="center",
                      fontsize="small" if small else "medium",
                      color="white" if shares[e][p] > 0.6 else "black")
    axes.set_xticks(range(columns))
    axes.set_yticks(range(rows))
    # Long names side by side would run into each other.
    slanted = columns * max(map(len, names)) > 36
    axes.set_xticklabels(names[:columns], rotation=45 if slanted else 0,
                         ha="right" if slanted else "center")
    axes.set_yticklabels(names[:rows])
    axes.set_xlabel("predicted class")
    axes.set_ylabel("expected class")
    title = args.title or "Confusion matrix: " + os.path.basename(report.get("network", ""))
    figures = []
    if report.get("accuracy") is not None:
        figures.append("accuracy %.1f%%" % (100 * report["accuracy"]))
    if report.get("balanced_accuracy") is not None:
        figures.append("balanced accuracy %.1f%%" % (100 * report["balanced_accuracy"]))
    if report.get("macro_f1") is not None:
        figures.append("macro F1 %.3f" % report["macro_f1"])
    axes.set_title(title + ("\n" + ", ".join(figures) if figures else ""), fontsize="medium")
    save(figure, args.output)


def save(figure, path):
    """Writes the picture whole or not at all: into a temporary file beside
    it, then renamed over it."""
    figure.tight_layout()
    temporary = "%s.%d-0.tmp" % (path, os.getpid())
    try:
        figure.savefig(temporary, format=os.path.splitext(path)[1][1:].lower())
        os.replace(temporary, path)
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror))
    finally:
        if os.path.exists(temporary):
            os.unlink(temporary)


def run(args):
    if args.kind == "curve":
        draw_curve(args)
    else:
        draw_confusion(args)
    return ["Wrote %s" % args.output]


def main(argv):
    return IMPORT.run_tool(TOOL, run, parse_arguments(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
