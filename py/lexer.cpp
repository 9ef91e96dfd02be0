// Lexer: splits source bytes into tokens, tracks indentation, joins adjacent
// string literals, decodes escapes and rewrites f-strings into format calls.

#include "py/lexer.h"

#include <string.h>

#include "py/exception.h"
#include "py/gc.h"
#include "py/state.h"

namespace {

// Keywords in byte order; index i is token kind KEL_TOKEN_KW_FALSE + i.
constexpr const char *tok_kw[] = {
    "False",
    "None",
    "True",
    "__debug__",
    "and",
    "as",
    "assert",
    "async",
    "await",
    "break",
    "class",
    "continue",
    "def",
    "del",
    "elif",
    "else",
    "except",
    "finally",
    "for",
    "from",
    "global",
    "if",
    "import",
    "in",
    "is",
    "lambda",
    "nonlocal",
    "not",
    "or",
    "pass",
    "raise",
    "return",
    "try",
    "while",
    "with",
    "yield",
};
static_assert(KEL_ARRAY_SIZE(tok_kw) == KEL_TOKEN_KW_YIELD - KEL_TOKEN_KW_FALSE + 1);

// Operators and delimiters. Each entry is a plain character (an operator's first
// character) followed by pairs: 'e' + char (take the char and stop) or 'c' + char
// (take the char and try the following pairs). Every plain character and every
// pair takes the next index of tok_enc_kind; '!' and '.' are handled apart.
constexpr char tok_enc[] = "()[]{},;~:e=<e=c<e=>e=c>e=*e=c*e=+e=-e=e>&e=|e=/e=c/e=%e=^e=@e==e=!.";
static_assert(sizeof(tok_enc) - 1 == 68);

constexpr uint8_t tok_enc_kind[] = {
    KEL_TOKEN_DEL_PAREN_OPEN,
    KEL_TOKEN_DEL_PAREN_CLOSE,
    KEL_TOKEN_DEL_BRACKET_OPEN,
    KEL_TOKEN_DEL_BRACKET_CLOSE,
    KEL_TOKEN_DEL_BRACE_OPEN,
    KEL_TOKEN_DEL_BRACE_CLOSE,
    KEL_TOKEN_DEL_COMMA,
    KEL_TOKEN_DEL_SEMICOLON,
    KEL_TOKEN_OP_TILDE,
    KEL_TOKEN_DEL_COLON,
    KEL_TOKEN_OP_ASSIGN,
    KEL_TOKEN_OP_LESS,
    KEL_TOKEN_OP_LESS_EQUAL,
    KEL_TOKEN_OP_DBL_LESS,
    KEL_TOKEN_DEL_DBL_LESS_EQUAL,
    KEL_TOKEN_OP_MORE,
    KEL_TOKEN_OP_MORE_EQUAL,
    KEL_TOKEN_OP_DBL_MORE,
    KEL_TOKEN_DEL_DBL_MORE_EQUAL,
    KEL_TOKEN_OP_STAR,
    KEL_TOKEN_DEL_STAR_EQUAL,
    KEL_TOKEN_OP_DBL_STAR,
    KEL_TOKEN_DEL_DBL_STAR_EQUAL,
    KEL_TOKEN_OP_PLUS,
    KEL_TOKEN_DEL_PLUS_EQUAL,
    KEL_TOKEN_OP_MINUS,
    KEL_TOKEN_DEL_MINUS_EQUAL,
    KEL_TOKEN_DEL_MINUS_MORE,
    KEL_TOKEN_OP_AMPERSAND,
    KEL_TOKEN_DEL_AMPERSAND_EQUAL,
    KEL_TOKEN_OP_PIPE,
    KEL_TOKEN_DEL_PIPE_EQUAL,
    KEL_TOKEN_OP_SLASH,
    KEL_TOKEN_DEL_SLASH_EQUAL,
    KEL_TOKEN_OP_DBL_SLASH,
    KEL_TOKEN_DEL_DBL_SLASH_EQUAL,
    KEL_TOKEN_OP_PERCENT,
    KEL_TOKEN_DEL_PERCENT_EQUAL,
    KEL_TOKEN_OP_CARET,
    KEL_TOKEN_DEL_CARET_EQUAL,
    KEL_TOKEN_OP_AT,
    KEL_TOKEN_DEL_AT_EQUAL,
    KEL_TOKEN_DEL_EQUAL,
    KEL_TOKEN_OP_DBL_EQUAL,
};
static_assert(sizeof(tok_enc_kind) == 44);

constexpr size_t INDENT_LEVEL_INIT = 10;
constexpr size_t INDENT_LEVEL_GROW = 8;
constexpr size_t VSTR_INIT = 32;

bool is_char(const kel_lexer_t *lex, uint32_t c) {
    return lex->chr0 == c;
}
bool is_end(const kel_lexer_t *lex) {
    return lex->chr0 == KEL_LEXER_EOF;
}
bool is_physical_newline(const kel_lexer_t *lex) {
    return lex->chr0 == '\n';
}

bool chr_is_digit(uint32_t c) {
    return c >= '0' && c <= '9';
}
bool chr_is_alpha(uint32_t c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool chr_is_hex(uint32_t c) {
    return chr_is_digit(c) || ((c | 0x20) >= 'a' && (c | 0x20) <= 'f');
}
bool chr_is_octal(uint32_t c) {
    return c >= '0' && c <= '7';
}
uint32_t chr_hex_value(uint32_t c) {
    return chr_is_digit(c) ? c - '0' : (c | 0x20) - 'a' + 10;
}
// ASCII white space other than newline: space, tab, vertical tab, form feed, CR.
bool chr_is_space(uint32_t c) {
    return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
}
// Bytes of value 128 or more belong to names (UTF-8 identifiers pass through).
bool chr_is_name_start(uint32_t c) {
    return c != KEL_LEXER_EOF && (chr_is_alpha(c) || c == '_' || c >= 0x80);
}
bool chr_is_name_char(uint32_t c) {
    return chr_is_name_start(c) || chr_is_digit(c);
}
bool chr_is_quote(uint32_t c) {
    return c == '\'' || c == '"';
}

// Checks one source byte as UTF-8 (the same rules as utf8_check: lead bytes
// followed by exactly their continuation bytes, nothing above 0xF7). The first
// fault is remembered with its line; the token being made then becomes
// invalid, so the parser reports a SyntaxError there.
void check_utf8_byte(kel_lexer_t *lex, uint32_t c) {
    bool bad;
    if (c == KEL_LEXER_EOF) {
        bad = lex->utf8_need != 0;
    } else if (c >= 0x80 && c <= 0xbf) {
        bad = lex->utf8_need == 0;
        if (!bad) {
            lex->utf8_need -= 1;
        }
    } else {
        bad = lex->utf8_need != 0 || c > 0xf7;
        lex->utf8_need = c >= 0xf0 ? 3 : c >= 0xe0 ? 2 : c >= 0xc0 ? 1 : 0;
    }
    if (bad && lex->bad_utf8_line == 0) {
        // chr2's line: chr0's line plus the newlines still ahead of it.
        lex->bad_utf8_line = lex->line + (lex->chr0 == '\n') + (lex->chr1 == '\n');
    }
}

uint32_t read_source_byte(kel_lexer_t *lex) {
    uint32_t c = (uint32_t)lex->reader.readbyte(lex->reader.data);
    check_utf8_byte(lex, c);
    return c;
}

// Moves the window on by one character, keeping line and column of chr0.
void next_char(kel_lexer_t *lex) {
    if (lex->chr0 == '\n') {
        lex->line += 1;
        lex->column = 1;
    } else if (lex->chr0 == '\t') {
        lex->column = ((lex->column + 7) & ~(size_t)7) + 1;
    } else {
        lex->column += 1;
    }

    lex->chr0 = lex->chr1;
    lex->chr1 = lex->chr2;

    if (lex->fstring_args_idx != 0) {
        // Feeding the gathered f-string arguments; a 0 marks their end.
        if (lex->fstring_args_idx < lex->fstring_args.len) {
            lex->chr2 = (uint8_t)lex->fstring_args.buf[lex->fstring_args_idx++];
        } else {
            lex->chr2 = 0;
        }
        if (lex->chr0 == 0) {
            lex->chr0 = lex->chr0_saved;
            lex->chr1 = lex->chr1_saved;
            lex->chr2 = lex->chr2_saved;
            vstr_reset(&lex->fstring_args);
            lex->fstring_args_idx = 0;
        }
    } else {
        lex->chr2 = read_source_byte(lex);
    }

    if (lex->chr1 == '\r') {
        // CR and CR LF both become LF.
        lex->chr1 = '\n';
        if (lex->chr2 == '\n') {
            lex->chr2 = read_source_byte(lex);
        }
    }

    // Every input ends with a newline.
    if (lex->chr2 == KEL_LEXER_EOF && lex->chr1 != KEL_LEXER_EOF && lex->chr1 != '\n') {
        lex->chr2 = '\n';
    }
}

void indent_push(kel_lexer_t *lex, size_t width) {
    if (lex->num_indent_level >= lex->alloc_indent_level) {
        size_t n = lex->alloc_indent_level + INDENT_LEVEL_GROW;
        lex->indent_level = m_renew(uint16_t, lex->indent_level, lex->alloc_indent_level, n);
        lex->alloc_indent_level = n;
    }
    lex->indent_level[lex->num_indent_level++] = (uint16_t)width;
}

size_t indent_top(const kel_lexer_t *lex) {
    return lex->indent_level[lex->num_indent_level - 1];
}

// Skips spaces, comments and explicit line joins. With stop_at_newline, stops at
// a newline outside brackets and returns true.
bool skip_whitespace(kel_lexer_t *lex, bool stop_at_newline) {
    while (!is_end(lex)) {
        if (is_physical_newline(lex)) {
            if (stop_at_newline && lex->nested_bracket_level == 0) {
                return true;
            }
            next_char(lex);
        } else if (chr_is_space(lex->chr0)) {
            next_char(lex);
        } else if (is_char(lex, '#')) {
            while (!is_end(lex) && !is_physical_newline(lex)) {
                next_char(lex);
            }
        } else if (is_char(lex, '\\') && lex->chr1 == '\n') {
            next_char(lex);
            next_char(lex);
        } else {
            break;
        }
    }
    return false;
}

// A string or bytes literal starts at chr0: a quote, or a lower-case prefix
// (b f r u, br rb fr rf) directly followed by a quote.
bool is_string_or_bytes(const kel_lexer_t *lex) {
    uint32_t c0 = lex->chr0, c1 = lex->chr1, c2 = lex->chr2;
    if (chr_is_quote(c0)) {
        return true;
    }
    if ((c0 == 'b' || c0 == 'f' || c0 == 'r' || c0 == 'u') && chr_is_quote(c1)) {
        return true;
    }
    if (((c0 == 'b' && c1 == 'r') || (c0 == 'r' && c1 == 'b') || (c0 == 'f' && c1 == 'r') ||
            (c0 == 'r' && c1 == 'f')) &&
        chr_is_quote(c2)) {
        return true;
    }
    return false;
}

// Reads exactly n hex digits after the escape letter (chr0) without consuming
// anything that is not a digit; false when fewer are present.
bool get_hex(kel_lexer_t *lex, size_t n, uint32_t *result) {
    uint32_t v = 0;
    for (size_t i = 0; i < n; i++) {
        if (!chr_is_hex(lex->chr1)) {
            return false;
        }
        next_char(lex);
        v = (v << 4) | chr_hex_value(lex->chr0);
    }
    *result = v;
    return true;
}

// Copies one f-string replacement field's expression into fstring_args. chr0 is
// the opening brace on entry and the character that ended the field on exit.
void gather_fstring_arg(kel_lexer_t *lex) {
    next_char(lex); // the opening brace
    vstr_add_byte(&lex->fstring_args, '(');
    size_t start = lex->fstring_args.len;
    unsigned depth = 0;
    while (!is_end(lex)) {
        uint32_t c = lex->chr0;
        if (depth == 0) {
            if (c == ':' || c == '}') {
                break;
            }
            if (c == '!' && (lex->chr1 == 'r' || lex->chr1 == 's') &&
                (lex->chr2 == ':' || lex->chr2 == '}')) {
                break;
            }
        }
        if (c == '[' || c == '{') {
            depth += 1;
        } else if ((c == ']' || c == '}') && depth > 0) {
            depth -= 1;
        }
        vstr_add_byte(&lex->fstring_args, (uint8_t)c);
        next_char(lex);
    }
    size_t len = lex->fstring_args.len;
    if (len > start && lex->fstring_args.buf[len - 1] == '=') {
        // Self-documenting form {x=}: the text x= goes into the format string.
        vstr_add_strn(&lex->vstr, lex->fstring_args.buf + start, len - start);
        lex->fstring_args.len -= 1;
    }
    vstr_add_strn(&lex->fstring_args, "),", 2);
    vstr_add_byte(&lex->vstr, '{');
}

// Decodes one escape sequence; chr0 is the character after the backslash on
// entry and the last character of the sequence on exit.
void parse_escape(kel_lexer_t *lex, bool is_bytes) {
    uint32_t c = lex->chr0;
    switch (c) {
        case '\n':
            return; // line continuation inside the literal
        case '\\':
        case '\'':
        case '"':
            break;
        case 'a':
            c = 7;
            break;
        case 'b':
            c = 8;
            break;
        case 'f':
            c = 12;
            break;
        case 'n':
            c = 10;
            break;
        case 'r':
            c = 13;
            break;
        case 't':
            c = 9;
            break;
        case 'v':
            c = 11;
            break;
        case 'N':
            kel_raise_NotImplementedError(KEL_ERROR_TEXT("unicode name escapes"));
        case 'x':
        case 'u':
        case 'U': {
            if (is_bytes && c != 'x') {
                // Not an escape in bytes: keep backslash and letter.
                vstr_add_byte(&lex->vstr, '\\');
                vstr_add_byte(&lex->vstr, (uint8_t)c);
                return;
            }
            size_t n = c == 'x' ? 2 : c == 'u' ? 4 : 8;
            if (!get_hex(lex, n, &c)) {
                lex->tok_kind = KEL_TOKEN_INVALID;
                return;
            }
            break;
        }
        default:
            if (chr_is_octal(c)) {
                c -= '0';
                for (int i = 0; i < 2 && chr_is_octal(lex->chr1); i++) {
                    next_char(lex);
                    c = c * 8 + (lex->chr0 - '0');
                }
                break;
            }
            // Unknown escape (or the end of the input): keep both characters.
            vstr_add_byte(&lex->vstr, '\\');
            if (c != KEL_LEXER_EOF) {
                vstr_add_byte(&lex->vstr, (uint8_t)c);
            }
            return;
    }
    if (c >= 0x110000) {
        lex->tok_kind = KEL_TOKEN_INVALID;
    } else if (is_bytes) {
        if (c > 0xff) {
            lex->tok_kind = KEL_TOKEN_INVALID;
        } else {
            vstr_add_byte(&lex->vstr, (uint8_t)c);
        }
    } else {
        vstr_add_char(&lex->vstr, c);
    }
}

// Reads one literal (prefix already examined by the caller) into vstr.
void parse_string_literal(kel_lexer_t *lex, bool is_raw, bool is_fmt, bool is_bytes) {
    uint32_t quote = lex->chr0;
    size_t num_quotes = 1;
    if (lex->chr1 == quote && lex->chr2 == quote) {
        num_quotes = 3;
        next_char(lex);
        next_char(lex);
    }
    next_char(lex);

    size_t n_closing = 0;
    while (!is_end(lex) && (num_quotes > 1 || !is_physical_newline(lex)) && n_closing < num_quotes) {
        if (lex->chr0 == quote) {
            n_closing += 1;
            vstr_add_byte(&lex->vstr, (uint8_t)quote);
        } else {
            n_closing = 0;
            if (is_fmt && lex->chr0 == '{') {
                if (lex->chr1 == '{') {
                    // "{{" reaches the format method unchanged.
                    vstr_add_byte(&lex->vstr, '{');
                    next_char(lex);
                    vstr_add_byte(&lex->vstr, '{');
                } else {
                    gather_fstring_arg(lex);
                    continue; // the character that ended the field is ordinary text
                }
            } else if (lex->chr0 == '\\') {
                next_char(lex);
                if (is_raw) {
                    // Kept with the following character, which cannot close the literal.
                    vstr_add_byte(&lex->vstr, '\\');
                    if (!is_end(lex)) {
                        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                    }
                } else {
                    parse_escape(lex, is_bytes);
                }
                if (is_end(lex)) {
                    break;
                }
            } else {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
            }
        }
        next_char(lex);
    }

    if (n_closing < num_quotes) {
        lex->tok_kind = KEL_TOKEN_LONELY_STRING_OPEN;
    }
    vstr_cut_tail_bytes(&lex->vstr, n_closing);
}

// One string or bytes token: adjacent literals of the same kind are joined.
void parse_strings(kel_lexer_t *lex) {
    unsigned kind = KEL_TOKEN_END; // no literal read yet
    do {
        // Prefix: none, one character or two (is_string_or_bytes checked the forms).
        size_t n_prefix = chr_is_quote(lex->chr0) ? 0 : chr_is_quote(lex->chr1) ? 1 : 2;
        uint32_t p0 = n_prefix > 0 ? lex->chr0 : 0, p1 = n_prefix > 1 ? lex->chr1 : 0;
        bool is_raw = p0 == 'r' || p1 == 'r';
        bool is_fmt = p0 == 'f' || p1 == 'f';
        bool is_bytes = p0 == 'b' || p1 == 'b';
        unsigned this_kind = is_bytes ? KEL_TOKEN_BYTES : KEL_TOKEN_STRING;
        if (kind != KEL_TOKEN_END && this_kind != kind) {
            break; // str followed by bytes: two tokens
        }
        if (kind == KEL_TOKEN_END) {
            lex->tok_kind = (uint8_t)this_kind;
        }
        kind = this_kind;
        while (n_prefix-- > 0) {
            next_char(lex);
        }
        if (is_fmt && lex->fstring_args.len == 0) {
            vstr_add_str(&lex->fstring_args, ".format(");
        }
        parse_string_literal(lex, is_raw, is_fmt, is_bytes);
        if (lex->tok_kind != this_kind) {
            break; // an error token is not joined with what follows
        }
        skip_whitespace(lex, true);
    } while (is_string_or_bytes(lex));
}

void parse_name(kel_lexer_t *lex) {
    while (chr_is_name_char(lex->chr0)) {
        vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
        next_char(lex);
    }
    lex->tok_kind = KEL_TOKEN_NAME;
    const char *s = lex->vstr.buf;
    size_t len = lex->vstr.len;
    // The table is sorted, so the scan stops at the first keyword above the text.
    for (size_t i = 0; i < KEL_ARRAY_SIZE(tok_kw); i++) {
        int cmp = strncmp(tok_kw[i], s, len);
        if (cmp == 0 && tok_kw[i][len] != '\0') {
            cmp = 1; // the keyword is longer than the text
        }
        if (cmp == 0) {
            lex->tok_kind = (uint8_t)(KEL_TOKEN_KW_FALSE + i);
            if (lex->tok_kind == KEL_TOKEN_KW___DEBUG__) {
                lex->tok_kind =
                    kel_state_ctx.vm.kel_optimise_value == 0 ? KEL_TOKEN_KW_TRUE : KEL_TOKEN_KW_FALSE;
            }
            break;
        }
        if (cmp > 0) {
            break;
        }
    }
}

void parse_number(kel_lexer_t *lex) {
    bool forced_int = false;
    lex->tok_kind = is_char(lex, '.') ? KEL_TOKEN_FLOAT_OR_IMAG : KEL_TOKEN_INTEGER;
    if (is_char(lex, '0')) {
        uint32_t p = lex->chr1 | 0x20;
        forced_int = p == 'b' || p == 'o' || p == 'x';
    }
    vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
    next_char(lex);
    for (;;) {
        uint32_t c = lex->chr0;
        if (!forced_int && (c == 'e' || c == 'E')) {
            lex->tok_kind = KEL_TOKEN_FLOAT_OR_IMAG;
            vstr_add_byte(&lex->vstr, 'e');
            next_char(lex);
            if (is_char(lex, '+') || is_char(lex, '-')) {
                vstr_add_byte(&lex->vstr, (uint8_t)lex->chr0);
                next_char(lex);
            }
        } else if (chr_is_alpha(c) || chr_is_digit(c) || c == '.') {
            if (c == '.' || c == 'j' || c == 'J') {
                lex->tok_kind = KEL_TOKEN_FLOAT_OR_IMAG;
            }
            vstr_add_byte(&lex->vstr, (uint8_t)c);
            next_char(lex);
        } else if (c == '_') {
            // An underscore between digits (or after a base prefix) is dropped;
            // any other stays in the text for the number parser to refuse.
            auto digit_like = [&](uint32_t d) { return chr_is_digit(d) || (forced_int && chr_is_alpha(d)); };
            size_t n = lex->vstr.len;
            if (n == 0 || !digit_like((uint8_t)lex->vstr.buf[n - 1]) || !digit_like(lex->chr1)) {
                vstr_add_byte(&lex->vstr, '_');
            }
            next_char(lex);
        } else {
            break;
        }
    }
}

void parse_operator(kel_lexer_t *lex) {
    const char *t = tok_enc;
    size_t idx = 0;
    while (*t != '\0' && (uint32_t)(uint8_t)*t != lex->chr0) {
        t += 1;
        idx += 1;
        while (*t == 'e' || *t == 'c') {
            t += 2;
            idx += 1;
        }
    }
    next_char(lex); // the current character is consumed in every case

    if (*t == '\0') {
        lex->tok_kind = KEL_TOKEN_INVALID;
    } else if (*t == '!') {
        if (is_char(lex, '=')) {
            next_char(lex);
            lex->tok_kind = KEL_TOKEN_OP_NOT_EQUAL;
        } else {
            lex->tok_kind = KEL_TOKEN_INVALID;
        }
    } else if (*t == '.') {
        if (is_char(lex, '.') && lex->chr1 == '.') {
            next_char(lex);
            next_char(lex);
            lex->tok_kind = KEL_TOKEN_ELLIPSIS;
        } else {
            lex->tok_kind = KEL_TOKEN_DEL_PERIOD;
        }
    } else {
        size_t cand = idx;
        t += 1;
        idx += 1;
        for (; *t == 'e' || *t == 'c'; t += 2, idx += 1) {
            if ((uint32_t)(uint8_t)t[1] == lex->chr0) {
                next_char(lex);
                cand = idx;
                if (*t == 'e') {
                    break;
                }
            } else if (*t == 'c') {
                break;
            }
        }
        lex->tok_kind = tok_enc_kind[cand];
        switch (lex->tok_kind) {
            case KEL_TOKEN_DEL_PAREN_OPEN:
            case KEL_TOKEN_DEL_BRACKET_OPEN:
            case KEL_TOKEN_DEL_BRACE_OPEN:
                lex->nested_bracket_level += 1;
                break;
            case KEL_TOKEN_DEL_PAREN_CLOSE:
            case KEL_TOKEN_DEL_BRACKET_CLOSE:
            case KEL_TOKEN_DEL_BRACE_CLOSE:
                lex->nested_bracket_level -= 1;
                break;
            default:
                break;
        }
    }
}

// Starts feeding the gathered f-string arguments, ending with ")", in place of
// the input; the window is restored when they are used up.
void start_fstring_injection(kel_lexer_t *lex) {
    vstr_add_byte(&lex->fstring_args, ')');
    lex->chr0_saved = lex->chr0;
    lex->chr1_saved = lex->chr1;
    lex->chr2_saved = lex->chr2;
    lex->chr0 = (uint8_t)lex->fstring_args.buf[0];
    lex->chr1 = (uint8_t)lex->fstring_args.buf[1];
    lex->chr2 = (uint8_t)lex->fstring_args.buf[2];
    lex->fstring_args_idx = 3;
}

// After a newline: NEWLINE, plus the indentation changes of the next line.
void parse_newline(kel_lexer_t *lex) {
    skip_whitespace(lex, false);
    lex->tok_kind = KEL_TOKEN_NEWLINE;
    size_t width = lex->column - 1;
    size_t top = indent_top(lex);
    if (width > top) {
        indent_push(lex, width);
        lex->emit_dent = 1;
    } else if (width < top) {
        while (width < indent_top(lex)) {
            lex->num_indent_level -= 1;
            lex->emit_dent -= 1;
        }
        if (width != indent_top(lex)) {
            lex->tok_kind = KEL_TOKEN_DEDENT_MISMATCH;
        }
    }
}

} // namespace

void kel_lexer_to_next(kel_lexer_t *lex) {
    if (lex->fstring_args.len != 0 && lex->fstring_args_idx == 0) {
        start_fstring_injection(lex);
    }

    vstr_reset(&lex->vstr);
    bool had_newline = skip_whitespace(lex, true);
    lex->tok_line = lex->line;
    lex->tok_column = lex->column;

    if (lex->emit_dent < 0) {
        lex->tok_kind = KEL_TOKEN_DEDENT;
        lex->emit_dent += 1;
    } else if (lex->emit_dent > 0) {
        lex->tok_kind = KEL_TOKEN_INDENT;
        lex->emit_dent -= 1;
    } else if (had_newline) {
        parse_newline(lex);
    } else if (is_end(lex)) {
        lex->tok_kind = KEL_TOKEN_END;
    } else if (is_string_or_bytes(lex)) {
        parse_strings(lex);
    } else if (chr_is_name_start(lex->chr0)) {
        parse_name(lex);
    } else if (chr_is_digit(lex->chr0) || (is_char(lex, '.') && chr_is_digit(lex->chr1))) {
        parse_number(lex);
    } else {
        parse_operator(lex);
    }
    if (lex->bad_utf8_line != 0 && !lex->bad_utf8_shown) {
        lex->bad_utf8_shown = true;
        lex->tok_kind = KEL_TOKEN_INVALID;
        lex->tok_line = lex->bad_utf8_line;
    }
}

kel_lexer_t *kel_lexer_new(qstr source_name, kel_reader_t reader) {
    kel_lexer_t *lex = m_new0(kel_lexer_t, 1);
    lex->source_name = source_name;
    lex->reader = reader;
    // The window starts as three newlines that are shifted out: they bring line
    // and column to 1 and, unlike other characters, do not make an empty input
    // end with an inserted newline (so an empty input is END at once).
    lex->line = (size_t)-2;
    lex->column = 1;
    lex->alloc_indent_level = INDENT_LEVEL_INIT;
    lex->num_indent_level = 1;
    lex->indent_level = m_new(uint16_t, INDENT_LEVEL_INIT);
    lex->indent_level[0] = 0;
    vstr_init(&lex->vstr, VSTR_INIT);
    vstr_init(&lex->fstring_args, 0);
    lex->chr0 = lex->chr1 = lex->chr2 = '\n';
    next_char(lex);
    next_char(lex);
    next_char(lex);
    // A UTF-8 byte-order mark at the start is skipped.
    if (lex->chr0 == 0xef && lex->chr1 == 0xbb && lex->chr2 == 0xbf) {
        next_char(lex);
        next_char(lex);
        next_char(lex);
        lex->column = 1;
    }

    kel_lexer_to_next(lex);
    // A first token that is indented is reported as an unexpected indent.
    if (lex->tok_column != 1 && lex->tok_kind != KEL_TOKEN_NEWLINE) {
        lex->tok_kind = KEL_TOKEN_INDENT;
    }
    return lex;
}

kel_lexer_t *kel_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len) {
    kel_reader_t reader;
    kel_reader_new_mem(&reader, (const uint8_t *)str, len, free_len);
    return kel_lexer_new(source_name, reader);
}

kel_lexer_t *kel_lexer_new_from_file(qstr filename) {
    kel_reader_t reader;
    kel_reader_new_file(&reader, filename);
    return kel_lexer_new(filename, reader);
}

void kel_lexer_free(kel_lexer_t *lex) {
    if (lex == nullptr) {
        return;
    }
    lex->reader.close(lex->reader.data);
    vstr_clear(&lex->vstr);
    vstr_clear(&lex->fstring_args);
    m_del(uint16_t, lex->indent_level, lex->alloc_indent_level);
    m_del(kel_lexer_t, lex, 1);
}
