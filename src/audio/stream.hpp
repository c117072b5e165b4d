#pragma once
// A running device stream. Destroying it stops the stream and returns only
// once no callback of it can run any more.
namespace orvi {

class AudioStream {
 public:
  virtual ~AudioStream() = default;
};

}  // namespace orvi
