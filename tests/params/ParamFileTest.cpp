// Parameter files: save/open round trips, the files Open refuses, and saves
// that fail without harming the existing file or the image.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <utility>
#include <vector>

#include "params/ParamFile.h"

namespace servoprog::test {
namespace {

namespace fs = std::filesystem;

// Each test gets its own new directory from mkdtemp, and TearDown removes it with everything in
// it. That makes Listing an exact check that a save left no extra or temporary files behind.
class ParamFileTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "paramfile-XXXXXX").string();
    // mkdtemp replaces the XXXXXX inside `pattern` in place, so afterwards `pattern` holds the
    // created directory's name. A null return stops the test before dir_ is set.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    dir_ = pattern;
  }
  void TearDown() override { fs::remove_all(dir_); }

  fs::path Path(const std::string& name) const { return dir_ / name; }

  static void WriteFile(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
    std::ofstream out(path, std::ios::binary);
    out.write(reinterpret_cast<const char*>(bytes.data()),
              static_cast<std::streamsize>(bytes.size()));
  }
  static std::vector<std::uint8_t> ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    // Reads the whole file as bytes; for a missing file the stream fails at once and the vector is
    // empty.
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  }
  // Lists every entry, including directories, FIFOs and links, sorted so tests can compare it with
  // an exact expected list.
  std::vector<std::string> Listing() const {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(dir_)) names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
  }

  fs::path dir_;
};

// Everything the controls of both pages would write, as comparable blocks.
std::pair<ParamBlock, ParamBlock> Snapshot(const ParamPages& pages) {
  // Both pages are collected into zeroed blocks, so the pair depends only on the control states.
  // Comparing two snapshots therefore tells whether any control changed.
  ParamBlock block{};
  pages.CollectParameters(block);
  ParamBlock block4{};
  pages.CollectParametersType4(block4);
  return {block, block4};
}

ParamBlock Pattern() {
  ParamBlock block;
  // Values i*7+1 wrap modulo 256, giving a nonzero, varying block, so a stray write to any byte of
  // the image shows.
  for (std::size_t i = 0; i < block.size(); ++i) block[i] = static_cast<std::uint8_t>(i * 7 + 1);
  return block;
}

TEST_F(ParamFileTest, Type3SaveAndOpenGiveBackTheControls) {
  ParamPages pages;
  pages.rztrAngle.SetPosition(90);
  pages.rztrNeutral.SetPosition(12);
  pages.ckSoftStart.SetChecked(true);
  // As the reopened pages show below, checking ckSSR moves the angle from 90 to 36 and leaves ckNB
  // disabled.
  pages.ckSSR.SetChecked(true);  // angle 90 -> 36
  pages.cbbLostPPM.SetItemIndex(1);
  pages.ckOLpro.SetChecked(true);
  ParamBlock image{};
  const fs::path file = Path("servo");  // no extension: the name is used as given

  // The save merges the controls into `image` and writes it out; the file is 95 bytes long.
  ASSERT_TRUE(SaveParamFile(file, image, pages, skType3));
  EXPECT_EQ(Listing(), std::vector<std::string>{"servo"});
  std::vector<std::uint8_t> bytes = ReadFile(file);
  ASSERT_EQ(bytes.size(), 95u);
  EXPECT_TRUE(std::equal(bytes.begin(), bytes.end(), image.begin()));  // image holds the merge
  // Right after start, the bytes no control covers are zero.
  EXPECT_EQ(image[7], 0);
  EXPECT_EQ(image[PB_SET_SELECT], 0);
  EXPECT_EQ(image[94], 0);

  ParamPages loaded;
  // Starting from the non-zero Pattern shows that Open replaces the whole image, not only the
  // bytes some control covers.
  ParamBlock loadedImage = Pattern();
  ASSERT_TRUE(OpenParamFile(file, loadedImage, loaded, skType3));
  EXPECT_EQ(loadedImage, image);
  EXPECT_EQ(loaded.rztrAngle.Position(), 36);
  EXPECT_EQ(loaded.rztrNeutral.Position(), 12);
  EXPECT_TRUE(loaded.ckSoftStart.Checked());
  EXPECT_TRUE(loaded.ckSSR.Checked());
  EXPECT_FALSE(loaded.ckNB.Enabled());
  EXPECT_EQ(loaded.cbbLostPPM.ItemIndex(), 1);
  EXPECT_TRUE(loaded.ckOLpro.Checked());
  // A level time of 1.5 s is stored as 14 and comes back as 1.428 s.
  EXPECT_EQ(image[54], 14);
  EXPECT_EQ(loaded.edtL1Time.Value(), 14 * 0.102);
  // Although the level time now reads 1.428 instead of the 1.5 set earlier, both pages collect to
  // identical blocks.
  EXPECT_EQ(Snapshot(loaded), Snapshot(pages));
}

