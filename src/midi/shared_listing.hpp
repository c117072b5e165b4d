#pragma once
// One MIDI port listing at a time, its answer shared by everyone who asked
// while it ran. A MIDI system can hang inside a listing (a JACK server whose
// state was left half written blocks every client that opens): the requests
// that come meanwhile then wait without a thread each, so a hung listing
// holds one worker, never the pool the other commands run on.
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
