#!/usr/bin/env python3
"""Turns a CSV file with a class column into data set files for varnel.

Every row of the CSV becomes a row of the data set file of its class: the
input columns scaled to [0, 1] by their minimum and maximum, then one expected
output per class, 1 for the row's class and 0 for the others. The scaling is
written to a small text file, which --apply uses to scale new data (test data,
say) exactly like the data it was made from.
"""

import argparse
import array
import csv
import itertools
import math
import os
import re
import select
import shutil
import signal
import stat
import subprocess
import sys

TOOL = "varnel-import"
SCALING_HEADER = "# varnel-import scaling: input = (value - minimum) / (maximum - minimum)"
HERE = os.path.dirname(os.path.abspath(__file__))

# A class column with more distinct values than this, or with values that
# are numbers but not whole numbers, holds measurements rather than classes.
MOST_CLASSES_GUESSED = 50
SEPARATORS = {",": "comma", ";": "semicolon", "\t": "tab"}
PIPE_WAIT_MS = 2000  # how long a named pipe may keep the first line waiting

# Starting values of the parameter file that --params writes; the README's
# section on choosing the settings explains them.
VALIDATION = 0.2
TRAINING_SETTINGS = [("Epochs", "2000"), ("ChangeAfter", "10"), ("LearningRate", "0.1"),
                     ("Momentum", "0.9"), ("Batch", "false")]


class Failure(Exception):
    """A failure worth one line to the user."""


class Parser(argparse.ArgumentParser):
    """Reports a wrong command line with exit status 1, as the other tools do."""

    tool = TOOL  # the name that starts the message

    def error(self, message):
        self.print_usage(sys.stderr)
        self.exit(1, "%s: %s\n" % (self.tool, message))


def parse_arguments(argv):
    parser = Parser(prog="varnel-import.py", description=__doc__.splitlines()[0],
                    epilog=" ".join(__doc__.splitlines()[2:]))
    parser.add_argument("csv", help="CSV file with a header line")
    parser.add_argument("--prefix", required=True,
                        help="start of the written file names: PREFIX-CLASS.dat")
    parser.add_argument("--class-column", help="name of the class column (default: the last)")
    parser.add_argument("--class-names", help="names of the classes, in class order, separated "
                        "by commas; they name the files (default: the class values)")
    parser.add_argument("--ignore", help="columns that are no inputs, separated by commas")
    parser.add_argument("--scaling", help="where to write the scaling (default: "
                        "PREFIX-scaling.txt)")
    parser.add_argument("--separator", help="the character between fields: ',', ';' or 'tab' "
                        "(default: found from the header and the first row); with any but "
                        "',', a decimal comma is read as a point")
    parser.add_argument("--apply", metavar="SCALING",
                        help="scale with this saved scaling instead of the CSV's own; a CSV "
                        "without the class column gives one file PREFIX.dat without outputs")
    parser.add_argument("--params", metavar="FILE",
                        help="also write a parameter file that trains on the classes written")
    parser.add_argument("--hidden", metavar="N", type=int,
                        help="also write PREFIX-start.wgt, an untrained network with one hidden "
                        "layer of N neurons, by running varnel-init")
    parser.add_argument("--varnel-init", metavar="PROGRAM",
                        help="the varnel-init to run for --hidden (default: the one beside "
                        "this script, else build/varnel-init beside its folder, else on the "
                        "PATH)")
    args = parser.parse_args(argv)
    if args.apply:
        for name in ("class_column", "class_names", "ignore", "scaling", "params", "hidden"):
            if getattr(args, name) is not None:
                parser.error("--%s cannot be combined with --apply: the saved scaling decides it"
                             % name.replace("_", "-"))
    if args.hidden is not None and not 1 <= args.hidden <= 1000000:
        parser.error("--hidden: %d is outside 1 .. 1000000" % args.hidden)
    if args.separator is not None:
        args.separator = "\t" if args.separator.lower() == "tab" else args.separator
        if len(args.separator) != 1 or args.separator in "\"\r\n":
            parser.error("--separator: give one character, or 'tab'")
    return args


# ---- Reading the CSV ----

