// Linker-provided symbols that describe the board's RAM: where it starts, where
// the image's static data ends and where RAM ends. The free region for the
// firmware's own allocator runs from _image_ram_end to __kernel_ram_end.
#pragma once

extern "C" {
extern char __kernel_ram_start[];
extern char _image_ram_end[];
extern char __kernel_ram_end[];
}
