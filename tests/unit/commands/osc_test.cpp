// The OSC connection commands.
#include <gtest/gtest.h>

#include "json/record.hpp"
#include "json/writer.hpp"
#include "model/connections.hpp"
#include "model/show_records.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;

// OSC connections get defaults for adapter, target and port. Their colour uses the same
// eight-entry palette, indexed by the list's length, so the ninth wraps to the first colour.
// Creating a connection adds no undo step.
TEST(OscCommands, DefaultsAndPaletteByCount) {
  TestApp t;
  EXPECT_EQ(*t.call("list_osc_connections"), "[]");
  std::vector<OscConnection> made;
  for (int i = 0; i < 9; ++i) made.push_back(answer_as<OscConnection>(t.call("create_osc_connection", R"({"name":"o"})")));
  EXPECT_EQ(made[0].color, "#667eea");
  EXPECT_EQ(made[0].adapter, "0.0.0.0");
  EXPECT_EQ(made[0].targetIp, "127.0.0.1");
  EXPECT_EQ(made[0].port, 8000);
  EXPECT_EQ(made[1].color, "#a78bfa");
  EXPECT_EQ(made[8].color, "#667eea");
  EXPECT_EQ(t.undo_size(), 0u);

  // In a fresh app, deleting one of three connections leaves two, so the next connection takes
  // palette index 2.
  TestApp u;
  for (int i = 0; i < 3; ++i) made[i] = answer_as<OscConnection>(u.call("create_osc_connection", R"({"name":"o"})"));
  ASSERT_EQ(*u.call("delete_osc_connection", R"({"connectionId":)" + json::quote(made[0].id) + "}"), "null");
  EXPECT_EQ(answer_as<OscConnection>(u.call("create_osc_connection", R"({"name":"n"})")).color, "#f472b6");
}

TEST(OscCommands, UpdateRules) {
  TestApp t;
  auto c = answer_as<OscConnection>(t.call("create_osc_connection", R"({"name":"o"})"));
  const std::string id = R"({"connectionId":)" + json::quote(c.id);
  // Values over 65535, strings, fractions and negatives are each refused, and the error names
  // `port` in backquotes.
  for (const char* bad : {R"(,"port":70000})", R"(,"port":"8000"})", R"(,"port":80.5})", R"(,"port":-1})"}) {
    auto r = t.call("update_osc_connection", id + bad);
    ASSERT_FALSE(r.ok()) << bad;
    EXPECT_NE(r.error().find("`port`"), std::string::npos);
  }
  // Port 0 and an empty targetIp are accepted. The colour stays as created although the request
  // carries one.
  auto u = answer_as<OscConnection>(t.call("update_osc_connection", id + R"(,"port":0,"targetIp":"","color":"#000"})"));
  EXPECT_EQ(u.port, 0);
  EXPECT_EQ(u.targetIp, "");
  EXPECT_EQ(u.color, c.color);
  for (const char* command : {"update_osc_connection", "delete_osc_connection"}) {
    auto r = t.call(command, R"({"connectionId":"nope"})");
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error(), "OSC connection 'nope' not found");
  }
}
