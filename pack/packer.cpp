// The encoder. The input is parsed in fixed chunks, each on its own thread
// when there are several; a chunk's parse sees the 16 KB before it, as far as
// a match reaches, so chunks need nothing from each other's parse. The first
// pass parses every chunk with costs it learns on the way (from the chunk's
// start) and finds where raw runs longer than a block could start, in lists
// of bounded room; the runs are then planned over the whole file, in a
// stream, chunks without a list read again. Later passes parse with the exact
// costs of codes made from the pass before. The trees are global, so the last
// parse is kept, compactly, and written once its own codes are made; the
// chunks whose parse does not fit the memory given are parsed again then.
//
// Here the passes are run over the chunks and the file is written; the level
// table is in levels.*, the passes over one chunk in passes.*, the survey
// and plan of the long raw runs in run_planner.*, the kept parse in
// token_store.hpp and its writing in token_writer.*.
#include "packer.hpp"

#include <algorithm>
#include <bitset>
#include <mutex>
#include <vector>

#include "bit_sink.hpp"
#include "chunk_runner.hpp"
#include "escaped.hpp"
#include "header.hpp"
#include "input_window.hpp"
#include "levels.hpp"
#include "memory_io.hpp"
#include "packed_format.hpp"
#include "parse.hpp"
#include "passes.hpp"
#include "prefix_code.hpp"
#include "raw_parse.hpp"
#include "run_planner.hpp"
#include "thread_pool.hpp"
#include "token_store.hpp"
#include "token_writer.hpp"

namespace vesk {

namespace {

using namespace packing;

constexpr std::int32_t DEFAULT_BLOCK = 1 << 18;
// Large enough that cutting the parse at chunk edges and learning costs
// afresh in every chunk cost little; small enough for the threads to share
// the files of a few megabytes.
constexpr Position DEFAULT_CHUNK = 1 << 20;
constexpr std::int32_t LOOKAHEAD = SHORT_RAW_MAX + 64;  // a token may reach this far past its block
constexpr std::int64_t MIB = std::int64_t{1} << 20;
// Measured with a parse memory of 1 MiB, at every level: 9 to 18 MB on one
// thread, 36 to 44 MB on two, 90 to 108 MB on eight (peak resident sets of
// vesk pack on 10 and 150 MB of input, the program itself included). The
// planner's share is its bound at its limits: inputs made to fill its lists
// reach it.
constexpr std::int64_t WRITING_NEED = 3 * MIB / 2;  // the windows for planning and writing
constexpr std::int64_t SHARED_NEED = WRITING_NEED + RunPlanner::memory_bound(RunPlanner::Limits{});
constexpr std::int64_t WINDOW_NEED = 12 * MIB;
constexpr std::int64_t COST_SAMPLE_BYTES = 4;  // a float every COST_GRID bytes
constexpr std::int64_t need_for(std::int64_t windows, std::int64_t size) {
  return SHARED_NEED + WINDOW_NEED * windows + std::max<std::int64_t>(size, 0) / COST_GRID * COST_SAMPLE_BYTES;
}
// The parse gets what the need leaves of 64 MiB on one thread.
constexpr std::int64_t DEFAULT_PARSE_ROOM = 64 * MIB - need_for(1, MAX_UNPACKED_SIZE);
constexpr std::int64_t LEAST_PARSE_ROOM = MIB;

int thread_count(int threads) { return threads > 0 ? threads : static_cast<int>(host::processor_count()); }

// Runs the passes over the chunks on the threads and writes the file.
class Packer {
 public:
  Packer(Reader& input, Position size, const LevelSettings& settings, std::int32_t block, std::int32_t chunk,
         int threads, std::int64_t parse_memory)
      : size_(size),
        block_(block),
        threads_(threads),
        surveyor_(size, parse_memory),
        settings_(settings),
        input_(input),
        chunks_(split_into_chunks(size, chunk)),
        // A small input is held whole: windows of a chunk or a block would be
        // cleared on every pass for nothing.
        runner_(input, size, threads, static_cast<std::int32_t>(std::min<Position>(chunk, size)) + LOOKAHEAD),
        window_(input, size, static_cast<std::int32_t>(std::min<Position>(block, size)) + LOOKAHEAD + 64),
        passes_(settings, block, parse_memory, threads) {
    for (std::size_t i = 0; i < chunks_.size(); ++i) every_chunk_.push_back(i);
  }

