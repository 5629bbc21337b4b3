#include "scanned.hpp"

#include <algorithm>
#include <limits>
#include <mutex>
#include <utility>

#include "command.hpp"
#include "shown.hpp"

namespace vesk::cli {

namespace {

// A FILE that --scan opened once for all its finds, which jobs restore side
// by side: one read at a time, since a source keeps count of what was read.
class SharedSource final : public Source {
 public:
  explicit SharedSource(std::unique_ptr<Source> source) : source_(std::move(source)) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    const std::lock_guard hold(lock_);
    return source_->read_at(offset, buffer, count);
  }
  std::int64_t size() const override { return source_->size(); }

 private:
  std::unique_ptr<Source> source_;
  std::mutex lock_;
};

// A find's span of its container as a packed file of its own. It has no
// date: the container's is not the find's.
class SpanSource final : public Source {
 public:
  explicit SpanSource(const FoundSpan& span)
      : container_(span.container), view_(*container_, span.offset, span.length), length_(span.length) {}
  std::int64_t read_at(std::int64_t offset, std::uint8_t* buffer, std::size_t count) override {
    return view_.read_at(offset, buffer, count);
  }
  std::int64_t size() const override { return length_; }

 private:
  std::shared_ptr<Source> container_;
  SpanReader view_;
  std::int64_t length_;
};

// A damaged find's span to recover ends at end: the next find, or the end
// of the FILE. The zeros of free space after it stay: they tell the
// recovery where its damage lies.
void end_open_span(FoundSpan& span, std::int64_t end) { span.length = std::min(span.length, end - span.offset); }

}  // namespace

unsigned deep_of(const ParsedArgs& parsed) {
  const auto value = parsed.value("deep");
  if (!value) return 0;
  if (value->empty()) return 3;
  const std::string most = std::to_string(SCAN_MAX_DEPTH);
  const bool digits = value->size() <= most.size() &&
                      std::all_of(value->begin(), value->end(), [](char c) { return c >= '0' && c <= '9'; });
  const unsigned n = digits ? static_cast<unsigned>(std::stoul(*value)) : 0;
  if (n == 0 || n > SCAN_MAX_DEPTH) {
    throw UsageError{"invalid depth '" + shown(*value) + "' for --deep: give 1 to " + most};
  }
  return n;
}

std::unique_ptr<Source> open_scanned(const std::string& path, std::istream& in) {
  return open_input(path, in, std::numeric_limits<std::int64_t>::max() - 1, StreamMode::spool);
}

void scan_source(Source& source, const std::string& path, const ScanOptions& options, ScanSummary& summary,
                 const FindSink& sink) {
  try {
    summary = scan_packed(source, source.size(), options, sink);
  } catch (const ScanReadError& error) {
    summary = error.summary();
    if (error.offset() < 0) throw Failure(path, std::string("cannot keep a find's restored bytes: ") + error.what());
    throw Failure(path, "read error at offset " + std::to_string(error.offset()));
  }
}

std::string find_place(const std::vector<Find>& finds, std::size_t i) {
  const Find& find = finds[i];
  const std::string offset = std::to_string(find.offset);
  return find.container && find.in_restored ? find_place(finds, *find.container) + ":" + offset : offset;
}

std::string_view status_name(FindStatus status) {
  switch (status) {
    case FindStatus::whole: return "whole";
    case FindStatus::suspect: return "suspect";
    case FindStatus::damaged: return "damaged";
  }
  return "whole";
}

std::vector<FoundFile> scanned_files(const std::vector<std::string>& operands, std::istream& in, bool recovering) {
  std::vector<FoundFile> files;
  for (const std::string& file : operands) {
    try {
      std::shared_ptr<Source> container = std::make_shared<SharedSource>(open_scanned(file, in));
      const std::int64_t size = container->size();
      std::size_t finds = 0;
      // The entries whose spans run on to the next find; a cut one waits
      // for the find that cut it, whose bytes are foreign to it, and on
      // past it.
      struct Open {
        std::size_t entry;
        bool awaiting_cutter;
      };
      std::vector<Open> open_ended;
      const auto end_at = [&](const Open& open, std::int64_t end) {
        FoundSpan& span = *files[open.entry].span;
        end_open_span(span, end);
        if (open.awaiting_cutter) span.foreign_end = span.length;  // its cutter unseen: all after the cut
      };
      ScanSummary summary;
      scan_source(*container, file, {}, summary, [&](const Find& find) {
        // A find no other holds ends what may be the ones before, but for
        // the find that cut one.
        if (!find.container) {
          std::erase_if(open_ended, [&](Open& open) {
            FoundSpan& before = *files[open.entry].span;
            if (open.awaiting_cutter && find.offset == before.offset + before.foreign_begin) {
              before.foreign_end = find.offset + find.packed_length - before.offset;
              open.awaiting_cutter = false;
              return false;
            }
            end_at(open, find.offset);
            return true;
          });
        }
        FoundFile entry{.path = file + "@" + std::to_string(find.offset), .folder = "", .size = find.packed_length};
        entry.stored_name = find.head.stored_name;
        const bool to_the_next = recovering && find.status == FindStatus::damaged;
        entry.span =
            FoundSpan{container, find.offset,
                      to_the_next ? size - find.offset : find_span(*container, size, find).length(), find.end_known};
        const bool cut_by_another = to_the_next && find.cut == FindCut::other_file;
        if (cut_by_another) entry.span->foreign_begin = entry.span->foreign_end = find.packed_length;
        if (to_the_next) open_ended.push_back({files.size(), cut_by_another});
        files.push_back(std::move(entry));
        ++finds;
        return true;
      });
      for (const Open& open : open_ended) end_at(open, size);
      if (finds == 0) throw Failure(file, "no packed file found inside");
    } catch (const Failure& failure) {
      files.push_back({.path = file, .folder = "", .failure = failure});
    }
  }
  return files;
}

void fit_to_find(RecoverOptions& options, const FoundSpan& span) {
  options.end_known = span.end_known;
  std::vector<ByteRange> bad;
  for (const ByteRange& range : options.bad) {
    const ByteRange in_span{std::max<std::int64_t>(range.begin - span.offset, 0),
                            std::min(range.end - span.offset, span.length)};
    if (in_span.begin < in_span.end) bad.push_back(in_span);
  }
  if (span.foreign_begin < span.foreign_end)
    bad.push_back({span.foreign_begin, std::min(span.foreign_end, span.length)});
  options.bad = std::move(bad);
}

std::unique_ptr<Source> open_span(const FoundSpan& span) { return std::make_unique<SpanSource>(span); }

}  // namespace vesk::cli
