#ifndef ERRORS_TOUTOFMEMORY_H_
#define ERRORS_TOUTOFMEMORY_H_

#include <new>
#include <string>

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

}  // namespace varnel

#endif  // ERRORS_TOUTOFMEMORY_H_
