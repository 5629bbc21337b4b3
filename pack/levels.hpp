// The level table: how each level, from 1 (fastest) to 9 (smallest), packs.
#pragma once

#include "parse.hpp"

namespace vesk::packing {

struct LevelSettings {
  ParseParams first;  // gathers counts under costs learnt on the way, plans long raw runs
  ParseParams final;  // parses with the exact costs of the codes of the pass before
  int final_parses;   // 0: the first pass's parse is the one written
  // A small input that hardly compresses also gets the parse of literals
  // and raw runs alone; thorough: with every literal code it tries.
  bool thorough_raw_only;
};

// The settings of a level; the one place a level is checked. Throws
// PackError unless 1 <= level <= 9.
const LevelSettings& level_settings(int level);

}  // namespace vesk::packing
