// The computer's side of the board's USB serial data channel in build/orrery:
// after each start of the firmware the device is attached (usb_attach.h) and
// its data channel, when the boot script enabled it, is served on a
// pseudo-terminal.
#pragma once

#include <string>

namespace host {

struct UsbLinkOptions {
    // Called once, when a configuration first offers the data channel, with
    // the path of the pseudo-terminal that carries it (on the link's thread).
    void (*on_data_pty)(const std::string &path) = nullptr;
};

// Starts the link's threads; they run for the life of the process.
void usb_link_start(const UsbLinkOptions &options);

} // namespace host
