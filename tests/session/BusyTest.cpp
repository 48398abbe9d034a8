// One thing at a time: while a command runs, a nested event loop of a front
// end (a modal dialog) may deliver a poll tick, another click, an arrival or
// a removal. These tests deliver them from inside a running command.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>

#include "session/SessionRig.h"

namespace servoprog::test {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;

// A session with a ready adapter and an identified servo; During() makes the
// next command meet `hook` after its first report.
struct BusyRig : SessionRig {
  BusyRig() {
    Ready();
    Clear();
  }
  void During(std::function<void()> hook) {
    clock.pauses.clear();
    clock.hookAt = 2;
    clock.hook = std::move(hook);
  }
};

TEST(BusyTest, APollTickDuringACommandDoesNothing) {
  BusyRig rig;
  std::size_t requestsBefore = 0;
  rig.During([&] {
    EXPECT_TRUE(rig.session.Busy());
    requestsBefore = rig.adapters[0]->Records.size();
    rig.session.PollBusy = false;
    rig.Run(rig.session.tmr1Timer());
    EXPECT_EQ(rig.adapters[0]->Records.size(), requestsBefore);  // nothing sent
  });
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  EXPECT_FALSE(rig.session.Busy());
  EXPECT_NE(requestsBefore, 0u);
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!"));
}

TEST(BusyTest, AnotherCommandDuringACommandIsRefusedSilently) {
  BusyRig rig;
  Result inner[5];
  rig.During([&] {
    inner[0] = rig.Run(rig.session.img5Click());
    inner[1] = rig.Run(rig.session.imgReadClick());
    inner[2] = rig.Run(rig.session.vgcrnrbtnCornerButton9Click());
    inner[3] = rig.session.imgSaveClick("/nonexistent-folder/x.svo");
    inner[4] = rig.session.imgOpenClick("/nonexistent-folder/x.svo");
  });
  EXPECT_TRUE(rig.Run(rig.session.img5Click()));
  for (const Result& r : inner) {
    EXPECT_EQ(r.Outcome, ocRefused);
    EXPECT_THAT(r.Reason, HasSubstr("another command"));
  }
  // Only the outer command's own line; the refusals added none.
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success write parameter!"));
}

TEST(BusyTest, AnArrivalWaitsUntilTheCommandEnds) {
  BusyRig rig;
  rig.Plug();
  bool attachedDuring = true;
  rig.During([&] {
    rig.Run(rig.session.jv1Arrival(ADAPTER_VENDOR_ID, ADAPTER_PRODUCT_ID));
    attachedDuring = !rig.view.Log().empty();
  });
  EXPECT_TRUE(rig.Run(rig.session.imgReadClick()));
  EXPECT_FALSE(attachedDuring);
  // After the command the runner takes the deferred arrival: its own line,
  // then the re-attach of the held adapter.
  rig.PumpUntilIdle();
  EXPECT_THAT(rig.view.Log(), ElementsAre("Success read parameter!",
                                          "Info:" + rig.adapters[0]->ProductString,
                                          "Adapter plug-in!"));
  EXPECT_FALSE(rig.session.ServoWasPresent);  // the servo is announced afresh
}

TEST(BusyTest, ARemovalDuringACommandIsHandledAtOnceAndFailsTheCommand) {
  BusyRig rig;
  rig.During([&] {
    rig.adapters[0]->Remove();
    rig.session.jv1DeviceUnplug(rig.devices[0]->DevicePath);
    EXPECT_EQ(rig.session.AdapterDevice, nullptr);
  });
  const Result result = rig.Run(rig.session.img5Click());
  EXPECT_EQ(result.Outcome, ocFailed);
  EXPECT_THAT(rig.view.Log(), ElementsAre("Adapter remove!", "Error 04:Can't read parameter!"));
  EXPECT_THAT(rig.lender.released, ElementsAre(rig.devices[0].get()));
}

}  // namespace
}  // namespace servoprog::test
