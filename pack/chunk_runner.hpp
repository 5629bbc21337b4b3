// Fixed chunks of the input handed to worker threads. The input is read on
// the calling thread alone, in order: the Readers the encoder is given (a
// spool, a C callback) are not safe to call from several threads.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "input_window.hpp"

namespace vesk::packing {

struct Chunk {
  Position start;
  Position end;
};

// Chunks of `chunk` bytes (the last one shorter). They do not depend on the
// number of threads, so neither does the packed file.
std::vector<Chunk> split_into_chunks(Position size, Position chunk);

class ChunkRunner {
 public:
  // span: the most bytes a window holds past its chunk's start.
  ChunkRunner(Reader& input, Position size, int threads, std::int32_t span);

  using Job = std::function<void(std::size_t index, const InputWindow& window, std::size_t slot)>;

  // The most slots run() hands out: one job at a time uses a slot.
  static std::size_t max_slots(int threads) { return static_cast<std::size_t>(std::max(1, threads)) + 2; }

  // Calls job for every chunk named in `which` (ascending indices into
  // chunks), with a window that holds the chunk, the InputWindow::HISTORY
  // bytes before it and `lookahead` bytes after it, and the window's slot
  // (below max_slots), which no other job holds meanwhile. Jobs run in any order,
  // several at once; the first failure, of a read or of a job, is rethrown
  // once every thread has stopped.
  void run(const std::vector<Chunk>& chunks, const std::vector<std::size_t>& which, std::int32_t lookahead,
           const Job& job);

 private:
  InputWindow& window(std::size_t slot);
  // The slot's window, holding the chunk as run() promises.
  InputWindow& load(std::size_t slot, const Chunk& chunk, std::int32_t lookahead);

  Reader& input_;
  Position size_;
  int threads_;
  std::int32_t span_;
  std::vector<std::unique_ptr<InputWindow>> windows_;
};

}  // namespace vesk::packing
