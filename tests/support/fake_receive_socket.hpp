#pragma once
// Receive sockets for tests of the DMX receivers: datagrams are handed in by
// the test, no port is bound, and the test can wait until the receive thread
// has handled everything it was given.
#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "dmx/receiver.hpp"
#include "net/receive_socket.hpp"

namespace orvi::test {

// What one fake socket has been given and what it has been asked to do.
class FakeSocketFeed {
 public:
  void deliver(std::vector<std::uint8_t> datagram) { push({std::move(datagram), {}}); }
  // The next receive fails with this text, as a broken socket would.
  void deliver_error(std::string text) { push({{}, std::move(text)}); }

  // Waits until the reader has taken everything delivered and come back for
  // more: by then each datagram has been handled whole. False at the deadline.
  bool wait_until_read(std::chrono::milliseconds deadline = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return queue_.empty() && reader_waiting_; });
  }

  // Waits until the reader has taken everything delivered, handled or not.
  bool wait_until_taken(std::chrono::milliseconds deadline = std::chrono::milliseconds(3000)) {
    std::unique_lock lock(mutex_);
    return cv_.wait_for(lock, deadline, [&] { return queue_.empty(); });
  }

  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined() {
    std::lock_guard lock(mutex_);
    return joined_;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> left() {
    std::lock_guard lock(mutex_);
    return left_;
  }

  // The interfaces the socket reports (none unless set), or a failure to list them.
  void set_interfaces(Expected<std::vector<net::MulticastInterface>> interfaces) {
    std::lock_guard lock(mutex_);
    interfaces_ = std::move(interfaces);
  }
  // The interface (as the system numbers it) that holds this local address.
  // As the system does, the socket keeps one membership per group and
  // interface: a second join through another address of the same interface
  // is refused, and a leave through any of them ends it. An address no
  // interface holds here (and 0, where the routing table says) counts as a
  // place of its own.
  void add_address(std::uint32_t address, unsigned interface) {
    std::lock_guard lock(mutex_);
    interfaces_of_[address] = interface;
  }
  // Whether the socket's membership of `group` reaches the interface that
  // holds `address`: what a sender on that interface's link would find.
  bool receives(std::uint32_t group, std::uint32_t address) {
    std::lock_guard lock(mutex_);
    return members_.count({group, where(address)}) > 0;
  }
  // Joins on this interface are refused with the text.
  void refuse_joins_on(std::uint32_t interface_address, std::string error) {
    std::lock_guard lock(mutex_);
    refused_[interface_address] = std::move(error);
  }
  // At most this many memberships at once, as the system's per-socket limit.
  void limit_memberships(std::size_t n) {
    std::lock_guard lock(mutex_);
    limit_ = n;
  }

 private:
  friend class FakeReceiveSocket;
  struct Item {
    std::vector<std::uint8_t> datagram;
    std::string error;
  };

  void push(Item item) {
    std::lock_guard lock(mutex_);
    queue_.push_back(std::move(item));
    reader_waiting_ = false;
    cv_.notify_all();
  }

  net::ReceiveSocket::Received receive(std::span<std::uint8_t> buffer) {
    using Outcome = net::ReceiveSocket::Outcome;
    std::unique_lock lock(mutex_);
    if (queue_.empty()) {
      reader_waiting_ = true;
      cv_.notify_all();
      // A short time-out of its own: the reader sees its stop flag soon.
      if (!cv_.wait_for(lock, std::chrono::milliseconds(5), [&] { return !queue_.empty(); })) {
        return {Outcome::TimedOut, 0, {}};
      }
    }
    Item item = std::move(queue_.front());
    queue_.pop_front();
    reader_waiting_ = false;
    cv_.notify_all();
    if (!item.error.empty()) return {Outcome::Error, 0, item.error};
    // Like a UDP socket asked for the real length: too long is told apart.
    if (item.datagram.size() > buffer.size()) return {Outcome::Truncated, item.datagram.size(), {}};
    std::copy(item.datagram.begin(), item.datagram.end(), buffer.begin());
    return {Outcome::Datagram, item.datagram.size(), {}};
  }

  // Where the system keys a membership: the interface's number, or the
  // address itself where no interface is known to hold it.
  using Where = std::pair<bool, std::uint32_t>;
  Where where(std::uint32_t address) const {
    if (auto it = interfaces_of_.find(address); it != interfaces_of_.end()) return {true, it->second};
    return {false, address};
  }
  std::optional<unsigned> interface_of(std::uint32_t address) {
    std::lock_guard lock(mutex_);
    if (auto it = interfaces_of_.find(address); it != interfaces_of_.end()) return it->second;
    return std::nullopt;
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool reader_waiting_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined_, left_;
  Expected<std::vector<net::MulticastInterface>> interfaces_ = std::vector<net::MulticastInterface>{};
  std::map<std::uint32_t, std::string> refused_;
  std::map<std::uint32_t, unsigned> interfaces_of_;
  std::set<std::pair<std::uint32_t, Where>> members_;
  std::size_t limit_ = 1000;
};

class FakeReceiveSocket final : public net::ReceiveSocket {
 public:
  explicit FakeReceiveSocket(std::shared_ptr<FakeSocketFeed> feed) : feed_(std::move(feed)) {}
  Received receive(std::span<std::uint8_t> buffer) override { return feed_->receive(buffer); }
  net::JoinResult join_multicast(std::uint32_t group, std::uint32_t interface_address) override {
    using Outcome = net::JoinResult::Outcome;
    std::lock_guard lock(feed_->mutex_);
    if (auto it = feed_->refused_.find(interface_address); it != feed_->refused_.end()) {
      return {Outcome::Refused, it->second};
    }
    const std::pair membership{group, feed_->where(interface_address)};
    if (feed_->members_.count(membership)) return {Outcome::Refused, "Address already in use"};
    if (feed_->members_.size() >= feed_->limit_) return {Outcome::LimitReached, "No buffer space available"};
    feed_->members_.insert(membership);
    feed_->joined_.emplace_back(group, interface_address);
    return {};
  }
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) override {
    std::lock_guard lock(feed_->mutex_);
    feed_->left_.emplace_back(group, interface_address);
    if (feed_->members_.erase({group, feed_->where(interface_address)}) == 0) {
      return fail("Cannot assign requested address");
    }
    return ok_status();
  }
  Expected<std::vector<net::MulticastInterface>> multicast_interfaces() override {
    std::lock_guard lock(feed_->mutex_);
    return feed_->interfaces_;
  }
  std::optional<unsigned> interface_index(std::uint32_t address) override { return feed_->interface_of(address); }

 private:
  std::shared_ptr<FakeSocketFeed> feed_;
};

