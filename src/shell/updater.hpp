#pragma once
// The update plug-in. This build ships no update mechanism: the plug-in only
// holds its configuration, which is always inactive, and has no code that
// could reach the network.
#include <string>
#include <vector>

namespace orvi::shell {

struct UpdaterConfig {
  bool active = false;
  bool dialog = false;
  std::vector<std::string> endpoints;
  std::string pubkey;
};

class UpdaterPlugin {
 public:
  explicit UpdaterPlugin(UpdaterConfig config) : config_(std::move(config)) {}
  const UpdaterConfig& config() const { return config_; }

 private:
  UpdaterConfig config_;
};

}  // namespace orvi::shell