def open_csv(path):
    """The CSV opened for reading text. It is read once, so it may also be a
    pipe, but a pipe that no program writes to would wait for ever, and a
    device or a directory is no file of rows."""
    try:
        kind = stat.S_IFMT(os.stat(path).st_mode)
        if kind == stat.S_IFDIR:
            raise Failure("%s: a directory, not a CSV file" % path)
        if kind not in (stat.S_IFREG, stat.S_IFIFO):
            raise Failure("%s: a device or socket, not a CSV file" % path)
        if kind == stat.S_IFREG:
            return open(path, newline="", encoding="utf-8-sig")
        descriptor = os.open(path, os.O_RDONLY | os.O_NONBLOCK)
        waiting = select.poll()
        waiting.register(descriptor, select.POLLIN)
        if not waiting.poll(PIPE_WAIT_MS):
            os.close(descriptor)
            raise Failure("%s: a named pipe that nothing writes to; start its writer first or "
                          "give a regular file" % path)
        os.set_blocking(descriptor, True)
        return open(descriptor, newline="", encoding="utf-8-sig")
    except OSError as e:
        raise Failure("%s: %s" % (path, e.strerror))


def records(handle, separator, path):
    """Yields (line number, fields) of every non-blank record of the CSV."""
    reader = csv.reader(handle, delimiter=separator, strict=True)
    while True:
        start = reader.line_num + 1
        try:
            row = next(reader)
        except StopIteration:
            return
        except csv.Error as e:
            if "end of data" in str(e):
                raise Failure("%s, line %d: a quoted field opens here and is never closed"
                              % (path, start))
            raise Failure("%s, line %d: not a readable CSV record: %s" % (path, start, e))
        except UnicodeDecodeError as e:
            raise Failure("%s, line %d: not text in UTF-8: %s" % (path, start, e.reason))
        if row:
            yield start, row


def field_count(line, separator):
    try:
        return len(next(csv.reader([line], delimiter=separator)))
    except (csv.Error, StopIteration):
        return 0


def detect_separator(path, lines):
    """The separator under which the header and the first row (raw lines)
    split into the same number of fields, more than one: a comma first, then
    a semicolon, then a tab."""
    header = lines[0]
    first = lines[1] if len(lines) > 1 else header
    for separator in SEPARATORS:
        fields = field_count(header, separator)
        if fields > 1 and fields == field_count(first, separator):
            return separator
    for separator in SEPARATORS:
        if field_count(header, separator) > 1:
            return separator
    raise Failure("%s: the header line holds a single column; if its fields are separated by "
                  "another character than a comma, semicolon or tab, give it with --separator"
                  % path)


def first_lines(handle):
    """The lines read up to the first non-blank one after the first line."""
    lines = []
    for line in handle:
        lines.append(line)
        if len(lines) > 1 and line.strip():
            break
    return lines


class Table:
    """The CSV read once: the header, the inputs as numbers in one flat
    array, the rows' classes and the problems found on the way."""

    def __init__(self, path, header, separator):
        self.path = path
        self.header = header
        self.separator = separator
        self.values = array.array("d")  # row after row, the input columns' values
        self.lines = array.array("l")  # the CSV line of every row
        self.classes = {}  # class value: the rows of the class (indices), in CSV order
        self.first_empty_class = None  # the line of the first row without a class
        self.not_numbers = {}  # input column: (line, text) of its first field not a number
        self.rows = 0
        self.class_column = None  # None: the rows have no classes
        self.inputs = []  # names of the input columns


