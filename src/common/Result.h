// The outcome of an operation whose reason must travel to the user: done,
// failed (tried, and the device, file or input said no) or refused (not
// started, because the state did not allow it), with the reason in words.
#pragma once

#include <string>
#include <utility>

namespace servoprog {

enum TOutcome { ocDone, ocFailed, ocRefused };

struct Result {
  TOutcome Outcome = ocDone;
  // Why it failed or was refused; empty when done.
  std::string Reason;

  explicit operator bool() const { return Outcome == ocDone; }

  static Result Done() { return {}; }
  static Result Failed(std::string reason) { return {ocFailed, std::move(reason)}; }
  static Result Refused(std::string reason) { return {ocRefused, std::move(reason)}; }
};

}  // namespace servoprog
