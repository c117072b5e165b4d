// The audio connection commands that need no device.
#include <gtest/gtest.h>

#include <regex>

#include "json/record.hpp"
#include "model/connections.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using orvi::test::TestApp;

namespace {
// These helpers parse a command's JSON answer into a connection record. value() assumes the answer
// parsed.
AudioConnection input(const std::string& json) { return json::read_text<AudioConnection>(json).value(); }
AudioOutputConnection output(const std::string& json) { return json::read_text<AudioOutputConnection>(json).value(); }
// The key and value are pasted into the JSON unescaped, so they must not contain quotes or
// backslashes.
std::string arg(const std::string& key, const std::string& value) {
  return "{\"" + key + "\":\"" + value + "\"}";
}
}  // namespace

// A new connection's colour comes from an eight-entry palette, indexed by the list's length at
// creation modulo eight. Nine creations therefore bring the ninth back to the first colour. Each
// id is "audio_" followed by at least four digits.
TEST(AudioConnectionCommands, CreateGivesDefaultsAndPaletteColours) {
  TestApp t;
  EXPECT_EQ(*t.call("list_audio_connections"), "[]");
  std::vector<AudioConnection> made;
  for (int i = 0; i < 9; ++i) made.push_back(input(*t.call("create_audio_connection", arg("name", "In"))));
  EXPECT_TRUE(std::regex_match(made[0].id, std::regex("^audio_[0-9]+[0-9]{3,}$"))) << made[0].id;
  EXPECT_EQ(json::to_compact(made[0]),
            R"({"id":")" + made[0].id + R"(","name":"In","deviceId":null,"color":"#667eea","channels":[]})");
  EXPECT_EQ(made[1].color, "#a78bfa");
  EXPECT_EQ(made[2].color, "#f472b6");
  EXPECT_EQ(made[8].color, "#667eea");  // wraps after eight

  // Deleting does not renumber: the next takes the entry at the new length.
  ASSERT_EQ(*t.call("delete_audio_connection", arg("connectionId", made[0].id)), "null");
  ASSERT_EQ(*t.call("delete_audio_connection", arg("connectionId", made[4].id)), "null");
  EXPECT_EQ(input(*t.call("create_audio_connection", arg("name", "Again"))).color, "#f87171");
  // Removing the first and fifth connections leaves made[1], made[2], made[3], made[5] and so on,
  // so index 3 holds made[5], and "Again" is appended last.
  auto list = json::read_text<std::vector<AudioConnection>>(*t.call("list_audio_connections")).value();
  ASSERT_EQ(list.size(), 8u);
  EXPECT_EQ(list[0].id, made[1].id);  // the others keep their order
  EXPECT_EQ(list[3].id, made[5].id);
  EXPECT_EQ(list[7].name, "Again");
}

// Output colours count the inputs as well. With two inputs, the first output takes palette index
// 2, the same colour as made[2] above, and the second output takes index 3. Output ids start with
// "audio_out_".
TEST(AudioConnectionCommands, OutputColoursCountBothLists) {
  TestApp t;
  t.call("create_audio_connection", arg("name", "A"));
  t.call("create_audio_connection", arg("name", "B"));
  auto first = output(*t.call("create_audio_output_connection", arg("name", "Mon")));
  auto second = output(*t.call("create_audio_output_connection", arg("name", "Mon 2")));
  EXPECT_EQ(first.color, "#f472b6");
  EXPECT_EQ(second.color, "#fb923c");
  EXPECT_TRUE(first.id.starts_with("audio_out_"));
  EXPECT_EQ(json::to_compact(first), R"({"id":")" + first.id +
                                         R"(","name":"Mon","deviceId":null,"color":"#f472b6","channels":[],)"
                                         R"("sourceConnectionId":null})");
}

