/*
 * Tests OscOutput, which turns a record's value into an OSC float message and sends it over UDP to
 * the record's connection. The tests check the byte encoding, that only changed values are sent,
 * that there is one socket per connection and how it binds to the adapter, how failures are
 * counted and logged, the order of messages within one flush, and pruning. The OscOutputNames
 * tests inject a FakeResolver and a hand-driven clock through NamedOutput to check how host-name
 * targets are looked up, held, refreshed and forgotten. Every datagram is read back with a
 * UdpReceiver bound on loopback.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <regex>

#include "engine/osc_output.hpp"
#include "support/fake_resolver.hpp"
#include "support/test_app.hpp"
#include "support/udp_receiver.hpp"

using namespace orvi;
using orvi::test::count_of;
using orvi::test::Datagram;
using orvi::test::LogCapture;
using orvi::test::UdpReceiver;

namespace {

// Builds a connection with id "osc_1", which is the default connection of Record, so a default
// record is routed here. The target is on loopback, and the adapter is loopback unless the caller
// passes another.
OscConnection connection_to(std::uint16_t port, std::string adapter = "127.0.0.1") {
  OscConnection c;
  c.id = "osc_1";
  c.name = "Out";
  c.adapter = std::move(adapter);
  c.targetIp = "127.0.0.1";
  c.port = port;
  return c;
}

// The defaults give an enabled record on osc_1 with the range 0..1, so a value is sent unscaled
// unless a test changes min or max.
struct Record {
  std::string id = "track_1";
  bool enabled = true;
  std::string connection = "osc_1";
  std::string address = "/audio/level";
  double min = 0.0, max = 1.0;
  OscSendRequest request() const { return {id, enabled, connection, address, min, max}; }
};

// One value handed over and sent at once, as at the end of a cycle.
void send(OscOutput& out, const Record& r, double value, const std::vector<OscConnection>& conns) {
  // send_value only queues the message; nothing leaves before the flush (checked in
  // MessagesOfOneCycleLeaveInOrder), so without the flush no datagram arrives.
  out.send_value(r.request(), value, conns);
  out.flush();
}

// Converts the encoder's char bytes to unsigned ones, so comparing with literals such as 0x96 does
// not depend on whether char is signed.
std::vector<unsigned char> bytes_of(std::vector<char> v) { return {v.begin(), v.end()}; }

using orvi::test::FakeResolver;

net::SocketAddress loopback(std::uint16_t port) { return orvi::test::loopback_at(port); }

// An output with an injected resolver and clock.
struct NamedOutput {
  // The resolver is shared with the output, so the test can read `asked` and push answers while
  // the output holds it.
  std::shared_ptr<FakeResolver> resolver = std::make_shared<FakeResolver>();
  // The clock lambda captures `this` and reads `now` on every call, so moving `now` forward moves
  // the output's time. For the same reason a NamedOutput must stay where it was constructed.
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
  OscOutput out{resolver, [this] { return now; }};

  // One cycle of the loop: every record hands its value over, then the
  // flush and the pruning.
  void cycle(const std::vector<std::pair<Record, double>>& values, const std::vector<OscConnection>& conns) {
    for (const auto& [r, v] : values) out.send_value(r.request(), v, conns);
    out.flush();
    // The prune after the flush drops held values, sockets and names of connections missing from
    // `conns`, as the deleted-connection case at the end of this file checks.
    out.prune(conns);
  }
};

// Every datagram already queued at `rx`, waiting a little for the first.
std::vector<float> drain(UdpReceiver& rx) {
  std::vector<float> values;
  // Only the first receive waits, for up to 200 ms. receive_now then takes only datagrams already
  // queued and stops at the first empty read, so the values come back in arrival order.
  for (auto d = rx.receive(std::chrono::milliseconds(200)); d; d = rx.receive_now()) {
    values.push_back(orvi::test::osc_float_of(*d));
  }
  return values;
}

}  // namespace

TEST(OscEncoding, AddressAsStoredTypeTagAndBigEndianFloat) {
  // The 12-character address gets four zero bytes to reach 16. The type tag ",f" is padded to four
  // bytes, and the four float bytes follow.
  std::vector<unsigned char> expected{'/', 'a', 'u', 'd', 'i', 'o', '/', 'l', 'e', 'v', 'e', 'l',
                                      0,   0,   0,   0,   ',', 'f', 0,   0,   0x3F, 0, 0, 0};
  EXPECT_EQ(bytes_of(encode_osc_float("/audio/level", 0.5f)), expected);
  // Four characters still get a terminator and a full pad; no "/" is added.
  EXPECT_EQ(bytes_of(encode_osc_float("abcd", 75.0f)),
            (std::vector<unsigned char>{'a', 'b', 'c', 'd', 0, 0, 0, 0, ',', 'f', 0, 0, 0x42, 0x96, 0, 0}));
  // "/x" plus its pad makes 4 bytes, ",f" plus its pad makes 4, and the float makes 4, which gives
  // 12.
  EXPECT_EQ(encode_osc_float("/x", -1.0f).size(), 12u);
}

TEST(OscOutput, SendsOnlyChangedValuesToTheTargetOfTheMoment) {
  UdpReceiver rx;
  UdpReceiver other;
  std::vector<OscConnection> conns{connection_to(rx.port())};
  OscOutput out;
  Record r;

  // No value has been handed over for this record yet, so 0.5 counts as a change and is sent.
  send(out, r, 0.5, conns);
  auto d = rx.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(d->bytes, bytes_of(encode_osc_float("/audio/level", 0.5f)));

  // Unchanged: nothing. Then a changed value goes to the new port at once.
  send(out, r, 0.5, conns);
  // The connection list is passed in on every call, so changing the port here is picked up by the
  // next send without any rebuild.
  conns[0].port = other.port();
  send(out, r, 0.25, conns);
  auto moved = other.receive();
  ASSERT_TRUE(moved);
  EXPECT_EQ(orvi::test::osc_float_of(*moved), 0.25f);
  // receive_now does not wait, so this checks that the repeated 0.5 never reached the old port.
  EXPECT_FALSE(rx.receive_now()) << "the unchanged value was sent again";

  // Scaling: oscMin 100, oscMax 0, value 0.25 gives 75.
  Record sub;
  sub.id = "sub_1";
  sub.address = "/sub/level";
  sub.min = 100;
  sub.max = 0;
  send(out, sub, 0.25, conns);
  auto scaled = other.receive();
  ASSERT_TRUE(scaled);
  EXPECT_EQ(orvi::test::osc_float_of(*scaled), 75.0f);
  // Both records go through osc_1, so one socket serves them both.
  EXPECT_EQ(out.socket_count(), 1u) << "one socket per connection";
}

TEST(OscOutput, NothingWithoutEnabledRecordConnectionOrAddress) {
  UdpReceiver rx;
  std::vector<OscConnection> conns{connection_to(rx.port())};
  OscOutput out;
  Record disabled;
  disabled.enabled = false;
  Record no_conn;
  no_conn.connection = "";
  Record missing;
  missing.connection = "osc_2";
  Record no_address;
  no_address.address = "";
  // Each record breaks exactly one condition: disabled, no connection id, an id not in the list,
  // or no address.
  for (const Record& r : {disabled, no_conn, missing, no_address}) send(out, r, 0.9, conns);
  // With an empty connection list, osc_1 cannot be found, so no socket is opened.
  out.send_value(Record{}.request(), 0.9, {});
  EXPECT_EQ(out.socket_count(), 0u);

  // Re-enabled with the value last handed over: still nothing; a new value goes.
  Record r;
  send(out, r, 0.3, conns);
  ASSERT_TRUE(rx.receive());
  r.enabled = false;
  // The send while disabled does not replace the remembered 0.3. The 0.3 after re-enabling is
  // therefore unchanged, and the next datagram to arrive is 0.7.
  send(out, r, 0.6, conns);
  r.enabled = true;
  send(out, r, 0.3, conns);
  send(out, r, 0.7, conns);
  auto d = rx.receive();
  ASSERT_TRUE(d);
  EXPECT_EQ(orvi::test::osc_float_of(*d), 0.7f);
}

TEST(OscOutput, UnusableAdapterWarnsOnceAndFallsBackToAllInterfaces) {
  LogCapture logs;
  UdpReceiver rx;
  // One adapter address is not on this host and the other is empty. Both end on a socket bound to
  // all interfaces, and each logs exactly one warning over two sends. The counts stay apart
  // because the logged text differs per adapter.
  for (std::string adapter : {"10.254.254.254", ""}) {
    std::vector<OscConnection> conns{connection_to(rx.port(), adapter)};
    OscOutput out;
    Record r;
    send(out, r, 0.1, conns);
    send(out, r, 0.2, conns);
    // Both values still arrive through the fallback socket.
    ASSERT_TRUE(rx.receive());
    ASSERT_TRUE(rx.receive());
    auto local = out.socket_for("osc_1")->local_address();
    ASSERT_TRUE(local.ok());
    EXPECT_TRUE(local->to_string().starts_with("0.0.0.0:")) << local->to_string();
    EXPECT_EQ(count_of(logs.text(), "Failed to bind OSC socket on " + adapter + ":0: "), 1u) << logs.text();
  }
  EXPECT_TRUE(logs.contains("warning orvi_lib: Failed to bind OSC socket on 10.254.254.254:0: Cannot assign requested address"))
      << logs.text();
}

TEST(OscOutput, AdapterChangeRebindsTheSocket) {
  UdpReceiver rx;
  std::vector<OscConnection> conns{connection_to(rx.port(), "127.0.0.2")};
  OscOutput out;
  Record r;
  send(out, r, 0.1, conns);
  auto first = rx.receive();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->from_ip, "127.0.0.2");

  send(out, r, 0.2, conns);
  auto same = rx.receive();
  ASSERT_TRUE(same);
  // The same source port on the second send shows that the socket was reused, not reopened.
  EXPECT_EQ(same->from_port, first->from_port) << "the socket is kept while the adapter stays";

  // After the adapter changes, the next send comes from the new address while the socket count
  // stays at 1, so the old socket was replaced rather than added to.
  conns[0].adapter = "127.0.0.3";
  send(out, r, 0.3, conns);
  auto moved = rx.receive();
  ASSERT_TRUE(moved);
  EXPECT_EQ(moved->from_ip, "127.0.0.3");
  EXPECT_EQ(out.socket_count(), 1u);
}

TEST(OscOutput, FailuresAreCountedAndEveryHundredthLogged) {
  LogCapture logs;
  // Port 0 is refused by the system on send; the target stays on loopback.
  std::vector<OscConnection> conns{connection_to(0)};
  OscOutput out;
  Record r;
  const std::uint32_t before = osc_failure_count();
  // Each i/1000 differs from the one before, so all 205 values are tried and all fail.
  for (int i = 0; i < 205; ++i) send(out, r, i / 1000.0, conns);
  // A failed send counts as handed over: the same value is not retried.
  send(out, r, 204 / 1000.0, conns);
  // The failure counter is shared by the whole process, so the tests compare differences from
  // `before`.
  EXPECT_EQ(osc_failure_count() - before, 205u);

  std::size_t expected = 0;
  // A failure is logged when it finds the counter at a multiple of 100. For example, with before =
  // 37 the counter passes 100 and 200 inside the range, so two lines are expected.
  for (std::uint32_t n = before; n < before + 205; ++n) expected += n % 100 == 0;
  EXPECT_EQ(count_of(logs.text(), "OSC send to 127.0.0.1:0 failed: Invalid argument"), expected) << logs.text();

  // A target that cannot be resolved counts the same way.
  conns[0].targetIp = "::1";
  send(out, r, 0.9, conns);
  EXPECT_EQ(osc_failure_count() - before, 206u);
}

TEST(OscOutput, MessagesOfOneCycleLeaveInOrderAndFailuresStayCounted) {
  LogCapture logs;
  UdpReceiver rx;
  UdpReceiver rx2;
  // osc_1 and osc_unresolvable both aim at rx's port, osc_2 aims at rx2, and osc_bad aims at port
  // 0.
  std::vector<OscConnection> conns{connection_to(rx.port()), connection_to(rx2.port())};
  conns[1].id = "osc_2";
  conns.push_back(connection_to(0));
  conns[2].id = "osc_bad";
  conns.push_back(connection_to(rx.port()));
  conns[3].id = "osc_unresolvable";
  conns[3].targetIp = "::1";
  OscOutput out;
  const auto before = osc_failure_count();
  std::vector<Record> records;
  // Record i carries i/10. Records 0, 1, 5 and 7 go to osc_1 (0.0, 0.1, 0.5, 0.7) and records 3
  // and 6 go to osc_2 (0.3, 0.6). Records 2 and 4 fail, which is the 2 checked below. The ids
  // differ, so no value counts as unchanged.
  const char* via[] = {"osc_1", "osc_1", "osc_bad", "osc_2", "osc_unresolvable", "osc_1", "osc_2", "osc_1"};
  for (int i = 0; i < 8; ++i) {
    Record r;
    r.id = "track_" + std::to_string(i);
    r.connection = via[i];
    out.send_value(r.request(), i / 10.0, conns);
  }
  EXPECT_FALSE(rx.receive_now()) << "nothing leaves before the flush";
  out.flush();
  // Per connection, the datagrams arrive in the order the values were handed over.
  for (float expected : {0.0f, 0.1f, 0.5f, 0.7f}) {
    auto d = rx.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(orvi::test::osc_float_of(*d), expected);
  }
  for (float expected : {0.3f, 0.6f}) {
    auto d = rx2.receive();
    ASSERT_TRUE(d);
    EXPECT_EQ(orvi::test::osc_float_of(*d), expected);
  }
  EXPECT_EQ(osc_failure_count() - before, 2u);
}

TEST(OscOutput, PruneClosesSocketsOfDeletedConnections) {
  UdpReceiver rx;
  std::vector<OscConnection> conns{connection_to(rx.port())};
  OscOutput out;
  Record r;
  send(out, r, 0.1, conns);
  ASSERT_EQ(out.socket_count(), 1u);
  // Pruning with the connection still listed keeps its socket; pruning with an empty list closes
  // it.
  out.prune(conns);
  EXPECT_EQ(out.socket_count(), 1u);
  out.prune({});
  EXPECT_EQ(out.socket_count(), 0u);
}

TEST(OscOutputNames, NumericTargetsNeverAskTheResolver) {
  LogCapture logs;
  UdpReceiver rx;
  NamedOutput n;
  auto conns = std::vector<OscConnection>{connection_to(rx.port())};
  // A numeric target is sent at once, with no lookup and no name entry.
  n.cycle({{Record{}, 0.5}}, conns);
  ASSERT_TRUE(rx.receive());
  // An IPv6 address for an IPv4 socket fails at once, as the resolver would.
  const auto before = osc_failure_count();
  conns[0].targetIp = "::1";
  n.cycle({{Record{}, 0.25}}, conns);
  EXPECT_EQ(osc_failure_count() - before, 1u);
  // The warning appears only if this failure found the global counter at a multiple of 100, which
  // depends on the tests that ran earlier.
  if (before % 100 == 0) {
    EXPECT_TRUE(logs.contains("OSC send to ::1:" + std::to_string(rx.port()) +
                              " failed: Address family for hostname not supported"))
        << logs.text();
  }
  EXPECT_TRUE(n.resolver->asked.empty());
  EXPECT_EQ(n.out.name_count(), 0u);
}

TEST(OscOutputNames, HeldLatestValuesGoOnceWhenTheNameResolves) {
  UdpReceiver rx;
  NamedOutput n;
  auto conns = std::vector<OscConnection>{connection_to(rx.port())};
  // A name target is looked up as the string "name:port" with AF_INET, as the `asked` check below
  // shows.
  conns[0].targetIp = "desk.test";
  const std::string target = "desk.test:" + std::to_string(rx.port());
  Record track;
  Record sub;
  sub.id = "sub_1";
  sub.address = "/sub";

  // The track's level moves while the name is looked up; the sub rests.
  for (double level : {0.1, 0.2, 0.3, 0.3}) n.cycle({{track, level}, {sub, 0.6}}, conns);
  EXPECT_EQ(n.resolver->asked, (std::vector<std::pair<std::string, int>>{{target, AF_INET}})) << "asked once";
  EXPECT_FALSE(rx.receive_now());
  EXPECT_EQ(n.out.held_count(), 2u);

  n.resolver->answer(target, loopback(rx.port()));
  // Once the answer is in, the next cycle sends each held value once, in record order.
  n.cycle({{track, 0.3}, {sub, 0.6}}, conns);
  EXPECT_EQ(drain(rx), (std::vector<float>{0.3f, 0.6f})) << "the latest value of each, once";
  // The unchanged 0.3/0.6 cycle sends nothing. The 0.4 goes out in the same cycle because the
  // address is now known.
  n.cycle({{track, 0.3}, {sub, 0.6}}, conns);
  n.cycle({{track, 0.4}, {sub, 0.6}}, conns);
  EXPECT_EQ(drain(rx), (std::vector<float>{0.4f})) << "then only changes, at once";
  EXPECT_EQ(n.out.held_count(), 0u);
}

TEST(OscOutputNames, AFailedLookupIsAFailedSendAndTheNameIsAskedAgainLater) {
  LogCapture logs;
  UdpReceiver rx;
  NamedOutput n;
  auto conns = std::vector<OscConnection>{connection_to(rx.port())};
  conns[0].targetIp = "desk.test";
  const std::string target = "desk.test:" + std::to_string(rx.port());
  Record track;
  Record sub;
  sub.id = "sub_1";
  const auto before = osc_failure_count();

  n.cycle({{track, 0.1}, {sub, 0.6}}, conns);
  // The failed answer turns each of the two held values into one failed send.
  n.resolver->answer(target, fail("Temporary failure in name resolution"));
  n.cycle({{track, 0.1}, {sub, 0.6}}, conns);
  EXPECT_EQ(osc_failure_count() - before, 2u) << "one failed send per held value";
  // These two failures find the counter at before and before + 1, and each of them logs only if
  // its count is a multiple of 100.
  std::size_t logged = (before % 100 == 0) + ((before + 1) % 100 == 0);
  EXPECT_EQ(count_of(logs.text(), "OSC send to " + target + " failed: Temporary failure in name resolution"), logged)
      << logs.text();

  // Until the next lookup a changed value fails at once; an unchanged one is
  // not tried again (it counts as handed over).
  n.now += NAME_REFRESH - std::chrono::seconds(1);
  n.cycle({{track, 0.2}, {sub, 0.6}}, conns);
  EXPECT_EQ(osc_failure_count() - before, 3u);
  EXPECT_EQ(n.resolver->asked.size(), 1u);
  // Reaching exactly NAME_REFRESH is enough to start a new lookup.
  n.now += std::chrono::seconds(1);
  n.cycle({{track, 0.2}, {sub, 0.6}}, conns);
  ASSERT_EQ(n.resolver->asked.size(), 2u) << "asked again once the interval passed";

  n.resolver->answer(target, loopback(rx.port()));
  // Only 0.3 goes out; the sub's 0.6 counted as handed over when its send failed. The count stays
  // at 3, so the cycle run while the second lookup was pending added no failure.
  n.cycle({{track, 0.3}, {sub, 0.6}}, conns);
  EXPECT_EQ(drain(rx), (std::vector<float>{0.3f}));
  EXPECT_EQ(osc_failure_count() - before, 3u);
}

TEST(OscOutputNames, ARefreshFollowsAMovedNameAndAFailedOneKeepsTheAddress) {
  UdpReceiver first;
  UdpReceiver second;
  NamedOutput n;
  // Port 9 only forms the target string. Datagrams go to the resolved address, which carries the
  // receiver's own port.
  auto conns = std::vector<OscConnection>{connection_to(9)};
  conns[0].targetIp = "desk.test";
  const std::string target = "desk.test:9";
  Record r;
  n.cycle({{r, 0.1}}, conns);
  n.resolver->answer(target, loopback(first.port()));
  n.cycle({{r, 0.1}}, conns);
  ASSERT_EQ(drain(first), (std::vector<float>{0.1f}));

  // While the next lookup is under way, values keep going to the address known.
  n.now += NAME_REFRESH;
  // The refresh is asked for in this cycle, but 0.2 still goes to the first address without
  // waiting for the answer.
  n.cycle({{r, 0.2}}, conns);
  ASSERT_EQ(n.resolver->asked.size(), 2u);
  EXPECT_EQ(drain(first), (std::vector<float>{0.2f}));
  n.resolver->answer(target, loopback(second.port()));
  n.cycle({{r, 0.3}}, conns);
  EXPECT_EQ(drain(second), (std::vector<float>{0.3f})) << "the moved name is followed without a restart";

  const auto before = osc_failure_count();
  // A refresh that fails keeps the known address: 0.4 reaches `second` and no failure is counted.
  n.now += NAME_REFRESH;
  n.cycle({{r, 0.3}}, conns);
  n.resolver->answer(target, fail("Temporary failure in name resolution"));
  n.cycle({{r, 0.4}}, conns);
  EXPECT_EQ(drain(second), (std::vector<float>{0.4f}));
  EXPECT_EQ(osc_failure_count(), before);
}

TEST(OscOutputNames, AHeldValueFollowsItsRecordAndGoesWithIt) {
  UdpReceiver rx;
  auto conns = std::vector<OscConnection>{connection_to(rx.port())};
  conns[0].targetIp = "desk.test";
  const std::string target = "desk.test:" + std::to_string(rx.port());
  Record r;
  {
    // The target is corrected to an address: the resting value goes there.
    NamedOutput n;
    n.cycle({{r, 0.6}}, conns);
    auto fixed = conns;
    fixed[0].targetIp = "127.0.0.1";
    // Once corrected to a numeric target, the value held for the name is sent there, even though
    // 0.6 is unchanged.
    n.cycle({{r, 0.6}}, fixed);
    EXPECT_EQ(drain(rx), (std::vector<float>{0.6f}));
    EXPECT_EQ(n.out.name_count(), 0u) << "a name no connection names is forgotten";
    n.resolver->answer(target, loopback(rx.port()));
    // The late answer and an unchanged value produce no datagram.
    n.cycle({{r, 0.6}}, fixed);
    EXPECT_TRUE(drain(rx).empty()) << "a late answer for a forgotten name sends nothing";
  }
  {
    // A record that stops sending while held (disabled here) loses the held
    // value; enabled again after the name resolved, it sends only a change.
    NamedOutput n;
    n.cycle({{r, 0.6}}, conns);
    Record off = r;
    off.enabled = false;
    n.cycle({{off, 0.6}}, conns);
    // Disabling the record drops its held value at once.
    EXPECT_EQ(n.out.held_count(), 0u);
    n.resolver->answer(target, loopback(rx.port()));
    n.cycle({{r, 0.6}}, conns);
    EXPECT_TRUE(drain(rx).empty());
    n.cycle({{r, 0.7}}, conns);
    EXPECT_EQ(drain(rx), (std::vector<float>{0.7f}));
  }
  {
    // The connection is deleted: value, socket and name all go.
    NamedOutput n;
    n.cycle({{r, 0.6}}, conns);
    // An empty list removes the connection, so the cycle's prune clears the held value, the socket
    // and the name together.
    n.cycle({{r, 0.6}}, {});
    EXPECT_EQ(n.out.held_count(), 0u);
    EXPECT_EQ(n.out.socket_count(), 0u);
    EXPECT_EQ(n.out.name_count(), 0u);
  }
}
