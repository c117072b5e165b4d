/*
 * Runs name lookups on worker threads that ThreadedResolver starts on demand. request queues a
 * target and family pair unless it is already asked, a worker pops it and calls the lookup with
 * the lock released, and the answer waits for take_answers. The queue, the answers and the
 * per-thread busy flags sit in one Shared object under one mutex. The resolver and every thread
 * hold that object, so a thread detached at destruction still has live state to finish with.
 */
#include "net/name_resolver.hpp"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <set>
#include <system_error>
#include <utility>

namespace orvi::net {

using Key = std::pair<std::string, int>;

struct ThreadedResolver::Shared {
  explicit Shared(Lookup l) : lookup(std::move(l)) {}
  const Lookup lookup;
  std::mutex mutex;
  std::condition_variable wake;
  std::deque<Key> queue;
  std::set<Key> asked;  // queued or being looked up
  std::vector<NameAnswer> answers;
  std::vector<char> busy;  // per thread: inside a lookup
  std::size_t idle = 0;    // threads waiting for a request
  bool ending = false;
};

ThreadedResolver::ThreadedResolver(Lookup lookup, std::size_t max_threads)
    : shared_(std::make_shared<Shared>(std::move(lookup))), max_threads_(std::max<std::size_t>(max_threads, 1)) {}

ThreadedResolver::~ThreadedResolver() {
  std::vector<char> busy;
  {
    std::lock_guard lock(shared_->mutex);
    shared_->ending = true;
    busy = shared_->busy;
  }
  shared_->wake.notify_all();
  // No thread starts a lookup once `ending` is set: the idle ones end now.
  for (std::size_t i = 0; i < threads_.size(); ++i) {
    // A thread inside a lookup cannot be woken, so it is detached and the destructor returns at
    // once; its shared_ptr copy keeps Shared alive until the lookup ends.
    if (busy[i]) threads_[i].detach();
    else threads_[i].join();
  }
}

void ThreadedResolver::work(const std::shared_ptr<Shared>& shared, std::size_t index) {
  Shared& s = *shared;
  std::unique_lock lock(s.mutex);
  while (true) {
    ++s.idle;
    s.wake.wait(lock, [&] { return s.ending || !s.queue.empty(); });
    --s.idle;
    if (s.ending) return;
    Key key = std::move(s.queue.front());
    s.queue.pop_front();
    s.busy[index] = 1;
    lock.unlock();
    Expected<SocketAddress> found = [&]() -> Expected<SocketAddress> {
      try {
        return s.lookup(key.first, key.second);
      } catch (const std::exception& e) {
        return fail(e.what());
      }
    }();
    lock.lock();
    s.busy[index] = 0;
    s.asked.erase(key);
    // Set while the lookup ran: nobody will collect the answer, so the thread returns and drops
    // it.
    if (s.ending) return;
    s.answers.push_back({std::move(key.first), key.second, std::move(found)});
  }
}

void ThreadedResolver::request(const std::string& target, int family) {
  Shared& s = *shared_;
  std::lock_guard lock(s.mutex);
  Key key{target, family};
  if (!s.asked.insert(key).second) return;
  s.queue.push_back(key);
  // A thread starts only when queued requests outnumber waiting threads, up to max_threads_: with
  // 2 queued and 1 idle, one more starts.
  if (s.queue.size() > s.idle && threads_.size() < max_threads_) {
    s.busy.push_back(0);
    try {
      // index is taken before emplace_back adds the thread, so it equals the busy slot pushed just
      // above.
      threads_.emplace_back([shared = shared_, index = threads_.size()] { work(shared, index); });
    } catch (const std::system_error& e) {
      s.busy.pop_back();
      if (threads_.empty()) {
        // Nobody would ever answer: say so now rather than leave it waiting.
        s.queue.pop_back();
        s.asked.erase(key);
        s.answers.push_back({target, family, fail(std::string("cannot start a name lookup: ") + e.what())});
        return;
      }
    }
  }
  s.wake.notify_one();
}

std::vector<NameAnswer> ThreadedResolver::take_answers() {
  std::lock_guard lock(shared_->mutex);
  return std::exchange(shared_->answers, {});
}

}  // namespace orvi::net
