#pragma once

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <exception>
#include <system_error>
#include <thread>
#include <vector>

#include "server/cores.h"

namespace veyrune {

// Runs work(chunk) for every chunk from 0 to chunks - 1 on up to one thread
// per core (the calling thread is one of them), each thread taking the next
// chunk not yet taken. Loading and saving a large world is mostly text work
// on independent records, so the cores divide it almost evenly.
//
// When work throws, the remaining chunks are still run (their results are
// simply not used) and the error of the lowest chunk that failed is thrown
// again here, so the outcome never depends on which thread ran what.
//
// `spread` false keeps every chunk on the calling thread, for callers whose
// work is too small to pay for starting threads (a world of a few objects
// saved thousands of times a second takes longer to start its helpers than
// to be written).
template <class Work>
void ForEachChunk(size_t chunks, Work work, bool spread = true) {
  if (chunks == 0) return;
  size_t threads = 1;
  if (spread && chunks > 1) threads = std::min(std::clamp<size_t>(UsableCores(), 1, 8), chunks);
  std::atomic<size_t> next{0};
  std::vector<std::exception_ptr> errors(chunks);
  auto run = [&] {
    for (size_t chunk = next++; chunk < chunks; chunk = next++) {
      try {
        work(chunk);
      } catch (...) {
        errors[chunk] = std::current_exception();
      }
    }
  };
  std::vector<std::thread> helpers;
  helpers.reserve(threads - 1);
  for (size_t t = 1; t < threads; ++t) {
    try {
      helpers.emplace_back(run);
    } catch (const std::system_error&) {
      break;  // fewer threads, same result
    }
  }
  run();
  for (auto& helper : helpers) helper.join();
  for (auto& error : errors) {
    if (error) std::rethrow_exception(error);
  }
}

}  // namespace veyrune
