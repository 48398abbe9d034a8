// What differs between two parameter blocks of one kind of servo: the named
// parameters whose values differ, as `params show` names and shows them, and
// every byte that differs in a way no named parameter shows. Nothing that
// differs is left out.
#pragma once

#include <cstddef>
#include <string>
#include <vector>

#include "params/ParamBlock.h"
#include "params/ParamNames.h"
#include "params/ServoKind.h"

namespace servoprog {

struct ParamChange {
  // A parameter name, or "byte N" for a byte outside what the names show.
  std::string Name;
  // The values in the first and the second block; whole byte values (int)
  // for a byte.
  ParamValue From, To;
  // A byte, not a named parameter; Offset is its place in the block.
  bool Byte = false;
  std::size_t Offset = 0;
};

// The changes from `from` to `to` decoded as blocks of `kind`: the named
// parameters in the order of ParamNamesOf, then the bytes in block order. A
// byte is listed when it differs and the named values do not account for it:
// it lies outside every parameter, or one block holds in it what its decoded
// values would not write there. skType2 and skNone have no names: every byte
// that differs is listed. Empty when the blocks are equal.
std::vector<ParamChange> DiffBlocks(const ParamBlock& from, const ParamBlock& to, TServoKind kind);

// "angle: 21 -> 120", "byte 90: 0x00 -> 0x7F".
std::string ChangeText(const ParamChange& change);

}  // namespace servoprog
