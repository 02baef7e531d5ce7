#!/usr/bin/env python3
"""Tests of the steps from a CSV to labels that run the built programs: the
import's parameter file and start network, and the predictions CSV.

Expects the folder of the built programs in the environment as VARNEL_BUILD.
"""

import os
import subprocess
import sys
import unittest

from scratch_folder import ScratchFolderTest

TOOLS = os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "tools")
BUILD = os.environ.get("VARNEL_BUILD", "")

# Two inputs and two sigmoid outputs, output k fed by input k alone with
# weight 1: output k is sigmoid(x_k), so the larger input wins.
NETWORK = """[NeuralNetwork] [NetworkType = MLP]
[NetworkInformation] [NumberOfLayers = 3] [InputLayer = 1] [OutputLayer = 2]
[BiasLayer = 0] [~NetworkInformation]
[Layer = 0] [LayerType = Simple] [NumberOfNeurons = 1] [All ActivationFunction = bias] [~Layer]
[Layer = 1] [LayerType = Input] [NumberOfNeurons = 2] [All ActivationFunction = linear] [~Layer]
[Layer = 2] [LayerType = Gain] [NumberOfNeurons = 2] [All ActivationFunction = sigmoid]
[All Gain = 1] [~Layer]
[ConnectionLayer] [LayerFrom = 1] [LayerTo = 2] [ConnectionType = Pruneable]
[Matrix Weights TrainableInfo] 1 T 0 T 0 T 1 T [~Matrix] [~ConnectionLayer]
[~NeuralNetwork]
"""

# Inputs kept as they are (0 .. 1), classes "a" and "b" named alpha and beta.
SCALING = """# varnel-import scaling: input = (value - minimum) / (maximum - minimum)
class-column\tkind
class\ta\talpha
class\tb\tbeta
input\tx0\t0.0\t1.0
input\tx1\t0.0\t1.0
"""


@unittest.skipUnless(os.access(os.path.join(BUILD, "varnel-recall"), os.X_OK),
                     "VARNEL_BUILD does not name the folder of the built programs")
class PredictTest(ScratchFolderTest):
    def setUp(self):
        super().setUp()
        self.write("net.wgt", NETWORK)
        self.write("scaling.txt", SCALING)

    def run_script(self, script, *args):
        return subprocess.run([sys.executable, os.path.join(TOOLS, script)] + list(args),
                              cwd=self.dir, capture_output=True, text=True)

    def predict(self, csv_text):
        self.write("new.csv", csv_text)
        return self.run_script("varnel-predict.py", "net.wgt", "scaling.txt", "new.csv",
                               "-o", "predicted.csv", "--varnel-recall",
                               os.path.join(BUILD, "varnel-recall"))

    def test_predictions_with_and_without_the_class_column(self):
        # Columns in another order than the scaling's; a blank line between.
        result = self.predict("kind,x1,x0\nb,0.9,0.1\n\na,0.7,0.2\na,0,0\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout, "Wrote predicted.csv: 3 rows, 2 of them predicted right "
                         "(66.67%)\n")
        # sigmoid(0.1), sigmoid(0.9) and so on; equal outputs go to the first.
        self.assertEqual(self.read("predicted.csv"),
                         "line,kind,predicted,output alpha,output beta,right\n"
                         "2,beta,beta,0.524979,0.71095,yes\n"
                         "4,alpha,beta,0.549834,0.668188,no\n"
                         "5,alpha,alpha,0.5,0.5,yes\n")
        result = self.predict("x0,x1\n0.9,0.1\n")
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(self.read("predicted.csv"),
                         "line,predicted,output alpha,output beta\n2,alpha,0.71095,0.524979\n")

    def test_failures(self):
        cases = [
            ("x0,kind\n1,a\n", "new.csv: no column 'x1'"),
            ("x0,x1,kind\n1,2,c\n", "new.csv, line 2: class value 'c' is not one of a, b"),
            ("x0,x1\n1,zwei\n", "new.csv, line 2, column 'x1': not a number: 'zwei'"),
        ]
        for csv_text, message in cases:
            with self.subTest(message=message):
                result = self.predict(csv_text)
                self.assertEqual(result.returncode, 1)
                self.assertEqual(result.stderr, "varnel-predict: %s\n" % message)
                self.assertFalse(os.path.exists(os.path.join(self.dir, "predicted.csv")))
        self.write("new.csv", "x0,x1\n1,0\n")
        result = self.run_script("varnel-predict.py", "net.wgt", "scaling.txt", "new.csv",
                                 "-o", "new.csv")
        self.assertEqual(result.returncode, 1)
        self.assertEqual(result.stderr, "varnel-predict: new.csv: this would replace an input "
                         "file; choose another name\n")

    def test_import_writes_a_parameter_file_and_a_start_network(self):
        rows = "".join("%d,%d,%s\n" % (i, i % 3, "cat" if i < 10 else "dog") for i in range(25))
        self.write("animals.csv", "a,b,kind\n" + rows)
        result = self.run_script("varnel-import.py", "animals.csv", "--prefix", "data/zoo",
                                 "--params", "run.par", "--hidden", "4", "--varnel-init",
                                 os.path.join(BUILD, "varnel-init"))
        self.assertEqual(result.returncode, 0, result.stderr)
        self.assertEqual(result.stdout.splitlines()[3:],
                         ["run.par: parameters for 2 classes, Examples = 8, Validation = 0.2",
                          "Wrote data/zoo-start.wgt: MLP 2-4-2 with a bias layer, 22 weights "
                          "drawn in [-0.5, 0.5) with seed 1"])
        # The smaller class has 10 rows, of which 2 are held out.
        self.assertEqual(self.read("run.par"),
                         "WeightFile = data/zoo-start.wgt\n"
                         "DestinationFile = data/zoo-trained.wgt\n"
                         "#DataClasses = 2\n"
                         "DataFile = data/zoo-cat.dat\nExamples = 8\n"
                         "DataFile = data/zoo-dog.dat\nExamples = 8\n"
                         "Epochs = 2000\nChangeAfter = 10\nLearningRate = 0.1\nMomentum = 0.9\n"
                         "Batch = false\nValidation = 0.2\nKeepBest = true\n"
                         "ErrorLog = data/zoo-log.csv\nSeed = 1\n")
        trained = subprocess.run([os.path.join(BUILD, "varnel"), "run.par"], cwd=self.dir,
                                 capture_output=True, text=True)
        self.assertEqual(trained.returncode, 0, trained.stderr)
        self.assertTrue(trained.stdout.startswith("Error = "), trained.stdout)


if __name__ == "__main__":
    unittest.main()
