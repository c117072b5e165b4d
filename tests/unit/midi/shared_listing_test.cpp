// A MIDI port listing that hangs holds one thread; the requests that come
// meanwhile return at once and get its answer when it ends.
#include <gtest/gtest.h>

#include <atomic>
#include <future>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "midi/shared_listing.hpp"

using namespace orvi;
using Names = std::vector<std::string>;

TEST(SharedListing, RequestsDuringAHungListingShareItsAnswer) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> listings{0};
  std::atomic<int> round{0};
  SharedListing listing([&] {
    ++listings;
    if (++round == 1) released.wait();  // the first listing hangs until released
    return Names{"port " + std::to_string(round.load())};
  });

  std::vector<Names> answers(3);
  std::atomic<int> answered{0};
  auto ask = [&](int i) { listing.request([&, i](const Names& n) { answers[i] = n; ++answered; }); };

  std::thread first([&] { ask(0); });
  while (listings.load() == 0) std::this_thread::yield();
  // These return at once although the listing still hangs.
  ask(1);
  ask(2);
  EXPECT_EQ(answered.load(), 0);

  release.set_value();
  first.join();
  EXPECT_EQ(answered.load(), 3);
  EXPECT_EQ(listings.load(), 1);
  for (const auto& a : answers) EXPECT_EQ(a, Names{"port 1"});

  // Once answered, the next request lists again: nothing is kept.
  Names later;
  listing.request([&](const Names& n) { later = n; });
  EXPECT_EQ(later, Names{"port 2"});
  EXPECT_EQ(listings.load(), 2);
}

TEST(SharedListing, AListingThatThrowsAnswersEveryoneWithNoPorts) {
  SharedListing listing([]() -> Names { throw std::runtime_error("no MIDI system"); });
  Names got{"stale"};
  listing.request([&](const Names& n) { got = n; });
  EXPECT_TRUE(got.empty());
}
