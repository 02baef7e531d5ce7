/*
 * Keeps a dense weight matrix beside a matrix of flags bytes of the same shape, so that single
 * weights can be pruned, restored, frozen and thawed. Every flag change passes through StoreFlags,
 * which moves flagCounts from the old byte to the new one. The walkers and GetDenseView are given
 * those counts to learn whether every weight exists or is trainable. Reshape edits weights and
 * flags together when a neighbouring layer gains or loses a neuron, then recounts the flags.
 */
#include "NeuralNets/TPrunedConnections.h"

#include <algorithm>
#include <memory>

#include "KQmessage/Assert.h"

namespace varnel {

namespace {

constexpr unsigned char kAbsent = 0;
constexpr unsigned char kPresent = FMaskAll;

}  // namespace

TPrunedConnections::TPrunedConnections(TBasicNetwork* owner, int from_layer, int to_layer)
    : TBasicConnections(owner, from_layer, to_layer), layout(NumTo(), NumFrom()) {
  NewMatrix(*this, layout, &array_weights, &index_weights, 0.0);
  NewMatrix(*this, layout, &array_masks, &index_masks, kPresent);
}

TPrunedConnections::TPrunedConnections(TBasicNetwork* owner, int from_layer, int to_layer,
                                       const TMatrixLayout& shape)
    : TBasicConnections(owner, from_layer, to_layer), layout(shape) {}

void TPrunedConnections::Randomize(double low, double high) {
  Walker(FMaskExists).Randomize(low, high);
}

double* TPrunedConnections::GetWeight(int from, int to) { return index_weights[to] + from; }

void TPrunedConnections::Aggregate(double* net) { Walker(FMaskExists).Aggregate(net); }

bool TPrunedConnections::IsValid(int from, int to) {
  return (index_masks[to][from] & FMaskExists) != 0;
}

bool TPrunedConnections::IsTrainable(int from, int to) {
  return (index_masks[to][from] & FMaskTrainable) != 0;
}

void TPrunedConnections::Prune(int from, int to) {
  // The weight is zeroed, so a weight later restored by Unprune starts at 0.0.
  StoreFlags(from, to, kAbsent);
  index_weights[to][from] = 0.0;
}

void TPrunedConnections::Unprune(int from, int to) {
  // A present weight returns here untouched: a frozen one stays frozen and keeps its value.
  if (IsValid(from, to)) return;
  StoreFlags(from, to, kPresent);
  index_weights[to][from] = 0.0;
}

void TPrunedConnections::SetTrainable(int from, int to) {
  // An absent weight is left at flags 0, so it never becomes trainable without existing.
  if (IsValid(from, to)) StoreFlags(from, to, index_masks[to][from] | FMaskTrainable);
}

void TPrunedConnections::SetUntrainable(int from, int to) {
  StoreFlags(from, to, index_masks[to][from] & static_cast<unsigned char>(~FMaskTrainable));
}

void TPrunedConnections::IterateToNode(TIterateObj* obj, int to, int mask) {
  Walker(mask).ToNode(obj, to);
}

void TPrunedConnections::IterateFromNode(TIterateObj* obj, int from, int mask) {
  Walker(mask).FromNode(obj, from);
}

void TPrunedConnections::Iterate(TIterateObj* obj, int mask) { Walker(mask).All(obj); }

void TPrunedConnections::Iterate2(TIterateObj2* obj, TBasicNetwork* net2, int mask) {
  Walker(mask).All(obj, net2);
}

void TPrunedConnections::Iterate3(TIterateObj3* obj, TBasicNetwork* net2, TBasicNetwork* net3,
                                  int mask) {
  Walker(mask).All(obj, net2, net3);
}

const char* TPrunedConnections::GetConnectionsNType() const { return "Pruneable"; }

unsigned char TPrunedConnections::GetFlags(int from, int to) { return index_masks[to][from]; }

void TPrunedConnections::SetFlags(int from, int to, unsigned char val) {
  StoreFlags(from, to, val);
}

void TPrunedConnections::StoreFlags(int from, int to, unsigned char flags) {
  // Change needs the old byte, so it runs before the byte is overwritten.
  flagCounts.Change(index_masks[to][from], flags);
  index_masks[to][from] = flags;
}

void TPrunedConnections::Destroy() { delete this; }

TBasicConnections* TPrunedConnections::Clone(TBasicNetwork* owner) const {
  // Held by TConnectionsDestroyer, so that if an allocation below throws, the half-built copy is
  // freed through Destroy; release hands it over only when complete.
  std::unique_ptr<TPrunedConnections, TConnectionsDestroyer> x(
      new TPrunedConnections(owner, fromLayer, toLayer, layout));
  NewMatrix(*x, layout, &x->array_weights, &x->index_weights, 0.0);
  // kAbsent is overwritten at once by the copy below; the counts are then copied rather than
  // recounted, since the bytes are identical.
  NewMatrix(*x, layout, &x->array_masks, &x->index_masks, kAbsent);
  std::copy(array_weights.begin(), array_weights.end(), x->array_weights.begin());
  std::copy(array_masks.begin(), array_masks.end(), x->array_masks.begin());
  x->flagCounts = flagCounts;
  return x.release();
}

void TPrunedConnections::RemoveFromNeuron(int node) {
  Reshape(TMatrixEdit::RemoveColumn(node), kAbsent);
}

void TPrunedConnections::RemoveToNeuron(int node) {
  Reshape(TMatrixEdit::RemoveRow(node), kAbsent);
}

void TPrunedConnections::InsertFromNeuron(int node, double low, double high, bool attached) {
  Reshape(TMatrixEdit::InsertColumn(node), attached ? kPresent : kAbsent);
  // With 2 destination and 3 source neurons, inserting source neuron 1 gives 2 rows of 4 columns,
  // and column 1 is drawn in both rows.
  if (attached) DrawColumn(index_weights, node, low, high);
}

void TPrunedConnections::InsertToNeuron(int node, double low, double high, bool attached) {
  Reshape(TMatrixEdit::InsertRow(node), attached ? kPresent : kAbsent);
  if (attached) DrawRow(index_weights[node], layout.Cols(), low, high);
}

bool TPrunedConnections::GetDenseView(TDenseView* view) {
  *view = layout.View(index_weights.data(), array_weights.data());
  view->allExist = flagCounts.AllHold(FMaskExists);
  view->allTrainable = flagCounts.AllHold(FMaskTrainable);
  view->flags = array_masks.data();
  return true;
}

TMatrixWalker<TSelectByFlags> TPrunedConnections::Walker(int mask) {
  return TMatrixWalker<TSelectByFlags>(
      this, layout, index_weights.data(),
      TSelectByFlags(index_masks.data(), layout.Cols(), flagCounts, mask));
}

void TPrunedConnections::Reshape(const TMatrixEdit& edit, unsigned char opened_flags) {
  // Both edits read the old layout, so it is replaced only after both have run; the counts are
  // then recomputed over the new size.
  edit.Apply(layout, array_weights, index_weights, 0.0);
  edit.Apply(layout, array_masks, index_masks, opened_flags);
  layout = edit.Resized(layout);
  flagCounts.Recount(array_masks.data(), layout.Size());
  // The owner's layers must already have their new neuron counts when the edit is applied.
  VARNEL_ASSERT(edit.Matches(layout, NumFrom(), NumTo()),
                "edit.Matches(layout, NumFrom(), NumTo())");
}

}  // namespace varnel
