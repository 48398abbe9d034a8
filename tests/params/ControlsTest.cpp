// Behaviour of the single controls that the editing rules and the codec rely on.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "params/Controls.h"

namespace servoprog::test {
namespace {

TEST(TrackBarTest, KeepsPositionInRangeAndRaisesOnlyRealChanges) {
  TrackBar bar(1, 255, 21);
  std::vector<int> seen;
  bar.OnChange = [&] { seen.push_back(bar.Position()); };

  bar.SetPosition(21);   // same position: nothing
  bar.SetPosition(0);    // below the minimum: the bound
  bar.SetPosition(1);    // already there: nothing
  bar.SetPosition(400);  // above the maximum: the bound
  bar.SetPosition(255);  // already there: nothing
  bar.SetPosition(-5);
  EXPECT_EQ(seen, (std::vector<int>{1, 255, 1}));

  TrackBar start(-127, 127, 200);  // a start value outside the range is brought in too
  EXPECT_EQ(start.Position(), 127);
}

TEST(CheckBoxTest, ClickRuleRunsOnEveryChangeOfStateEvenWhenDisabled) {
  CheckBox box("Narrow Band");
  int clicks = 0;
  box.OnClick = [&] { ++clicks; };
  box.SetChecked(false);
  EXPECT_EQ(clicks, 0);
  box.SetChecked(true);
  box.SetEnabled(false);
  box.SetChecked(false);  // a program step may change a disabled box
  EXPECT_EQ(clicks, 2);
  EXPECT_FALSE(box.Checked());
  EXPECT_FALSE(box.Enabled());
}

TEST(ObserversTest, ToldBeforeTheRuleUntilTheSubscriptionEnds) {
  TrackBar bar(0, 10, 0);
  std::vector<std::string> order;
  bar.OnChange = [&] { order.push_back("rule"); };
  Subscription subscription =
      bar.observers.Add([&] { order.push_back("observer " + std::to_string(bar.Position())); });
  EXPECT_TRUE(subscription.Connected());
  bar.SetPosition(3);
  subscription.Reset();
  EXPECT_FALSE(subscription.Connected());
  bar.SetPosition(4);
  EXPECT_EQ(order, (std::vector<std::string>{"observer 3", "rule", "rule"}));
}

TEST(ObserversTest, EveryKindOfControlNotifiesOnRealChangesOnly) {
  int count = 0;
  auto counter = [&count] { ++count; };
  CheckBox box("x");
  ComboBox combo({"a", "b"}, 0);
  SpinEdit spin(0, 10, 1, 0.5, "0.0 S", false);
  Label label("text");
  TrackBar bar(0, 5, 0);
  std::vector<Subscription> subscriptions;
  subscriptions.push_back(box.observers.Add(counter));
  subscriptions.push_back(combo.observers.Add(counter));
  subscriptions.push_back(spin.observers.Add(counter));
  subscriptions.push_back(label.observers.Add(counter));
  subscriptions.push_back(bar.observers.Add(counter));

  box.SetEnabled(true);      // unchanged
  combo.SetItemIndex(0);     // unchanged
  combo.SetItemIndex(7);     // not an item: ignored
  spin.SetValue(1);          // unchanged
  label.SetCaption("text");  // unchanged
  bar.SetVisible(true);      // unchanged
  EXPECT_EQ(count, 0);

  box.SetEnabled(false);
  combo.SetItemIndex(1);
  spin.SetValue(2);
  spin.SetEnabled(true);
  label.SetCaption("other");
  label.SetVisible(false);
  bar.SetVisible(false);
  EXPECT_EQ(count, 7);
  EXPECT_EQ(combo.Text(), "b");
}

// The closure of an ended subscription is freed, not merely skipped: a
// destroyed widget must leave nothing behind that refers to it.
TEST(SubscriptionTest, EndingTheHandleFreesTheClosureAndMovingKeepsIt) {
  Label label("a");
  auto token = std::make_shared<int>(0);
  int calls = 0;
  auto observer = [token, &calls] { ++calls; };
  {
    Subscription first = label.observers.Add(observer);
    Subscription moved = std::move(first);  // the observer moves with its handle
    EXPECT_FALSE(first.Connected());
    label.SetCaption("b");
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(token.use_count(), 3);  // here, in `observer`, on the list

    // Moving another handle in ends the one held before.
    moved = label.observers.Add([] {});
    EXPECT_EQ(token.use_count(), 2);
    label.SetCaption("c");
    EXPECT_EQ(calls, 1);
    EXPECT_TRUE(moved.Connected());
  }
  Subscription last = label.observers.Add(observer);
  last = Subscription();
  EXPECT_EQ(token.use_count(), 2);
  label.SetCaption("d");
  EXPECT_EQ(calls, 1);
}

TEST(SubscriptionTest, OutlivingItsControlIsSafe) {
  Subscription subscription;
  {
    CheckBox box("x");
    subscription = box.observers.Add([] {});
    EXPECT_TRUE(subscription.Connected());
  }
  EXPECT_FALSE(subscription.Connected());
  subscription.Reset();  // and the destructor after it: neither touches the gone control
  EXPECT_FALSE(subscription.Connected());
}

TEST(SubscriptionTest, ObserversMayEndSubscriptionsWhileBeingTold) {
  TrackBar bar(0, 10, 0);
  std::vector<std::string> told;
  Subscription self, other, later;
  auto name = std::make_shared<std::string>("self");
  self = bar.observers.Add([&told, &self, &other, &later, &bar, name] {
    self.Reset();
    // Still running after its own removal: its captures must be alive.
    told.push_back(*name);
    other.Reset();
    later = bar.observers.Add([&] { told.push_back("later"); });
  });
  other = bar.observers.Add([&] { told.push_back("other"); });
  bar.SetPosition(1);
  EXPECT_EQ(told, (std::vector<std::string>{"self"}));  // neither removed nor added ones
  EXPECT_EQ(name.use_count(), 1);                       // freed once the notification ended
  bar.SetPosition(2);
  EXPECT_EQ(told, (std::vector<std::string>{"self", "later"}));
}

TEST(MirrorGuardTest, ActiveWhileAnyHoldLives) {
  MirrorGuard guard;
  EXPECT_FALSE(guard.Active());
  {
    MirrorGuard::Hold outer(guard);
    {
      MirrorGuard::Hold inner(guard);
      EXPECT_TRUE(guard.Active());
    }
    EXPECT_TRUE(guard.Active());  // a nested update ending leaves the outer one guarded
  }
  EXPECT_FALSE(guard.Active());
}

TEST(SpinEditTest, DecodedValueHeldExactlyUserInputKeptInRange) {
  SpinEdit time(0, 10.5, 1.5, 0.2, "0.0 S", false);
  const double decoded = 83 * 0.102;  // 8.466 shown as "8.5 S"
  time.SetValue(decoded);
  EXPECT_EQ(time.Value(), decoded);
  EXPECT_EQ(time.DisplayText(), "8.5 S");
  time.SetValue(26.01);  // outside the range, held as given
  EXPECT_EQ(time.Value(), 26.01);

  time.SetUserValue(12);
  EXPECT_EQ(time.Value(), 10.5);
  time.SetUserValue(-1);
  EXPECT_EQ(time.Value(), 0);
  time.StepDown();
  EXPECT_EQ(time.Value(), 0);
  time.StepUp();
  EXPECT_DOUBLE_EQ(time.Value(), 0.2);
  time.SetUserValue(10.4);
  time.StepUp();
  EXPECT_EQ(time.Value(), 10.5);
}

TEST(FormatTest, DisplayFormatsAndSeparators) {
  struct Case {
    const char* format;
    double value;
    char separator;
    const char* text;
  };
  const Case cases[] = {
      {"0.0 S", 1.5, '.', "1.5 S"},    {"0.0 S", 1.428, '.', "1.4 S"},
      {"0.0 %", 60.0, ',', "60,0 %"},  {"0.0 %", 39.2156862745, '.', "39.2 %"},
      {"0.0 S", 0.0, '.', "0.0 S"},    {"0.0 S", -0.01, '.', "0.0 S"},
      {"0.00", 2.345678, '.', "2.35"}, {"0", 7.6, '.', "8"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FormatFloat(c.format, c.value, c.separator), c.text) << c.format << " " << c.value;
}

}  // namespace
}  // namespace servoprog::test
