// What differs between two blocks: named parameters as `params show` shows
// them, and every other byte that differs, never hidden. Then the same
// through `servoprog diff`, plain and JSON.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>

#include "params/ParamDiff.h"
#include "params/ParamPages.h"
#include "sim/VirtualAdapter.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

ParamBlock Factory(std::uint8_t typeCode) {
  const SimBlock sim = MakeFactoryBlock(typeCode, "SV*3010*", 3, 9, 2021);
  ParamBlock block{};
  std::copy(sim.begin(), sim.end(), block.begin());
  return block;
}

// The block with the controls of `kind` changed as a user would change them.
ParamBlock Edited(ParamBlock block, TServoKind kind, const std::function<void(ParamPages&)>& edit) {
  // A fresh ParamPages per call keeps one case's edits out of the next. The order decode, edit,
  // collect matters: the edit acts on controls that already show the block, and collecting writes
  // them back over that same block, so the diff cases see only the bytes the edit touched.
  ParamPages pages;
  // Any kind other than skType3 goes through the type-4 decode and collect pair here.
  if (kind == skType3) {
    pages.ShowParameters(block);
    edit(pages);
    pages.CollectParameters(block);
  } else {
    pages.ShowParametersType4(block);
    edit(pages);
    pages.CollectParametersType4(block);
  }
  return block;
}

// One parametrized case: `change` builds the second block from the factory block of the case's
// kind, and `lines` is the expected ChangeText output in its exact order.
struct DiffCase {
  const char* label;
  TServoKind kind;
  std::function<ParamBlock(ParamBlock)> change;  // from the factory block
  std::vector<std::string> lines;
};

class ParamDiffTest : public ::testing::TestWithParam<DiffCase> {};

TEST_P(ParamDiffTest, NamesEachChangeAndEveryByteTheNamesDoNotShow) {
  const DiffCase& c = GetParam();
  // Type code 4 for type-4 cases and 3 otherwise, so each case diffs against the factory block of
  // its own kind.
  const ParamBlock from = Factory(c.kind == skType4 ? 4 : 3);
  const ParamBlock to = c.change(from);
  std::vector<std::string> lines;
  // The order is set by DiffBlocks, not by the order of edits. In "LostSignalAndSoftStart" the
  // combo box is edited first, yet soft_start is listed first. Named parameters come before raw
  // bytes, and raw bytes are listed by ascending offset.
  for (const auto& change : DiffBlocks(from, to, c.kind)) lines.push_back(ChangeText(change));
  EXPECT_EQ(lines, c.lines);
  // Backwards, every change turns round.
  std::vector<std::string> back;
  // Swapping the blocks must give exactly as many changes; only the count is checked, not the text
  // of each reversed line.
  for (const auto& change : DiffBlocks(to, from, c.kind)) back.push_back(ChangeText(change));
  ASSERT_EQ(back.size(), lines.size());
}

const DiffCase DIFF_CASES[] = {
    {"Equal", skType3, [](ParamBlock b) { return b; }, {}},
    {"Angle",
     skType3,
     [](ParamBlock b) {
       return Edited(b, skType3, [](ParamPages& p) { p.rztrAngle.SetPosition(120); });
     },
     {"angle: 180 -> 120"}},
    {"ReverseFlag",
     skType3,
     [](ParamBlock b) {
       return Edited(b, skType3, [](ParamPages& p) { p.ckInv.SetChecked(true); });
     },
     {"reverse: off -> on"}},
    {"LostSignalAndSoftStart",
     skType3,
     [](ParamBlock b) {
       return Edited(b, skType3, [](ParamPages& p) {
         p.cbbLostPPM.SetItemIndex(2);
         p.ckSoftStart.SetChecked(false);
       });
     },
     {"soft_start: on -> off", "lost_signal: release -> neutral"}},
    {"ProtectionLevel",
     skType3,
     [](ParamBlock b) {
       // The diff reports decoded values, not typed ones: 7.2 is stored as a byte that reads back
       // as 7.14 = 70 × 0.102, and the factory value 4.998 is 49 × 0.102.
       return Edited(b, skType3, [](ParamPages& p) { p.edtL2Time.SetUserValue(7.2); });
     },
     {"level2_time: 4.998 -> 7.14"}},
    {"ByteOutsideEveryParameter",
     skType3,
     [](ParamBlock b) {
       // Offset 90 belongs to no named parameter, so it appears as a raw byte line with both
       // values in hex.
       b[90] = 0x7F;
       return b;
     },
     {"byte 90: 0x03 -> 0x7F"}},
    {"NameAndDateAreBytesToo",
     skType3,
     [](ParamBlock b) {
       // Edited at 64 before 48, but listed by offset. Neither offset is decoded as a named
       // parameter, so both appear only as bytes.
       b[64] = 'X';
       b[48] = 4;
       return b;
     },
     {"byte 48: 0x03 -> 0x04", "byte 64: 0x53 -> 0x58"}},
    {"ParameterAndByteTogether",
     skType3,
     [](ParamBlock b) {
       // A named change and a raw byte in one block: the named line comes first.
       b = Edited(b, skType3, [](ParamPages& p) { p.rztrDamping.SetPosition(300); });
       b[94] = 0xEE;
       return b;
     },
     {"damping: 200 -> 300", "byte 94: 0x47 -> 0xEE"}},
    {"CopyOfTheAngleOnly",
     skType3,
     [](ParamBlock b) {
       // In the factory block, offsets 4 and 5 both hold 0xB4 (180, the shown angle). Changing
       // only offset 5 leaves the decoded angle at 180, so no named line appears.
       b[5] = 0x10;  // the decode reads one copy: only the byte shows it
       return b;
     },
     {"byte 5: 0xB4 -> 0x10"}},
    {"Type4Inversion",
     skType4,
     [](ParamBlock b) { return Edited(b, skType4, [](ParamPages& p) { p.ck1.SetChecked(true); }); },
     {"inversion: off -> on"}},
    {"Type4FlagOutsideItsBits",
     skType4,
     [](ParamBlock b) {
       // XOR flips bit 6 of byte 37. The factory value was 0x00. Because the page decodes only
       // bits 1 and 0, the flip appears as a raw byte and not as a named flag.
       b[37] ^= 0x40;  // the type-4 page owns bits 1 and 0 only
       return b;
     },
     {"byte 37: 0x00 -> 0x40"}},
    {"Type4AngleIsAByte",
     skType4,
     [](ParamBlock b) {
       // Under type 4, neither offset is decoded as a named angle, so both changes are listed only
       // as raw bytes, unlike the named "angle" line for type 3.
       b[4] = b[5] = 0x10;
       return b;
     },
     {"byte 4: 0xB4 -> 0x10", "byte 5: 0xB4 -> 0x10"}},
};

