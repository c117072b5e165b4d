// A connection deleted while its stream is still starting: a sound server
// that is slow to answer (held here with SIGSTOP) keeps the start waiting,
// the delete answers meanwhile, and once the server answers again no stream
// is left running for the deleted connection, neither in the stream maps
// nor on the server.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include <future>

#include "pulse_support.hpp"
#include "support/test_app.hpp"

using namespace orvi;
using namespace orvi::test;
using namespace std::chrono_literals;

namespace {

using Answer = Expected<std::string>;

std::string id_of(const std::string& record_json) { return nlohmann::json::parse(record_json).at("id"); }
std::string connection(const std::string& id) { return R"({"connectionId":")" + id + "\"}"; }

// The answer of a command sent earlier; none when it does not come in time.
std::optional<Answer> answer_within(std::future<Answer>& answer, std::chrono::seconds bound) {
  if (answer.wait_for(bound) != std::future_status::ready) return std::nullopt;
  return answer.get();
}

bool no_server_streams(const std::string& kind) {
  return eventually([&] {
    auto streams = server_streams(kind);
    return streams && streams->empty();
  });
}

// Sends `start`, waits until it talks to the held server, then sends the
// delete, which must answer at once. Releases the server and answers what
// the start answered.
std::optional<Answer> delete_while_starting(TestApp& t, PrivateServer& server, const std::string& start_command,
                                            const std::string& start_args, const std::string& delete_command,
                                            const std::string& delete_args) {
  const int clients = pulse_clients();
  auto held = server.hold();
  auto start = t.send(start_command, start_args);
  EXPECT_TRUE(eventually([&] { return pulse_clients() > clients; })) << start_command << " never asked the server";
  auto deleted = t.send(delete_command, delete_args);
  const auto delete_answer = answer_within(deleted, 5s);
  EXPECT_TRUE(delete_answer) << delete_command << " waited for the held server";
  if (delete_answer) {
    EXPECT_TRUE(delete_answer->ok()) << delete_answer->error();
  }
  held.release();
  if (!delete_answer) (void)answer_within(deleted, 30s);
  return answer_within(start, 30s);
}

struct CaptureCase {
  const char* name;
  const char* command;
  bool device_in_record;  // the record has the device before the start
};

void PrintTo(const CaptureCase& c, std::ostream* os) { *os << c.command; }

class DeleteWhileCaptureStarts : public ::testing::TestWithParam<CaptureCase> {};

}  // namespace

TEST_P(DeleteWhileCaptureStarts, LeavesNoCapture) {
  const auto& param = GetParam();
  TempDir dir;
  PrivateServer server(dir.path(), {"module-null-sink sink_name=vheld rate=48000 channels=2 norewinds=1"});
  ASSERT_TRUE(server.ready());
  TestApp t;
  const auto device = device_id(Direction::Input, "vheld.monitor");
  const auto id = id_of(*t.call("create_audio_connection", R"({"name":"In"})"));
  std::string args = connection(id);
  if (param.device_in_record) {
    auto state = t.app().state->lock();
    auto* c = find_by_id(state->audio_connections, id);
    c->deviceId = device;
    c->channels = {0, 1};
  } else {
    args = R"({"connectionId":")" + id + R"(","deviceId":")" + device + R"(","channels":[0,1]})";
  }
  ASSERT_TRUE(no_server_streams("source-outputs"));

  const auto answer = delete_while_starting(t, server, param.command, args, "delete_audio_connection", connection(id));
  ASSERT_TRUE(answer) << param.command << " never answered";
  EXPECT_EQ(answer->ok() ? answer->value() : answer->error(), "Connection '" + id + "' not found");
  EXPECT_FALSE(t.app().capture->lock()->contains(id));
  EXPECT_EQ(*t.call("list_audio_connections"), "[]");
  EXPECT_TRUE(no_server_streams("source-outputs")) << "a capture runs on for the deleted connection";
}

INSTANTIATE_TEST_SUITE_P(Audio, DeleteWhileCaptureStarts,
                         ::testing::Values(CaptureCase{"Update", "update_audio_connection", false},
                                           CaptureCase{"Start", "start_connection_capture", true}),
                         [](const auto& info) { return std::string(info.param.name); });