def read_table(path, separator, class_column, inputs=None, ignored=(), class_optional=False):
    """Reads the CSV in one pass. class_column names the class column (None:
    the last); a CSV without it has rows without classes when class_optional
    allows it. inputs names the input columns (None: all columns but the
    class column and the ignored ones). separator None: found from the file."""
    handle = open_csv(path)
    with handle:
        try:
            lines = first_lines(handle)
        except UnicodeDecodeError as e:
            raise Failure("%s: not text in UTF-8: %s" % (path, e.reason))
        except OSError as e:
            raise Failure("%s: %s" % (path, e.strerror))
        if not lines:
            raise Failure("%s: no header line" % path)
        if separator is None:
            separator = detect_separator(path, [lines[0], lines[-1]])
        rows = records(itertools.chain(lines, handle), separator, path)
        try:
            _, header = next(rows)
        except StopIteration:
            raise Failure("%s: no header line" % path)
        header = [name.strip() for name in header]
        seen = set()
        for name in header:
            if name in seen:
                raise Failure("%s: column %r appears twice in the header" % (path, name))
            seen.add(name)
        for name in ignored:
            if name not in seen:
                raise Failure("%s: no column %r" % (path, name))
        if class_column is None:
            class_column = header[-1]
        if class_column not in seen:
            if not class_optional:
                raise Failure("%s: no column %r" % (path, class_column))
            class_column = None
        if inputs is None:
            inputs = [name for name in header if name != class_column and name not in ignored]
        for name in inputs:
            if name not in seen:
                raise Failure("%s: no column %r" % (path, name))
        table = Table(path, header, separator)
        table.class_column = class_column
        table.inputs = inputs
        return fill_table(table, rows)


def fill_table(table, rows):
    header, path = table.header, table.path
    index = {name: i for i, name in enumerate(header)}
    class_at = index.get(table.class_column)
    inputs = table.inputs
    at = [index[name] for name in inputs]
    width = len(header)
    decimal_comma = table.separator != ","
    values, lines, classes = table.values, table.lines, table.classes
    for number, row in rows:
        if len(row) != width:
            raise Failure("%s, line %d: %d fields, but the header has %d"
                          % (path, number, len(row), width))
        fields = [row[i] for i in at]
        if decimal_comma:
            fields = [field.replace(",", ".", 1) for field in fields]
        try:
            numbers = [float(field) for field in fields]
            # float() also takes "nan", "inf" and "1_000", which are no
            # measurements; a sum that is not finite sends the row to the
            # careful check.
            if not math.isfinite(math.fsum(numbers)) or "_" in "".join(fields):
                raise ValueError
        except (ValueError, OverflowError):
            numbers = [careful_number(table, number, name, row[i], field)
                       for name, i, field in zip(inputs, at, fields)]
        values.extend(numbers)
        lines.append(number)
        if class_at is not None:
            value = row[class_at].strip()
            if not value and table.first_empty_class is None:
                table.first_empty_class = number
            members = classes.get(value)
            if members is None:
                members = classes[value] = array.array("l")
            members.append(table.rows)
        table.rows += 1
    return table


def careful_number(table, line, column, text, field):
    """The value of one field, or nan with the first such field of its
    column noted."""
    try:
        value = float(field) if "_" not in field else math.nan
    except ValueError:
        value = math.nan
    if not math.isfinite(value) and column not in table.not_numbers:
        table.not_numbers[column] = (line, text.strip())
    return value


def refuse_not_numbers(table):
    if table.not_numbers:
        column, (line, text) = min(table.not_numbers.items(), key=lambda item: item[1][0])
        raise Failure("%s, line %d, column %r: not a number: %r" % (table.path, line, column, text))


# ---- The scaling ----

class Scaling:
    """How inputs are scaled and which classes there are, in class order."""

    def __init__(self, class_column, classes, inputs):
        self.class_column = class_column  # name of the class column
        self.classes = classes  # [(class value, class name)], in class order
        self.inputs = inputs  # [(column name, minimum, maximum)]

    def text(self):
        lines = [SCALING_HEADER, "class-column\t" + self.class_column]
        lines += ["class\t%s\t%s" % pair for pair in self.classes]
        lines += ["input\t%s\t%r\t%r" % column for column in self.inputs]
        return "\n".join(lines) + "\n"

    @staticmethod
    def read(path):
        class_column, classes, inputs = None, [], []
        try:
            with open(path) as handle:
                lines = handle.read().splitlines()
        except OSError as e:
            raise Failure("%s: %s" % (path, e.strerror))
        except UnicodeDecodeError:
            raise Failure("%s: not a scaling file" % path)
        for number, line in enumerate(lines, 1):
            fields = line.split("\t")
            try:
                if line.startswith("#") or not line.strip():
                    continue
                if fields[0] == "class-column" and len(fields) == 2:
                    class_column = fields[1]
                elif fields[0] == "class" and len(fields) == 3:
                    classes.append((fields[1], fields[2]))
                elif fields[0] == "input" and len(fields) == 4:
                    low, high = float(fields[2]), float(fields[3])
                    if not (math.isfinite(low) and math.isfinite(high) and low <= high
                            and math.isfinite(high - low)):
                        raise ValueError
                    inputs.append((fields[1], low, high))
                else:
                    raise ValueError
            except ValueError:
                raise Failure("%s, line %d: not a scaling entry: %r" % (path, number, line))
        if class_column is None or not classes or not inputs:
            raise Failure("%s: a scaling needs its class column, classes and inputs" % path)
        return Scaling(class_column, classes, inputs)