  PackResult run(Writer& out, const std::string& name) {
    std::vector<ChunkParse> parses(chunks_.size());
    const std::bitset<256> present = first_pass(parses);
    if (settings_.final_parses == 0) count_planned_runs(parses);
    for (int pass = 0; pass < settings_.final_parses; ++pass) {
      final_pass(parses, present, pass + 1 == settings_.final_parses);
    }
    // The codes fit the parse exactly.
    return write_stored(out, name, parses, exact_codes(total_));
  }

  // A small input is packed into memory first. When that saves little, the
  // parse of literals and raw runs alone, with its exact costs, may come out
  // smaller (data that is already compressed); the smaller file is written.
  PackResult run_small(Writer& out, const std::string& name) {
    MemoryWriter packed;
    const PackResult result = run(packed, name);
    if (result.packed_size > size_ - size_ / 32) {
      InputWindow whole(input_, size_, static_cast<std::int32_t>(size_));
      whole.ensure(0, size_);
      const auto raw = parse_raw_only(whole.at(0), static_cast<std::int32_t>(size_), settings_.thorough_raw_only);
      if (raw && raw->packed_size < result.packed_size) return write_raw_only(out, name, size_, *raw, whole.at(0));
    }
    BitSink sink(out);
    sink.put_bytes(packed.bytes.data(), packed.bytes.size());
    sink.finish();
    return result;
  }

 private:
  // Parses every chunk, surveys it for the long raw runs and plans them;
  // returns the byte values the input holds.
  std::bitset<256> first_pass(std::vector<ChunkParse>& parses) {
    std::vector<ChunkSurvey> surveys(chunks_.size());
    const bool keep = settings_.final_parses == 0;
    runner_.run(chunks_, every_chunk_, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
      Stats stats;
      passes_.first_pass(chunks_[i], w, slot, parses[i], surveys[i].costs, stats);
      surveyor_.survey(chunks_[i], w, surveys[i]);
      if (keep) passes_.keep_or_drop(parses[i]);
      const std::lock_guard lock(total_mutex_);
      total_.add(stats);
    });
    std::bitset<256> present;
    for (const ChunkSurvey& survey : surveys) present |= survey.bytes;
    passes_.set_plan(plan_long_runs(chunks_, surveys, window_, block_));
    return present;
  }

  // When the first pass's parse is the one written, its counts are made to
  // fit it with the planned runs put in, which change the parse only in the
  // chunks they touch.
  void count_planned_runs(std::vector<ChunkParse>& parses) {
    const std::vector<PlannedRun>& plan = passes_.plan();
    std::vector<std::size_t> touched;
    for (std::size_t i = 0; i < chunks_.size(); ++i) {
      const std::size_t k = first_run_ending_after(plan, chunks_[i].start);
      if (k < plan.size() && plan[k].start < chunks_[i].end) touched.push_back(i);
    }
    runner_.run(chunks_, touched, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
      Stats first;
      Stats exact;
      passes_.with_tokens(parses[i], chunks_[i], w, slot, [&](const ChunkParse& p) {
        Position pos = chunks_[i].start;
        p.tokens.for_each([&](const Token& t) {
          first.add_stored(t, w.at(pos));
          pos += t.length;
        });
        for_each_planned(p.tokens, chunks_[i], plan,
                         [&](Position at, const Token& t) { exact.add_stored(t, w.at(at)); });
      });
      const std::lock_guard lock(total_mutex_);
      total_.remove(first);
      total_.add(exact);
    });
  }

