// Entry of the simulated board: prints the boot banner until the supervisor exists.
#include <cstdio>

int main(int argc, char **argv) {
    (void)argc;
    (void)argv;
    std::printf("Marlowe Orrery 0.1.0 on " __DATE__ "; Raspberry Pi Pico 2 with rp2350a\n"
                "Board ID:raspberrypi_rpi_pico2_zephyr\n");
    return 0;
}