def class_order(values):
    """The distinct class values, numerically when they all are numbers."""
    try:
        return sorted(values, key=float)
    except ValueError:
        return sorted(values)


def file_part(text):
    """A class name as it can stand in a file name."""
    return re.sub(r"[^A-Za-z0-9._+-]", "_", text) or "_"


def measurement_reason(values, rows, decimal_comma):
    """Why the class values look like the values of a measurement, or None."""
    if decimal_comma:
        values = [value.replace(",", ".", 1) for value in values]
    try:
        numbers = [float(value) for value in values]
    except ValueError:
        numbers = None
    if numbers is not None and not all(math.isfinite(v) and v == int(v) for v in numbers):
        return "%d distinct values, not all of them whole numbers" % len(values)
    if len(values) > MOST_CLASSES_GUESSED:
        return "%d distinct values" % len(values)
    if len(values) > 10 and 5 * len(values) > rows:
        return "%d distinct values in %d rows" % (len(values), rows)
    return None


def refuse_measurement_as_class(table):
    """The class column was not named: the last one is taken unless its
    values look like measurements, which would make a class of every value."""
    reason = measurement_reason(list(table.classes), table.rows, table.separator != ",")
    if reason is None:
        return
    words = [name for name in table.not_numbers]
    hint = " (perhaps %s, which holds words)" % ", ".join(repr(w) for w in words) if words else ""
    raise Failure("%s: the last column %r looks like a measurement, not a class (%s); name the "
                  "class column with --class-column%s"
                  % (table.path, table.class_column, reason, hint))


def derive_scaling(args, table):
    path = args.csv
    if not table.rows:
        raise Failure("%s: no rows to take the scaling from" % path)
    if args.class_column is None:
        refuse_measurement_as_class(table)
    refuse_not_numbers(table)
    if table.first_empty_class is not None:
        raise Failure("%s, line %d: no class value" % (path, table.first_empty_class))
    values = class_order(table.classes)
    # The scaling file keeps one entry per line, its fields between tabs.
    for text in [table.class_column] + table.inputs + values:
        if re.search(r"[\t\r\n]", text):
            raise Failure("%s: %r holds a tab or a line break" % (path, text))
    if args.class_names:
        names = [name.strip() for name in args.class_names.split(",")]
        if len(names) != len(values):
            raise Failure("--class-names: %d names for %d classes (%s)"
                          % (len(names), len(values), ", ".join(values)))
        for name in names:
            if not name or re.search(r"[\t\r\n]", name):
                raise Failure("--class-names: an empty name, or one with a tab or line break")
    else:
        names = values
    parts = [file_part(name) for name in names]
    if len(set(parts)) != len(parts):
        raise Failure("two classes would share a file name: %s" % ", ".join(parts))

    inputs = []
    width = len(table.inputs)
    for k, name in enumerate(table.inputs):
        column = table.values[k::width]
        low, high = min(column), max(column)
        # Scaled values must be finite numbers, which a span beyond the
        # largest number would not give.
        if not math.isfinite(high - low):
            raise Failure("%s, column %r: its values span %r .. %r, more than a number holds; "
                          "scale the column down before importing" % (path, name, low, high))
        inputs.append((name, low, high))
    return Scaling(table.class_column, list(zip(values, names)), inputs)