  // Parses every chunk again with the exact costs of codes made from the
  // counts of the pass before; the last such parse is the one written.
  void final_pass(std::vector<ChunkParse>& parses, const std::bitset<256>& present, bool last) {
    Stats stats = total_;
    stats.lengths[LENGTH_CODE_RAW] += passes_.plan().size();
    total_ = Stats{};
    const Codes codes = make_codes(stats, present);
    passes_.set_final_costs(CostModel::from_codes(codes.literals, codes.lengths, codes.distances));
    runner_.run(chunks_, every_chunk_, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
      Stats counted;
      passes_.final_pass(chunks_[i], w, slot, parses[i], counted);
      if (last) passes_.keep_or_drop(parses[i]);
      const std::lock_guard lock(total_mutex_);
      total_.add(counted);
    });
  }

  // Writes the stored parse (long raw runs put in) with codes made for it.
  // The chunks are encoded on the threads, a batch at a time, each into a
  // recorder, and appended here in order: the batch bounds the memory the
  // encoded chunks hold. Dropped chunks are parsed again on the way.
  PackResult write_stored(Writer& out, const std::string& name, std::vector<ChunkParse>& parses, const Codes& codes) {
    BitSink sink(out);
    write_head(sink, name, size_, codes);
    PackResult result;
    window_.rewind();
    const auto batch = static_cast<std::size_t>(std::max(1, threads_));
    std::vector<std::size_t> which;
    std::vector<BitRecorder> encoded(std::min(batch, chunks_.size()));
    for (std::size_t first = 0; first < chunks_.size(); first += batch) {
      which.clear();
      for (std::size_t i = first; i < std::min(chunks_.size(), first + batch); ++i) which.push_back(i);
      std::vector<PackResult> written(which.size());
      runner_.run(chunks_, which, LOOKAHEAD, [&](std::size_t i, const InputWindow& w, std::size_t slot) {
        passes_.with_tokens(parses[i], chunks_[i], w, slot, [&](const ChunkParse& p) {
          // Literals alone take at most 9/8 of the bytes, and raw runs not much more.
          encoded[i - first].clear(static_cast<std::size_t>((chunks_[i].end - chunks_[i].start) / 8 * 9 + 64));
          written[i - first] = encode_chunk(p.tokens, chunks_[i], passes_.plan(), w,
                                            std::min(size_, chunks_[i].end + LOOKAHEAD), codes, encoded[i - first]);
        });
        parses[i].tokens = TokenStore{};
      });
      for (std::size_t j = 0; j < which.size(); ++j) {
        sink.append(encoded[j], [&](Position from, std::int64_t n) {
          run_bytes(from, from + n, [&](const std::uint8_t* data, std::int32_t k) {
            sink.put_bytes(data, static_cast<std::size_t>(k));
          });
        });
        result.literals += written[j].literals;
        result.matches += written[j].matches;
        result.raw_runs += written[j].raw_runs;
        result.raw_bytes += written[j].raw_bytes;
      }
    }
    result.packed_size = sink.finish();
    return result;
  }

  // Streams a long raw run through the window (it may be far larger).
  template <class Bytes>
  void run_bytes(Position start, Position end, Bytes&& bytes) {
    for (Position p = start; p < end; p += block_) {
      const auto n = static_cast<std::int32_t>(std::min<Position>(block_, end - p));
      window_.ensure(p - InputWindow::HISTORY, p + n + LOOKAHEAD);
      bytes(window_.at(p), n);
    }
  }

  Position size_;
  std::int32_t block_;
  int threads_;
  RunSurveyor surveyor_;
  std::mutex total_mutex_;
  Stats total_;  // the counts of the parse of every chunk, as the passes leave them
  const LevelSettings& settings_;
  Reader& input_;
  std::vector<Chunk> chunks_;
  std::vector<std::size_t> every_chunk_;
  ChunkRunner runner_;
  InputWindow window_;  // for writing, on this thread
  ChunkPasses passes_;
};

}  // namespace