// Hands every receiver that starts a fake socket, and the test the feed of
// the newest socket of each protocol. An open can be made to fail.
class FakeSockets {
 public:
  DmxSocketOpener opener() {
    return [this](const DmxSocketSpec& spec) -> Expected<std::unique_ptr<net::ReceiveSocket>> {
      std::lock_guard lock(mutex_);
      if (!refusal_.empty()) return fail(std::exchange(refusal_, {}));
      auto feed = std::make_shared<FakeSocketFeed>();
      if (configure_) configure_(*feed);
      feeds_[spec.protocol] = feed;
      ++opened_[spec.protocol];
      return std::unique_ptr<net::ReceiveSocket>(std::make_unique<FakeReceiveSocket>(feed));
    };
  }
  std::shared_ptr<FakeSocketFeed> feed(const std::string& protocol) {
    std::lock_guard lock(mutex_);
    return feeds_[protocol];
  }
  int opened(const std::string& protocol) {
    std::lock_guard lock(mutex_);
    return opened_[protocol];
  }
  void refuse_next_open(std::string error) {
    std::lock_guard lock(mutex_);
    refusal_ = std::move(error);
  }
  // Set up every socket opened from now on before a receiver uses it.
  void configure(std::function<void(FakeSocketFeed&)> configure) {
    std::lock_guard lock(mutex_);
    configure_ = std::move(configure);
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeSocketFeed>> feeds_;
  std::map<std::string, int> opened_;
  std::string refusal_;
  std::function<void(FakeSocketFeed&)> configure_;
};

}  // namespace orvi::test
