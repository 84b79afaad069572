// The check every id list (.def file) passes at compile time: its lines carry
// the ids 1, 2, ... N in order, one id a line, so the count is the number of
// lines and the last id, and no literal count has to be kept in step with it.
#pragma once

#include <cstddef>

namespace kiv {

// True when [ids], the ids of a list's lines as they stand, run 1..N in order.
template <class Id, std::size_t N>
constexpr bool ids_run_in_order(const Id (&ids)[N]) {
  for (std::size_t i = 0; i < N; ++i)
    if (static_cast<std::size_t>(ids[i]) != i + 1) return false;
  return true;
}

}  // namespace kiv
