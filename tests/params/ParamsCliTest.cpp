// `servoprog params show` and `params set`, run as the user would run them.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "common/SpecialFiles.h"
#include "params/ParamFile.h"
#include "params/ParamNames.h"
#include "support/Process.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

// The exit status is -1 when the shell did not exit normally; the two strings hold everything
// servoprog wrote.
struct CliRun {
  int status;
  std::string out;
  std::string err;
};

class ParamsCliTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX of the string's own buffer, so pattern holds the new folder's name
  // once the call succeeds.
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "paramscli-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  // Removes the scratch folder with everything left in it.
  void TearDown() override { fs::remove_all(dir_); }

  std::string Path(const std::string& name) const { return (dir_ / name).string(); }

  static std::string Slurp(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }

  // Runs through the shell, so callers single-quote paths. The output goes to files in dir_, which
  // are read and then deleted before returning.
  CliRun Servoprog(const std::string& arguments) const {
    std::string command = std::string("'") + SERVOPROG_BIN + "' " + arguments + " >'" +
                          Path("stdout") + "' 2>'" + Path("stderr") + "'";
    int raw = std::system(command.c_str());
    CliRun run{WIFEXITED(raw) ? WEXITSTATUS(raw) : -1, Slurp(Path("stdout")),
               Slurp(Path("stderr"))};
    // Deleting the capture files keeps dir_ listings to what servoprog itself leaves;
    // UsageErrorsWriteNothing expects exactly in.svo and out.svo.
    fs::remove(Path("stdout"));
    fs::remove(Path("stderr"));
    return run;
  }

  // Runs servoprog without a shell, at most 20 s (-1 when it had to be killed), with
  // its output kept outside the scratch folder.
  ProcessResult Run(std::vector<std::string> args) const {
    // No shell is involved here, so an empty argument reaches servoprog as it is. Output is kept
    // in logs_ so that Listing compares only files servoprog writes.
    args.insert(args.begin(), SERVOPROG_BIN);
    return RunProcess(args, logs_.path(), std::chrono::seconds(20));
  }
  // Sorted so that directory iteration order cannot change the comparison.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  // A type-3 file with known settings and recognisable bytes outside the map.
  std::string MakeType3File(const std::string& name) const {
    // Angle 120, reverse (ckInv) on, lost signal item 1 (read back as "keep") and overload
    // protection on; everything else stays at its default.
    ParamPages pages;
    pages.rztrAngle.SetPosition(120);
    pages.ckInv.SetChecked(true);
    pages.cbbLostPPM.SetItemIndex(1);
    pages.ckOLpro.SetChecked(true);
    ParamBlock image{};
    // Each byte from 59 on holds its own index, so a later comparison shows whether servoprog kept
    // them.
    for (std::size_t i = 59; i < image.size(); ++i) image[i] = static_cast<std::uint8_t>(i);
    // EXPECT, not ASSERT, because this helper returns a value; a failed save still fails the test.
    EXPECT_TRUE(SaveParamFile(Path(name), image, pages, skType3));
    return Path(name);
  }

  fs::path dir_;
  TempDir logs_;
};

