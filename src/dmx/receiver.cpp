#include "dmx/receiver.hpp"

namespace orvi {

DmxReceivers::DmxReceivers() = default;
DmxReceivers::~DmxReceivers() = default;

}  // namespace orvi
