/*
 * Turns decoded parameter pages and lists of changes into JSON or "name = value" text. Every
 * printer takes its names and values from CurrentValues, ShownValues or ChangeText, and ValueJson
 * is the one place a value becomes JSON, so `params show`, `history show` and the change lists
 * agree. PrintChanges writes to standard output and flushes it; the other printers write where the
 * caller says.
 */
#include "cli/ParamJson.h"

#include <charconv>
#include <iostream>
#include <string>

namespace servoprog::cli {

nlohmann::ordered_json ValueJson(const ParamValue& value) {
  if (auto* b = std::get_if<bool>(&value)) return *b;
  if (auto* i = std::get_if<int>(&value)) return *i;
  // A double is printed through ValueText and parsed back: 39.2156862745 becomes the text
  // "39.215687" and the JSON number 39.215687. If from_chars cannot parse the text, `shown` keeps
  // the held double unchanged.
  if (auto* d = std::get_if<double>(&value)) {
    // The short form of ValueText (39.215687, 1.53) rather than every digit
    // of the held double; read back, it encodes to the same byte.
    std::string text = ValueText(*d);
    double shown = *d;
    std::from_chars(text.data(), text.data() + text.size(), shown);
    return shown;
  }
  // After bool, int and double, std::string is the only alternative left, so this get does not
  // throw.
  return std::get<std::string>(value);
}

nlohmann::ordered_json ParametersJson(const ParamPages& pages, TServoKind kind) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  // An ordered_json object keeps insertion order, so the keys follow CurrentValues; a repeated
  // name would keep only its last value.
  for (const auto& [name, value] : CurrentValues(pages, kind)) object[name] = ValueJson(value);
  return object;
}

nlohmann::ordered_json ShownJson(const ParamPages& pages, TServoKind kind) {
  nlohmann::ordered_json object = nlohmann::ordered_json::object();
  for (const auto& [name, text] : ShownValues(pages, kind)) object[name] = text;
  return object;
}

// Without `raw` the lines are the window's texts from ShownValues; with it they are the held
// values from CurrentValues, run through ValueText.
void PrintParameterLines(std::ostream& out, const ParamPages& pages, TServoKind kind, bool raw) {
  if (raw) {
    for (const auto& [name, value] : CurrentValues(pages, kind))
      out << name << " = " << ValueText(value) << "\n";
    return;
  }
  for (const auto& [name, text] : ShownValues(pages, kind)) out << name << " = " << text << "\n";
}

nlohmann::ordered_json ChangesJson(const std::vector<ParamChange>& changes) {
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const ParamChange& change : changes) {
    nlohmann::ordered_json item;
    item["name"] = change.Name;
    // A named parameter has no "offset"; only a change flagged as a byte carries its offset.
    if (change.Byte) item["offset"] = change.Offset;
    item["from"] = ValueJson(change.From);
    item["to"] = ValueJson(change.To);
    list.push_back(std::move(item));
  }
  return list;
}

void PrintChangeLines(std::ostream& out, const std::vector<ParamChange>& changes) {
  for (const ParamChange& change : changes) out << ChangeText(change) << "\n";
}

// Flushed here so the document or lines reach standard output before anything the caller later
// writes to standard error.
void PrintChanges(const std::vector<ParamChange>& changes, bool json) {
  if (json) {
    nlohmann::ordered_json document;
    document["changes"] = ChangesJson(changes);
    std::cout << document.dump(2) << "\n";
  } else {
    PrintChangeLines(std::cout, changes);
  }
  std::cout.flush();
}

}  // namespace servoprog::cli
