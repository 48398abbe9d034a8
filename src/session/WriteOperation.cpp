#include "session/WriteOperation.h"

#include <algorithm>
#include <utility>

#include "common/Text.h"
#include "params/ParamNames.h"

namespace servoprog {

WriteSource WriteSource::FromFile(std::filesystem::path file) {
  WriteSource source;
  source.Kind = wsFile;
  source.File = std::move(file);
  return source;
}

WriteSource WriteSource::FromBlock(const ParamBlock& block, TServoKind kind, std::string name) {
  WriteSource source;
  source.Kind = wsBlock;
  source.Block = block;
  source.BlockKind = kind;
  source.BlockName = std::move(name);
  return source;
}

WriteSource WriteSource::FromSettings(std::vector<std::string> settings) {
  WriteSource source;
  source.Kind = wsSettings;
  source.Settings = std::move(settings);
  return source;
}

namespace {

// Whether NAME=VALUE could be applied to some kind of servo: the name exists
// and the value has the right form and range. Checked on controls where every
// control is open to change (overload protection on), since the servo's own
// state is not known before it is read; its interlocks are checked later.
std::optional<std::string> CheckSettingForAnyKind(const std::string& name,
                                                  const std::string& value) {
  std::optional<std::string> firstError;
  for (TServoKind kind : {skType3, skType4}) {
    const auto names = ParamNamesOf(kind);
    if (std::find(names.begin(), names.end(), name) == names.end()) continue;
    ParamPages scratch;
    if (kind == skType3) (void)ApplySetting(scratch, kind, "overload_protection", "on");
    auto error = ApplySetting(scratch, kind, name, value);
    if (!error) return std::nullopt;
    if (!firstError) firstError = error;
  }
  if (firstError) return firstError;
  std::vector<std::string> known;
  for (TServoKind kind : {skType3, skType4})
    for (const auto& each : ParamNamesOf(kind))
      if (std::find(known.begin(), known.end(), each) == known.end()) known.push_back(each);
  std::string list;
  for (const auto& each : known) list += (list.empty() ? "" : ", ") + each;
  std::string hint;
  if (auto close = ClosestName(name, known)) hint = " (did you mean \"" + *close + "\"?)";
  return "unknown parameter \"" + name + "\"" + hint + "; known: " + list;
}

Result BadSource(WriteOutcome& out, std::string reason) {
  out.BadSource = true;
  return Result::Refused(std::move(reason));
}

// Shows `block` on the page of the servo's kind, as Open loads a file.
void LoadBlock(Session& s, const ParamBlock& block) {
  s.ParamImage = block;
  s.Pages.Show(s.ParamImage, s.ServoKind);
  s.ControlsFromServo = false;
}

// Puts the source into the controls of the identified servo.
Task<Result> Prepare(Session& s, const WriteSource& source, WriteOutcome& out) {
  switch (source.Kind) {
    case wsControls:
      co_return Result::Done();
    case wsBlock:
      LoadBlock(s, source.Block);
      co_return Result::Done();
    case wsFile: {
      const Result opened = s.imgOpenClick(source.File);
      if (!opened && opened.Outcome == ocFailed) co_return BadSource(out, opened.Reason);
      co_return opened;
    }
    case wsSettings:
      break;
  }
  // Only values decoded from this servo in this run go back to it, plus the
  // ones named: controls still at their start values would overwrite every
  // other setting of the servo.
  if (!s.ControlsFromServo) {
    const Result read = co_await s.imgReadClick();
    if (!read || !s.ControlsFromServo)
      co_return Result::Failed("the servo's parameters could not be read, so nothing was written" +
                               (read.Reason.empty() ? std::string() : " (" + read.Reason + ")"));
  }
  for (const auto& setting : source.Settings) {
    const auto split = SplitSetting(setting);
    if (!split) co_return BadSource(out, "expected NAME=VALUE, got \"" + setting + "\"");
    std::string moved;
    if (auto error = ApplySetting(s.Pages, s.ServoKind, split->first, split->second, &moved))
      co_return BadSource(out, *error);
    if (!moved.empty()) out.Moved.push_back(moved);
  }
  co_return Result::Done();
}

void NoteBytes(const WriteSource& source, WriteOutcome& out) {
  if (source.Kind != wsBlock || !out.Current || !out.Merged) return;
  const ParamBlock& current = *out.Current;
  const ParamBlock& merged = *out.Merged;
  for (std::size_t i = 0; i < PARAM_BLOCK_SIZE; ++i) {
    if (merged[i] == source.Block[i]) continue;
    const ByteNote note{i, source.Block[i], merged[i]};
    (merged[i] == current[i] ? out.NotCarried : out.Derived).push_back(note);
  }
}

}  // namespace

Result CheckWriteSource(const WriteSource& source) {
  switch (source.Kind) {
    case wsControls:
    case wsBlock:
      return Result::Done();
    case wsFile: {
      ParamPages scratch;
      ParamBlock image{};
      if (FileResult checked = OpenParamFile(source.File, image, scratch, skNone); !checked)
        return Result::Refused(checked.error);
      return Result::Done();
    }
    case wsSettings:
      break;
  }
  for (const auto& setting : source.Settings) {
    const auto split = SplitSetting(setting);
    if (!split) return Result::Refused("expected NAME=VALUE, got \"" + setting + "\"");
    if (auto error = CheckSettingForAnyKind(split->first, split->second))
      return Result::Refused(*error);
  }
  return Result::Done();
}

Task<Result> WriteFrom(Session& session, WriteSource source, WriteOptions options,
                       WriteOutcome& out) {
  Session& s = session;
  out = WriteOutcome{};
  if (const Result checked = CheckWriteSource(source); !checked)
    co_return BadSource(out, checked.Reason);
  out.Servo = s.Servo();
  // The block reaches the servo through the controls of its kind: a block of
  // another kind would be read in the wrong places.
  if (source.Kind == wsBlock && s.ServoKind != source.BlockKind)
    co_return BadSource(out, source.BlockName + " was read from a " + KindName(source.BlockKind) +
                                 " servo; the servo plugged in is " + KindName(s.ServoKind));
  if (!options.DryRun) {
    if (const Result prepared = co_await Prepare(s, source, out); !prepared) co_return prepared;
    // Nothing reaches the servo after a stop, and the block is never sent in part.
    if (options.Stop && options.Stop())
      co_return Result::Failed("interrupted; nothing was written");
    const Result written = co_await s.img5Click();
    out.Logged = !written;
    if (!written || !options.ReadBack) co_return written;
    out.Sent = s.ParamImage;
    const Result read = co_await s.imgReadClick();
    if (!read || !s.LastReadBlock) {
      out.Logged = read.Outcome == ocFailed;
      co_return Result::Failed("written, but the servo could not be read back" +
                               (read.Reason.empty() ? std::string() : ": " + read.Reason));
    }
    out.ReadBack = *s.LastReadBlock;
    out.ReadBackDifferences = DiffBlocks(*out.Sent, *out.ReadBack, s.ServoKind);
    if (*out.ReadBack != *out.Sent)
      co_return Result::Failed("written, but the servo reads back otherwise");
    co_return written;
  }
  // The servo's block as Write would find it; the controls then as Write
  // would merge them into it.
  const Result read = co_await s.imgReadClick();
  if (!read) {
    out.Logged = read.Outcome == ocFailed;
    co_return read;
  }
  if (!s.LastReadBlock) co_return Result::Failed("the servo's parameters could not be read");
  out.Servo = s.Servo();
  out.Current = *s.LastReadBlock;
  if (const Result prepared = co_await Prepare(s, source, out); !prepared) co_return prepared;
  ParamBlock merged = *out.Current;
  s.Pages.Collect(merged, s.ServoKind);
  out.Merged = merged;
  out.Changes = DiffBlocks(*out.Current, merged, s.ServoKind);
  NoteBytes(source, out);
  co_return Result::Done();
}

}  // namespace servoprog
