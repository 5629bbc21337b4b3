/*
 * Cuts the input into chunks and runs a job on each with a window loaded around it. The calling
 * thread does the reading: it takes a free slot, loads that slot's window and queues the chunk; a
 * worker runs the job and gives the slot back. One mutex guards the queue, the free slots, the
 * done flag and the first failure. With one worker, or when no thread starts, the calling thread
 * does everything in slot 0.
 */
#include "chunk_runner.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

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

InputWindow& ChunkRunner::window(std::size_t slot) {
  while (windows_.size() <= slot) windows_.push_back(std::make_unique<InputWindow>(input_, size_, span_));
  return *windows_[slot];
}

void ChunkRunner::run(const std::vector<Chunk>& chunks, const std::vector<std::size_t>& which, std::int32_t lookahead,
                      const Job& job) {
  auto load = [&](InputWindow& w, const Chunk& c) {
    // Windows outlive a run, and ensure() cannot go back to the lower positions of the next pass
    // without this.
    w.rewind();
    w.ensure(c.start - InputWindow::HISTORY, c.end + lookahead);
  };
  auto run_here = [&] {
    for (const std::size_t i : which) {
      load(window(0), chunks[i]);
      job(i, window(0), 0);
    }
  };
  const auto workers = std::min(static_cast<std::size_t>(threads_), which.size());
  if (workers <= 1) return run_here();

  std::mutex mutex;
  std::condition_variable ready_changed;
  std::condition_variable free_changed;
  std::deque<std::pair<std::size_t, std::size_t>> ready;  // chunk index, slot
  std::vector<std::size_t> free_slots;
  bool done = false;
  std::exception_ptr failure;

  auto fail = [&](std::exception_ptr e) {
    const std::lock_guard lock(mutex);
    if (!failure) failure = std::move(e);
    ready_changed.notify_all();
    free_changed.notify_all();
  };
  auto work = [&] {
    for (;;) {
      std::pair<std::size_t, std::size_t> item;
      {
        std::unique_lock lock(mutex);
        ready_changed.wait(lock, [&] { return !ready.empty() || done || failure; });
        // After done, the queue is still emptied before a worker leaves; a failure abandons what
        // is queued.
        if (failure || ready.empty()) return;
        item = ready.front();
        ready.pop_front();
      }
      try {
        job(item.first, *windows_[item.second], item.second);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      {
        const std::lock_guard lock(mutex);
        free_slots.push_back(item.second);
      }
      free_changed.notify_one();
    }
  };

  std::vector<std::thread> pool;
  // Fewer threads than asked for (the system refusing more) only take longer.
  try {
    for (std::size_t t = 0; t < workers; ++t) pool.emplace_back(work);
  } catch (const std::system_error&) {
  }
  if (pool.empty()) return run_here();
  try {
    // Reading a chunk takes a fraction of parsing it: two windows more than
    // workers keep them busy. The workers touch none before the first chunk
    // is handed over.
    const std::size_t slots = std::min(pool.size() + 2, max_slots(threads_));
    // Made before any handover: workers index windows_ without the lock, so it must not grow under
    // them.
    for (std::size_t s = 0; s < slots; ++s) window(s);
    {
      const std::lock_guard lock(mutex);
      // Pushed from the highest down, so slot 0 is taken first.
      for (std::size_t s = slots; s-- > 0;) free_slots.push_back(s);
    }
    for (const std::size_t i : which) {
      std::size_t slot = 0;
      {
        std::unique_lock lock(mutex);
        free_changed.wait(lock, [&] { return !free_slots.empty() || failure; });
        if (failure) break;
        slot = free_slots.back();
        free_slots.pop_back();
      }
      // Read outside the lock: the slot is in neither list, so no worker touches its window.
      load(*windows_[slot], chunks[i]);
      {
        const std::lock_guard lock(mutex);
        ready.emplace_back(i, slot);
      }
      ready_changed.notify_one();
    }
  } catch (...) {
    // Caught here so that the threads are joined before the rethrow; destroying a joinable thread
    // ends the process.
    fail(std::current_exception());
  }
  {
    const std::lock_guard lock(mutex);
    done = true;
  }
  ready_changed.notify_all();
  for (auto& t : pool) t.join();
  if (failure) std::rethrow_exception(failure);
}

}  // namespace vesk::packing
