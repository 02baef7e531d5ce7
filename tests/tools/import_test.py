#!/usr/bin/env python3
"""Tests of the CSV import script, run as a user runs it."""

import os
import signal
import subprocess
import sys
import time
import unittest

from scratch_folder import ScratchFolderTest

SCRIPT = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools",
                      "varnel-import.py")

# Classes in the second column; "id" is no input. Column a spans 1 .. 3,
# column b 10 .. 20.
ANIMALS = "id,kind,a,b\n1,cat,1,10\n2,dog,3,10\n\n3,cat,2,20\n"

CAT_FILE = """[FormatVersion = 1.0]

[DataSet]
[Rows = 2]
[Inputs = 2]
[ExpectedOutputs = 2]
[GeneratedOutputs = 0]
[Error = 0]

[Data]
0 0   1 0 
0.5 1   1 0 
[~Data]

[~DataSet]
"""

SCALING = """# varnel-import scaling: input = (value - minimum) / (maximum - minimum)
class-column\tkind
class\tcat\tcat
class\tdog\tdog
input\ta\t1.0\t3.0
input\tb\t10.0\t20.0
"""

# Column a spans 1e-300: values far from it scale beyond every number.
NARROW = SCALING.replace("input\ta\t1.0\t3.0", "input\ta\t0.0\t1e-300")


