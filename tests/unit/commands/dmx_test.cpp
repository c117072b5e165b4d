// DMX connection commands: connections of a protocol that receives nothing
// go through every step but the sockets; sACN ones read sockets the test
// feeds, so no port is bound.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <future>
#include <mutex>
#include <optional>
#include <thread>

#include "engine/processing_loop.hpp"
#include "json/record.hpp"
#include "support/eventually.hpp"
#include "support/fake_receive_socket.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

// An update that redoes reception waits 150 ms before it registers again.
// While sixteen such updates wait on a pool of eight workers, other commands
// answer and the processing loop keeps cycling: the waits hold no worker.
TEST(DmxConnectionCommands, UpdatesWaitingToRegisterAgainHoldNoWorker) {
  constexpr int kUpdates = 16;
  TestApp t;
  {
    auto state = t.app().state->lock();
    state->settings.processingRate = 60;  // a cycle every 16 ms
    state->subs.push_back(new_sub("sub_1", "Fader"));
    for (int i = 0; i < kUpdates; ++i) {
      DmxConnection c;
      c.id = "dmx_" + std::to_string(i);
      c.protocol = "off";
      state->dmx_connections.push_back(c);
    }
  }
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());
  auto cycles = [&] {
    std::size_t n = 0;
    for (const auto& e : t.sink().events()) n += e.name == "sub-levels";
    return n;
  };
  (void)eventually([&] { return cycles() > 0; });
  ASSERT_GT(cycles(), 0u);

  std::mutex mutex;
  std::condition_variable all_in;
  std::vector<std::pair<bool, std::string>> answers;
  std::vector<std::chrono::steady_clock::duration> waited;
  std::size_t cycles_before_first_answer = 0;
  const std::size_t cycles_at_start = cycles();
  const auto start = std::chrono::steady_clock::now();
  for (int i = 0; i < kUpdates; ++i) {
    t.dispatcher().invoke("update_dmx_connection",
                          R"({"connectionId":"dmx_)" + std::to_string(i) + R"(","universe":2})",
                          [&](bool ok, std::string text) {
                            const auto after = std::chrono::steady_clock::now() - start;
                            const std::size_t seen = cycles();
                            std::lock_guard lock(mutex);
                            if (answers.empty()) cycles_before_first_answer = seen - cycles_at_start;
                            answers.emplace_back(ok, std::move(text));
                            waited.push_back(after);
                            all_in.notify_all();
                          });
  }
  // Answered while every update still waits.
  for (const char* probe : {"get_settings", "list_dmx_connections", "get_all_dmx_universes"}) {
    ASSERT_TRUE(t.call(probe).ok()) << probe;
    std::lock_guard lock(mutex);
    EXPECT_TRUE(answers.empty()) << probe << " answered after " << answers.size() << " updates";
  }

  std::unique_lock lock(mutex);
  ASSERT_TRUE(all_in.wait_for(lock, 10s, [&] { return answers.size() == kUpdates; }));
  // 150 ms at 16 ms a cycle: about nine cycles; a blocked pool runs none.
  EXPECT_GE(cycles_before_first_answer, 3u);
  for (const auto& d : waited) EXPECT_GE(d, 150ms);
  for (const auto& [ok, text] : answers) {
    ASSERT_TRUE(ok) << text;
    auto c = json::read_text<DmxConnection>(text);
    ASSERT_TRUE(c.ok()) << c.error();
    EXPECT_EQ(c->universe, 2);
    EXPECT_EQ(c->protocol, "off");
  }
}

// A delete that comes while an update waits to register the connection
// again. The test holds the sACN slot from the moment the update has let its
// old universe go, so that the delete and the update's registration both
// meet there, the delete first; the pause only arranges that order, the
// outcome must hold in any. Afterwards nothing is registered for the deleted
// connection, and the receiver, left without a universe, is gone.
TEST(DmxConnectionCommands, DeleteWhileAnUpdateWaitsLeavesNothingRegistered) {
  FakeSockets sockets;
  TestApp t;
  t.app().dmx_receivers->open_socket = sockets.opener();
  auto created = json::read_text<DmxConnection>(*t.call("create_dmx_connection", R"({"name":"Desk"})"));
  ASSERT_TRUE(created.ok()) << created.error();
  const std::string id = created->id;
  const std::string connection = R"({"connectionId":")" + id + R"("})";
  ASSERT_TRUE(*t.app().dmx_receivers->sacn.lock());

  auto update = t.send("update_dmx_connection", R"({"connectionId":")" + id + R"(","universe":2})");
  std::optional<Mutex<std::unique_ptr<SharedReceiver>>::Guard> slot;
  ASSERT_TRUE(eventually([&] {
    auto s = t.app().dmx_receivers->sacn.lock();
    if (*s) return false;  // universe 1 is still registered
    slot.emplace(std::move(s));
    return true;
  }));
  auto deleted = t.send("delete_dmx_connection", connection);
  // Past the update's 150 ms pause, with room for a loaded machine.
  std::this_thread::sleep_for(600ms);
  slot.reset();

  ASSERT_EQ(deleted.wait_for(10s), std::future_status::ready);
  EXPECT_EQ(*deleted.get(), "null");
  ASSERT_EQ(update.wait_for(10s), std::future_status::ready);
  EXPECT_TRUE(update.get().ok());
  EXPECT_EQ(*t.call("list_dmx_connections"), "[]");
  auto receiver = t.app().dmx_receivers->sacn.lock();
  EXPECT_FALSE(*receiver) << "a receiver runs on for the deleted connection";
  if (*receiver) EXPECT_FALSE((*receiver)->registry->lock()->contains(2));
}