// Opened and saved with nothing edited, a file comes back byte for byte,
// also where a level time's value would encode to one less than its byte.
TEST_F(ParamFileTest, OpenedThenSavedUneditedKeepsEveryLevelByte) {
  // The time bytes are used in groups of three, one group per file. The std::min below makes the
  // last, single-value group repeat its value for all three levels.
  const std::vector<std::uint8_t> times = {83,  87,  91,  95,  99,  103, 107, 111,
                                           115, 119, 123, 166, 174, 182, 190, 198,
                                           206, 214, 222, 230, 238, 246};
  ParamPages start;
  start.ckOLpro.SetChecked(true);
  ParamBlock base{};
  start.CollectParameters(base);
  ParamPages pages;  // one page for all files, as a window opens one after another
  for (std::size_t first = 0; first < times.size(); first += 3) {
    ParamBlock original = base;
    for (std::size_t level = 0; level < 3; ++level) {
      std::uint8_t time = times[std::min(first + level, times.size() - 1)];
      // Each level is a byte pair: its PWM byte at PB_LEVEL_1_PWM + 2*level, then its time byte.
      // The PWM byte is set to 255 - time, so both bytes vary from file to file.
      original[PB_LEVEL_1_PWM + 2 * level] = static_cast<std::uint8_t>(255 - time);
      original[PB_LEVEL_1_PWM + 2 * level + 1] = time;
    }
    WriteFile(Path("in.svo"), {original.begin(), original.end()});
    ParamBlock image{};
    // Reusing `pages` for every file checks that nothing from the previous file's decode leaks
    // into this save.
    ASSERT_TRUE(OpenParamFile(Path("in.svo"), image, pages, skType3));
    ASSERT_TRUE(SaveParamFile(Path("out.svo"), image, pages, skType3));
    EXPECT_EQ(ReadFile(Path("out.svo")),
              std::vector<std::uint8_t>(original.begin(), original.end()))
        << "times from " << int{times[first]};
  }
}

TEST_F(ParamFileTest, Type4SaveMergesIntoTheImageAndOpenDecodes) {
  ParamPages pages;
  pages.ck1.SetChecked(true);
  pages.rztr3.SetPosition(200);
  pages.rztr2.SetPosition(15);
  // Starting from the Pattern image shows that a type-4 save rewrites only the flags, PWM_1 and
  // protection-time bytes; every other byte must keep its Pattern value.
  ParamBlock image = Pattern();
  const ParamBlock before = image;
  ASSERT_TRUE(SaveParamFile(Path("t4.svo"), image, pages, skType4));
  for (std::size_t i = 0; i < image.size(); ++i)
    if (i != PB_FLAGS && i != PB_PWM_1 && i != PB_PROTECTION_TIME) {
      EXPECT_EQ(image[i], before[i]) << i;
    }

  ParamPages loaded;
  ParamBlock loadedImage{};
  ASSERT_TRUE(OpenParamFile(Path("t4.svo"), loadedImage, loaded, skType4));
  EXPECT_EQ(loadedImage, image);
  EXPECT_TRUE(loaded.ck1.Checked());
  EXPECT_EQ(loaded.rztr3.Position(), 200);
  EXPECT_EQ(loaded.rztr2.Position(), 15);
  EXPECT_EQ(loaded.rztrAngle.Position(), 21);  // type-3 page untouched
}

