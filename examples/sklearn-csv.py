#!/usr/bin/python3
"""Writes one of the data sets that scikit-learn ships as CSV files for
varnel-import.py: a header line, the measurements, and the class by name in the
last column; with --test, a stratified split into NAME-train.csv and
NAME-test.csv as well.

  /usr/bin/python3 examples/sklearn-csv.py digits --test 0.3 --seed 1

Needs the distribution's scikit-learn (Debian: python3-sklearn).
"""

import argparse
import csv
import sys

from sklearn import datasets
from sklearn.model_selection import train_test_split

LOADERS = {"iris": datasets.load_iris, "wine": datasets.load_wine,
           "breast_cancer": datasets.load_breast_cancer, "digits": datasets.load_digits}


def write(path, header, rows):
    with open(path, "w", newline="") as out:
        writer = csv.writer(out, lineterminator="\n")
        writer.writerow(header)
        writer.writerows(rows)
    print("%s: %d rows" % (path, len(rows)))


def main(argv):
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("name", choices=sorted(LOADERS))
    parser.add_argument("--test", type=float, metavar="F",
                        help="also split the rows, a fraction F of every class for testing")
    parser.add_argument("--seed", type=int, default=1, help="seed of the split (default 1)")
    args = parser.parse_args(argv)
    data = LOADERS[args.name]()
    names = [str(name) for name in data.target_names]
    features = getattr(data, "feature_names", None) or [
        "x%d" % i for i in range(data.data.shape[1])]
    header = list(features) + ["class"]
    rows = [["%.10g" % v for v in x] + [names[y]] for x, y in zip(data.data, data.target)]
    write(args.name + ".csv", header, rows)
    if args.test:
        train, test = train_test_split(rows, test_size=args.test, random_state=args.seed,
                                       stratify=list(data.target))
        write(args.name + "-train.csv", header, train)
        write(args.name + "-test.csv", header, test)
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
