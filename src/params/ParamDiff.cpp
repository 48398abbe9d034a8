#include "params/ParamDiff.h"

#include <cstdio>

#include "params/ParamPages.h"

namespace servoprog {

namespace {

// `block` with the decoded values of `pages` written into it, as Write would.
ParamBlock Merged(ParamBlock block, const ParamPages& pages, TServoKind kind) {
  pages.Collect(block, kind);
  return block;
}

}  // namespace

std::vector<ParamChange> DiffBlocks(const ParamBlock& from, const ParamBlock& to, TServoKind kind) {
  std::vector<ParamChange> changes;
  if (from == to) return changes;
  ParamPages fromPages, toPages;
  fromPages.Show(from, kind);
  toPages.Show(to, kind);
  const auto before = CurrentValues(fromPages, kind);
  const auto after = CurrentValues(toPages, kind);
  for (std::size_t i = 0; i < before.size(); ++i)
    if (before[i].second != after[i].second)
      changes.push_back({before[i].first, before[i].second, after[i].second});

  // Each block with the other's values written in: where that does not give
  // the other block back, the names have not told the whole story.
  const ParamBlock toValuesInFrom = Merged(from, toPages, kind);
  const ParamBlock fromValuesInTo = Merged(to, fromPages, kind);
  for (std::size_t i = 0; i < PARAM_BLOCK_SIZE; ++i) {
    if (from[i] == to[i]) continue;
    if (toValuesInFrom[i] == to[i] && fromValuesInTo[i] == from[i]) continue;
    ParamChange change{"byte " + std::to_string(i), int{from[i]}, int{to[i]}, true, i};
    changes.push_back(std::move(change));
  }
  return changes;
}

std::string ChangeText(const ParamChange& change) {
  if (change.Byte) {
    char text[64];
    std::snprintf(text, sizeof text, "%s: 0x%02X -> 0x%02X", change.Name.c_str(),
                  std::get<int>(change.From), std::get<int>(change.To));
    return text;
  }
  return change.Name + ": " + ValueText(change.From) + " -> " + ValueText(change.To);
}

}  // namespace servoprog
