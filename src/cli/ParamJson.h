// JSON form of the parameter pages, shared by the commands that print
// parameters (`params show`, `info`, `read`).
#pragma once

#include <nlohmann/json.hpp>
#include <ostream>

#include "params/ParamDiff.h"
#include "params/ParamNames.h"

namespace servoprog::cli {

// The parameters of `kind` as an object in the order of ParamNamesOf: whole
// numbers and real numbers as JSON numbers, switches as true/false,
// lost_signal as its word. Empty object for skType2 and skNone.
nlohmann::ordered_json ParametersJson(const ParamPages& pages, TServoKind kind);

// One value as JSON. A real number is written in the shortest form that
// reads back to the same held value (see ValueText).
nlohmann::ordered_json ValueJson(const ParamValue& value);

// The window's texts for the parameters of `kind` (ShownValues), as an
// object with the names of ParametersJson.
nlohmann::ordered_json ShownJson(const ParamPages& pages, TServoKind kind);

// The parameters of `kind` as "name = value" lines, in the order of
// ParamNamesOf: as the window shows them, or with `raw` the positions and
// numbers of ParametersJson.
void PrintParameterLines(std::ostream& out, const ParamPages& pages, TServoKind kind,
                         bool raw);

// The changes as a JSON array: {"name", "from", "to"} each, values as in
// ParametersJson; a byte outside the names also has its "offset" and its
// values as numbers.
nlohmann::ordered_json ChangesJson(const std::vector<ParamChange>& changes);

// The changes as "name: old -> new" lines.
void PrintChangeLines(std::ostream& out, const std::vector<ParamChange>& changes);
// The changes on standard output, as `diff` prints them: one line each, or
// with `json` the document {"changes": [...]}.
void PrintChanges(const std::vector<ParamChange>& changes, bool json);

}  // namespace servoprog::cli
