#ifndef NEURALNETS_TWEIGHTMATRIX_H_
#define NEURALNETS_TWEIGHTMATRIX_H_

// Storage, resizing and walks shared by the two weight-matrix connection sets
// (fully connected and pruneable). A matrix is one block of values, row after
// row, with one row per destination neuron and one column per source neuron,
// plus one pointer per row into the block. The sets own the vectors; the
// helpers here only shape, edit and walk them.

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <new>
#include <string>
#include <type_traits>
#include <vector>

#include "KQmessage/Assert.h"
#include "KQmessage/TRandom.h"
#include "NeuralNets/Kernels.h"
#include "NeuralNets/TBasicNetwork.h"
#include "NeuralNets/TThreadTeam.h"
#include "errors/TOutOfMemory.h"

namespace varnel {

// The shape of one matrix. A set keeps its own shape rather than re-reading
// its layers' sizes, so that a set joining a layer to itself stays sound
// between the column and the row step of a neuron insertion or removal.
class TMatrixLayout {
 public:
  TMatrixLayout() = default;
  TMatrixLayout(int rows, int cols) : numRows(rows), numCols(cols) {}

  int Rows() const { return numRows; }
  int Cols() const { return numCols; }
  int Size() const { return numRows * numCols; }

  // The matrix in block with row pointers rows, every weight existing and
  // trainable until the caller says otherwise.
  TDenseView View(double* const* rows, double* block) const {
    TDenseView view;
    view.rows = rows;
    view.block = block;
    view.numRows = numRows;
    view.numCols = numCols;
    return view;
  }

  // REQUIRES: block holds Size() values.
  template <typename T, typename A>
  void PointRows(std::vector<T, A>& block, std::vector<T*>& index) const {
    index.resize(numRows);
    for (int r = 0; r < numRows; ++r) index[r] = block.data() + r * numCols;
  }

 private:
  int numRows = 0;
  int numCols = 0;
};

// Allocates each block at a chosen place within a page of memory, place *
// kPlaceStep bytes (modulo a page) past its start. The online step reads and
// writes a weight, its gradient and its last change together: where their
// blocks begin at the same place within a page, the processor takes each
// load from one for a load of a value just stored to another (their
// addresses agree in the low twelve bits) and waits, which took a quarter
// longer on large networks. A network and the copies a trainer keeps of it
// therefore place their blocks apart. Small blocks too, though each then
// takes a page: left to the ordinary allocator, the blocks of a small
// network and of its copies fell where the heap put them, and the online
// step of 4-8-3 took from 0.23 to 0.34 s by the allocations made before the
// copies.
template <typename T>
class TPlacedAllocator {
 public:
  using value_type = T;
  using propagate_on_container_copy_assignment = std::true_type;
  using propagate_on_container_move_assignment = std::true_type;
  using propagate_on_container_swap = std::true_type;

  static constexpr std::size_t kPage = 4096;
  static constexpr std::size_t kPlaceStep = 1024;

  TPlacedAllocator() = default;
  explicit TPlacedAllocator(int place) : place_(place) {}
  template <typename U>
  TPlacedAllocator(const TPlacedAllocator<U>& other) : place_(other.Place()) {}

  T* allocate(std::size_t n) {
    if (n > (static_cast<std::size_t>(-1) - kPage) / sizeof(T)) throw std::bad_alloc();
    const std::size_t bytes = n * sizeof(T);
    char* page = static_cast<char*>(::operator new(bytes + Offset(), std::align_val_t(kPage)));
    return reinterpret_cast<T*>(page + Offset());
  }
  void deallocate(T* p, std::size_t /*n*/) {
    ::operator delete(reinterpret_cast<char*>(p) - Offset(), std::align_val_t(kPage));
  }

  int Place() const { return place_; }
  template <typename U>
  bool operator==(const TPlacedAllocator<U>& other) const {
    return place_ == other.Place();
  }
  template <typename U>
  bool operator!=(const TPlacedAllocator<U>& other) const {
    return place_ != other.Place();
  }