TEST_F(ParamsCliTest, ShowPrintsNamesAndValuesAsTextAndJson) {
  std::string file = MakeType3File("in.svo");
  // Raw: track-bar positions and numbers, as the JSON "parameters" hold them.
  CliRun raw = Servoprog("params show '" + file + "' --kind type3 --raw");
  ASSERT_EQ(raw.status, 0) << raw.err;
  EXPECT_NE(raw.out.find("angle = 120\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("pwm_power = 100\n"), std::string::npos) << raw.out;
  EXPECT_NE(raw.out.find("reverse = on\n"), std::string::npos);
  EXPECT_NE(raw.out.find("lost_signal = keep\n"), std::string::npos);
  // Raw level1_time is 1.428, while the window text rounds it to "1.4 S".
  EXPECT_NE(raw.out.find("level1_time = 1.428\n"), std::string::npos);

  // By default, as the window shows them.
  CliRun text = Servoprog("params show '" + file + "' --kind type3");
  ASSERT_EQ(text.status, 0) << text.err;
  EXPECT_NE(text.out.find("angle = 120\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("pwm_power = 39.2 %\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("sensitivity = High\n"), std::string::npos) << text.out;
  EXPECT_NE(text.out.find("reverse = on\n"), std::string::npos);
  EXPECT_NE(text.out.find("lost_signal = Keep Position\n"), std::string::npos);
  EXPECT_NE(text.out.find("level1_time = 1.4 S\n"), std::string::npos) << text.out;

  CliRun json = Servoprog("params show '" + file + "' --kind type3 --json");
  ASSERT_EQ(json.status, 0) << json.err;
  // parse throws on output that is not JSON, which fails the test.
  auto document = nlohmann::json::parse(json.out);
  EXPECT_EQ(document["kind"], "type3");
  const auto& parameters = document["parameters"];
  // One key per type-3 name, and "shown" has the same keys.
  EXPECT_EQ(parameters.size(), ParamNamesOf(skType3).size());
  EXPECT_TRUE(parameters["angle"].is_number_integer());
  EXPECT_EQ(parameters["angle"], 120);
  EXPECT_EQ(parameters["reverse"], true);
  EXPECT_EQ(parameters["narrow_band"], false);
  EXPECT_EQ(parameters["lost_signal"], "keep");
  EXPECT_EQ(parameters["level1_pwm"], 60.0);
  EXPECT_EQ(parameters["level1_time"], 1.428);
  const auto& shown = document["shown"];
  ASSERT_EQ(shown.size(), parameters.size());
  EXPECT_EQ(shown["pwm_power"], "39.2 %");
  EXPECT_EQ(shown["lost_signal"], "Keep Position");
  EXPECT_EQ(shown["level1_time"], "1.4 S");

  // The same file read as type4 lists only that kind's three parameters.
  CliRun type4 = Servoprog("params show '" + file + "' --kind type4 --json");
  ASSERT_EQ(type4.status, 0) << type4.err;
  auto document4 = nlohmann::json::parse(type4.out);
  EXPECT_EQ(document4["kind"], "type4");
  EXPECT_EQ(document4["parameters"]["inversion"], true);
  EXPECT_EQ(document4["parameters"].size(), 3u);
  EXPECT_EQ(document4["shown"]["inversion"], "on");
}

// Only the moved value writes a note on stderr, and the run still exits 0. sensitivity=low becomes
// 3, and level2_time 2.5 s is stored as 2.448.
TEST_F(ParamsCliTest, SetTakesTheWindowsUnitsAndSaysWhenAValueMoves) {
  std::string in = MakeType3File("in.svo");
  CliRun run = Servoprog("params set '" + in + "' '" + Path("out.svo") +
                         "' --kind type3 pwm_power=78.3% sensitivity=low level2_time=2.5s");
  ASSERT_EQ(run.status, 0) << run.err;
  EXPECT_EQ(run.err, "pwm_power: 78.3% taken as 78.4 % (position 200)\n");
  CliRun shown = Servoprog("params show '" + Path("out.svo") + "' --kind type3 --raw");
  EXPECT_NE(shown.out.find("pwm_power = 200\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("sensitivity = 3\n"), std::string::npos) << shown.out;
  EXPECT_NE(shown.out.find("level2_time = 2.448\n"), std::string::npos) << shown.out;

  CliRun exact = Servoprog("params set '" + in + "' '" + Path("out.svo") +
                           "' --kind type3 pwm_power=78.4%");
  ASSERT_EQ(exact.status, 0) << exact.err;
  // An exact shown value gives no note at all.
  EXPECT_EQ(exact.err, "");

  CliRun misspelt = Servoprog("params set '" + in + "' '" + Path("out.svo") +
                              "' --kind type3 pwm_powr=200");
  // A misspelt name fails with status 2 and a suggestion.
  EXPECT_EQ(misspelt.status, 2);
  EXPECT_NE(misspelt.err.find("did you mean 'pwm_power'?"), std::string::npos) << misspelt.err;
}

// A 10-byte file is refused with its size in the message, and nothing goes to stdout.
TEST_F(ParamsCliTest, ShowRefusesABadFile) {
  std::ofstream(Path("short.svo")) << "0123456789";
  CliRun run = Servoprog("params show '" + Path("short.svo") + "' --kind type3");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("10 bytes"), std::string::npos) << run.err;
  EXPECT_EQ(run.out, "");
}

// Settings apply left to right: angle 200 is then halved by narrow_band to 100. Values not named,
// such as lost signal item 1, come from the input file.
TEST_F(ParamsCliTest, SetAppliesSettingsInOrderAndKeepsTheRestOfTheBlock) {
  std::string in = MakeType3File("in.svo");
  CliRun run = Servoprog("params set '" + in + "' '" + Path("out.svo") +
                         "' --kind type3 angle=200 narrow_band=on level2_pwm=50 reverse=off");
  ASSERT_EQ(run.status, 0) << run.err;

  ParamPages pages;
  ParamBlock image{};
  ASSERT_TRUE(OpenParamFile(Path("out.svo"), image, pages, skType3));
  EXPECT_EQ(pages.rztrAngle.Position(), 100);  // halved by narrow band
  EXPECT_TRUE(pages.ckNB.Checked());
  EXPECT_FALSE(pages.ckInv.Checked());
  EXPECT_EQ(image[55], 127);  // 50 % -> round(12750) div 100
  EXPECT_EQ(pages.cbbLostPPM.ItemIndex(), 1);

  std::string original = Slurp(in);
  std::string written = Slurp(Path("out.svo"));
  // The file is 95 bytes, and every byte from 59 on must match the input.
  ASSERT_EQ(written.size(), 95u);
  EXPECT_EQ(written.substr(59), original.substr(59));
}

// For each refused case, out.svo must still read "previous", and no other file may be left in the
// folder.
TEST_F(ParamsCliTest, UsageErrorsWriteNothing) {
  std::string in = MakeType3File("in.svo");
  std::ofstream(Path("out.svo")) << "previous";
  struct Case {
    std::string arguments;
    const char* message;
  };
  const Case cases[] = {
      {"--kind type3 angle=300", "out of range 1..255"},
      {"--kind type3 angle=20 bogus=1", "unknown parameter 'bogus'"},
      {"--kind type3 angle", "expected NAME=VALUE"},
      {"--kind type3 narrow_band=on sanwa_ssr=on", "narrow_band"},
      {"--kind type3 overload_protection=on level3_time=11", "0..10.5 seconds"},
      {"--kind type4 protection_time=-1", "out of range 0..255"},
      {"--kind type2 angle=20", "type3 or type4"},
  };
  for (const Case& c : cases) {
    CliRun run = Servoprog("params set '" + in + "' '" + Path("out.svo") + "' " + c.arguments);
    EXPECT_EQ(run.status, 2) << c.arguments;
    EXPECT_NE(run.err.find(c.message), std::string::npos) << c.arguments << ": " << run.err;
    EXPECT_EQ(Slurp(Path("out.svo")), "previous") << c.arguments;
  }
  std::vector<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
  std::sort(names.begin(), names.end());
  EXPECT_EQ(names, (std::vector<std::string>{"in.svo", "out.svo"}));
}

// The message includes the system's error text for the missing folder.
TEST_F(ParamsCliTest, SetRefusesAnOutputInAMissingFolder) {
  std::string in = MakeType3File("in.svo");
  std::string out = Path("missing-folder") + "/out.svo";
  CliRun run = Servoprog("params set '" + in + "' '" + out + "' --kind type3 angle=5");
  EXPECT_EQ(run.status, 2);
  EXPECT_NE(run.err.find("Cannot create file " + out + ": No such file or directory"),
            std::string::npos)
      << run.err;
}

// Opening a FIFO for reading blocks until a writer appears, so these inputs must be refused before
// reading. The 20 s limit in Run turns a hang into a failed status.
TEST_F(ParamsCliTest, InputsThatAreNotRegularFilesAreRefusedWithoutWaiting) {
  ASSERT_TRUE(MakeSpecialFile(Path("fifo"), "fifo"));
  ASSERT_TRUE(MakeSpecialFile(Path("folder"), "directory"));
  const std::vector<std::string> before = Listing();
  for (const std::string& input :
       {Path("fifo"), Path("folder"), std::string("/dev/zero"), std::string("/proc/self/status")}) {
    const std::vector<std::vector<std::string>> commands = {
        {"params", "show", input, "--kind", "type3"},
        {"params", "set", input, Path("out.svo"), "--kind", "type3", "angle=20"}};
    for (const auto& command : commands) {
      ProcessResult run = Run(command);
      EXPECT_EQ(run.status, 2) << command[1] << " " << input << ": " << run.err;
      EXPECT_NE(run.err.find("Cannot open file " + input + ": "), std::string::npos) << run.err;
      EXPECT_NE(run.err.find("not a regular file"), std::string::npos) << run.err;
      EXPECT_EQ(run.out, "");
      // Refusal must not create out.svo or any other file.
      EXPECT_EQ(Listing(), before);
    }
  }
}

// Each special kind must survive unchanged; only making a device node may need privileges, and
// that case is skipped.
TEST_F(ParamsCliTest, SetRefusesAnOutputThatIsNotARegularFile) {
  std::string in = MakeType3File("in.svo");
  for (const char* kind : SPECIAL_KINDS) {
    const std::string out = Path(std::string("out-") + kind);
    if (!MakeSpecialFile(out, kind)) {
      ASSERT_STREQ(kind, "device") << "only a device node may need privileges";
      continue;  // not allowed to make one here
    }
    ProcessResult run = Run({"params", "set", in, out, "--kind", "type3", "angle=20"});
    EXPECT_EQ(run.status, 2) << kind << ": " << run.err;
    EXPECT_NE(run.err.find("Cannot write file " + out + ": it is a"), std::string::npos) << run.err;
    EXPECT_EQ(FileKind(out), kind);
  }
  // An empty output name is passed through without a shell and must be refused by name.
  ProcessResult unnamed = Run({"params", "set", in, "", "--kind", "type3", "angle=20"});
  EXPECT_EQ(unnamed.status, 2) << unnamed.err;
  EXPECT_NE(unnamed.err.find("No output file name given"), std::string::npos) << unnamed.err;
  // No file whose name starts with ".sp-" may be left behind.
  for (const std::string& name : Listing()) EXPECT_NE(name.rfind(".sp-", 0), 0u) << name;
}

// Each case is set with angle=20 and read back from the file actually written, which for the
// dangling link is made.svo.
TEST_F(ParamsCliTest, SetReplacesOutputsAsEveryWriterDoes) {
  std::string in = MakeType3File("in.svo");
  // A private file stays private; a link keeps pointing at the file it names, made
  // anew when missing; the longest name the folder takes works.
  std::ofstream(Path("private.svo")) << "previous";
  ASSERT_EQ(::chmod(Path("private.svo").c_str(), 0600), 0);
  fs::create_symlink("made.svo", Path("dangling.svo"));
  struct Case {
    std::string out;
    std::string written;
  };
  const Case cases[] = {{Path("private.svo"), Path("private.svo")},
                        {Path("dangling.svo"), Path("made.svo")},
                        {Path(std::string(255, 'n')), Path(std::string(255, 'n'))}};
  for (const Case& c : cases) {
    ProcessResult run = Run({"params", "set", in, c.out, "--kind", "type3", "angle=20"});
    ASSERT_EQ(run.status, 0) << c.out << ": " << run.err;
    ParamPages pages;
    ParamBlock image{};
    ASSERT_TRUE(OpenParamFile(c.written, image, pages, skType3)) << c.out;
    EXPECT_EQ(pages.rztrAngle.Position(), 20);
  }
  // Masking with perms::all drops the special bits, so only the 0600 mode set above is compared.
  EXPECT_EQ(fs::status(Path("private.svo")).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write);
  // The link itself must still be a link after the write.
  EXPECT_TRUE(fs::is_symlink(Path("dangling.svo")));
}

}  // namespace
}  // namespace servoprog::test
