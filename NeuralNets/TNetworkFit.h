#ifndef NEURALNETS_TNETWORKFIT_H_
#define NEURALNETS_TNETWORKFIT_H_

#include <functional>
#include <string>
#include <vector>

namespace varnel {

class Data;
class TBasicNetwork;

// Whether data fit a network and whether a network can be recalled or
// trained at all, asked before any row is read, so that a program can refuse
// its input with a message instead of meeting an assertion; and the one loop
// that recalls a network row by row. The checks answer with the problem's
// text ("" when there is none); callers put their own context before it.
class TNetworkFit {
 public:
  TNetworkFit() = delete;

  // How messages name the network's input and output layers, for example
  // "the input layer of network file a.wgt" or "the network's input layer".
  struct TLayerNames {
    std::string input;
    std::string output;
  };

  // Recall evaluates the function of every neuron outside an input layer;
  // "error" and "null" stand for a function not set and cannot be computed
  // there: "layer 2 has the activation function error, which cannot be
  // computed".
  static std::string RecallProblem(TBasicNetwork& network);
  // RecallProblem, then what back-propagation needs: one function per layer
  // ("layer 2 mixes activation functions; ..."), and a delta rule for every
  // layer fed from a lower one ("layer 2 has incoming connections, but its
  // activation function bias has no derivative for back-propagation").
  static std::string TrainingProblem(TBasicNetwork& network);

  // Every feature is an input column of table (counted from 0), and there
  // are no more of them than the table has columns.
  static std::string FeatureProblem(const Data& table, const std::vector<int>& features);
  // The inputs read from table (the `selected` features, or every input
  // column when selected is 0) match the input layer; with checkOutputs, the
  // output columns match the output layer too.
  static std::string ColumnProblem(const Data& table, int selected, const TBasicNetwork& network,
                                   const TLayerNames& names, bool checkOutputs);

  // Every row's inputs and expected outputs as the table's sequential reads
  // give them (through its selection) and the outputs recalled from them.
  using TRowUse = std::function<void(int row, const double* input, const double* expected,
                                     const double* recalled)>;
  // Recalls the network for `rows` rows of table read in order from the
  // oldest (ResetCursor, then GetNextRow), handing each to use. Raises
  // TException "Data columns do not match network" at `location` when the
  // inputs read (or, with checkOutputs, the outputs read) are not the
  // layers' sizes.
  static void RecallRows(TBasicNetwork* network, Data* table, int rows, bool checkOutputs,
                         const char* location, const TRowUse& use);
};

}  // namespace varnel

#endif  // NEURALNETS_TNETWORKFIT_H_
