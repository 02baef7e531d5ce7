/*
 * Keeps the weights of a fully connected block between two layers as a dense matrix, with one row
 * per destination neuron and one column per source neuron. The layout records the shape,
 * array_weights holds the values, and index_weights holds the row pointers used for indexing. Most
 * operations build a fresh walker over these three. Adding or removing a neuron goes through
 * Reshape, which edits the storage first and updates the layout afterwards.
 */
#include "NeuralNets/TConnectedConnections.h"

#include <algorithm>
#include <memory>

#include "KQmessage/Assert.h"

namespace varnel {

TConnectedConnections::TConnectedConnections(TBasicNetwork* owner, int from_layer, int to_layer)
    : TBasicConnections(owner, from_layer, to_layer), layout(NumTo(), NumFrom()) {
  // Starts as a zero-filled matrix with NumTo() rows and NumFrom() columns.
  NewMatrix(*this, layout, &array_weights, &index_weights, 0.0);
}

// Stores only the shape and allocates no storage, so the caller must run NewMatrix before any
// weight is touched, as Clone does.
TConnectedConnections::TConnectedConnections(TBasicNetwork* owner, int from_layer, int to_layer,
                                             const TMatrixLayout& shape)
    : TBasicConnections(owner, from_layer, to_layer), layout(shape) {}

int TConnectedConnections::GetNumWeights(int /*mask*/) { return layout.Size(); }

// Writes the weights grouped by source neuron. With 2 sources and 3 destinations, weights[0..2]
// come from source 0 and weights[3..5] from source 1. SetWeights reads them back in the same
// order.
int TConnectedConnections::GetWeights(double* weights, int /*mask*/) {
  for (int from = 0; from < layout.Cols(); ++from) {
    for (int to = 0; to < layout.Rows(); ++to) *weights++ = index_weights[to][from];
  }
  return layout.Size();
}

int TConnectedConnections::SetWeights(const double* weights, int /*mask*/) {
  for (int from = 0; from < layout.Cols(); ++from) {
    for (int to = 0; to < layout.Rows(); ++to) index_weights[to][from] = *weights++;
  }
  return layout.Size();
}

void TConnectedConnections::Randomize(double low, double high) { Walker().Randomize(low, high); }

// Returns the address of the weight, so callers can change it in place.
double* TConnectedConnections::GetWeight(int from, int to) { return index_weights[to] + from; }

void TConnectedConnections::Aggregate(double* net) { Walker().Aggregate(net); }

// Every pair is connected here, so the calls that handle pruning do nothing.
bool TConnectedConnections::IsValid(int /*from*/, int /*to*/) { return true; }

void TConnectedConnections::Unprune(int /*from*/, int /*to*/) {}

void TConnectedConnections::SetTrainable(int /*from*/, int /*to*/) {}

void TConnectedConnections::IterateToNode(TIterateObj* obj, int to, int /*mask*/) {
  Walker().ToNode(obj, to);
}

void TConnectedConnections::IterateFromNode(TIterateObj* obj, int from, int /*mask*/) {
  Walker().FromNode(obj, from);
}

void TConnectedConnections::Iterate(TIterateObj* obj, int /*mask*/) { Walker().All(obj); }

void TConnectedConnections::Iterate2(TIterateObj2* obj, TBasicNetwork* net2, int /*mask*/) {
  Walker().All(obj, net2);
}

void TConnectedConnections::Iterate3(TIterateObj3* obj, TBasicNetwork* net2, TBasicNetwork* net3,
                                     int /*mask*/) {
  Walker().All(obj, net2, net3);
}

const char* TConnectedConnections::GetConnectionsNType() const { return "FullyConnected"; }

void TConnectedConnections::Destroy() { delete this; }

TBasicConnections* TConnectedConnections::Clone(TBasicNetwork* owner) const {
  std::unique_ptr<TConnectedConnections, TConnectionsDestroyer> x(
      new TConnectedConnections(owner, fromLayer, toLayer, layout));
  // Gives the copy its own storage of the same shape before the values are copied in. If this step
  // throws, the unique_ptr frees the copy through TConnectionsDestroyer.
  NewMatrix(*x, layout, &x->array_weights, &x->index_weights, 0.0);
  std::copy(array_weights.begin(), array_weights.end(), x->array_weights.begin());
  return x.release();
}

void TConnectedConnections::RemoveFromNeuron(int node) { Reshape(TMatrixEdit::RemoveColumn(node)); }

void TConnectedConnections::RemoveToNeuron(int node) { Reshape(TMatrixEdit::RemoveRow(node)); }

void TConnectedConnections::InsertFromNeuron(int node, double low, double high, bool attached) {
  VARNEL_ASSERT(attached, "attached");
  Reshape(TMatrixEdit::InsertColumn(node));
  // Fills the new column by calling DrawColumn with low and high.
  DrawColumn(index_weights, node, low, high);
}

void TConnectedConnections::InsertToNeuron(int node, double low, double high, bool attached) {
  VARNEL_ASSERT(attached, "attached");
  Reshape(TMatrixEdit::InsertRow(node));
  DrawRow(index_weights[node], layout.Cols(), low, high);
}

bool TConnectedConnections::GetDenseView(TDenseView* view) {
  *view = layout.View(index_weights.data(), array_weights.data());
  return true;
}

// Built again on each call, so the walker always sees the current layout and row pointers.
TMatrixWalker<TSelectEveryWeight> TConnectedConnections::Walker() {
  return TMatrixWalker<TSelectEveryWeight>(this, layout, index_weights.data(),
                                           TSelectEveryWeight());
}

void TConnectedConnections::Reshape(const TMatrixEdit& edit) {
  // Apply still needs the old layout, which is why the layout is replaced only after the storage
  // has been edited.
  edit.Apply(layout, array_weights, index_weights, 0.0);
  layout = edit.Resized(layout);
  // The resized layout must already match the owner's current neuron counts.
  VARNEL_ASSERT(edit.Matches(layout, NumFrom(), NumTo()),
                "edit.Matches(layout, NumFrom(), NumTo())");
}

}  // namespace varnel