 private:
  std::size_t Offset() const { return static_cast<std::size_t>(place_) * kPlaceStep % kPage; }
  int place_ = 0;
};

// The weights of a set, at the place of its network.
using TWeightBlock = std::vector<double, TPlacedAllocator<double>>;

// The allocator of a block of set: at its network's place for weights.
template <typename A>
A AllocatorOf(const TBasicConnections& /*set*/) {
  return A();
}
template <>
inline TPlacedAllocator<double> AllocatorOf(const TBasicConnections& set) {
  return TPlacedAllocator<double>(set.network->blockPlace);
}

// Gives set a matrix of layout's shape: block filled with value and one
// pointer per row into it. The sizes come from files and arguments, so
// memory that cannot be had raises TOutOfMemory naming the set's weights.
template <typename T, typename A>
void NewMatrix(const TBasicConnections& set, const TMatrixLayout& layout, std::vector<T, A>* block,
               std::vector<T*>* rows, T value) {
  const auto describe = [&set, &layout] {
    return "the weights from layer " + std::to_string(set.fromLayer) + " to layer " +
           std::to_string(set.toLayer) + " (" + std::to_string(layout.Rows()) + " x " +
           std::to_string(layout.Cols()) + ")";
  };
  AssignOrRaise(rows, static_cast<std::size_t>(layout.Rows()), static_cast<T*>(nullptr), describe);
  *block = std::vector<T, A>(AllocatorOf<A>(set));
  AssignOrRaise(block, static_cast<std::size_t>(layout.Size()), value, describe);
  layout.PointRows(*block, *rows);
}

// One row or one column dropped from a matrix or opened in it: the resizing
// that follows the removal or insertion of a neuron in one of the two layers.
class TMatrixEdit {
 public:
  static TMatrixEdit RemoveRow(int row) { return TMatrixEdit(kRows, kRemove, row); }
  static TMatrixEdit RemoveColumn(int col) { return TMatrixEdit(kColumns, kRemove, col); }
  static TMatrixEdit InsertRow(int row) { return TMatrixEdit(kRows, kInsert, row); }
  static TMatrixEdit InsertColumn(int col) { return TMatrixEdit(kColumns, kInsert, col); }

  // The shape after the edit.
  // REQUIRES: the edited position lies inside old (for an insertion, one past
  // the last line is allowed).
  TMatrixLayout Resized(const TMatrixLayout& old) const {
    const int lines = axis == kRows ? old.Rows() : old.Cols();
    const int last = kind == kRemove ? lines - 1 : lines;
    VARNEL_ASSERT(position >= 0 && position <= last, "position>=0 && position<=last");
    const int delta = kind == kRemove ? -1 : 1;
    if (axis == kRows) return TMatrixLayout(old.Rows() + delta, old.Cols());
    return TMatrixLayout(old.Rows(), old.Cols() + delta);
  }

  // True when the edited dimension of layout equals the layer size it
  // follows: rows follow the destination layer, columns the source layer.
  bool Matches(const TMatrixLayout& layout, int num_from, int num_to) const {
    return axis == kRows ? layout.Rows() == num_to : layout.Cols() == num_from;
  }

  // Replaces block and index, shaped by old, by new arrays of the edited
  // matrix: surviving values keep their row and column, shifted past the
  // edited line; the opened line holds fill.
  template <typename T, typename A>
  void Apply(const TMatrixLayout& old, std::vector<T, A>& block, std::vector<T*>& index,
             T fill) const {
    const TMatrixLayout resized = Resized(old);
    std::vector<T, A> edited(resized.Size(), fill, block.get_allocator());
    for (int r = 0; r < resized.Rows(); ++r) {
      const int oldRow = Source(kRows, r);
      if (oldRow < 0) continue;
      for (int c = 0; c < resized.Cols(); ++c) {
        const int oldCol = Source(kColumns, c);
        if (oldCol >= 0) edited[r * resized.Cols() + c] = block[oldRow * old.Cols() + oldCol];
      }
    }
    block.swap(edited);
    resized.PointRows(block, index);
  }

 private:
  enum Axis { kRows, kColumns };
  enum Kind { kRemove, kInsert };

  TMatrixEdit(Axis edit_axis, Kind edit_kind, int edit_position)
      : axis(edit_axis), kind(edit_kind), position(edit_position) {}

  // The old index of new line i along line_axis, or -1 for the opened line.
  int Source(Axis line_axis, int i) const {
    if (line_axis != axis || i < position) return i;
    if (kind == kRemove) return i + 1;
    return i == position ? -1 : i - 1;
  }