# ---- Writing files ----

def number(value):
    """A number as the library writes bare numbers: 15 significant digits."""
    return "%.15g" % value


def data_set_lines(table, scaling, rows, outputs, n_outputs):
    """The lines of a data set file holding the given rows of the table, each
    with the outputs text."""
    width = len(scaling.inputs)
    values = table.values
    spans = [(low, high - low) for _, low, high in scaling.inputs]
    yield ("[FormatVersion = 1.0]\n\n[DataSet]\n[Rows = %d]\n[Inputs = %d]\n"
           "[ExpectedOutputs = %d]\n[GeneratedOutputs = 0]\n[Error = 0]\n\n[Data]\n"
           % (len(rows), width, n_outputs))
    for r in rows:
        start = r * width
        cells = []
        for v, (low, span) in zip(values[start:start + width], spans):
            # A constant column carries no information; it becomes 0.
            scaled = (v - low) / span if span > 0 else 0.0
            if not math.isfinite(scaled):
                name = scaling.inputs[len(cells)][0]
                raise Failure("%s, line %d, column %r: %r scales to %r; values this far outside "
                              "the saved range cannot be scaled"
                              % (table.path, table.lines[r], name, v, scaled))
            cells.append(number(scaled))
        yield " ".join(cells) + (" " if cells else "") + "  " + outputs + "\n"
    yield "[~Data]\n\n[~DataSet]\n"


class Outputs:
    """The files an import writes, each first written to a temporary file in
    its folder and flushed to disk; Commit then renames them all into place
    and flushes the folders, so that a failure or a signal before it leaves
    every earlier file as it was, and a crash after it finds each file
    complete. A destination that is a device or a pipe is written to
    directly; a symbolic link is written through."""

    def __init__(self, inputs):
        self.inputs = [os.path.realpath(p) for p in inputs]  # files never to be replaced
        self.pending = []  # (temporary, destination)
        self.summary = []

    def check(self, path):
        real = os.path.realpath(path)
        if real in self.inputs:
            raise Failure("%s: this would replace an input file; choose another name" % path)
        if any(real == destination for _, destination in self.pending):
            raise Failure("%s: written twice by this import; choose other names" % path)
        if os.path.isdir(real):
            raise Failure("%s: a directory; give a file name" % path)
        return real

    def write(self, path, pieces, summary=None):
        real = self.check(path)
        try:
            old = os.stat(real)
        except OSError:
            old = None
        try:
            if old is not None and (stat.S_ISCHR(old.st_mode) or stat.S_ISFIFO(old.st_mode)):
                with open(real, "w") as out:
                    out.writelines(pieces)
            else:
                descriptor = new_temporary(real, old, self.pending)
                with os.fdopen(descriptor, "w") as out:
                    out.writelines(pieces)
                    out.flush()
                    os.fsync(out.fileno())
        except OSError as e:
            raise Failure("%s: %s" % (path, e.strerror))
        if summary:
            self.summary.append(summary)

    def commit(self):
        folders = set()
        for temporary, destination in self.pending:
            os.rename(temporary, destination)
            folders.add(os.path.dirname(destination))
        self.pending = []
        for folder in folders:
            descriptor = os.open(folder, os.O_RDONLY | os.O_DIRECTORY)
            try:
                os.fsync(descriptor)
            finally:
                os.close(descriptor)

    def discard(self):
        for temporary, _ in self.pending:
            try:
                os.unlink(temporary)
            except OSError:
                pass
        self.pending = []


