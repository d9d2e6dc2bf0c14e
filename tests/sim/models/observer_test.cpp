#include "vsoc/observer.h"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace vsoc {
namespace {

// Writes what it is told into a shared journal, under its name.
struct Named : Observer {
  Named(std::string n, unsigned topics, std::string& journal)
      : Observer(topics), name(std::move(n)), log(journal) {}
  std::string name;
  std::string& log;
  void dac(Ns, uint16_t, uint64_t) override { log += name + ":dac "; }
  void i2c_byte(const I2cByte&) override { log += name + ":byte "; }
  void pin_level(Ns, Pin, bool) override { log += name + ":pin "; }
};

// A list passes everything on in the order added, the wire level only to
// observers of its topic, and listens to what they listen to, added late
// or not: the models ask it before every observation. A topic with a single
// listener is routed straight to it.
TEST(ObserverList, PassesEverythingOnInOrderAndTheWireLevelToItsListeners) {
  std::string journal;
  ObserverList list;
  Named board_only("a", 0, journal), bus("b", Observer::kI2cBus, journal),
      pins("c", Observer::kPins, journal);
  list.add(&board_only);
  EXPECT_EQ(&list.to_all(), &board_only);  // a list of one
  list.add(&bus);
  EXPECT_EQ(&list.to_all(), &list);
  EXPECT_TRUE(list.listens(Observer::kI2cBus));
  EXPECT_FALSE(list.listens(Observer::kPins));
  EXPECT_EQ(&list.to(Observer::kI2cBus), &bus);
  EXPECT_EQ(&list.to(Observer::kPins), &list);
  list.add(&pins);
  EXPECT_TRUE(list.listens(Observer::kPins));
  EXPECT_FALSE(list.listens(Observer::kUsartTx | Observer::kAnalog));
  EXPECT_EQ(&list.to(Observer::kPins), &pins);

  list.dac(0, 0, 0);
  list.i2c_byte({});
  list.pin_level(0, {0, 6}, true);
  EXPECT_EQ(journal, "a:dac b:dac c:dac b:byte c:pin ");

  // Two listeners to the bus: the list tells them in turn.
  Named both("d", Observer::kI2cBus | Observer::kPins, journal);
  list.add(&both);
  EXPECT_EQ(&list.to(Observer::kI2cBus), &list);
  journal.clear();
  list.to(Observer::kI2cBus).i2c_byte({});
  list.to(Observer::kPins).pin_level(0, {0, 6}, true);
  EXPECT_EQ(journal, "b:byte d:byte c:pin d:pin ");
  EXPECT_FALSE(Observer::nobody().listens(Observer::kEveryTopic));
}

}  // namespace
}  // namespace vsoc