TEST_F(ParamFileTest, KindsWithoutCodecCarryTheBlockUnchanged) {
  // For skNone and skType2, Open copies the file into the image without touching any control, and
  // Save writes the image as it is, ignoring the angle of 5 set below.
  for (TServoKind kind : {skNone, skType2}) {
    const ParamBlock content = Pattern();
    WriteFile(Path("in.svo"), {content.begin(), content.end()});
    ParamPages pages;
    pages.rztrAngle.SetPosition(5);
    const auto controls = Snapshot(pages);
    ParamBlock image{};
    ASSERT_TRUE(OpenParamFile(Path("in.svo"), image, pages, kind));
    EXPECT_EQ(image, content);
    EXPECT_EQ(Snapshot(pages), controls) << "no control changes";

    ASSERT_TRUE(SaveParamFile(Path("out.svo"), image, pages, kind));
    EXPECT_EQ(image, content);
    std::vector<std::uint8_t> saved = ReadFile(Path("out.svo"));
    EXPECT_TRUE(std::equal(saved.begin(), saved.end(), content.begin(), content.end()));
  }
}

TEST_F(ParamFileTest, OpenRefusesAnythingButA95ByteFile) {
  struct Case {
    const char* name;
    std::size_t size;
    const char* mentions;
  };
  // Sizes of 0, 10, 96 and 4096 bytes show that only exactly 95 bytes is accepted. Each error must
  // name the path and include the listed reason.
  const Case cases[] = {{"empty.svo", 0, "0 bytes"},
                        {"short.svo", 10, "10 bytes"},
                        {"block-and-one.svo", 96, "96 bytes"},
                        {"package.sfw", 4096, "4096 bytes"},
                        {"missing.svo", 0, "No such file or directory"},
                        {"folder.svo", 0, "it is a directory, not a regular file"},
                        // Would wait for a writer forever if opened for a plain read.
                        {"fifo.svo", 0, "it is a FIFO, not a regular file"}};
  fs::create_directory(Path("folder.svo"));
  ASSERT_EQ(::mkfifo(Path("fifo.svo").c_str(), 0644), 0);
  for (const Case& c : cases) {
    // symlink_status keeps the directory and the FIFO made above from being opened or overwritten
    // here, and missing.svo is left absent.
    if (!fs::exists(fs::symlink_status(Path(c.name))) && std::string(c.name) != "missing.svo")
      WriteFile(Path(c.name), std::vector<std::uint8_t>(c.size, 0x42));
    ParamPages pages;
    // The controls and the image hold known values, so a refused Open that changed either one
    // would be caught below.
    pages.ShowParameters(Pattern());
    const auto controls = Snapshot(pages);
    ParamBlock image = Pattern();

    FileResult result = OpenParamFile(Path(c.name), image, pages, skType3);
    EXPECT_FALSE(result) << c.name;
    EXPECT_NE(result.error.find(Path(c.name).string()), std::string::npos) << result.error;
    EXPECT_NE(result.error.find(c.mentions), std::string::npos) << result.error;
    EXPECT_EQ(image, Pattern()) << c.name;
    EXPECT_EQ(Snapshot(pages), controls) << c.name;
  }
}

TEST_F(ParamFileTest, SaveWorksForTheLongestNameTheFolderAccepts) {
  // A 255-character name still saves, while a 256-character one fails in
  // FailedSaveNamesTheFileAndChangesNothing.
  const fs::path file = Path(std::string(255, 's'));
  ParamPages pages;
  pages.rztrAngle.SetPosition(77);
  ParamBlock image{};
  FileResult result = SaveParamFile(file, image, pages, skType3);
  ASSERT_TRUE(result) << result.error;
  EXPECT_EQ(ReadFile(file)[PB_ANGLE], 77);
}

TEST_F(ParamFileTest, SaveReplacesAnExistingFileKeepingItsModeAndLeavesNoTemporary) {
  const fs::path file = Path("old.svo");
  WriteFile(file, std::vector<std::uint8_t>(95, 0xEE));
  // The 0640 mode set here must survive the file being replaced. The listing below shows no
  // temporary file is left behind.
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  ParamPages pages;
  ParamBlock image{};
  ASSERT_TRUE(SaveParamFile(file, image, pages, skType3));
  std::vector<std::uint8_t> saved = ReadFile(file);
  EXPECT_TRUE(std::equal(saved.begin(), saved.end(), image.begin(), image.end()));
  EXPECT_EQ(fs::status(file).permissions() & fs::perms::all,
            fs::perms::owner_read | fs::perms::owner_write | fs::perms::group_read);
  EXPECT_EQ(Listing(), std::vector<std::string>{"old.svo"});
}