def new_temporary(destination, old, pending):
    """The descriptor of a new empty file in the destination's folder, named
    "<name>.<pid>-<n>.tmp" as the C++ tools name theirs, and entered in
    pending at once, so that a signal finds it; leftovers of killed writers
    of the same destination go first."""
    folder, name = os.path.split(destination)
    limit = os.pathconf(folder or ".", "PC_NAME_MAX")
    stem = name[:max(1, limit - 24)]
    remove_leftovers(folder, stem)
    rights = stat.S_IMODE(old.st_mode) if old is not None else 0o666
    for n in itertools.count():
        temporary = os.path.join(folder, "%s.%d-%d.tmp" % (stem, os.getpid(), n))
        try:
            descriptor = os.open(temporary, os.O_WRONLY | os.O_CREAT | os.O_EXCL
                                 | os.O_NOFOLLOW | os.O_CLOEXEC, rights)
            break
        except FileExistsError:
            continue
    pending.append((temporary, destination))
    if old is not None:
        # The replacement keeps the rights of the file it replaces, which the
        # process's umask would narrow, and its owner and group where the
        # process may give them.
        os.fchmod(descriptor, rights)
        try:
            os.fchown(descriptor, old.st_uid, old.st_gid)
        except OSError:
            pass
    return descriptor


def remove_leftovers(folder, stem):
    pattern = re.compile(re.escape(stem) + r"\.(\d+)-\d+\.tmp$")
    try:
        names = os.listdir(folder or ".")
    except OSError:
        return
    for name in names:
        found = pattern.match(name)
        if found and not process_runs(int(found.group(1))):
            try:
                os.unlink(os.path.join(folder, name))
            except OSError:
                pass


def process_runs(pid):
    if pid == os.getpid():
        return False
    try:
        os.kill(pid, 0)
    except ProcessLookupError:
        return False
    except OSError:
        return True
    return True


def counted(n, noun):
    return "%d %s%s" % (n, noun, "" if n == 1 else "es" if noun.endswith("s") else "s")


def write_classes(args, outputs, scaling, table):
    """Writes the data set files of the table's rows."""
    if table.class_column is None:
        # Rows without classes: inputs only, for recalling.
        path = args.prefix + ".dat"
        outputs.write(path, data_set_lines(table, scaling, range(table.rows), "", 0),
                      "%s: %s without classes" % (path, counted(table.rows, "row")))
        return
    known = {value for value, _ in scaling.classes}
    for value in table.classes:
        if value not in known:
            line = table.lines[table.classes[value][0]]
            raise Failure("%s, line %d: class value %r is not one of %s"
                          % (args.csv, line, value, ", ".join(v for v, _ in scaling.classes)))
    n = len(scaling.classes)
    for k, (value, name) in enumerate(scaling.classes):
        path = "%s-%s.dat" % (args.prefix, file_part(name))
        members = table.classes.get(value, ())
        target = " ".join("1" if j == k else "0" for j in range(n)) + " "
        outputs.write(path, data_set_lines(table, scaling, members, target, n),
                      "%s: class %d (%s = %s), %s"
                      % (path, k, scaling.class_column, value, counted(len(members), "row")))


def class_files(args, scaling):
    return ["%s-%s.dat" % (args.prefix, file_part(name)) for _, name in scaling.classes]


def held_out(rows):
    """The rows a run with Validation = VALIDATION sets aside from a class."""
    if rows < 2:
        return 0
    return min(rows - 1, max(1, int(math.floor(VALIDATION * rows + 0.5))))


def parameter_lines(args, scaling, table, network):
    folder = os.path.dirname(os.path.abspath(args.params))
    here = lambda path: os.path.relpath(os.path.abspath(path), folder)
    sizes = [len(table.classes.get(value, ())) for value, _ in scaling.classes]
    examples = min(rows - held_out(rows) for rows in sizes)
    lines = ["WeightFile = " + here(network),
             "DestinationFile = " + here(args.prefix + "-trained.wgt"),
             "#DataClasses = %d" % len(scaling.classes)]
    for path in class_files(args, scaling):
        lines += ["DataFile = " + here(path), "Examples = %d" % examples]
    lines += ["%s = %s" % setting for setting in TRAINING_SETTINGS]
    lines += ["Validation = %g" % VALIDATION, "KeepBest = true",
              "ErrorLog = " + here(args.prefix + "-log.csv"), "Seed = 1"]
    return [line + "\n" for line in lines], examples


