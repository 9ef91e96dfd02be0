// The simulated world around the board (`--world FILE`): peripherals on the
// buses, buttons on pins, and a log of what the board drives onto its pins.
#pragma once

#include <string>

namespace host {

// Reads the description and attaches it to the powered board. False with a
// message (naming the line) in `error`.
bool world_load(const std::string &path, std::string &error);
// Closes the pin log.
void world_close();

} // namespace host
