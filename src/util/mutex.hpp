#pragma once
// A value that can only be reached while its mutex is held.
#include <mutex>
#include <optional>
#include <utility>

namespace orvi {

template <class T>
class Mutex {
 public:
  class Guard {
   public:
    T& operator*() { return *value_; }
    T* operator->() { return value_; }
    void unlock() { lock_.unlock(); }

   private:
    friend class Mutex;
    Guard(std::unique_lock<std::mutex> l, T* v) : lock_(std::move(l)), value_(v) {}
    std::unique_lock<std::mutex> lock_;
    T* value_;
  };

  Mutex() = default;
  explicit Mutex(T value) : value_(std::move(value)) {}

  Guard lock() { return Guard(std::unique_lock(mutex_), &value_); }
  // Never waits: empty when another thread holds the lock.
  std::optional<Guard> try_lock() {
    std::unique_lock l(mutex_, std::try_to_lock);
    if (!l.owns_lock()) return std::nullopt;
    return Guard(std::move(l), &value_);
  }

 private:
  std::mutex mutex_;
  T value_{};
};

}  // namespace orvi