void check_stored_name(std::string_view name) {
  const std::string quoted = "the stored name \"" + shown_name(name) + "\"";
  switch (stored_name_fault(name, PACKED_FILE_DEVICES)) {
    case NameFault::none: return;
    case NameFault::empty: throw StoredNameError("the stored name is empty");
    case NameFault::too_long:
      throw StoredNameError(quoted + " is longer than " + std::to_string(NAME_MAX_LENGTH) + " bytes");
    case NameFault::separator_or_drive:
    case NameFault::control_byte: throw StoredNameError(quoted + " holds a '\\', '/', ':' or control byte");
    case NameFault::folder: throw StoredNameError(quoted + " names a folder");
    case NameFault::device: throw StoredNameError(quoted + " names a device on DOS and Windows");
  }
}

std::int64_t pack_memory_need(int threads, std::int64_t size) {
  const auto windows =
      static_cast<std::int64_t>(thread_count(threads) == 1 ? 1 : ChunkRunner::max_slots(thread_count(threads)));
  return need_for(windows, size);
}

std::int64_t default_memory_limit(int threads) {
  return pack_memory_need(threads, MAX_UNPACKED_SIZE) + DEFAULT_PARSE_ROOM;
}

std::int64_t minimum_memory_limit(int threads) {
  return pack_memory_need(threads, MAX_UNPACKED_SIZE) + LEAST_PARSE_ROOM;
}

std::string memory_limit_problem(std::int64_t limit, int threads) {
  threads = thread_count(threads);
  if (limit >= minimum_memory_limit(threads)) return {};
  return "a memory limit of " + std::to_string(limit) + " bytes is below the " +
         std::to_string(minimum_memory_limit(threads)) + " that packing on " + std::to_string(threads) +
         (threads == 1 ? " thread" : " threads") + " needs";
}

PackResult pack(Reader& input, std::int64_t size, Writer& out, const PackOptions& options) {
  if (size < 0) throw PackError("the input size is negative");
  if (size > MAX_UNPACKED_SIZE) {
    throw PackError("the input holds " + std::to_string(size) + " bytes; a packed file holds at most " +
                    std::to_string(MAX_UNPACKED_SIZE) + " (2^31 - 1)");
  }
  const LevelSettings& settings = level_settings(options.level);
  check_stored_name(options.stored_name);
  if (options.threads > MAX_THREAD_COUNT) {
    throw PackError("the thread count is " + std::to_string(options.threads) + "; it is at most " +
                    std::to_string(MAX_THREAD_COUNT));
  }
  // A block never needs to be larger than the input.
  const std::int32_t block = options.block_bytes > 0 ? std::max(options.block_bytes, 64)
                                                     : std::clamp(static_cast<std::int32_t>(size), 64, DEFAULT_BLOCK);
  const int threads = thread_count(options.threads);
  const std::int64_t limit = options.memory_limit > 0 ? options.memory_limit : default_memory_limit(threads);
  if (const std::string problem = memory_limit_problem(limit, threads); !problem.empty()) throw PackError(problem);
  // The parse and, a sixteenth of it more, the lists of long raw runs share
  // what the need leaves.
  const std::int64_t memory =
      options.parse_memory > 0 ? options.parse_memory : (limit - pack_memory_need(threads, size)) / 17 * 16;
  const Position chunk = options.chunk_bytes > 0 ? std::max(options.chunk_bytes, 64) : DEFAULT_CHUNK;
  Packer packer(input, size, settings, block, static_cast<std::int32_t>(chunk), threads, memory);
  if (size <= RAW_ONLY_MAX) return packer.run_small(out, options.stored_name);
  return packer.run(out, options.stored_name);
}

}  // namespace vesk
