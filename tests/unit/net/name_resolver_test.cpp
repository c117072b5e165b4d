#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>

#include "net/name_resolver.hpp"
#include "support/eventually.hpp"

using namespace orvi;
using orvi::test::eventually;

namespace {

// Lookups of names that start with "hang" wait until the gate opens; the
// gate outlives the resolver, as a stuck lookup may.
struct Gate {
  std::mutex mutex;
  std::condition_variable opened_cv;
  bool opened = false;
  std::atomic<int> waiting{0};
  std::atomic<int> returned{0};
  std::map<std::string, int> calls;  // under `mutex`

  void open() {
    std::lock_guard lock(mutex);
    opened = true;
    opened_cv.notify_all();
  }
};

net::ThreadedResolver::Lookup gated(const std::shared_ptr<Gate>& gate) {
  return [gate](std::string_view target, int family) -> Expected<net::SocketAddress> {
    std::unique_lock lock(gate->mutex);
    ++gate->calls[std::string(target)];
    if (target.starts_with("hang")) {
      ++gate->waiting;
      gate->opened_cv.wait(lock, [&] { return gate->opened; });
      ++gate->returned;
      return fail("Temporary failure in name resolution");
    }
    return net::resolve_first("127.0.0.1:9", family);
  };
}

// Answers collected until `target` has one.
std::vector<net::NameAnswer> answers_until(net::NameResolver& r, const std::string& target) {
  std::vector<net::NameAnswer> all;
  const bool came = eventually([&] {
    for (auto& a : r.take_answers()) all.push_back(std::move(a));
    for (const auto& a : all) {
      if (a.target == target) return true;
    }
    return false;
  });
  EXPECT_TRUE(came) << "no answer for " << target;
  return all;
}

}  // namespace

TEST(ThreadedResolver, AHangingNameHoldsUpNoOtherAndIsAskedOnce) {
  auto gate = std::make_shared<Gate>();
  {
    net::ThreadedResolver resolver(gated(gate), 2);
    resolver.request("hang.test:9", AF_INET);
    ASSERT_TRUE(eventually([&] { return gate->waiting.load() == 1; }));
    resolver.request("hang.test:9", AF_INET);  // already under way
    resolver.request("desk.test:9", AF_INET);
    auto answers = answers_until(resolver, "desk.test:9");
    ASSERT_EQ(answers.size(), 1u);
    EXPECT_EQ(answers[0].family, AF_INET);
    ASSERT_TRUE(answers[0].address.ok()) << answers[0].address.error();
    EXPECT_EQ(answers[0].address->to_string(), "127.0.0.1:9");

    // Once answered, a text is looked up again when asked again.
    resolver.request("desk.test:9", AF_INET);
    answers_until(resolver, "desk.test:9");
    std::lock_guard lock(gate->mutex);
    EXPECT_EQ(gate->calls["hang.test:9"], 1);
    EXPECT_EQ(gate->calls["desk.test:9"], 2);
    EXPECT_LE(resolver.thread_count(), 2u);
    // Going away with a lookup stuck: no wait for it.
  }
  EXPECT_EQ(gate->returned.load(), 0);
  // The stuck lookup ends later, on its own; its answer goes nowhere.
  gate->open();
  EXPECT_TRUE(eventually([&] { return gate->returned.load() == 1; }));
}

TEST(ThreadedResolver, TheSystemLookupAnswersANumericTextAndAFailure) {
  net::ThreadedResolver resolver;
  resolver.request("127.0.0.1:8000", AF_INET);
  resolver.request("127.0.0.1:99999", AF_INET);
  std::vector<net::NameAnswer> answers;
  ASSERT_TRUE(eventually([&] {
    for (auto& a : resolver.take_answers()) answers.push_back(std::move(a));
    return answers.size() == 2;
  }));
  for (const auto& a : answers) {
    if (a.target == "127.0.0.1:8000") {
      ASSERT_TRUE(a.address.ok());
      EXPECT_EQ(a.address->to_string(), "127.0.0.1:8000");
    } else {
      ASSERT_FALSE(a.address.ok());
      EXPECT_EQ(a.address.error(), "invalid port value");
    }
  }
}
