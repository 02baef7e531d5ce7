#ifndef ERRORS_TOUTOFMEMORY_H_
#define ERRORS_TOUTOFMEMORY_H_

#include <cstddef>
#include <new>
#include <string>
#include <vector>

namespace varnel {

// An allocation failure that says what could not be allocated ("Not enough
// memory for a table of 300000 rows of 8 inputs"). It is a std::bad_alloc,
// so code that catches that sees it too; a handler prints what() for a
// message that names the object. Raised where input decides a size.
class TOutOfMemory : public std::bad_alloc {
 public:
  explicit TOutOfMemory(std::string what) : what_(std::move(what)) {}

  const char* what() const noexcept override { return what_.c_str(); }

 private:
  std::string what_;
};

// Sizes v to n copies of value. When the memory cannot be had, raises
// TOutOfMemory with "Not enough memory for " and the text describe() gives,
// which is built only then.
template <class T, class A, class Describe>
void AssignOrRaise(std::vector<T, A>* v, std::size_t n, const T& value, const Describe& describe) {
  try {
    v->assign(n, value);
  } catch (const std::bad_alloc&) {
    throw TOutOfMemory("Not enough memory for " + describe());
  }
}

}  // namespace varnel

#endif  // ERRORS_TOUTOFMEMORY_H_
