#pragma once
// Receive sockets for tests of the DMX receivers: datagrams are handed in by
// the test, no port is bound, and the test can wait until the receive thread
// has handled everything it was given.
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <algorithm>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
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

  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined() {
    std::lock_guard lock(mutex_);
    return joined_;
  }
  std::vector<std::pair<std::uint32_t, std::uint32_t>> left() {
    std::lock_guard lock(mutex_);
    return left_;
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
    if (!item.error.empty()) return {Outcome::Error, 0, item.error};
    // Like a UDP socket asked for the real length: too long is told apart.
    if (item.datagram.size() > buffer.size()) return {Outcome::Truncated, item.datagram.size(), {}};
    std::copy(item.datagram.begin(), item.datagram.end(), buffer.begin());
    return {Outcome::Datagram, item.datagram.size(), {}};
  }

  std::mutex mutex_;
  std::condition_variable cv_;
  std::deque<Item> queue_;
  bool reader_waiting_ = false;
  std::vector<std::pair<std::uint32_t, std::uint32_t>> joined_, left_;
};

class FakeReceiveSocket final : public net::ReceiveSocket {
 public:
  explicit FakeReceiveSocket(std::shared_ptr<FakeSocketFeed> feed) : feed_(std::move(feed)) {}
  Received receive(std::span<std::uint8_t> buffer) override { return feed_->receive(buffer); }
  Status join_multicast(std::uint32_t group, std::uint32_t interface_address) override {
    std::lock_guard lock(feed_->mutex_);
    feed_->joined_.emplace_back(group, interface_address);
    return ok_status();
  }
  Status leave_multicast(std::uint32_t group, std::uint32_t interface_address) override {
    std::lock_guard lock(feed_->mutex_);
    feed_->left_.emplace_back(group, interface_address);
    return ok_status();
  }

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

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_ptr<FakeSocketFeed>> feeds_;
  std::map<std::string, int> opened_;
  std::string refusal_;
};

}  // namespace orvi::test
