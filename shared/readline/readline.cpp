// Line editing on a VT100-style terminal. The cursor is a byte offset into
// the buffer; terminal columns are counted in characters (UTF-8 continuation
// bytes take none).
#include "shared/readline/readline.h"

#include <stdio.h>
#include <string.h>

#include "py/gc.h"
#include "py/print.h"
#include "py/state.h"
#include "shared/runtime/console_io.h"
#include "shared/runtime/repl_complete.h"

namespace {

// Index 0 of the history is the newest entry and kHistorySize - 1 the oldest, which the next push
// drops.
constexpr int kHistorySize = KEL_READLINE_HISTORY_SIZE;
constexpr uint8_t kAutoIndentEnabled = 0x01;
// Marks that the spaces before the cursor came from auto-indent and no key has been handled since.
// This lets the first key accept or shrink the indentation.
constexpr uint8_t kAutoIndentJustInserted = 0x02;

// Progress through an escape sequence, kept between calls because input arrives one byte at a
// time. ESC [ 3 ~ goes from NONE through ESC, BRACKET and DIGIT back to NONE, and the delete
// happens on the '~'.
enum : int {
    ESEQ_NONE = 0,
    ESEQ_ESC = 1,
    ESEQ_ESC_BRACKET = 2,
    ESEQ_ESC_BRACKET_DIGIT = 3,
    ESEQ_ESC_O = 4,
};

// State of the edit in progress. Between keys orig_line_len <= cursor_pos <= line->len holds, and
// the bytes before orig_line_len are earlier lines of the statement, which editing leaves alone.
struct readline_t {
    vstr_t *line;
    size_t orig_line_len;
    int escape_seq;
    // Index of the history entry on show, or -1 for the line being typed.
    int hist_cur;
    size_t cursor_pos;
    // Continuation bytes received so far for a character whose lead byte is already in the buffer.
    uint8_t utf8_cont_chars;
    char escape_seq_buf[1];
    uint8_t auto_indent_state;
    const char *prompt;
};

// A single shared instance, so one line can be edited at a time. It borrows the buffer and the
// prompt, and both must stay valid until editing ends.
readline_t rl;

// History entries live in the interpreter state (a collection root) as words.
const char *history(int i) {
    return (const char *)(uintptr_t)KEL_STATE_VM(readline_hist)[i];
}

void set_history(int i, const char *text) {
    KEL_STATE_VM(readline_hist)[i] = (kel_obj_t)(uintptr_t)text;
}

bool is_continuation(uint8_t b) {
    return (b & 0xC0) == 0x80;
}

// Characters among the bytes [from, to) of the line.
size_t char_count(size_t from, size_t to) {
    // The two bytes C3 A9 add one to the count, because the second matches the 10xxxxxx pattern.
    size_t n = 0;
    for (size_t i = from; i < to; i++) {
        n += !is_continuation((uint8_t)rl.line->buf[i]);
    }
    return n;
}

// Continuation bytes a lead byte asks for.
uint8_t utf8_needed(uint8_t lead) {
    if (lead >= 0xC0 && lead <= 0xDF) {
        return 1;
    }
    if (lead >= 0xE0 && lead <= 0xEF) {
        return 2;
    }
    if (lead >= 0xF0 && lead <= 0xF7) {
        return 3;
    }
    return 0;
}

void out(const char *s, size_t n) {
    pyexec_console_write(s, n);
}

void out_str(const char *s) {
    pyexec_console_write_str(s);
}

// Moves the terminal cursor back n columns; longer moves than three digits
// allow are split into several.
void move_cursor_back(size_t n) {
    // Up to four backspaces are no longer than an escape sequence, and zero columns writes
    // nothing.
    if (n <= 4) {
        static const char backspaces[] = "\b\b\b\b";
        out(backspaces, n);
        return;
    }
    while (n > 0) {
        // 2500 columns go out as 999, 999 and 502. The longest sequence takes six characters and a
        // NUL, which fits the eight bytes of seq.
        size_t step = n > 999 ? 999 : n;
        char seq[8];
        int len = snprintf(seq, sizeof seq, "\x1b[%uD", (unsigned)step);
        out(seq, (size_t)len);
        n -= step;
    }
}

void insert_bytes(size_t pos, const char *bytes, size_t n) {
    // Grow first, then read the buffer pointer, since growing may move the buffer. len already
    // includes n afterwards: two bytes put at position 1 of "abcd" give len 6, so 6 - 2 - 1 = 3
    // bytes are shifted.
    vstr_add_len(rl.line, n);
    char *buf = rl.line->buf;
    memmove(buf + pos + n, buf + pos, rl.line->len - n - pos);
    memcpy(buf + pos, bytes, n);
}

// Redraws from the cursor to the end of the line, then leaves the cursor
// `forward` bytes further on. entry_chars: the line's characters before the edit.
void redraw_from_cursor(size_t entry_chars, size_t forward) {
    // A shorter line would leave old characters on the screen behind the new text, so the rest is
    // erased first. The terminal cursor must already stand at the column of cursor_pos.
    if (char_count(rl.orig_line_len, rl.line->len) < entry_chars) {
        out_str("\x1b[K");
    }
    out(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    // With 'X' inserted at offset 1 of "abc" and forward 1, "Xbc" is written and the cursor goes
    // back two columns, to stand before 'b'.
    move_cursor_back(char_count(rl.cursor_pos + forward, rl.line->len));
    rl.cursor_pos += forward;
}

void cursor_home() {
    move_cursor_back(char_count(rl.orig_line_len, rl.cursor_pos));
    rl.cursor_pos = rl.orig_line_len;
}

void cursor_end() {
    // Writing the remaining text again is what moves the terminal cursor to the end.
    out(rl.line->buf + rl.cursor_pos, rl.line->len - rl.cursor_pos);
    rl.cursor_pos = rl.line->len;
}

// Replaces the text typed on this line with a history entry (or nothing).
void show_history(const char *text, size_t entry_chars) {
    // Columns are counted before the text is replaced, because the count reads the old bytes up to
    // the cursor.
    move_cursor_back(char_count(rl.orig_line_len, rl.cursor_pos));
    rl.line->len = rl.orig_line_len;
    if (text != nullptr) {
        vstr_add_str(rl.line, text);
    }
    rl.cursor_pos = rl.orig_line_len;
    redraw_from_cursor(entry_chars, rl.line->len - rl.orig_line_len);
}

void backspace(size_t entry_chars) {
    if (rl.cursor_pos <= rl.orig_line_len) {
        return;
    }
    size_t spaces = 0;
    while (rl.orig_line_len + spaces < rl.cursor_pos && rl.line->buf[rl.orig_line_len + spaces] == ' ') {
        spaces++;
    }
    size_t nbytes;
    size_t columns;
    // When nothing but spaces precedes the cursor on this line, one key removes a whole
    // indentation level: six spaces become two. Otherwise one character goes, with its
    // continuation bytes.
    if (rl.orig_line_len + spaces == rl.cursor_pos && spaces >= 4) {
        nbytes = 4;
        columns = 4;
    } else {
        nbytes = 1;
        while (rl.cursor_pos - nbytes > rl.orig_line_len &&
            is_continuation((uint8_t)rl.line->buf[rl.cursor_pos - nbytes])) {
            nbytes++;
        }
        columns = 1;
    }
    // The terminal cursor moves back before the cut so that the redraw starts at the column where
    // the removed text began.
    move_cursor_back(columns);
    vstr_cut_out_bytes(rl.line, rl.cursor_pos - nbytes, nbytes);
    rl.cursor_pos -= nbytes;
    redraw_from_cursor(entry_chars, 0);
}

void delete_at_cursor(size_t entry_chars) {
    if (rl.cursor_pos >= rl.line->len) {
        return;
    }
    size_t nbytes = 1;
    while (rl.cursor_pos + nbytes < rl.line->len &&
        is_continuation((uint8_t)rl.line->buf[rl.cursor_pos + nbytes])) {
        nbytes++;
    }
    vstr_cut_out_bytes(rl.line, rl.cursor_pos, nbytes);
    redraw_from_cursor(entry_chars, 0);
}

void tab(size_t entry_chars) {
    // After whitespace, or at the start of a continuation line (the byte before is '\n'), Tab
    // indents. At the very start of the buffer it asks for completions instead.
    if (rl.cursor_pos > 0 &&
        (rl.line->buf[rl.cursor_pos - 1] == ' ' || rl.line->buf[rl.cursor_pos - 1] == '\n' ||
            rl.line->buf[rl.cursor_pos - 1] == '\t')) {
        insert_bytes(rl.cursor_pos, "    ", 4);
        redraw_from_cursor(entry_chars, 4);
        return;
    }
    const char *completion = nullptr;
    int n = kel_repl_autocomplete(
        rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len, &kel_plat_print, &completion);
    // A negative result is handled as output having been printed, so the prompt and the text up to
    // the cursor are written afresh before the redraw.
    if (n < 0) {
        out_str(rl.prompt);
        out(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
        redraw_from_cursor(entry_chars, 0);
    } else if (n > 0) {
        insert_bytes(rl.cursor_pos, completion, (size_t)n);
        redraw_from_cursor(entry_chars, (size_t)n);
    }
}

void printable(uint8_t c, size_t entry_chars) {
    if (is_continuation(c)) {
        // After the lead byte and the continuation bytes typed so far.
        rl.utf8_cont_chars++;
        insert_bytes(rl.cursor_pos + rl.utf8_cont_chars, (const char *)&c, 1);
    } else {
        insert_bytes(rl.cursor_pos, (const char *)&c, 1);
        rl.utf8_cont_chars = 0;
    }
    // The cursor stays on the lead byte until the character is complete, so the terminal never
    // gets part of one. For C3 A9 the first byte needs one more and draws nothing; the second
    // makes the counts equal and the cursor advances two bytes.
    uint8_t needed = utf8_needed((uint8_t)rl.line->buf[rl.cursor_pos]);
    if (rl.utf8_cont_chars == needed) {
        redraw_from_cursor(entry_chars, (size_t)needed + 1);
        rl.utf8_cont_chars = 0;
    }
}

int process_plain(int c, size_t entry_chars) {
    // Control keys are results only while this line is empty. Inserted indentation counts as text,
    // so Ctrl-D on an indented line is ignored until the spaces are deleted.
    if (c >= 1 && c <= 5 && rl.line->len == rl.orig_line_len) {
        return c;
    }
    switch (c) {
        case 1:
            cursor_home();
            return READLINE_CONTINUE;
        case 5:
            cursor_end();
            return READLINE_CONTINUE;
        case 3:
            return 3;
        case 8:
        case 127:
            backspace(entry_chars);
            return READLINE_CONTINUE;
        case 12:
            out_str("\x1b[;H\x1b[2J");
            out_str(rl.prompt);
            out(rl.line->buf + rl.orig_line_len, rl.cursor_pos - rl.orig_line_len);
            redraw_from_cursor(entry_chars, 0);
            return READLINE_CONTINUE;
        case 13: {
            out_str("\r\n");
            // The entry is the text of this line, NUL-terminated in place.
            vstr_null_terminated_str(rl.line);
            readline_push_history(rl.line->buf + rl.orig_line_len);
            return READLINE_LINE_DONE;
        }
        case 27:
            rl.escape_seq = ESEQ_ESC;
            return READLINE_CONTINUE;
        default:
            break;
    }
    // Tab right after auto-indent accepts the indentation as it is. Zeroing the state also
    // switches auto-indent off for the rest of the statement.
    if ((rl.auto_indent_state & kAutoIndentJustInserted) && c == 9) {
        rl.auto_indent_state = 0;
        return READLINE_CONTINUE;
    }
    if ((rl.auto_indent_state & kAutoIndentJustInserted) && c == 32) {
        // One of the four inserted spaces stands for the typed one.
        rl.auto_indent_state = 0;
        // Cutting from the tail is right here because no key has moved the cursor from the end
        // since the spaces were added. An indentation of eight becomes five.
        vstr_cut_tail_bytes(rl.line, 3);
        rl.cursor_pos -= 3;
        move_cursor_back(3);
        redraw_from_cursor(entry_chars, 0);
        return READLINE_CONTINUE;
    }
    if (c == 9) {
        tab(entry_chars);
    } else if (c >= 32) {
        printable((uint8_t)c, entry_chars);
    }
    return READLINE_CONTINUE;
}

void process_bracket(int c, size_t entry_chars) {
    if (c >= '0' && c <= '9') {
        rl.escape_seq_buf[0] = (char)c;
        rl.escape_seq = ESEQ_ESC_BRACKET_DIGIT;
        return;
    }
    rl.escape_seq = ESEQ_NONE;
    switch (c) {
        case 'A':
            // Empty slots are null, so going up stops at the oldest stored entry.
            if (rl.hist_cur + 1 < kHistorySize && history(rl.hist_cur + 1) != nullptr) {
                rl.hist_cur++;
                show_history(history(rl.hist_cur), entry_chars);
            }
            break;
        case 'B':
            if (rl.hist_cur >= 0) {
                rl.hist_cur--;
                // Stepping below entry 0 gives an empty line, as the text typed before browsing is
                // not kept.
                show_history(rl.hist_cur >= 0 ? history(rl.hist_cur) : nullptr, entry_chars);
            }
            break;
        case 'C':
            if (rl.cursor_pos < rl.line->len) {
                out(rl.line->buf + rl.cursor_pos, 1);
                rl.cursor_pos++;
            }
            break;
        case 'D':
            if (rl.cursor_pos > rl.orig_line_len) {
                move_cursor_back(1);
                rl.cursor_pos--;
            }
            break;
        case 'F':
            cursor_end();
            break;
        case 'H':
            cursor_home();
            break;
        default:
            break;
    }
}

void process_bracket_digit(int c, size_t entry_chars) {
    rl.escape_seq = ESEQ_NONE;
    // Any byte other than '~' cancels the sequence and is itself dropped.
    if (c != '~') {
        return;
    }
    switch (rl.escape_seq_buf[0]) {
        case '1':
        case '7':
            cursor_home();
            break;
        case '3':
            delete_at_cursor(entry_chars);
            break;
        case '4':
        case '8':
            cursor_end();
            break;
        default:
            break;
    }
}

// Indents a new line as deep as the previous one, one level deeper after a
// line ending in ':'.
void readline_auto_indent() {
    if (!(rl.auto_indent_state & kAutoIndentEnabled)) {
        return;
    }
    vstr_t *line = rl.line;
    if (line->len < 2 || line->buf[line->len - 1] != '\n') {
        return;
    }
    // end is the index of the newline that closes the previous line, and start becomes the index
    // of that line's first byte.
    size_t end = line->len - 1;
    size_t start = end;
    while (start > 0 && line->buf[start - 1] != '\n') {
        start--;
    }
    size_t spaces = 0;
    while (start + spaces < end && line->buf[start + spaces] == ' ') {
        spaces++;
    }
    if (start + spaces == end) {
        // A blank line after another blank line ends the indentation.
        size_t prev_end = start > 0 ? start - 1 : 0;
        size_t prev_start = prev_end;
        while (prev_start > 0 && line->buf[prev_start - 1] != '\n') {
            prev_start--;
        }
        bool prev_blank = start > 0;
        for (size_t i = prev_start; prev_blank && i < prev_end; i++) {
            prev_blank = line->buf[i] == ' ';
        }
        if (prev_blank) {
            return;
        }
    }
    // Only whole levels are copied: six spaces give one level, and four spaces before "if y:" give
    // 1 + 1 = 2, eight spaces.
    size_t indents = spaces / 4;
    if (end > 0 && line->buf[end - 1] == ':') {
        indents++;
    }
    for (size_t i = 0; i < indents; i++) {
        vstr_add_strn(line, "    ", 4);
        out_str("    ");
        rl.cursor_pos += 4;
        rl.auto_indent_state |= kAutoIndentJustInserted;
    }
}

} // namespace

void readline_init0(void) {
    for (int i = 0; i < kHistorySize; i++) {
        set_history(i, nullptr);
    }
}

void readline_init(vstr_t *line, const char *prompt) {
    rl.line = line;
    // Set before auto-indent runs, so the inserted spaces belong to the editable text and can be
    // deleted.
    rl.orig_line_len = line->len;
    rl.cursor_pos = line->len;
    rl.escape_seq = ESEQ_NONE;
    rl.escape_seq_buf[0] = 0;
    rl.hist_cur = -1;
    rl.utf8_cont_chars = 0;
    rl.prompt = prompt;
    out_str(prompt);
    // An empty buffer means a new statement. Continuation lines keep the state, so auto-indent
    // stays off once the user has overridden it.
    if (line->len == 0) {
        rl.auto_indent_state = kAutoIndentEnabled;
    }
    readline_auto_indent();
}

int readline_process_char(int c) {
    // Counted before the key is handled, so that redraw_from_cursor can tell whether the edit
    // shortened the line.
    size_t entry_chars = char_count(rl.orig_line_len, rl.line->len);
    int result = READLINE_CONTINUE;
    switch (rl.escape_seq) {
        case ESEQ_NONE:
            result = process_plain(c, entry_chars);
            break;
        case ESEQ_ESC:
            rl.escape_seq = c == '[' ? ESEQ_ESC_BRACKET : c == 'O' ? ESEQ_ESC_O : ESEQ_NONE;
            break;
        case ESEQ_ESC_BRACKET:
            process_bracket(c, entry_chars);
            break;
        case ESEQ_ESC_BRACKET_DIGIT:
            process_bracket_digit(c, entry_chars);
            break;
        default:
            rl.escape_seq = ESEQ_NONE;
            if (c == 'F') {
                cursor_end();
            } else if (c == 'H') {
                cursor_home();
            }
            break;
    }
    // The mark lasts for one key, whatever that key was.
    rl.auto_indent_state &= (uint8_t)~kAutoIndentJustInserted;
    return result;
}

int readline(vstr_t *line, const char *prompt) {
    readline_init(line, prompt);
    for (;;) {
        int c = pyexec_console_read();
        // The end of the console input acts as Ctrl-D.
        int r = readline_process_char(c < 0 ? 4 : c);
        if (r >= 0) {
            return r;
        }
        // On a line with text the 4 is ignored and yields READLINE_CONTINUE, so without this test
        // the loop would go on reading an ended input.
        if (c < 0) {
            return 4;
        }
    }
}

void readline_push_history(const char *text) {
    if (text[0] == '\0' || (history(0) != nullptr && strcmp(history(0), text) == 0)) {
        return;
    }
    size_t len = strlen(text);
    // The copy is made before any entry moves, so a failed allocation leaves the history as it
    // was.
    char *copy = (char *)m_malloc_maybe(len + 1);
    if (copy == nullptr) {
        return;
    }
    memcpy(copy, text, len + 1);
    // Runs from the oldest slot down so that an entry is read before it is overwritten; the other
    // direction would fill the history with entry 0.
    for (int i = kHistorySize - 1; i > 0; i--) {
        set_history(i, history(i - 1));
    }
    set_history(0, copy);
}
