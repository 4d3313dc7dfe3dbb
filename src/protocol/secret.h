// Buffers for secrets, wiped when they go out of scope.
#pragma once

#include <array>
#include <cstddef>

#include "codec/wipe.h"

namespace qrpc {

// A fixed-size secret that is wiped when it is destroyed. Neither copied nor
// moved, so no unwiped copy can be left behind.
template <typename T, std::size_t N>
class secret_array {
 public:
  secret_array() : data_{} {}
  secret_array(const secret_array&) = delete;
  secret_array& operator=(const secret_array&) = delete;
  ~secret_array() { secure_wipe(data_.data(), sizeof(T) * N); }

  T* data() { return data_.data(); }
  const T* data() const { return data_.data(); }
  T& operator[](std::size_t i) { return data_[i]; }
  const T& operator[](std::size_t i) const { return data_[i]; }
  static constexpr std::size_t size() { return N; }

 private:
  std::array<T, N> data_;
};

}  // namespace qrpc
