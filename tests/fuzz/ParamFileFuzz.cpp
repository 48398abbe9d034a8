// The parameter-file loader (OpenParamFile) and its way back (SaveParamFile).
//
// The input is written to a file and opened for each servo kind. Only a file
// of exactly one parameter block is accepted; a refused file leaves the image
// and the controls as they were. An accepted file, saved again with no edit,
// must decode to the same controls (but for the protection times that the
// codec's arithmetic moves one step down), carry every byte the kind's
// controls do not cover unchanged, and save once more to the very same bytes.
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "FuzzCheck.h"
#include "params/ParamFile.h"

namespace servoprog::fuzz {
namespace {

namespace fs = std::filesystem;
using Bytes = std::vector<std::uint8_t>;

void WriteInput(const fs::path& path, const std::uint8_t* data, std::size_t size) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  FUZZ_CHECK(fd >= 0, path.string());
  while (size > 0) {
    const ssize_t n = ::write(fd, data, size);
    FUZZ_CHECK(n > 0, path.string());
    data += n;
    size -= static_cast<std::size_t>(n);
  }
  FUZZ_CHECK(::close(fd) == 0);
}

Bytes ReadBack(const fs::path& path) {
  Bytes bytes;
  std::FILE* file = std::fopen(path.c_str(), "rb");
  FUZZ_CHECK(file != nullptr, path.string());
  std::uint8_t buffer[256];
  std::size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, file)) > 0)
    bytes.insert(bytes.end(), buffer, buffer + n);
  std::fclose(file);
  return bytes;
}

// Every control of both pages, written out so that two states compare as text;
// a spin edit with the byte its value was decoded from.
std::string Describe(const ParamPages& p) {
  std::string s;
  auto label = [&](const char* name, const Label& c) {
    s += std::string(name) + " '" + c.Caption() + "' visible " + std::to_string(c.Visible()) + "\n";
  };
  auto track = [&](const char* name, const TrackBar& c) {
    s += std::string(name) + " " + std::to_string(c.Position()) + " visible " +
         std::to_string(c.Visible()) + "\n";
  };
  auto check = [&](const char* name, const CheckBox& c) {
    s += std::string(name) + " checked " + std::to_string(c.Checked()) + " enabled " +
         std::to_string(c.Enabled()) + "\n";
  };
  auto spin = [&](const char* name, const SpinEdit& c) {
    char value[64];
    std::snprintf(value, sizeof value, "%a", c.Value());  // exact
    const auto byte = c.DecodedByte();
    s += std::string(name) + " " + value + " byte " + (byte ? std::to_string(*byte) : "-") +
         " enabled " + std::to_string(c.Enabled()) + "\n";
  };
  label("lbl1", p.lbl1);
  label("lbl2", p.lbl2);
  label("lbl3", p.lbl3);
  label("lbl4", p.lbl4);
  label("lbl5", p.lbl5);
  label("lbl6", p.lbl6);
  track("rztrPPM", p.rztrPPM);
  track("rztrAngle", p.rztrAngle);
  check("ckSoftStart", p.ckSoftStart);
  check("ckInv", p.ckInv);
  check("ckNB", p.ckNB);
  check("ckSSR", p.ckSSR);
  check("ckOLpro", p.ckOLpro);
  track("rztrPWM", p.rztrPWM);
  track("rztrDamping", p.rztrDamping);
  track("rztrSensi", p.rztrSensi);
  s += "cbbLostPPM " + std::to_string(p.cbbLostPPM.ItemIndex()) + "\n";
  track("rztrNeutral", p.rztrNeutral);
  spin("edtL1Time", p.edtL1Time);
  spin("edtL1PWM", p.edtL1PWM);
  spin("edtL2Time", p.edtL2Time);
  spin("edtL2PWM", p.edtL2PWM);
  spin("edtL3Time", p.edtL3Time);
  spin("edtL3PWM", p.edtL3PWM);
  label("lbl13", p.lbl13);
  label("lbl12", p.lbl12);
  track("rztr3", p.rztr3);
  track("rztr2", p.rztr2);
  check("ck1", p.ck1);
  return s;
}

// Which bits of each byte the controls of `kind` write when saving.
ParamBlock CoveredBits(TServoKind kind, const ParamPages& pages) {
  ParamBlock mask{};
  auto whole = [&](std::size_t offset) { mask[offset] = 0xff; };
  if (kind == skType3) {
    for (std::size_t word :
         {PB_UPPER_LIMIT, PB_LOWER_LIMIT, PB_DAMPING_1, PB_DAMPING_2, PB_DAMPING_3, PB_DAMPING_4}) {
      whole(word);
      whole(word + 1);
    }
    for (std::size_t offset : {PB_ANGLE, PB_ANGLE_COPY, PB_NEUTRAL, PB_SENSITIVITY, PB_PWM_1,
                               PB_PWM_2, PB_PWM_3, PB_PWM_4, PB_FLAGS})
      whole(offset);
    // The protection levels are written only while protection is on.
    if (pages.ckOLpro.Checked())
      for (std::size_t i = 0; i < 6; ++i) whole(PB_LEVEL_1_PWM + i);
  } else if (kind == skType4) {
    mask[PB_FLAGS] = FLAG_REVERSE | FLAG_REVERSE_COMPANION;
    whole(PB_PWM_1);
    whole(PB_PROTECTION_TIME);
  }
  return mask;
}

