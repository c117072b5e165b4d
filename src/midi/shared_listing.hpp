#pragma once
// One MIDI port listing at a time, its answer shared by everyone who asked
// while it ran. A MIDI system that hangs holds a listing for up to its limit
// (see list_midi_input_ports): the requests that come meanwhile wait without
// a worker each, so the pool the other commands run on stays free.
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

namespace orvi {

class SharedListing {
 public:
  using List = std::function<std::vector<std::string>()>;
  using Answer = std::function<void(const std::vector<std::string>&)>;

  explicit SharedListing(List list) : list_(std::move(list)) {}

  // Answers through `answer`, from this thread when it starts the listing,
  // else later from the thread running it. Returns at once if one is running.
  void request(Answer answer) {
    {
      std::lock_guard lock(mutex_);
      waiting_.push_back(std::move(answer));
      if (waiting_.size() > 1) return;
    }
    std::vector<std::string> names;
    try {
      names = list_();
    } catch (...) {
      // Everyone waiting still gets an answer: an empty list.
    }
    std::vector<Answer> answers;
    {
      std::lock_guard lock(mutex_);
      answers.swap(waiting_);
    }
    for (auto& a : answers) a(names);
  }

 private:
  List list_;
  std::mutex mutex_;
  std::vector<Answer> waiting_;
};

}  // namespace orvi
