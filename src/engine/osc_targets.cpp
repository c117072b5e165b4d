/*
 * Maps OSC target texts to destination addresses without blocking. find answers numeric texts at
 * once and sends a host name to the resolver on its first use. collect applies the answers that
 * have arrived. refresh drops names that no connection uses and asks again for those asked more
 * than NAME_REFRESH ago. Names are kept per target text and address family.
 */
#include "engine/osc_targets.hpp"

#include <algorithm>
#include <set>

#include "util/logging.hpp"

namespace orvi {

std::string osc_target_text(const OscConnection& connection) {
  return fmt::format("{}:{}", connection.targetIp, connection.port);
}

OscTargets::OscTargets(std::shared_ptr<net::NameResolver> resolver, SteadyClock clock)
    : resolver_(std::move(resolver)), clock_(std::move(clock)) {}

void OscTargets::ask(const Key& key, Name& name) {
  name.asking = true;
  name.asked = clock_();
  resolver_->request(key.first, key.second);
}

std::optional<Expected<net::SocketAddress>> OscTargets::find(const std::string& target, int family) {
  auto numeric = net::resolve_numeric(target, family);
  // A malformed text fails at once and never enters names_.
  if (!numeric) return Expected<net::SocketAddress>(fail(numeric.error()));
  if (*numeric) return Expected<net::SocketAddress>(**numeric);

  auto [it, fresh] = names_.try_emplace(Key{target, family});
  Name& name = it->second;
  // try_emplace creates an entry only on the first call for a key, so each name starts exactly one
  // first lookup.
  if (fresh) ask(it->first, name);
  if (!name.answered) return std::nullopt;
  if (name.address) return Expected<net::SocketAddress>(*name.address);
  return Expected<net::SocketAddress>(fail(name.error));
}

void OscTargets::collect() {
  for (auto& answer : resolver_->take_answers()) {
    // A name forgotten meanwhile stays forgotten.
    auto it = names_.find(Key{answer.target, answer.family});
    if (it == names_.end()) continue;
    Name& name = it->second;
    name.asking = false;
    name.answered = true;
    if (answer.address) {
      name.address = *answer.address;
      name.error.clear();
    } else if (!name.address) {
      name.error = answer.address.error();
    }
    // A lookup that fails after one succeeded keeps the address found: a
    // name server that stops answering mid-show does not stop the output.
  }
}

void OscTargets::refresh(const std::vector<OscConnection>& connections) {
  // With no names held, no set of texts needs to be built.
  if (names_.empty()) return;
  std::set<std::string> named;
  for (const auto& c : connections) named.insert(osc_target_text(c));
  const auto now = clock_();
  for (auto it = names_.begin(); it != names_.end();) {
    // The whole text, port included, is compared; changing a port from 9000 to 9001 forgets the
    // old text.
    if (!named.contains(it->first.first)) {
      it = names_.erase(it);
      continue;
    }
    // A name still being asked is skipped, so each key has at most one lookup under way.
    if (!it->second.asking && now - it->second.asked >= NAME_REFRESH) ask(it->first, it->second);
    ++it;
  }
}

}  // namespace orvi
