// A stored parse read back with the planned long raw runs put in: what the
// writer encodes and what the codes are counted from when the first parse
// is the one written.
#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

#include "token_store.hpp"

namespace vesk::packing {
namespace {

// The fields are kind, length and distance. Literals and raw runs have no distance, so they pass
// 0, and `planned` leaves it out of the text.
Token literals(std::int32_t n) { return {Token::literal, n, 0}; }
Token match(std::int32_t n, std::int32_t distance) { return {Token::match, n, distance}; }
Token raw(std::int32_t n) { return {Token::raw, n, 0}; }

// "L3@0 M40/50@3 R20@43": kind, length, distance, position.
std::string planned(const std::vector<Token>& tokens, const Chunk& c, const std::vector<PlannedRun>& plan) {
  TokenStore store;
  // Tokens carry no position of their own: the order of adding them and the chunk's start decide
  // where each one lies.
  for (const Token& t : tokens) store.add(t);
  std::ostringstream shown;
  for_each_planned(store, c, plan, [&](Position pos, const Token& t) {
    // Nothing is written before the first token, so a chunk that gives no tokens yields an empty
    // string, as one case expects.
    if (shown.tellp() > 0) shown << ' ';
    shown << (t.kind == Token::literal ? 'L' : t.kind == Token::match ? 'M' : 'R') << t.length;
    if (t.kind == Token::match) shown << '/' << t.distance;
    // Positions count from the start of the input, not of the chunk: in chunk {100, 200} the
    // second half of the tokens shows as @150.
    shown << '@' << pos;
  });
  return shown.str();
}

TEST(ForEachPlanned, CutsTheTokensAroundThePlannedRuns) {
  struct Case {
    const char* what;
    std::vector<Token> tokens;  // cover the chunk exactly
    Chunk chunk;
    // Each run is a start and a size, not an end: {80, 220} covers 80 up to 300, and so the whole
    // of chunk {100, 200}.
    std::vector<PlannedRun> plan;
    std::string want;
  };
  // In the third case the run covers 2 up to 18 of a 20-byte match, leaving two bytes on each
  // side. The later piece stays L2@18, not joined to the L80@20 after it.
  const Case cases[] = {
      {"no run: literals come back as runs, a short raw run whole",
       {literals(1), literals(1), literals(1), raw(30), match(67, 9)},
       {0, 100},
       {},
       "L3@0 R30@3 M67/9@33"},
      {"a run inside a match leaves two matches at its distance",
       {match(100, 50)},
       {0, 100},
       {{40, 20}},
       "M40/50@0 R20@40 M40/50@60"},
      {"pieces of a match shorter than a match become literals",
       {match(20, 5), literals(80)},
       {0, 100},
       {{2, 16}},
       "L2@0 R16@2 L2@18 L80@20"},
      {"a cut short raw run becomes literals; tokens under the run go",
       {raw(30), literals(70)},
       {0, 100},
       {{10, 40}},
       "L10@0 R40@10 L50@50"},
      {"two runs in one token",
       {match(100, 7)},
       {0, 100},
       {{10, 10}, {50, 10}},
       "M10/7@0 R10@10 M30/7@20 R10@50 M40/7@60"},
      {"a run past the chunk's end is given once, by the chunk it starts in",
       {literals(100)},
       {0, 100},
       {{80, 220}},
       "L80@0 R220@80"},
      {"the chunk after gives none of it", {literals(100)}, {100, 200}, {{80, 220}}, ""},
      {"a run from the chunk before ends inside this one",
       {literals(50), match(50, 10)},
       {100, 200},
       {{50, 100}},
       "M50/10@150"},
      {"a run from the chunk before, another in this one",
       {literals(100)},
       {100, 200},
       {{50, 60}, {150, 20}},
       "L40@110 R20@150 L30@170"},
  };
  for (const Case& c : cases) EXPECT_EQ(planned(c.tokens, c.chunk, c.plan), c.want) << c.what;
}

}  // namespace
}  // namespace vesk::packing