// The label becomes the generated test's name suffix, so labels must be unique and use only
// characters gtest accepts in names.
INSTANTIATE_TEST_SUITE_P(Pairs, ParamDiffTest, ::testing::ValuesIn(DIFF_CASES),
                         [](const ::testing::TestParamInfo<DiffCase>& c) {
                           return std::string(c.param.label);
                         });

// Writes the bare bytes with no header, which is the file form the CLI's diff command reads.
void WriteBlock(const std::filesystem::path& path, const ParamBlock& block) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(block.data()),
             static_cast<std::streamsize>(block.size()));
}

TEST(DiffCliTest, PrintsTheChangesPlainAndAsJson) {
  TempDir dir;
  const ParamBlock from = Factory(3);
  ParamBlock to = Edited(from, skType3, [](ParamPages& p) {
    p.rztrAngle.SetPosition(120);
    p.ckInv.SetChecked(true);
    // Typing 70 makes the diff print 69.803925, the value the stored byte decodes to, in both the
    // plain and the JSON output.
    p.edtL1PWM.SetUserValue(70);
  });
  to[90] = 0x7F;
  WriteBlock(dir.path() / "a.svo", from);
  WriteBlock(dir.path() / "b.svo", to);
  const std::string a = (dir.path() / "a.svo").string(), b = (dir.path() / "b.svo").string();

  // Exit status 0 on success; the plain output has one line per change, in the same order
  // DiffBlocks gives.
  ProcessResult plain = RunProcess({SERVOPROG_BIN, "diff", a, b, "--kind", "type3"}, dir.path());
  ASSERT_EQ(plain.status, 0) << plain.err;
  EXPECT_EQ(plain.out,
            "angle: 180 -> 120\nreverse: off -> on\nlevel1_pwm: 60 -> 69.803925\n"
            "byte 90: 0x03 -> 0x7F\n");

  ProcessResult json =
      RunProcess({SERVOPROG_BIN, "diff", a, b, "--kind", "type3", "--json"}, dir.path());
  ASSERT_EQ(json.status, 0) << json.err;
  // Comparing parsed JSON values ignores key order and whitespace. Named entries carry name, from
  // and to; raw bytes add "offset" and give their values in decimal.
  const auto doc = nlohmann::json::parse(json.out);
  const auto expected = nlohmann::json::parse(R"({"changes": [
      {"name": "angle", "from": 180, "to": 120},
      {"name": "reverse", "from": false, "to": true},
      {"name": "level1_pwm", "from": 60, "to": 69.803925},
      {"name": "byte 90", "offset": 90, "from": 3, "to": 127}]})");
  EXPECT_EQ(doc, expected);

  // The same file on both sides gives an empty changes array, under the type-4 kind too.
  ProcessResult same =
      RunProcess({SERVOPROG_BIN, "diff", a, a, "--kind", "type4", "--json"}, dir.path());
  ASSERT_EQ(same.status, 0) << same.err;
  EXPECT_EQ(nlohmann::json::parse(same.out), nlohmann::json::parse(R"({"changes": []})"));

  // An unknown kind and a missing input file both exit with status 2; for the missing file, the
  // error text names it.
  ProcessResult badKind = RunProcess({SERVOPROG_BIN, "diff", a, b, "--kind", "type5"}, dir.path());
  EXPECT_EQ(badKind.status, 2);
  ProcessResult missing =
      RunProcess({SERVOPROG_BIN, "diff", a, (dir.path() / "none.svo").string(), "--kind", "type3"},
                 dir.path());
  EXPECT_EQ(missing.status, 2);
  EXPECT_THAT(missing.err, ::testing::HasSubstr("none.svo"));
}

}  // namespace
}  // namespace servoprog::test
