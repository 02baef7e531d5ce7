#!/usr/bin/env python3
"""Predicts the classes of the rows of a CSV file with a trained network.

The rows are scaled with the scaling file that varnel-import.py wrote for the
training data, recalled by varnel-recall, and written to a CSV file in their
order: the CSV line, the class the network predicts (its largest output) by
name, and the network's output for every class. When the CSV holds the class
column, each row also gets its class and whether the prediction was right.
"""

import csv
import importlib
import io
import os
import re
import subprocess
import sys
import tempfile

TOOL = "varnel-predict"

# The import script is the home of what the scripts share (the CSV reading, the
# scaling, the writing of files); it lies beside this one, on the module path.
IMPORT = importlib.import_module("varnel-import")
Failure = IMPORT.Failure


class Parser(IMPORT.Parser):
    tool = TOOL


def parse_arguments(argv):
    parser = Parser(prog="varnel-predict.py", description=__doc__.splitlines()[0],
                    epilog=" ".join(__doc__.splitlines()[2:]))
    parser.add_argument("network", help="the trained network file")
    parser.add_argument("scaling", help="the scaling file of the training data")
    parser.add_argument("csv", help="CSV file of new rows with a header line")
    parser.add_argument("-o", "--output", required=True, metavar="PREDICTIONS",
                        help="the CSV file of predictions to write")
    parser.add_argument("--separator", help="the character between the input CSV's fields "
                        "(default: found as varnel-import.py finds it)")
    parser.add_argument("--threads", metavar="N", help="threads of the recall, as "
                        "varnel-recall's --threads (default: the cores this process may use)")
    parser.add_argument("--varnel-recall", metavar="PROGRAM",
                        help="the varnel-recall to run (default: the one beside this script, "
                        "else build/varnel-recall beside its folder, else on the PATH)")
    return parser.parse_args(argv)


def generated_outputs(path):
    """The generated outputs of every row of a file varnel-recall wrote."""
    with open(path) as handle:
        text = handle.read()
    counts = {key.lower(): int(value)
              for key, value in re.findall(r"\[\s*(\w+)\s*=\s*(\d+)\s*\]", text)}
    body = text[text.index("[Data]") + len("[Data]"):text.index("[~Data]")]
    first = counts["inputs"] + counts["expectedoutputs"]
    width = counts["generatedoutputs"]
    return [[float(v) for v in line.split()[first:first + width]]
            for line in body.splitlines() if line.strip()]


def recall(args, table, scaling):
    """The network's outputs for every row of the table, in order."""
    program = IMPORT.find_program("varnel-recall", args.varnel_recall, "--varnel-recall")
    with tempfile.TemporaryDirectory(prefix="varnel-predict-") as folder:
        rows = os.path.join(folder, "rows.dat")
        recalled = os.path.join(folder, "recalled.dat")
        with open(rows, "w") as out:
            out.writelines(IMPORT.data_set_lines(table, scaling, range(table.rows), "", 0))
        try:
            threads = ["--threads", args.threads] if args.threads else []
            done = subprocess.run([program, args.network, rows, "-o", recalled] + threads,
                                  capture_output=True, text=True)
        except OSError as e:
            raise Failure("%s: %s" % (program, e.strerror))
        if done.returncode != 0:
            # varnel-recall names the network file as given; the rows file
            # is this script's own, so its name is put back to the CSV's.
            raise Failure(done.stderr.strip().replace(rows, args.csv)
                          .replace("varnel-recall: ", "", 1))
        outputs = generated_outputs(recalled)
    if outputs and len(outputs[0]) != len(scaling.classes):
        raise Failure("%s: %d outputs, but the scaling %s names %d classes"
                      % (args.network, len(outputs[0]), args.scaling, len(scaling.classes)))
    return outputs


def prediction_lines(table, scaling, outputs):
    """The lines of the predictions CSV, and the count of right predictions
    (None without the class column)."""
    names = [name for _, name in scaling.classes]
    class_of_row = {}
    for value, members in table.classes.items():
        for row in members:
            class_of_row[row] = value
    known = table.class_column is not None
    header = ["line"] + ([scaling.class_column] if known else []) + ["predicted"]
    header += ["output " + name for name in names] + (["right"] if known else [])
    lines = [header]
    right = 0
    value_of = dict(scaling.classes)
    for row, generated in enumerate(outputs):
        best = max(range(len(generated)), key=lambda k: (generated[k], -k))
        line = [str(table.lines[row])]
        if known:
            truth = value_of.get(class_of_row[row], class_of_row[row])
            line.append(truth)
        line.append(names[best])
        line += ["%.6g" % v for v in generated]
        if known:
            hit = truth == names[best]
            right += hit
            line.append("yes" if hit else "no")
        lines.append(line)
    return lines, (right if known else None)


def csv_text(lines):
    buffer = io.StringIO()
    csv.writer(buffer, lineterminator="\n").writerows(lines)
    return buffer.getvalue()


def run(args):
    scaling = IMPORT.Scaling.read(args.scaling)
    inputs = [name for name, _, _ in scaling.inputs]
    table = IMPORT.read_table(args.csv, args.separator, scaling.class_column, inputs,
                              class_optional=True)
    IMPORT.refuse_not_numbers(table)
    known = {value for value, _ in scaling.classes}
    for value, members in table.classes.items():
        if value not in known:
            raise Failure("%s, line %d: class value %r is not one of %s"
                          % (args.csv, table.lines[members[0]], value,
                             ", ".join(v for v, _ in scaling.classes)))
    outputs = IMPORT.Outputs([args.csv, args.scaling, args.network])
    outputs.check(args.output)
    lines, right = prediction_lines(table, scaling, recall(args, table, scaling))
    summary = "Wrote %s: %s" % (args.output, IMPORT.counted(table.rows, "row"))
    if right is not None and table.rows:
        summary += ", %d of them predicted right (%.2f%%)" % (right, 100.0 * right / table.rows)
    try:
        outputs.write(args.output, [csv_text(lines)], summary)
        outputs.commit()
    finally:
        outputs.discard()
    return outputs.summary


def main(argv):
    return IMPORT.run_tool(TOOL, run, parse_arguments(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