def find_program(name, given, option):
    """The program to run: the one given with the option, else the one beside
    this script (where they are installed together), else the one in build/
    beside its folder (in a source tree), else the one on the PATH."""
    if given:
        return given
    for beside in (os.path.join(HERE, name), os.path.join(HERE, "..", "build", name)):
        if os.access(beside, os.X_OK):
            return os.path.normpath(beside)
    found = shutil.which(name)
    if found:
        return found
    raise Failure("no %s beside this script, in build/ or on the PATH; name it with %s"
                  % (name, option))


def write_network(args, outputs, scaling, path):
    """Runs varnel-init for a network of the scaling's inputs, the hidden
    layer and one output per class."""
    outputs.check(path)
    sizes = "%d,%d,%d" % (len(scaling.inputs), args.hidden, len(scaling.classes))
    command = [find_program("varnel-init", args.varnel_init, "--varnel-init"), "--sizes", sizes, "--seed", "1", "-o", path]
    try:
        done = subprocess.run(command, capture_output=True, text=True)
    except OSError as e:
        raise Failure("%s: %s" % (command[0], e.strerror))
    if done.returncode != 0:
        raise Failure("varnel-init failed: %s" % done.stderr.strip())
    outputs.summary.append(done.stdout.strip())


def run(args):
    scaling = Scaling.read(args.apply) if args.apply else None
    ignored = [name.strip() for name in args.ignore.split(",")] if args.ignore else []
    if scaling is not None:
        inputs = [name for name, _, _ in scaling.inputs]
        table = read_table(args.csv, args.separator, scaling.class_column, inputs,
                           class_optional=True)
        refuse_not_numbers(table)
    else:
        table = read_table(args.csv, args.separator, args.class_column, ignored=ignored)
        scaling = derive_scaling(args, table)
    outputs = Outputs([args.csv] + ([args.apply] if args.apply else []))
    if table.separator != ",":
        outputs.summary.append("%s: fields separated by a %s, decimal commas read as points"
                               % (args.csv, SEPARATORS.get(table.separator,
                                                           repr(table.separator))))
    folder = os.path.dirname(args.prefix)
    if folder:
        os.makedirs(folder, exist_ok=True)
    try:
        write_classes(args, outputs, scaling, table)
        if not args.apply:
            path = args.scaling or args.prefix + "-scaling.txt"
            outputs.write(path, [scaling.text()],
                          "%s: scaling of %s" % (path, counted(len(scaling.inputs), "input column")))
        if args.params:
            network = args.prefix + "-start.wgt"
            lines, examples = parameter_lines(args, scaling, table, network)
            outputs.write(args.params, lines,
                          "%s: parameters for %s, Examples = %d, Validation = %g"
                          % (args.params, counted(len(scaling.classes), "class"), examples,
                             VALIDATION))
        if args.hidden is not None:
            write_network(args, outputs, scaling, args.prefix + "-start.wgt")
        outputs.commit()
    finally:
        outputs.discard()
    return outputs.summary


class Interrupted(Exception):
    """A signal that ends the import; its temporaries are removed first."""

    def __init__(self, number):
        Exception.__init__(self, number)
        self.number = number


def on_signal(number, frame):
    raise Interrupted(number)


def end_by_signal(number):
    """Ends the process by the signal itself, as its sender expects, once the
    temporaries are gone."""
    signal.signal(number, signal.SIG_DFL)
    os.kill(os.getpid(), number)
    sys.exit(128 + number)


def catch_signals():
    for number in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
        # A signal the import was started to ignore stays ignored.
        if signal.getsignal(number) != signal.SIG_IGN:
            signal.signal(number, on_signal)


def run_tool(tool, run, args):
    """Runs a script's work and ends it as every tool ends: the summary lines
    on standard output and status 0, or one line "<tool>: <message>" on
    standard error and status 1; a signal removes the temporaries first."""
    catch_signals()
    try:
        summary = run(args)
    except Interrupted as e:
        end_by_signal(e.number)
    except (Failure, OSError) as e:
        if isinstance(e, OSError):
            e = "%s: %s" % (e.filename, e.strerror) if e.filename else e.strerror
        sys.stderr.write("%s: %s\n" % (tool, e))
        return 1
    print("\n".join(summary))
    return 0


def main(argv):
    return run_tool(TOOL, run, parse_arguments(argv))


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
