// A sub driven only through commands, with the processing loop running on
// its real timer, reaches a real UDP socket.
#include <gtest/gtest.h>

#include "engine/processing_loop.hpp"
#include "json/record.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;

namespace {
// The next datagram's float, skipping none: the loop sends only on change.
float next_value(test::UdpReceiver& rx) {
  auto d = rx.receive();
  EXPECT_TRUE(d.has_value()) << "no datagram";
  return d ? test::osc_float_of(*d) : -1.0f;
}
}  // namespace

TEST(SubOscEndToEnd, ValueUpdateAndUndoReachTheReceiver) {
  test::TestApp t;
  test::UdpReceiver rx;
  auto osc = json::read_text<OscConnection>(*t.call("create_osc_connection", R"({"name":"desk"})")).value();
  ASSERT_TRUE(t.call("update_osc_connection",
                     R"({"connectionId":")" + osc.id + R"(","port":)" + std::to_string(rx.port()) + "}")
                  .ok());
  auto sub = json::read_text<Sub>(*t.call("create_sub", R"({"name":"Fader"})")).value();
  const std::string id = R"({"subId":")" + sub.id + R"(")";
  ASSERT_TRUE(t.call("update_sub", id + R"(,"oscConnectionId":")" + osc.id + R"(","oscMin":0,"oscMax":100})").ok());
  spawn_processing_loop(t.app().loop_inputs(), t.app(), t.app().pool().get_executor());

  EXPECT_EQ(next_value(rx), 0.0f);  // sent once, then only on change
  EXPECT_FALSE(rx.receive(std::chrono::milliseconds(100)).has_value());

  ASSERT_TRUE(t.call("push_history_snapshot").ok());
  ASSERT_TRUE(t.call("update_sub", id + R"(,"value":0.4})").ok());
  EXPECT_FLOAT_EQ(next_value(rx), 40.0f);

  ASSERT_EQ(*t.call("undo_action"), "true");
  EXPECT_EQ(next_value(rx), 0.0f);
}
