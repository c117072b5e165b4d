#pragma once
// A map by connection id behind one mutex, held through a shared handle so
// that threads and tasks keep it alive as long as they use it.
#include <map>
#include <memory>
#include <string>

#include "util/mutex.hpp"

namespace orvi {

template <class T>
using SharedMap = std::shared_ptr<Mutex<std::map<std::string, T>>>;

template <class T>
SharedMap<T> make_shared_map() {
  return std::make_shared<Mutex<std::map<std::string, T>>>();
}

}  // namespace orvi
