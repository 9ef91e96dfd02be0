// Host tool for the settings differential test: looks each key given on the
// command line up in a settings file and prints one line per key, "R key",
// then the raw scan (code, quoted flag, value in hex) and the integer, float
// and boolean readings (code and value each).
#include <cinttypes>
#include <cstdio>
#include <cstring>
#include <string>

#include "supervisor/shared/settings.h"

namespace {

struct HostFile {
    std::string path;
    FILE *f = nullptr;
    bool end = false;
};

HostFile host_file;

const settings_reader_t host_reader = {
    &host_file,
    [](void *c) {
        auto *h = static_cast<HostFile *>(c);
        h->f = std::fopen(h->path.c_str(), "rb");
        h->end = false;
        return h->f != nullptr;
    },
    [](void *c) -> uint8_t {
        auto *h = static_cast<HostFile *>(c);
        int ch = std::fgetc(h->f);
        if (ch == EOF) {
            h->end = true;
            return 0;
        }
        return static_cast<uint8_t>(ch);
    },
    [](void *c) {
        auto *h = static_cast<HostFile *>(c);
        if (h->end) return true;
        int ch = std::fgetc(h->f);
        if (ch == EOF) return true;
        std::ungetc(ch, h->f);
        return false;
    },
    [](void *c) {
        auto *h = static_cast<HostFile *>(c);
        std::fseek(h->f, 0, SEEK_END);
        h->end = true;
    },
    [](void *c) { std::fclose(static_cast<HostFile *>(c)->f); },
};

} // namespace

int main(int argc, char **argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: settings_probe FILE KEY...\n");
        return 2;
    }
    host_file.path = argv[1];
    settings_set_reader(&host_reader);
    for (int i = 2; i < argc; i++) {
        const char *key = argv[i];
        char buf[512];
        bool quoted = false;
        settings_err_t raw = settings_get_buf_terminated(key, buf, sizeof(buf), &quoted);
        std::string hex;
        if (raw == SETTINGS_OK) {
            for (size_t j = 0; buf[j] != '\0'; j++) {
                char two[3];
                std::snprintf(two, sizeof(two), "%02x", static_cast<unsigned char>(buf[j]));
                hex += two;
            }
        }
        int32_t n = 0;
        settings_err_t int_err = settings_get_int(key, &n);
        float f = 0;
        settings_err_t float_err = settings_get_float(key, &f);
        uint32_t bits;
        std::memcpy(&bits, &f, sizeof(bits));
        bool b = false;
        settings_err_t bool_err = settings_get_bool(key, &b);
        std::printf("R %s %d %d %s %d %" PRId32 " %d %08" PRIx32 " %d %d\n", key, raw, quoted ? 1 : 0,
            hex.empty() ? "-" : hex.c_str(), int_err, n, float_err, bits, bool_err, b ? 1 : 0);
    }
    return 0;
}