  Axis axis;
  Kind kind;
  int position;
};

// The weight given to a place opened by a neuron insertion. Unlike
// RandomWeight it draws even when low == high, so that an insertion advances
// the generator by one draw per new weight whatever the bounds.
inline double InsertedWeight(double low, double high) {
  if (low != high) return RandomWeight(low, high);
  Rand();
  return low;
}

// Fills column col of every row with InsertedWeight, rows ascending.
inline void DrawColumn(const std::vector<double*>& rows, int col, double low, double high) {
  for (double* row : rows) row[col] = InsertedWeight(low, high);
}

// Fills the n weights of row with InsertedWeight, columns ascending.
inline void DrawRow(double* row, int n, double low, double high) {
  for (int c = 0; c < n; ++c) row[c] = InsertedWeight(low, high);
}

// Sets the n values at block to value. A positive zero is all zero bytes, and
// the library's memset stores a long block of those faster than a loop of
// doubles (a short one is done before memset has chosen its way).
inline void FillBlock(double* block, int n, double value) {
  constexpr int kLongBlock = 64;
  if (n >= kLongBlock && value == 0.0 && !std::signbit(value)) {
    std::memset(block, 0, static_cast<std::size_t>(n) * sizeof(double));
    return;
  }
  std::fill_n(block, n, value);
}

// Selection of the fully connected set: every weight, always trainable.
struct TSelectEveryWeight {
  bool Selected(int /*to*/, int /*from*/) const { return true; }
  bool Trainable(int /*to*/, int /*from*/) const { return true; }
  bool RowComplete(int /*to*/) const { return true; }
  bool AllSelected() const { return true; }
  bool AllComplete() const { return true; }
  bool AllTrainable() const { return true; }
  const unsigned char* FlagBlock() const { return nullptr; }
  unsigned char Bits() const { return FMaskAll; }
};

// True when every one of the n flags bytes holds all of bits.
bool AllFlagsHold(const unsigned char* flags, int n, unsigned char bits);

// How many flags bytes of a matrix lack FMaskExists and FMaskTrainable,
// kept current by every change of a byte, so that asking whether all of a
// matrix's weights exist or are trainable costs nothing.
class TFlagCounts {
 public:
  void Recount(const unsigned char* flags, int n) {
    lackingExists = 0;
    lackingTrainable = 0;
    for (int i = 0; i < n; ++i) Add(flags[i], 1);
  }
  // A byte changes from before to after.
  void Change(unsigned char before, unsigned char after) {
    Add(before, -1);
    Add(after, 1);
  }
  // True when every byte holds every bit of bits (FMaskExists,
  // FMaskTrainable or both).
  bool AllHold(unsigned char bits) const {
    return ((bits & FMaskExists) == 0 || lackingExists == 0) &&
           ((bits & FMaskTrainable) == 0 || lackingTrainable == 0);
  }

 private:
  void Add(unsigned char flags, int step) {
    if ((flags & FMaskExists) == 0) lackingExists += step;
    if ((flags & FMaskTrainable) == 0) lackingTrainable += step;
  }

  int lackingExists = 0;
  int lackingTrainable = 0;
};

// Selection by flags: a weight is selected when its flags hold every bit of
// sel (FMaskExists for the mask FMaskExists, FMaskAll for any other mask);
// its trainable state is its FMaskTrainable bit.
class TSelectByFlags {
 public:
  // REQUIRES: mask_rows point into one block of rows * cols bytes, row after
  // row, which counts describes.
  TSelectByFlags(unsigned char* const* mask_rows, int cols, const TFlagCounts& counts, int mask)
      : maskRows(mask_rows),
        numCols(cols),
        flagCounts(counts),
        sel(mask == FMaskExists ? FMaskExists : FMaskAll) {}

  bool Selected(int to, int from) const { return (maskRows[to][from] & sel) == sel; }
  bool Trainable(int to, int from) const { return (maskRows[to][from] & FMaskTrainable) != 0; }

  // Every weight of the row is selected and trainable, so one row visit with
  // trainable true stands for the weight-by-weight visits.
  bool RowComplete(int to) const { return AllFlagsHold(maskRows[to], numCols, FMaskAll); }
  // The same for the whole matrix, and the weaker tests of the forward sum
  // (every weight selected) and of a clear (every weight trainable).
  bool AllComplete() const { return flagCounts.AllHold(FMaskAll); }
  bool AllSelected() const { return flagCounts.AllHold(static_cast<unsigned char>(sel)); }
  bool AllTrainable() const { return flagCounts.AllHold(FMaskTrainable); }
  // The flags of every weight, row after row, and the bits a selected
  // weight's byte holds, for the kernels that choose weight by weight.
  const unsigned char* FlagBlock() const { return maskRows[0]; }
  unsigned char Bits() const { return static_cast<unsigned char>(sel); }

