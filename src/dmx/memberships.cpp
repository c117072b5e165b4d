/*
 * Keeps the multicast memberships of one receive socket as a need count per place, with the places
 * each universe and connection registration holds. need turns an adapter into one or more places,
 * takes each one (joining on the first need), then releases what the same registration held before
 * and records the new list. release walks a registration's list, counting down and leaving a group
 * once nothing needs it. joined reports the groups that are currently joined.
 */
#include "dmx/memberships.hpp"

#include <algorithm>

#include "net/udp.hpp"
#include "util/logging.hpp"

namespace orvi {
namespace {

const std::shared_ptr<spdlog::logger>& logger() {
  static const auto l = log::get("orvi_lib::dmx::receiver");
  return l;
}

}  // namespace

// Two addresses that map to the same interface index give equal places, so they share one count.
// Address 0, or an address no interface is known to hold, is keyed by the address itself.
MulticastMemberships::Place MulticastMemberships::place_of(std::uint32_t group, std::uint32_t address) {
  if (address != 0) {
    if (auto interface = socket_.interface_index(address)) return {group, Place::By::Interface, *interface};
  }
  return {group, Place::By::Address, address};
}

void MulticastMemberships::need(std::uint16_t universe, const std::string& connection_id, std::uint32_t group,
                                const std::string& adapter) {
  struct Wanted {
    Place place;
    std::uint32_t address;
    std::string where;
  };
  std::vector<Wanted> wanted;
  if (auto address = net::parse_ipv4(adapter); address && *address != 0) {
    wanted.push_back({place_of(group, *address), *address, adapter});
  } else if (auto interfaces = socket_.multicast_interfaces(); interfaces && !interfaces->empty()) {
    // All interfaces: a join without one follows the routing table, which on
    // a lighting network without a default route finds no device at all.
    for (const auto& i : *interfaces) {
      wanted.push_back({place_of(group, i.address), i.address, i.name + " (" + net::format_ipv4(i.address) + ")"});
    }
  } else {
    if (!interfaces) {
      logger()->warn("{}: cannot list the interfaces for universe {}, joining where the routing table says: {}",
                     protocol_, universe, interfaces.error());
    }
    // Last resort: one join with address 0, placed by the routing table. The warning is given only
    // when listing failed, not when the list was empty.
    wanted.push_back({{group, Place::By::Address, 0}, 0, adapter});
  }
  // New places are taken before the old ones are given back, so a group
  // both need is never left in between.
  std::vector<Place> places;
  for (const auto& w : wanted) {
    take(w.place, w.address, universe, w.where);
    places.push_back(w.place);
  }
  // Taking happens first, so a place both lists share never drops to zero. For example,
  // re-registering on the same adapter takes the count from 1 to 2, and the release brings it back
  // to 1 with no leave.
  release(universe, connection_id);
  held_[{universe, connection_id}] = std::move(places);
}

void MulticastMemberships::take(const Place& place, std::uint32_t address, std::uint16_t universe,
                                const std::string& where) {
  // A place seen for the first time gets a zeroed Count here.
  Count& count = places_[place];
  ++count.needed;
  if (count.joined) return;
  const auto result = socket_.join_multicast(place.group, address);
  // A failed join leaves joined false, so the next need of this place tries the join again.
  count.joined = result.ok();
  if (result.ok()) {
    count.address = address;
    return;
  }
  if (result.outcome == net::JoinResult::Outcome::LimitReached) {
    // Every further join of this socket would fail alike: said once.
    if (!limit_logged_) {
      logger()->warn("{}: this socket holds as many multicast groups as the system allows; universe {} on {} "
                     "and further groups are not joined (unicast still works): {}",
                     protocol_, universe, where, result.error);
    }
    limit_logged_ = true;
    return;
  }
  logger()->warn("{}: multicast join for universe {} on {} failed (unicast still works): {}", protocol_, universe,
                 where, result.error);
}

void MulticastMemberships::release(std::uint16_t universe, const std::string& connection_id) {
  auto registration = held_.find({universe, connection_id});
  if (registration == held_.end()) return;
  for (const Place& place : registration->second) {
    auto it = places_.find(place);
    // A place that other registrations still need stays joined.
    if (it == places_.end() || --it->second.needed > 0) continue;
    if (it->second.joined) {
      (void)socket_.leave_multicast(place.group, it->second.address);  // a failed leave changes nothing
      // Leaving frees room in the system's limit, so a later limit refusal is logged again.
      limit_logged_ = false;
    }
    places_.erase(it);
  }
  held_.erase(registration);
}

std::vector<std::pair<std::uint32_t, std::uint32_t>> MulticastMemberships::joined() const {
  std::vector<std::pair<std::uint32_t, std::uint32_t>> out;
  for (const auto& [place, count] : places_) {
    if (count.joined) out.emplace_back(place.group, count.address);
  }
  // places_ is ordered by the place key, which may be an interface number, so the output is sorted
  // by group, then by address.
  std::sort(out.begin(), out.end());
  return out;
}

}  // namespace orvi