TEST(AudioConnectionCommands, UpdatesWithoutADevice) {
  TestApp t;
  auto c = input(*t.call("create_audio_connection", arg("name", "A")));
  // channels on a connection without a device: stored, nothing starts.
  auto u = input(*t.call("update_audio_connection",
                         R"({"connectionId":")" + c.id + R"(","name":"Kick","channels":[1,0,1],"deviceId":null})"));
  EXPECT_EQ(u.name, "Kick");
  EXPECT_EQ(u.channels, (std::vector<std::uint16_t>{1, 0, 1}));
  EXPECT_FALSE(u.deviceId);
  EXPECT_TRUE(t.app().capture->lock()->empty());
  u = input(*t.call("update_audio_connection", R"({"connectionId":")" + c.id + R"(","channels":[]})"));
  EXPECT_TRUE(u.channels.empty());

  EXPECT_EQ(t.call("update_audio_connection", R"({"connectionId":"nope","name":"x"})").error(),
            "Connection 'nope' not found");
  // This request is refused both for the unknown id and for 70000, which lies beyond the
  // std::uint16_t range of a channel, so only the failure is checked.
  EXPECT_EQ(t.call("update_audio_connection", R"({"connectionId":"a","channels":[70000]})").ok(), false);

  auto o = output(*t.call("create_audio_output_connection", arg("name", "Mon")));
  auto ou = output(*t.call("update_audio_output_connection",
                           R"({"connectionId":")" + o.id + R"(","channels":[0],"sourceConnectionId":")" + c.id +
                               R"("})"));
  EXPECT_EQ(ou.sourceConnectionId, c.id);
  EXPECT_FALSE(ou.deviceId);
  EXPECT_TRUE(t.app().playback->lock()->empty());  // no device: no stream, no error
  // An empty string clears sourceConnectionId to null, as an empty deviceId does below.
  ou = output(*t.call("update_audio_output_connection",
                      R"({"connectionId":")" + o.id + R"(","sourceConnectionId":""})"));
  EXPECT_FALSE(ou.sourceConnectionId);
  EXPECT_EQ(t.call("update_audio_output_connection", R"({"connectionId":"nope"})").error(),
            "Output connection 'nope' not found");
  EXPECT_EQ(t.call("delete_audio_output_connection", R"({"connectionId":"nope"})").error(),
            "Output connection 'nope' not found");
}

// Starting capture looks up the connection first, then requires a device. Only after both does it
// ask the device layer, whose error text is passed through unchanged.
TEST(AudioConnectionCommands, StartStopAndStatusWithoutDevices) {
  TestApp t;
  auto c = input(*t.call("create_audio_connection", arg("name", "A")));
  EXPECT_EQ(t.call("start_connection_capture", arg("connectionId", c.id)).error(),
            "No device assigned to this connection");
  EXPECT_EQ(t.call("start_connection_capture", arg("connectionId", "nope")).error(), "Connection 'nope' not found");
  // A malformed id fails with the device layer's message, unchanged.
  t.call("update_audio_connection", R"({"connectionId":")" + c.id + R"(","deviceId":"Input_2"})");
  EXPECT_EQ(t.call("start_connection_capture", arg("connectionId", c.id)).error(), "Device 'Input_2' not found");
  // Stopping an unknown id is not an error and answers null.
  EXPECT_EQ(*t.call("stop_connection_capture", arg("connectionId", "nope")), "null");
  // The status record lists its keys alphabetically. isActive is false because no capture stream
  // was ever stored.
  EXPECT_EQ(*t.call("get_connections_status"),
            R"([{"channels":[],"color":"#667eea","deviceId":"Input_2","id":")" + c.id +
                R"(","isActive":false,"name":"A"}])");
  t.call("update_audio_connection", R"({"connectionId":")" + c.id + R"(","deviceId":""})");
  EXPECT_EQ(*t.call("get_connections_status"),
            R"([{"channels":[],"color":"#667eea","deviceId":null,"id":")" + c.id +
                R"(","isActive":false,"name":"A"}])");
  EXPECT_EQ(t.call("delete_audio_connection", arg("connectionId", "nope")).error(), "Connection 'nope' not found");
  // When connectionId is missing, the error names the missing key.
  EXPECT_EQ(t.call("start_connection_capture", "{}").error().find("connectionId") != std::string::npos, true);
}