 private:
  unsigned char* const* maskRows;
  int numCols;
  const TFlagCounts& flagCounts;
  int sel;
};

// True when the n values at a and the m values at b share no place.
inline bool Disjoint(const double* a, int n, const double* b, int m) {
  const std::less<const double*> before;
  return !before(b, a + n) || !before(a, b + m);
}

// The walks, forward sum and randomisation of one matrix set under one
// selection. Built for a single operation; owns nothing.
template <typename Select>
class TMatrixWalker {
 public:
  // REQUIRES: weight_rows point into one block of shape's size, row after
  // row.
  TMatrixWalker(TBasicConnections* walked, const TMatrixLayout& shape, double* const* weight_rows,
                const Select& selection)
      : set(walked), layout(shape), rows(weight_rows), select(selection) {}

  void ToNode(TIterateObj* obj, int to) const {
    BindOne(obj);
    double* row = rows[to];
    for (int from = 0; from < layout.Cols(); ++from) {
      if (select.Selected(to, from)) VisitOne(obj, to, from, row + from);
    }
  }

  void FromNode(TIterateObj* obj, int from) const {
    BindOne(obj);
    for (int to = 0; to < layout.Rows(); ++to) {
      if (select.Selected(to, from)) VisitOne(obj, to, from, rows[to] + from);
    }
  }

  void All(TIterateObj* obj) const {
    BindOne(obj);
    for (int to = 0; to < layout.Rows(); ++to) {
      double* row = rows[to];
      for (int from = 0; from < layout.Cols(); ++from) {
        if (select.Selected(to, from)) VisitOne(obj, to, from, row + from);
      }
    }
  }

  void All(TIterateObj2* obj, TBasicNetwork* net2) const {
    obj->Bind(set->network, net2, set->fromLayer, set->toLayer);
    VARNEL_ASSERT(HasShape(obj->fromLayer2, obj->toLayer2), "SameShape(conn1, conn2)");
    TBasicConnections* const peers[] = {obj->conn2};
    InStep(obj, peers);
  }

  void All(TIterateObj3* obj, TBasicNetwork* net2, TBasicNetwork* net3) const {
    obj->Bind(set->network, net2, net3, set->fromLayer, set->toLayer);
    VARNEL_ASSERT(HasShape(obj->fromLayer2, obj->toLayer2), "SameShape(conn1, conn2)");
    VARNEL_ASSERT(HasShape(obj->fromLayer3, obj->toLayer3), "SameShape(conn1, conn3)");
    TBasicConnections* const peers[] = {obj->conn2, obj->conn3};
    InStep(obj, peers);
  }

  // net[to] += the selected weights of row to times the source outputs,
  // summed in ascending source order.
  void Aggregate(double* net) const {
    const double* outputs = set->network->layers[set->fromLayer]->outputs.data();
    if (layout.Size() > 0 && Disjoint(net, layout.Rows(), outputs, layout.Cols()) &&
        Disjoint(net, layout.Rows(), rows[0], layout.Size())) {
      const unsigned char* flags = select.AllSelected() ? nullptr : select.FlagBlock();
      // Bands of whole rows: every sum stays in one thread.
      ForEachPart(set->network->TeamFor(layout.Size()), layout.Rows(), [&](int begin, int end) {
        if (flags == nullptr) {
          kernels::AddRowSums(rows + begin, end - begin, layout.Cols(), outputs, net + begin);
          return;
        }
        kernels::AddSelectedRowSums(rows + begin, flags + static_cast<long>(begin) * layout.Cols(),
                                    select.Bits(), end - begin, layout.Cols(), outputs,
                                    net + begin);
      });
      return;
    }
    for (int to = 0; to < layout.Rows(); ++to) {
      const double* row = rows[to];
      double sum = 0.0;
      for (int from = 0; from < layout.Cols(); ++from) {
        if (select.Selected(to, from)) sum = kernels::SumTerm(sum, row[from], outputs[from]);
      }
      net[to] += sum;
    }
  }

