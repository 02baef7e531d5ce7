"""The varnel program and VarnelClassifier train the same network from the same data.

The data go through the import script (scaled to [0, 1] and split by class)
and varnel-init (through the script's --hidden), as a user of the program
would prepare them. The features are whole numbers from 0 to 8, so their
scaled values k/8 are exact in the data set files and the classifier can be
given the very same numbers.
"""

import csv
import subprocess
import sys

import numpy as np
import pytest

import varnel


def make_csv(path):
    rng = np.random.RandomState(4)
    labels = np.repeat(["setosa", "versicolor", "virginica"], [25, 18, 30])
    centres = {"setosa": (2, 6, 1), "versicolor": (4, 3, 5), "virginica": (6, 4, 7)}
    X = np.array([np.clip(np.array(centres[c]) + rng.randint(-2, 3, size=3), 0, 8)
                  for c in labels])
    X[0], X[1] = 0, 8  # every column spans 0 .. 8
    order = rng.permutation(len(labels))
    X, labels = X[order], labels[order]
    with open(path, "w", newline="") as out:
        writer = csv.writer(out)
        writer.writerow(["f1", "f2", "f3", "species"])
        writer.writerows([*row, label] for row, label in zip(X.tolist(), labels))
    return X / 8.0, labels


# The classes hold 25, 18 and 30 rows; with Validation = 0.2 the program
# holds out 5, 4 and 6 of them and draws 14 examples from the rest.
CASES = {
    "online": ({}, [], 18),
    "batch": ({"batch": True}, ["Batch = true"], 18),
    "held-out": ({"validation_fraction": 0.2, "keep_best": True, "patience": 5},
                 ["Validation = 0.2", "KeepBest = true", "Patience = 5"], 14),
}


@pytest.mark.parametrize("case", CASES)
def test_program_and_classifier_give_the_same_network(build_dir, source_dir, tmp_path, case):
    params, entries, examples = CASES[case]
    X, y = make_csv(tmp_path / "flowers.csv")
    subprocess.run([sys.executable, str(source_dir / "tools" / "varnel-import.py"),
                    "flowers.csv", "--prefix", "flowers", "--hidden", "5",
                    "--varnel-init", str(build_dir / "varnel-init")],
                   cwd=tmp_path, check=True, capture_output=True)
    settings = dict(hidden_layer_sizes=(5,), epochs=300, change_after=10, learning_rate=0.25,
                    momentum=0.5, random_state=1, **params)
    lines = ["WeightFile = flowers-start.wgt", "DestinationFile = trained.wgt", "#DataClasses = 3"]
    for name in ("setosa", "versicolor", "virginica"):
        lines += ["DataFile = flowers-%s.dat" % name, "Examples = %d" % examples]
    lines += ["Epochs = 300", "ChangeAfter = 10", "LearningRate = 0.25", "Momentum = 0.5",
              "Seed = 1"] + entries
    (tmp_path / "train.par").write_text("\n".join(lines) + "\n")
    run = subprocess.run([str(build_dir / "varnel"), "train.par"], cwd=tmp_path,
                         capture_output=True, text=True, check=True)

    clf = varnel.VarnelClassifier(**settings).fit(X, y)
    program = varnel.Network(str(tmp_path / "trained.wgt"))
    assert program.to_text() == clf.network_.to_text()
    assert run.stdout.splitlines()[0] == "Error = %.6g" % clf.loss_
    if clf.best_cycle_:
        assert "(best cycle %d of %d)" % (clf.best_cycle_, clf.n_iter_) in run.stdout
