#include "chunk_runner.hpp"

#include <algorithm>
#include <exception>
#include <mutex>

#include "thread_pool.hpp"

namespace vesk::packing {

std::vector<Chunk> split_into_chunks(Position size, Position chunk) {
  std::vector<Chunk> chunks;
  // Size 10 with chunk 4 gives [0,4), [4,8), [8,10); size 0 gives no chunks. A chunk of 0 would
  // never advance.
  for (Position p = 0; p < size; p += chunk) chunks.push_back({p, std::min(size, p + chunk)});
  return chunks;
}

ChunkRunner::ChunkRunner(Reader& input, Position size, int threads, std::int32_t span)
    : input_(input), size_(size), threads_(std::max(1, threads)), span_(span) {}

namespace {

// The window slots no job holds. A job gives its slot back when it ends,
// failing or not, and before its task counts as done: a task ended is a
// slot free.
class FreeSlots {
 public:
  explicit FreeSlots(std::size_t count) {
    // The lowest slot first, as the slots were made.
    for (std::size_t s = count; s-- > 0;) free_.push_back(s);
  }
  std::size_t take() {
    const std::lock_guard lock(mutex_);
    const std::size_t slot = free_.back();
    free_.pop_back();
    return slot;
  }
  class Held {
   public:
    Held(FreeSlots& slots, std::size_t slot) : slots_(slots), slot_(slot) {}
    Held(const Held&) = delete;
    Held& operator=(const Held&) = delete;
    ~Held() {
      const std::lock_guard lock(slots_.mutex_);
      slots_.free_.push_back(slot_);
    }

   private:
    FreeSlots& slots_;
    std::size_t slot_;
  };

 private:
  std::mutex mutex_;
  std::vector<std::size_t> free_;
};

}  // namespace

InputWindow& ChunkRunner::window(std::size_t slot) {
  while (windows_.size() <= slot) windows_.push_back(std::make_unique<InputWindow>(input_, size_, span_));
  return *windows_[slot];
}

InputWindow& ChunkRunner::load(std::size_t slot, const Chunk& chunk, std::int32_t lookahead) {
  InputWindow& w = window(slot);
  w.rewind();
  w.ensure(chunk.start - InputWindow::HISTORY, chunk.end + lookahead);
  return w;
}

void ChunkRunner::run(const std::vector<Chunk>& chunks, const std::vector<std::size_t>& which, std::int32_t lookahead,
                      const Job& job) {
  const auto run_here = [&] {
    for (const std::size_t i : which) job(i, load(0, chunks[i], lookahead), 0);
  };
  const auto workers = std::min(static_cast<std::size_t>(threads_), which.size());
  if (workers <= 1) return run_here();
  // Fewer threads than asked for (the system refusing more) only take longer.
  host::ThreadPool pool(workers);
  if (pool.size() == 0) return run_here();
  // Reading a chunk takes a fraction of parsing it: two windows more than
  // workers keep them busy. Only this thread makes and loads them; a task
  // gets its window by reference.
  const std::size_t slots = std::min(pool.size() + 2, max_slots(threads_));
  FreeSlots free(slots);
  try {
    for (const std::size_t i : which) {
      // Room in the pool is a free slot: each task holds one until it ends.
      if (!pool.wait_for_room(slots)) break;
      const std::size_t slot = free.take();
      const InputWindow& w = load(slot, chunks[i], lookahead);
      pool.submit([&job, &free, &w, i, slot] {
        const FreeSlots::Held held(free, slot);
        job(i, w, slot);
      });
    }
  } catch (...) {
    pool.fail(std::current_exception());
  }
  pool.wait();
}

}  // namespace vesk::packing