  // Every trainable weight := RandomWeight(low, high), in block order.
  void Randomize(double low, double high) const {
    if (layout.Size() == 0) return;
    if (low == high) {
      // RandomWeight(low, low) is low and draws nothing.
      if (select.AllTrainable()) {
        FillBlock(rows[0], layout.Size(), low);
        return;
      }
      for (int to = 0; to < layout.Rows(); ++to) {
        for (int from = 0; from < layout.Cols(); ++from) {
          if (select.Trainable(to, from)) rows[to][from] = low;
        }
      }
      return;
    }
    for (int to = 0; to < layout.Rows(); ++to) {
      double* row = rows[to];
      for (int from = 0; from < layout.Cols(); ++from) {
        if (select.Trainable(to, from)) row[from] = RandomWeight(low, high);
      }
    }
  }

 private:
  void BindOne(TIterateObj* obj) const {
    obj->Bind(set->network->layers[set->fromLayer], set->network->layers[set->toLayer]);
  }

  void VisitOne(TIterateObj* obj, int to, int from, double* weight) const {
    obj->toNode = to;
    obj->fromNode = from;
    obj->weight = weight;
    obj->trainable = select.Trainable(to, from);
    obj->Visit();
  }

  // The weights at place `at` of the walked row and the peers' rows.
  static void Place(TIterateObj2* obj, double* row1, double* const* peerRows, int at) {
    obj->weight1 = row1 + at;
    obj->weight2 = peerRows[0] + at;
  }
  static void Place(TIterateObj3* obj, double* row1, double* const* peerRows, int at) {
    obj->weight1 = row1 + at;
    obj->weight2 = peerRows[0] + at;
    obj->weight3 = peerRows[1] + at;
  }

  // The walk over this set and the same places of the peers (the other
  // networks' sets for this layer pair): the whole matrix at once when the
  // visitor takes it, else row by row where every weight of a row is
  // selected and trainable, else weight by weight.
  template <class Obj, int N>
  void InStep(Obj* obj, TBasicConnections* const (&peers)[N]) const {
    if (layout.Size() == 0) return;
    if (obj->wholeBlocks && VisitMatrix(obj, peers)) return;
    bool tryRows = obj->wholeBlocks;
    double* peerRows[N];
    for (int to = 0; to < layout.Rows(); ++to) {
      for (int k = 0; k < N; ++k) peerRows[k] = peers[k]->GetWeight(0, to);
      obj->toNode = to;
      if (tryRows && select.RowComplete(to)) {
        obj->fromNode = 0;
        Place(obj, rows[to], peerRows, 0);
        obj->trainable = true;
        if (obj->VisitRow(layout.Cols())) continue;
        // A visitor that declines one row is taken to decline them all,
        // which spares the flag scans of the remaining rows.
        tryRows = false;
      }
      for (int from = 0; from < layout.Cols(); ++from) {
        if (!select.Selected(to, from)) continue;
        obj->fromNode = from;
        Place(obj, rows[to], peerRows, from);
        obj->trainable = select.Trainable(to, from);
        obj->Visit();
      }
    }
  }

  // Hands the whole matrix to the visitor when every weight is selected and
  // trainable and the peers keep theirs in one block of this shape as well;
  // false when the walk has to go on row by row.
  template <class Obj, int N>
  bool VisitMatrix(Obj* obj, TBasicConnections* const (&peers)[N]) const {
    if (!select.AllComplete()) return false;
    double* blocks[N];
    for (int k = 0; k < N; ++k) {
      TDenseView peer;
      if (!peers[k]->GetDenseView(&peer) || peer.numRows != layout.Rows() ||
          peer.numCols != layout.Cols()) {
        return false;
      }
      blocks[k] = peer.block;
    }
    obj->toNode = 0;
    obj->fromNode = 0;
    Place(obj, rows[0], blocks, 0);
    obj->trainable = true;
    return obj->VisitMatrix(layout.Rows(), layout.Cols());
  }

  // A parallel set is read at this set's places, so its layers must have
  // this set's shape.
  bool HasShape(const TBasicLayer* from, const TBasicLayer* to) const {
    return from->numNeurons == layout.Cols() && to->numNeurons == layout.Rows();
  }

  TBasicConnections* set;
  TMatrixLayout layout;
  double* const* rows;
  Select select;
};

}  // namespace varnel

#endif  // NEURALNETS_TWEIGHTMATRIX_H_