TEST_F(ParamFileTest, SaveThroughALinkWritesTheFileItNames) {
  WriteFile(Path("real.svo"), std::vector<std::uint8_t>(95, 0));
  // Link targets are relative, so they resolve inside dir_. The dangling link has its target file
  // made by the save, and both links stay links.
  fs::create_symlink("real.svo", Path("link.svo"));
  fs::create_symlink("made.svo", Path("dangling.svo"));  // names a file still to be made
  for (const char* link : {"link.svo", "dangling.svo"}) {
    ParamPages pages;
    pages.rztrAngle.SetPosition(200);
    ParamBlock image{};
    ASSERT_TRUE(SaveParamFile(Path(link), image, pages, skType3)) << link;
    EXPECT_TRUE(fs::is_symlink(Path(link))) << link;
  }
  EXPECT_EQ(ReadFile(Path("real.svo"))[PB_ANGLE], 200);
  EXPECT_EQ(ReadFile(Path("made.svo")).size(), 95u);
  EXPECT_EQ(ReadFile(Path("made.svo"))[PB_ANGLE], 200);
}

TEST_F(ParamFileTest, FailedSaveNamesTheFileAndChangesNothing) {
  struct Case {
    fs::path target;
    const char* verb;
    const char* reason;
  };
  fs::create_directory(Path("taken.svo"));
  ASSERT_EQ(::mkfifo(Path("fifo.svo").c_str(), 0644), 0);
  // Each error is exactly the verb, the path, a colon and the reason: "Cannot create file" when
  // the file cannot be made, "Cannot write file" when the target exists but is not a regular file.
  const Case cases[] = {
      {Path("no-such-folder") / "x.svo", "Cannot create file", "No such file or directory"},
      {Path("taken.svo"), "Cannot write file", "it is a directory, not a regular file"},
      {Path("fifo.svo"), "Cannot write file", "it is a FIFO, not a regular file"},
      {Path(std::string(256, 'n')), "Cannot create file", "File name too long"}};
  for (const Case& c : cases) {
    ParamPages pages;
    pages.rztrAngle.SetPosition(99);
    ParamBlock image = Pattern();
    FileResult result = SaveParamFile(c.target, image, pages, skType3);
    EXPECT_FALSE(result);
    EXPECT_EQ(result.error, std::string(c.verb) + " " + c.target.string() + ": " + c.reason);
    EXPECT_EQ(image, Pattern());
    // After every case the folder, the FIFO and the listing are as before, so a failed save leaves
    // no partial or temporary file.
    EXPECT_TRUE(fs::is_directory(Path("taken.svo")));
    EXPECT_TRUE(fs::is_empty(Path("taken.svo")));
    EXPECT_EQ(fs::symlink_status(Path("fifo.svo")).type(), fs::file_type::fifo);
    EXPECT_EQ(Listing(), (std::vector<std::string>{"fifo.svo", "taken.svo"}));
  }
}

TEST_F(ParamFileTest, SaveFailingMidWriteKeepsTheOldFile) {
  // A file size limit makes the write itself fail, which works for any user,
  // root included (permission bits would not stop root).
  const fs::path file = Path("keep.svo");
  const std::vector<std::uint8_t> old(95, 0x5A);
  WriteFile(file, old);
  ParamPages pages;
  ParamBlock image = Pattern();

  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  // Without this, passing the size limit raises SIGXFSZ and ends the test process. With it
  // ignored, the write fails with "File too large" instead.
  auto previous = ::signal(SIGXFSZ, SIG_IGN);
  rlimit small = saved;
  // The 10-byte limit is below the 95 bytes a save writes, so the save gets past creating the file
  // and then fails while writing.
  small.rlim_cur = 10;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // The limit and the signal handler are restored right after the call, before any assertion could
  // end the test early.
  FileResult result = SaveParamFile(file, image, pages, skType3);
  ::setrlimit(RLIMIT_FSIZE, &saved);
  ::signal(SIGXFSZ, previous);

  EXPECT_FALSE(result);
  EXPECT_EQ(result.error, "Cannot write file " + file.string() + ": File too large");
  // ffWrite marks a failure during the write, as distinct from the "Cannot create file" failures
  // in the test above.
  EXPECT_EQ(result.fault, ffWrite);
  // The old bytes are still there, so the failed write neither truncated nor overwrote keep.svo
  // itself.
  EXPECT_EQ(ReadFile(file), old);
  EXPECT_EQ(image, Pattern());
  EXPECT_EQ(Listing(), std::vector<std::string>{"keep.svo"});
}

}  // namespace
}  // namespace servoprog::test
