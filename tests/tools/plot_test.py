#!/usr/bin/python3
"""Tests of varnel-test --json against scikit-learn's figures, and of the
pictures varnel-plot.py draws. Runs under a Python with numpy, matplotlib and
scikit-learn; expects the folder of the built programs as VARNEL_BUILD.
"""

import json
import os
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

from sklearn import metrics

HERE = os.path.dirname(os.path.abspath(__file__))
PLOT = os.path.join(HERE, "..", "..", "tools", "varnel-plot.py")
EXAMPLES = os.path.join(HERE, "..", "..", "examples")
BUILD = os.environ.get("VARNEL_BUILD", "")

LOG = ("cycle,epochs,training_error,validation_error,balanced_accuracy,seconds\n"
       "1,10,0.5,0.52,0.4,0.1\n2,20,0.3,0.31,0.7,0.2\n3,30,0.2,0.25,0.85,0.3\n"
       "4,40,0.15,0.27,0.8,0.4\n")


class PlotTest(ScratchFolderTest):
    def plot(self, *args):
        return subprocess.run([sys.executable, PLOT] + list(args), cwd=self.dir,
                              capture_output=True, text=True)

    def report(self, *data):
        """varnel-test --json of the example's network after 60 epochs, which
        gets some rows wrong."""
        for name in ("iris-start.wgt", "iris-setosa.dat", "iris-versicolor.dat",
                     "iris-virginica.dat"):
            with open(os.path.join(EXAMPLES, name)) as source:
                self.write(name, source.read())
        with open(os.path.join(EXAMPLES, "iris.par")) as source:
            self.write("iris.par", source.read().replace("Epochs = 1000", "Epochs = 60"))
        trained = subprocess.run([os.path.join(BUILD, "varnel"), "iris.par"], cwd=self.dir,
                                 capture_output=True, text=True)
        self.assertEqual(trained.returncode, 0, trained.stderr)
        result = subprocess.run([os.path.join(BUILD, "varnel-test"), "iris-trained.wgt"] +
                                list(data) + ["--json"], cwd=self.dir, capture_output=True,
                                text=True)
        self.assertEqual(result.returncode, 0, result.stderr)
        return json.loads(result.stdout)

    @unittest.skipUnless(os.access(os.path.join(BUILD, "varnel-test"), os.X_OK),
                         "VARNEL_BUILD does not name the folder of the built programs")
    def test_figures_agree_with_scikit_learn(self):
        for data in [("iris-setosa.dat", "iris-versicolor.dat", "iris-virginica.dat"),
                     # Two classes of a three-output network, given out of
                     # order: predictions of the third count in the macro F1
                     # as scikit-learn counts them.
                     ("iris-virginica.dat", "iris-setosa.dat")]:
            with self.subTest(data=data):
                report = self.report(*data)
                self.assertLess(report["accuracy"], 1.0)
                truth, predicted = [], []
                for expected, row in enumerate(report["confusion"]):
                    for guess, count in enumerate(row):
                        truth += [expected] * count
                        predicted += [guess] * count
                self.assertAlmostEqual(report["accuracy"],
                                       metrics.accuracy_score(truth, predicted))
                self.assertAlmostEqual(report["balanced_accuracy"],
                                       metrics.balanced_accuracy_score(truth, predicted))
                self.assertAlmostEqual(report["macro_f1"], metrics.f1_score(
                    truth, predicted, average="macro", zero_division=0))
                labels = [c["class"] for c in report["classes"]]
                for name, score in [("precision", metrics.precision_score),
                                    ("recall", metrics.recall_score),
                                    ("f1", metrics.f1_score)]:
                    expected = score(truth, predicted, labels=labels, average=None,
                                     zero_division=0)
                    got = [c[name] if c[name] is not None else 0.0 for c in report["classes"]]
                    for g, e in zip(got, expected):
                        self.assertAlmostEqual(g, e, msg=name)

    def test_pictures(self):
        self.write("log.csv", LOG)
        self.write("report.json", json.dumps({"network": "net.wgt", "confusion": [[5, 1], [0, 4]],
                                              "accuracy": 0.9, "balanced_accuracy": 0.9,
                                              "macro_f1": 0.9}))
        self.write("plain.csv", "cycle,epochs,training_error,seconds\n1,10,0.4,0.1\n2,20,0.3,0.2\n")
        for args in [("curve", "log.csv", "-o", "curve.png"),
                     ("curve", "plain.csv", "-o", "plain.png"),
                     ("curve", "log.csv", "-o", "curve.svg", "--log"),
                     ("confusion", "report.json", "-o", "matrix.png", "--class-names", "a,b")]:
            with self.subTest(args=args):
                result = self.plot(*args)
                self.assertEqual(result.returncode, 0, result.stderr)
                self.assertEqual(result.stdout, "Wrote %s\n" % args[3])
                with open(self.path(args[3]), "rb") as picture:
                    start = picture.read(200)
                self.assertTrue(start.startswith(b"\x89PNG") or b"<svg" in start, start[:20])
        self.assertEqual(sorted(os.listdir(self.dir)),
                         ["curve.png", "curve.svg", "log.csv", "matrix.png", "plain.csv", "plain.png",
                          "report.json"])

    def test_wrong_inputs_fail_clearly(self):
        self.write("log.csv", LOG)
        self.write("data.csv", "a,b\n1,2\n")
        self.write("report.json", '{"rows": 3}')
        self.write("matrix.json", '{"confusion": [[1, 0], [0, 1]]}')
        cases = [
            (["curve", "data.csv", "-o", "c.png"],
             "data.csv: no epochs column in the header (a, b); is it an ErrorLog?"),
            (["curve", "absent.csv", "-o", "c.png"], "absent.csv: No such file or directory"),
            (["confusion", "log.csv", "-o", "c.png"],
             "log.csv: not a varnel-test --json report: Expecting value: line 1 column 1 "
             "(char 0)"),
            (["confusion", "report.json", "-o", "c.png"],
             "report.json: no confusion matrix; give the output of varnel-test --json"),
            (["confusion", "matrix.json", "-o", "c.png", "--class-names", "a"],
             "1 class names for a matrix of 2 classes"),
            (["curve", "log.csv", "-o", "c.gif"],
             "-o: the picture's name must end in .png, .svg, .pdf"),
        ]
        for args, message in cases:
            with self.subTest(message=message):
                result = self.plot(*args)
                self.assertEqual(result.returncode, 1)
                self.assertTrue(result.stderr.endswith("varnel-plot: %s\n" % message),
                                result.stderr)
                self.assertFalse(os.path.exists(self.path("c.png")))


if __name__ == "__main__":
    unittest.main()
