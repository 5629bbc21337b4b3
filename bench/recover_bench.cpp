// How much of a packed file recovery gives back after bad sectors, and that
// it never marks a wrong byte recovered. Each file is packed in memory at the
// default level; then, for each trial, SECTORS 512-byte sectors of the packed
// file (sector-aligned, after the trees, at random places) are zeroed and the
// file is recovered with the bad sectors given (as a map would) and without
// (found as zero runs). Every byte marked recovered is checked against the
// original; the share of the original recovered at its true place is given
// beside what a plain decode keeps before its first wrong byte (--salvage).
//
//   recover_bench FILE...
//   TRIALS=200 SECTORS=1,2,4 THREADS=4 SEED=1 recover_bench FILE...
//   PLAIN=1 ...           also a line on the plain decode of the damaged file
//   TIMES=1 ...           also a line on the time a recovery takes
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "memory_io.hpp"
#include "packed_streams.hpp"
#include "recover.hpp"
#include "temp_files.hpp"

namespace {

using vesk::test::Bytes;
constexpr std::int64_t SECTOR = 512;

int env_int(const char* name, int fallback) {
  const char* v = std::getenv(name);
  return v != nullptr ? std::atoi(v) : fallback;
}

struct Trial {
  double with_map = 0, without_map = 0, salvage = 0;  // shares of the original, recovered at their place
  std::int64_t wrong = 0;                             // bytes marked recovered that differ (either run)
  std::int64_t fragments = 0, fragment_bytes = 0, fragment_wrong = 0;
  bool prefix_exact = true, suffix_placed = false;  // with the map
  bool plain_failed = false;                        // the plain decode failed (else it ended cleanly)
  std::int64_t decoded_after_wrong = 0;             // bytes it decoded after its first wrong one
  double seconds = 0;                               // the recovery with the map, into memory
  std::int64_t unverified = 0;
  double written_right = 0;           // with the map: recovered and unverified bytes that are right
  std::int64_t unverified_wrong = 0;  // with the map
};

// Bytes marked recovered that differ from the original; the count of those
// that match.
std::int64_t check(const vesk::Recovery& r, const Bytes& target, const Bytes& original, std::int64_t& good,
                   vesk::ByteState state = vesk::ByteState::recovered) {
  std::int64_t wrong = 0;
  for (const vesk::StateRange& s : r.map) {
    if (s.state != state) continue;
    for (std::int64_t i = s.begin; i < s.end; ++i) {
      const auto at = static_cast<std::size_t>(i);
      if (at >= original.size() || at >= target.size() || target[at] != original[at]) {
        ++wrong;
      } else {
        ++good;
      }
    }
  }
  return wrong;
}

// Bytes of a fragment marked recovered that differ from the original at
// the offset within its range where the fewest do. Offsets are first
// screened by the fragment's first recovered bytes, so only the ones that
// could be its place are counted through.
std::int64_t fragment_wrong(const vesk::Fragment& f, const Bytes& original) {
  std::vector<std::int64_t> known;
  for (const vesk::StateRange& s : f.map) {
    if (s.state != vesk::ByteState::recovered) continue;
    for (std::int64_t i = s.begin; i < s.end; ++i) known.push_back(i);
  }
  if (known.empty()) return 0;
  const auto wrong_at = [&](std::int64_t at, std::size_t first) {
    std::int64_t wrong = 0;
    for (std::size_t k = 0; k < first; ++k) {
      const auto o = static_cast<std::size_t>(at + known[k]);
      if (o >= original.size() || f.bytes[static_cast<std::size_t>(known[k])] != original[o]) ++wrong;
    }
    return wrong;
  };
  const std::size_t screen = std::min<std::size_t>(known.size(), 64);
  std::int64_t best = static_cast<std::int64_t>(known.size());
  for (std::int64_t at = std::max<std::int64_t>(f.earliest_start, 0); at <= f.latest_start; ++at) {
    if (wrong_at(at, screen) != 0) continue;
    best = std::min(best, wrong_at(at, known.size()));
    if (best == 0) break;
  }
  return best;
}

double percentile(std::vector<double> v, double q) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[static_cast<std::size_t>(q * static_cast<double>(v.size() - 1))];
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: [TRIALS=N SECTORS=1,2,4 THREADS=N SEED=N] recover_bench FILE...\n");
    return 2;
  }
  const int trials = env_int("TRIALS", 200);
  const int threads = std::max(1, env_int("THREADS", 4));
  const int seed = env_int("SEED", 1);
  std::vector<int> sector_counts;
  {
    std::stringstream list(std::getenv("SECTORS") != nullptr ? std::getenv("SECTORS") : "1,2,4");
    for (std::string item; std::getline(list, item, ',');) sector_counts.push_back(std::atoi(item.c_str()));
  }
  std::printf(
      "| file | MB | sectors | with map: median | p10 | without map: median | p10 | salvage: median | p10 | "
      "fragments (bytes) | prefix exact | suffix placed | wrong | right with unverified: median | unverified wrong "
      "|\n");
  std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  std::int64_t all_wrong = 0;
  for (int f = 1; f < argc; ++f) {
    const Bytes original = vesk::test::read_file(argv[f]);
    const Bytes packed = vesk::test::packed_by_vesk(original);
    const std::int64_t first_sector = (vesk::test::body_bit(packed) / 8 + SECTOR) / SECTOR;
    const std::int64_t sectors = static_cast<std::int64_t>(packed.size()) / SECTOR;
    std::string name = argv[f];
    name = name.substr(name.find_last_of('/') + 1);
    // The places depend on the file's name, not on its place in the list.
    std::uint64_t file_seed = 14695981039346656037u;
    for (const char c : name) file_seed = (file_seed ^ static_cast<unsigned char>(c)) * 1099511628211u;
    for (const int count : sector_counts) {
      std::vector<Trial> results(static_cast<std::size_t>(trials));
      std::atomic<int> next{0};
      const auto work = [&] {
        for (int t; (t = next++) < trials;) {
          std::mt19937_64 rng(static_cast<std::uint64_t>(seed) * 1000003u + file_seed * 7919u +
                              static_cast<std::uint64_t>(count) * 104729u + static_cast<std::uint64_t>(t));
          std::uniform_int_distribution<std::int64_t> pick(first_sector, sectors - 1);
          std::vector<std::int64_t> chosen;
          while (static_cast<int>(chosen.size()) < count) {
            const std::int64_t s = pick(rng);
            if (std::find(chosen.begin(), chosen.end(), s) == chosen.end()) chosen.push_back(s);
          }
          Bytes damaged = packed;
          vesk::RecoverOptions with;
          for (const std::int64_t s : chosen) {
            std::memset(damaged.data() + s * SECTOR, 0, SECTOR);
            with.bad.push_back({s * SECTOR, (s + 1) * SECTOR});
          }
          Trial& r = results[static_cast<std::size_t>(t)];
          const auto size = static_cast<double>(original.size());
          for (int run = 0; run < 3; ++run) {
            vesk::RecoverOptions o = run == 0 ? with : vesk::RecoverOptions{};
            if (run == 2) o.find_zero_runs = false;  // the plain decode, all it makes kept
            vesk::MemoryReader in(damaged);
            vesk::MemoryWriter out;
            const auto began = std::chrono::steady_clock::now();
            const vesk::Recovery rec = vesk::recover_packed(in, static_cast<std::int64_t>(damaged.size()), out, o);
            if (run == 0) r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            if (run == 2) {
              std::size_t same = 0;
              while (same < out.bytes.size() && same < original.size() && out.bytes[same] == original[same]) ++same;
              r.salvage = static_cast<double>(same) / size;
              // How far a plain decode goes on after its first wrong byte:
              // what a rule trusting all but the last bits before a
              // failure would mark recovered.
              r.plain_failed = rec.failure.has_value();
              r.decoded_after_wrong = rec.unverified - static_cast<std::int64_t>(same);
              continue;
            }
            std::int64_t good = 0;
            r.wrong += check(rec, out.bytes, original, good);
            (run == 0 ? r.with_map : r.without_map) = static_cast<double>(good) / size;
            if (run == 0) {
              std::int64_t right = 0;
              r.unverified_wrong = check(rec, out.bytes, original, right, vesk::ByteState::unverified);
              r.written_right = static_cast<double>(good + right) / size;
              r.unverified = rec.unverified;
              r.fragments = static_cast<std::int64_t>(rec.fragments.size());
              for (const vesk::Fragment& fr : rec.fragments) {
                r.fragment_bytes += static_cast<std::int64_t>(fr.bytes.size());
                r.fragment_wrong += fragment_wrong(fr, original);
              }
              const std::int64_t before = *std::min_element(chosen.begin(), chosen.end()) * SECTOR;
              r.prefix_exact = !rec.map.empty() && rec.map.front().state == vesk::ByteState::recovered &&
                               rec.map.front().end > 0 && before > 0;
              r.suffix_placed = rec.packed_end >= 0;
            }
          }
        }
      };
      std::vector<std::thread> pool;
      for (int i = 0; i < threads; ++i) pool.emplace_back(work);
      for (std::thread& th : pool) th.join();
      std::vector<double> with_map, without_map, salvage, written_right;
      std::int64_t unverified_wrong = 0;
      std::int64_t wrong = 0, frags = 0, frag_bytes = 0, prefix = 0, suffix = 0;
      for (const Trial& r : results) {
        with_map.push_back(r.with_map);
        without_map.push_back(r.without_map);
        salvage.push_back(r.salvage);
        written_right.push_back(r.written_right);
        unverified_wrong += r.unverified_wrong;
        wrong += r.wrong + r.fragment_wrong;
        frags += r.fragments;
        frag_bytes += r.fragment_bytes;
        prefix += r.prefix_exact ? 1 : 0;
        suffix += r.suffix_placed ? 1 : 0;
      }
      all_wrong += wrong;
      std::vector<double> after_wrong;
      int failed = 0;
      for (const Trial& r : results) {
        after_wrong.push_back(static_cast<double>(r.decoded_after_wrong));
        failed += r.plain_failed ? 1 : 0;
      }
      if (std::getenv("TIMES") != nullptr) {
        std::vector<double> seconds;
        for (const Trial& r : results) seconds.push_back(r.seconds);
        std::printf("recovery of %s, %d sectors, given: median %.1f ms, %.0f MB of output a second\n", name.c_str(),
                    count, 1000 * percentile(seconds, 0.5),
                    static_cast<double>(original.size()) / 1e6 / percentile(seconds, 0.5));
      }
      if (std::getenv("PLAIN") != nullptr) {
        std::printf(
            "plain decode of %s, %d sectors: failed in %d of %d trials; bytes decoded after the first wrong "
            "one: median %.0f, 10th percentile %.0f, least %.0f\n",
            name.c_str(), count, failed, trials, percentile(after_wrong, 0.5), percentile(after_wrong, 0.1),
            percentile(after_wrong, 0.0));
      }
      std::printf(
          "| %s | %.1f | %d | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %.2f %% | %lld (%lld) | %lld/%d | "
          "%lld/%d | %lld | %.2f %% | %lld |\n",
          name.c_str(), static_cast<double>(original.size()) / 1e6, count, 100 * percentile(with_map, 0.5),
          100 * percentile(with_map, 0.1), 100 * percentile(without_map, 0.5), 100 * percentile(without_map, 0.1),
          100 * percentile(salvage, 0.5), 100 * percentile(salvage, 0.1), static_cast<long long>(frags),
          static_cast<long long>(frag_bytes), static_cast<long long>(prefix), trials, static_cast<long long>(suffix),
          trials, static_cast<long long>(wrong), 100 * percentile(written_right, 0.5),
          static_cast<long long>(unverified_wrong));
      std::fflush(stdout);
    }
  }
  std::printf("wrong bytes marked recovered, all trials: %lld\n", static_cast<long long>(all_wrong));
  return all_wrong == 0 ? 0 : 1;
}
