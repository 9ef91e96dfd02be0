// A settings reader over text in memory, for tests of the settings scanner.
#pragma once

#include <string>

#include "supervisor/shared/settings.h"

// Serves a string through the callbacks of settings_reader_t, with the struct's own address as
// their context, so it must outlive the reader and stay in place. Opening rewinds to the start,
// and only successful opens are counted, so a test can match them against closes.
struct MemorySettingsFile {
    std::string text;
    bool exists = true;
    size_t pos = 0;
    int opens = 0, closes = 0;

    settings_reader_t reader() {
        return settings_reader_t{
            this,
            [](void *c) {
                auto *f = static_cast<MemorySettingsFile *>(c);
                f->pos = 0;
                f->opens += f->exists;
                return f->exists;
            },
            [](void *c) -> uint8_t {
                auto *f = static_cast<MemorySettingsFile *>(c);
                // Past the end this gives 0 without moving pos.
                return f->pos < f->text.size() ? static_cast<uint8_t>(f->text[f->pos++]) : 0;
            },
            [](void *c) {
                auto *f = static_cast<MemorySettingsFile *>(c);
                return f->pos >= f->text.size();
            },
            [](void *c) {
                auto *f = static_cast<MemorySettingsFile *>(c);
                f->pos = f->text.size();
            },
            [](void *c) { static_cast<MemorySettingsFile *>(c)->closes++; },
        };
    }
};