// A monitor starting while its output, or the input it plays, is deleted:
// the output no longer asks for that stream either way.
TEST(DeleteWhileMonitorStarts, LeavesNoPlayback) {
  for (const bool delete_source : {false, true}) {
    SCOPED_TRACE(delete_source ? "the source is deleted" : "the output is deleted");
    TempDir dir;
    PrivateServer server(dir.path(), {"module-null-sink sink_name=vheld rate=48000 channels=2 norewinds=1"});
    ASSERT_TRUE(server.ready());
    TestApp t;
    const auto sink = device_id(Direction::Output, "vheld");
    const auto source = id_of(*t.call("create_audio_connection", R"({"name":"In"})"));
    const auto out = id_of(*t.call("create_audio_output_connection", R"({"name":"Mon"})"));
    ASSERT_TRUE(no_server_streams("sink-inputs"));

    const auto answer = delete_while_starting(
        t, server, "update_audio_output_connection",
        R"({"connectionId":")" + out + R"(","deviceId":")" + sink + R"(","sourceConnectionId":")" + source + "\"}",
        delete_source ? "delete_audio_connection" : "delete_audio_output_connection",
        connection(delete_source ? source : out));
    ASSERT_TRUE(answer) << "the update never answered";
    if (delete_source) {
      ASSERT_TRUE(answer->ok()) << answer->error();
      const auto record = nlohmann::json::parse(answer->value());
      EXPECT_EQ(record.at("id"), out);
      EXPECT_TRUE(record.at("sourceConnectionId").is_null());
    } else {
      EXPECT_EQ(answer->ok() ? answer->value() : answer->error(), "Output connection '" + out + "' not found");
    }
    EXPECT_FALSE(t.app().playback->lock()->contains(out));
    EXPECT_TRUE(no_server_streams("sink-inputs")) << "a monitor plays on that nothing asks for";
  }
}

// Not a delete but a change: a second device chosen while the first still
// starts. Whichever start the server answers first, the connection ends up
// capturing the device it names, at that device's rate, with one stream.
TEST(ChangeWhileCaptureStarts, TheLaterDeviceWins) {
  TempDir dir;
  PrivateServer server(dir.path(), {"module-null-sink sink_name=vheld rate=48000 channels=2 norewinds=1",
                                    "module-null-sink sink_name=vheld44 rate=44100 channels=2 norewinds=1"});
  ASSERT_TRUE(server.ready());
  TestApp t;
  const auto first = device_id(Direction::Input, "vheld.monitor");
  const auto second = device_id(Direction::Input, "vheld44.monitor");
  const auto id = id_of(*t.call("create_audio_connection", R"({"name":"In"})"));
  auto choose = [&](const std::string& device) {
    return t.send("update_audio_connection",
                  R"({"connectionId":")" + id + R"(","deviceId":")" + device + R"(","channels":[0,1]})");
  };

  const int clients = pulse_clients();
  std::optional<Answer> answers[2];
  {
    auto held = server.hold();
    auto earlier = choose(first);
    ASSERT_TRUE(eventually([&] { return pulse_clients() > clients; }));
    auto later = choose(second);
    ASSERT_TRUE(eventually([&] { return pulse_clients() > clients + 1; }));
    held.release();
    answers[0] = answer_within(earlier, 30s);
    answers[1] = answer_within(later, 30s);
  }
  for (const auto& answer : answers) {
    ASSERT_TRUE(answer && answer->ok());
    EXPECT_EQ(nlohmann::json::parse(answer->value()).at("deviceId"), second);
  }
  {
    auto running = t.app().capture->lock();
    ASSERT_TRUE(running->contains(id));
    EXPECT_EQ(running->at(id).rate, 44100u);
  }
  EXPECT_EQ(t.app().buffers.sample_rates->lock()->at(id), 44100u);
  EXPECT_TRUE(eventually([] {
    auto streams = server_streams("source-outputs");
    return streams && streams->size() == 1;
  })) << "the earlier start's stream runs on";
}
