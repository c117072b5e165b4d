/*
 * Registers each stored Art-Net and sACN connection with its protocol's shared receiver, working
 * on a copy of the stored connections. Both slots stay locked for the whole loop, so a receiver
 * started for one connection is reused by later connections of the same protocol.
 */
#include "dmx/autostart.hpp"

#include "app/app.hpp"
#include "app/logging.hpp"
#include "dmx/packets.hpp"
#include "dmx/receiver.hpp"

namespace orvi {

void autostart_dmx_receivers(App& app) {
  const auto connections = app.state->lock()->dmx_connections;
  auto log = log::get("orvi_lib");
  // Both slots for the whole step, the sACN slot first.
  auto sacn = app.dmx_receivers->sacn.lock();
  auto artnet = app.dmx_receivers->artnet.lock();
  for (const auto& c : connections) {
    if (c.protocol == "artnet") {
      if (!*artnet) {
        auto started = start_artnet_receiver(app.dmx_data);
        if (!started) {
          log->warn("Failed to create shared Art-Net receiver: {}", started.error());
          // A failed start leaves the slot empty, so the next Art-Net connection tries to start it
          // again.
          continue;
        }
        *artnet = std::move(*started);
      }
      // Art-Net is keyed by port address: net 1, subnet 2, universe 3 gives (1<<8)|(2<<4)|3 = 291.
      add_artnet_universe(**artnet, dmx::artnet_port_address(c.net, c.subnet, c.universe), c.id);
      log->info("Auto-started Art-Net receiver for {}", c.name);
    } else if (c.protocol == "sacn") {
      if (!*sacn) {
        auto started = start_sacn_receiver(app.dmx_data);
        if (!started) {
          log->warn("Failed to create shared sACN receiver: {}", started.error());
          continue;
        }
        *sacn = std::move(*started);
      }
      add_sacn_universe(**sacn, c.universe, c.id, c.adapter);
      log->info("Auto-started sACN receiver for {} (universe {})", c.name, c.universe);
    }
  }
}

}  // namespace orvi
