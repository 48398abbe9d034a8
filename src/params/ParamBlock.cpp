/*
 * Reads the servo's name and production date out of a parameter block, and tells from that date
 * whether the factory-default command may be sent.
 */
#include "params/ParamBlock.h"

#include <cstdio>

namespace servoprog {

std::string BlockName(const ParamBlock& block) {
  std::string name;
  for (std::size_t i = 0; i < PB_NAME_LENGTH; ++i) {
    const char c = static_cast<char>(block[PB_NAME + i]);
    if (c == '\0') break;
    name += c == '*' ? ' ' : c;
  }
  return name;
}

std::string BlockDate(const ParamBlock& block) {
  char text[32];
  std::snprintf(text, sizeof text, "%d/%d/%d", block[PB_YEAR] + 2000, block[PB_MONTH],
                block[PB_DAY]);
  return text;
}

bool DefaultAllowed(const ParamBlock& block) {
  // May 2020 on passes: year 20 needs month 5 or later.
  return block[PB_YEAR] > 20 || (block[PB_YEAR] == 20 && block[PB_MONTH] >= 5);
}

}  // namespace servoprog