const char* KindName(TServoKind kind) {
  switch (kind) {
    case skType3:
      return "type 3";
    case skType4:
      return "type 4";
    case skType2:
      return "type 2";
    default:
      return "none";
  }
}

void FuzzKind(TServoKind kind, const fs::path& input, const std::uint8_t* data, std::size_t size) {
  const fs::path output = ScratchFolder() / "saved.svo";
  // Made only when a check fails.
  auto where = [&] { return std::string(KindName(kind)) + ", input " + Hex(data, size); };

  ParamPages pages;
  ParamBlock image;
  image.fill(0xc7);
  const ParamBlock untouched = image;
  const std::string start = Describe(pages);
  const FileResult opened = OpenParamFile(input, image, pages, kind);

  if (size != PARAM_BLOCK_SIZE) {
    FUZZ_CHECK(!opened, "accepted a file of " + std::to_string(size) + " bytes");
    FUZZ_CHECK(!opened.error.empty());
    FUZZ_CHECK(image == untouched, "a refused file changed the image; " + where());
    FUZZ_CHECK(Describe(pages) == start, "a refused file changed the controls; " + where());
    return;
  }
  FUZZ_CHECK(opened, opened.error);
  FUZZ_CHECK(std::equal(image.begin(), image.end(), data), where());

  ParamBlock saved = image;
  const FileResult written = SaveParamFile(output, saved, pages, kind);
  FUZZ_CHECK(written, written.error);
  const Bytes onDisk = ReadBack(output);
  FUZZ_CHECK(
      onDisk.size() == PARAM_BLOCK_SIZE && std::equal(onDisk.begin(), onDisk.end(), saved.begin()),
      "the image does not hold what was written; " + where());

  const ParamBlock covered = CoveredBits(kind, pages);
  for (std::size_t i = 0; i < PARAM_BLOCK_SIZE; ++i)
    FUZZ_CHECK((saved[i] & ~covered[i]) == (data[i] & ~covered[i]),
               "byte " + std::to_string(i) + " changed from " + std::to_string(data[i]) + " to " +
                   std::to_string(saved[i]) + "; " + where());
  // A decoded level, time or PWM, goes back as the byte it came from (the
  // time formula alone would turn 8.466 s from byte 83 into 82).
  if (kind == skType3 && pages.ckOLpro.Checked())
    for (std::size_t i = 0; i < 6; ++i) {
      const std::size_t at = PB_LEVEL_1_PWM + i;
      FUZZ_CHECK(saved[at] == data[at], "protection byte " + std::to_string(at) +
                                            " changed from " + std::to_string(data[at]) + " to " +
                                            std::to_string(saved[at]) + "; " + where());
    }

  // Opened afresh, the saved file shows the same controls.
  ParamPages reopened;
  ParamBlock again{};
  const FileResult second = OpenParamFile(output, again, reopened, kind);
  FUZZ_CHECK(second, second.error);
  FUZZ_CHECK(again == saved);
  const std::string reshown = Describe(reopened);
  FUZZ_CHECK(reshown == Describe(pages),
             "controls after saving and opening again differ; " + where() + "\n--- first opened\n" +
                 Describe(pages) + "--- opened again\n" + reshown);

  // Opened over the pages that showed the original, it changes nothing.
  const FileResult third = OpenParamFile(output, again, pages, kind);
  FUZZ_CHECK(third, third.error);
  FUZZ_CHECK(Describe(pages) == Describe(reopened),
             "opening the saved file over other controls shows it otherwise; " + where() +
                 "\n--- opened afresh\n" + Describe(reopened) + "--- opened over the first\n" +
                 Describe(pages));

  // Saving the unedited file once more writes the same bytes.
  const FileResult rewritten = SaveParamFile(output, again, reopened, kind);
  FUZZ_CHECK(rewritten, rewritten.error);
  FUZZ_CHECK(again == saved, "a second save changed the block; " + where() + "\nfirst  " +
                                 Hex(saved.data(), saved.size()) + "\nsecond " +
                                 Hex(again.data(), again.size()));
}

}  // namespace
}  // namespace servoprog::fuzz

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace servoprog;
  using namespace servoprog::fuzz;
  const fs::path input = ScratchFolder() / "input.svo";
  WriteInput(input, data, size);
  for (TServoKind kind : {skType3, skType4, skType2}) FuzzKind(kind, input, data, size);
  return 0;
}