class ImportTest(ScratchFolderTest):
    def run_import(self, *args):
        return subprocess.run([sys.executable, SCRIPT] + list(args), cwd=self.dir,
                              capture_output=True, text=True)

    def rows(self, name):
        """The data rows of a data set file, as lists of numbers."""
        text = self.read(name)
        body = text[text.index("[Data]\n") + 7:text.index("[~Data]")]
        return [[float(v) for v in line.split()] for line in body.splitlines()]

    def test_derives_scaling_and_writes_one_file_per_class(self):
        self.write("animals.csv", ANIMALS)
        result = self.run_import("animals.csv", "--prefix", "out/zoo", "--class-column", "kind",
                                 "--ignore", "id")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stderr, "")
        self.assertEqual(result.stdout,
                         "out/zoo-cat.dat: class 0 (kind = cat), 2 rows\n"
                         "out/zoo-dog.dat: class 1 (kind = dog), 1 row\n"
                         "out/zoo-scaling.txt: scaling of 2 input columns\n")
        self.assertEqual(self.read("out/zoo-cat.dat"), CAT_FILE)
        self.assertEqual(self.rows("out/zoo-dog.dat"), [[1, 0, 0, 1]])
        self.assertEqual(self.read("out/zoo-scaling.txt"), SCALING)

    def test_class_order_names_and_constant_columns(self):
        # Numeric classes sort as numbers (2 before 10); a constant column
        # becomes 0; names stand in the file names, made safe for them.
        self.write("data.csv", "x,y,class\n4,7,10\n6,7,2\n5,7,10\n")
        result = self.run_import("data.csv", "--prefix", "d", "--class-names", "two,ten/x",
                                 "--scaling", "s.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows("d-two.dat"), [[1, 0, 1, 0]])
        self.assertEqual(self.rows("d-ten_x.dat"), [[0, 0, 0, 1], [0.5, 0, 0, 1]])
        self.assertIn("class\t2\ttwo\nclass\t10\tten/x\n", self.read("s.txt"))

    def test_apply_scales_new_data_like_the_old(self):
        self.write("animals.csv", ANIMALS)
        self.write("scaling.txt", SCALING)
        # Columns in another order, values beyond the old range, and a
        # class that has no rows this time.
        self.write("new.csv", "b,kind,a\n25,dog,5\n15,dog,0\n")
        result = self.run_import("new.csv", "--prefix", "new", "--apply", "scaling.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows("new-dog.dat"), [[2, 1.5, 0, 1], [-0.5, 0.5, 0, 1]])
        self.assertEqual(self.rows("new-cat.dat"), [])
        self.assertFalse(os.path.exists(self.path("new-scaling.txt")))

        # The data the scaling came from comes out as it did.
        self.assertEqual(self.run_import("animals.csv", "--prefix", "again", "--apply",
                                         "scaling.txt").returncode, 0)
        self.assertEqual(self.read("again-cat.dat"), CAT_FILE)

        # Without the class column: one file of inputs only, for recalling.
        self.write("unknown.csv", "a,b\n2,15\n")
        result = self.run_import("unknown.csv", "--prefix", "unknown", "--apply", "scaling.txt")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "unknown.dat: 1 row without classes\n")
        self.assertIn("[Inputs = 2]\n[ExpectedOutputs = 0]\n", self.read("unknown.dat"))
        self.assertEqual(self.rows("unknown.dat"), [[0.5, 0.5]])

    def test_failures_name_the_problem_and_end_with_status_1(self):
        self.write("scaling.txt", SCALING)
        self.write("narrow.txt", NARROW)
        self.write("narrow.dat", NARROW)
        cases = [
            ("x,class\n1,a\nfew,b\n", ["--prefix", "p"],
             "data.csv, line 3, column 'x': not a number: 'few'"),
            ("x,class\n1,a\nnan,b\n", ["--prefix", "p"],
             "data.csv, line 3, column 'x': not a number: 'nan'"),
            ("x,class\n1,a\n2\n", ["--prefix", "p"],
             "data.csv, line 3: 1 fields, but the header has 2"),
            ("x,class\n1,a\n", ["--prefix", "p", "--class-column", "kind"],
             "data.csv: no column 'kind'"),
            ("x,class\n1,a\n2,b\n", ["--prefix", "p", "--class-names", "one"],
             "--class-names: 1 names for 2 classes (a, b)"),
            ("x,x,class\n1,1,a\n", ["--prefix", "p"],
             "data.csv: column 'x' appears twice in the header"),
            ("x,class\n", ["--prefix", "p"], "data.csv: no rows to take the scaling from"),
            ("x,class\n1,\n", ["--prefix", "p"], "data.csv, line 2: no class value"),
            ("a,b,kind\n1,10,bird\n", ["--prefix", "p", "--apply", "scaling.txt"],
             "data.csv, line 2: class value 'bird' is not one of cat, dog"),
            ("a,kind\n1,cat\n", ["--prefix", "p", "--apply", "scaling.txt"],
             "data.csv: no column 'b'"),
            ("a,b\n1,2\n", ["--prefix", "p", "--apply", "absent.txt"],
             "absent.txt: No such file or directory"),
            # The last column holds a measurement: one class per value.
            ("kind,a,b\ncat,1,0.5\ndog,2,1.5\n", ["--prefix", "p"],
             "data.csv: the last column 'b' looks like a measurement, not a class (2 distinct "
             "values, not all of them whole numbers); name the class column with "
             "--class-column (perhaps 'kind', which holds words)"),
            ("kind;a;b\ncat;1;0,5\ndog;2;1,5\n", ["--prefix", "p"],
             "data.csv: the last column 'b' looks like a measurement, not a class (2 distinct "
             "values, not all of them whole numbers); name the class column with "
             "--class-column (perhaps 'kind', which holds words)"),
            ("a,b\n" + "".join("%d,%d\n" % (i, i) for i in range(60)), ["--prefix", "p"],
             "data.csv: the last column 'b' looks like a measurement, not a class (60 distinct "
             "values); name the class column with --class-column"),
            ('x,class\n1,a\n2,"b\n3,c\n', ["--prefix", "p"],
             "data.csv, line 3: a quoted field opens here and is never closed"),
            ("x,class\n1e308,a\n-1e308,b\n", ["--prefix", "p"],
             "data.csv, column 'x': its values span -1e+308 .. 1e+308, more than a number "
             "holds; scale the column down before importing"),
            ("a,b,kind\n1e308,10,cat\n", ["--prefix", "p", "--apply", "narrow.txt"],
             "data.csv, line 2, column 'a': 1e+308 scales to inf; values this far outside the "
             "saved range cannot be scaled"),
            ("x|class\n1|a\n", ["--prefix", "p"],
             "data.csv: the header line holds a single column; if its fields are separated by "
             "another character than a comma, semicolon or tab, give it with --separator"),
            # Written files never replace the files read.
            ("x,class\n1,a\n", ["--prefix", "p", "--scaling", "data.csv"],
             "data.csv: this would replace an input file; choose another name"),
            ("a,b\n1,10\n", ["--prefix", "narrow", "--apply", "narrow.dat"],
             "narrow.dat: this would replace an input file; choose another name"),
        ]
        for csv_text, args, message in cases:
            with self.subTest(message=message):
                self.write("data.csv", csv_text)
                result = self.run_import("data.csv", *args)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "varnel-import: %s\n" % message)
                self.assertEqual(result.stdout, "")

    def test_separator_and_decimal_comma(self):
        # A semicolon CSV as spreadsheets with a decimal comma write it; an
        # explicit --class-column is obeyed even where the guess would refuse.
        self.write("semi.csv", "kind;a;b\ncat;1,5;0,25\ndog;2,5;0,75\n")
        result = self.run_import("semi.csv", "--prefix", "s", "--class-column", "kind")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[0],
                         "semi.csv: fields separated by a semicolon, decimal commas read as points")
        self.assertEqual(self.rows("s-dog.dat"), [[1, 1, 0, 1]])
        self.write("tabs.csv", "a\tb\tkind\n1,5\t2\tx\n2\t4\ty\n")
        result = self.run_import("tabs.csv", "--prefix", "t", "--separator", "tab")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.rows("t-x.dat"), [[0, 0, 1, 0]])

    def test_writes_replace_whole_files_or_nothing(self):
        self.write("animals.csv", ANIMALS)
        self.write("out-cat.dat", "old")
        os.chmod(self.path("out-cat.dat"), 0o640)
        # A link is written through: the file it leads to is replaced.
        os.mkdir(self.path("kept"))
        self.write("kept/dog.dat", "old")
        os.symlink("kept/dog.dat", self.path("out-dog.dat"))
        # A leftover of a killed import of the same file goes.
        self.write("out-cat.dat.999999999-0.tmp", "left")
        result = self.run_import("animals.csv", "--prefix", "out", "--class-column", "kind",
                                 "--ignore", "id")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("out-cat.dat"), CAT_FILE)
        self.assertEqual(os.stat(self.path("out-cat.dat")).st_mode & 0o777, 0o640)
        self.assertTrue(os.path.islink(self.path("out-dog.dat")))
        self.assertEqual(self.rows("kept/dog.dat"), [[1, 0, 0, 1]])
        self.assertEqual(os.listdir(self.path("kept")), ["dog.dat"])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["animals.csv", "kept", "out-cat.dat", "out-dog.dat", "out-scaling.txt"])

        # A failure in the last file leaves the earlier ones as they were.
        self.write("new.csv", "a,b,kind\n1,10,cat\n1e308,10,dog\n")
        self.write("scaling.txt", NARROW)
        result = self.run_import("new.csv", "--prefix", "out", "--apply", "scaling.txt")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(self.read("out-cat.dat"), CAT_FILE)
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["animals.csv", "kept", "new.csv", "out-cat.dat", "out-dog.dat",
                          "out-scaling.txt", "scaling.txt"])

    def test_a_signal_leaves_no_temporary_and_the_old_files(self):
        rows = "".join("%d,%d,%s\n" % (i, i % 7, "ab"[i % 2]) for i in range(200000))
        self.write("big.csv", "x,y,class\n" + rows)
        self.write("p-a.dat", "old")
        process = subprocess.Popen([sys.executable, SCRIPT, "big.csv", "--prefix", "p"],
                                   cwd=self.dir, stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        # Stopped once the writing has begun, or before.
        for _ in range(200):
            if any(name.endswith(".tmp") for name in os.listdir(self.dir)) or \
                    process.poll() is not None:
                break
            time.sleep(0.02)
        process.send_signal(signal.SIGTERM)
        process.communicate()
        if process.returncode == 0:
            self.skipTest("the import ended before the signal came")
        self.assertEqual(process.returncode, -signal.SIGTERM)
        self.assertEqual(self.read("p-a.dat"), "old")
        self.assertEqual(sorted(os.listdir(self.dir)), ["big.csv", "p-a.dat"])

    def test_a_full_disk_is_reported_and_leaves_nothing(self):
        disk = self.path("disk")
        os.mkdir(disk)
        if subprocess.run(["mount", "-t", "tmpfs", "-o", "size=16k", "tmpfs", disk],
                          capture_output=True).returncode != 0:
            self.skipTest("no tmpfs can be mounted here")
        try:
            self.write("big.csv", "x,class\n" + "".join("%d,a\n" % i for i in range(5000)))
            result = self.run_import("big.csv", "--prefix", "disk/p")
            self.assertEqual(result.returncode, 1)
            self.assertEqual(result.stderr,
                             "varnel-import: disk/p-a.dat: No space left on device\n")
            self.assertEqual(os.listdir(disk), [])
        finally:
            subprocess.run(["umount", disk])

    def test_inputs_that_are_no_files(self):
        os.mkfifo(self.path("pipe.csv"))
        for name, message in [(".", ".: a directory, not a CSV file"),
                              ("pipe.csv", "pipe.csv: a named pipe that nothing writes to; "
                               "start its writer first or give a regular file")]:
            with self.subTest(name=name):
                result = self.run_import(name, "--prefix", "p")
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "varnel-import: %s\n" % message)

    def test_wrong_command_lines_end_with_status_1(self):
        self.write("data.csv", "x,class\n1,a\n")
        for args in [[], ["data.csv"], ["data.csv", "--prefix", "p", "--colour", "red"],
                     ["data.csv", "--prefix", "p", "--apply", "s.txt", "--ignore", "x"]]:
            with self.subTest(args=args):
                result = self.run_import(*args)
                self.assertEqual(result.returncode, 1)
                self.assertIn("varnel-import: ", result.stderr)
                self.assertIn("usage: ", result.stderr)


if __name__ == "__main__":
    unittest.main()
