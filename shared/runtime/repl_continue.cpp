// The continuation test of the friendly prompt.
#include <string.h>

#include "shared/runtime/repl_complete.h"

namespace {

// Bytes from 0x80 up belong to UTF-8 sequences and count as part of an identifier, so a keyword
// followed by a non-ASCII letter is not taken for the keyword.
bool is_ident_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
        (unsigned char)c >= 0x80;
}

bool starts_with_word(const char *text, const char *word) {
    size_t n = strlen(word);
    // The character after the word decides: "iffy = 1" does not start with "if". When the first n
    // characters match, text[n] is at worst the terminating NUL.
    return strncmp(text, word, n) == 0 && !is_ident_char(text[n]);
}

bool starts_compound_statement(const char *text) {
    static const char *const keywords[] = {"if", "while", "for", "try", "with", "def", "class", "async"};
    if (text[0] == '@') {
        return true;
    }
    for (const char *kw : keywords) {
        if (starts_with_word(text, kw)) {
            return true;
        }
    }
    return false;
}

enum class Quote { None, Single, Double, TripleSingle, TripleDouble };

} // namespace

// One pass tracks the open quote and the bracket depths; the checks after it decide from that
// final state and the last character.
bool kel_repl_continue_with_input(const char *text) {
    size_t len = strlen(text);
    if (len == 0) {
        return false;
    }
    bool compound = starts_compound_statement(text);
    Quote q = Quote::None;
    int paren = 0, bracket = 0, brace = 0;
    for (size_t i = 0; i < len; i++) {
        char c = text[i];
        if (c == '\'' || c == '"') {
            bool single = c == '\'';
            Quote one = single ? Quote::Single : Quote::Double;
            Quote three = single ? Quote::TripleSingle : Quote::TripleDouble;
            bool tripled = i + 2 < len && text[i + 1] == c && text[i + 2] == c;
            if (q == Quote::None) {
                if (tripled) {
                    // Together with the loop's own increment, the extra 2 skips all three quote
                    // characters. A quote of a kind other than the open one matches no branch and
                    // is plain text, as in "it's".
                    q = three;
                    i += 2;
                } else {
                    q = one;
                }
            } else if (q == three) {
                if (tripled) {
                    q = Quote::None;
                    i += 2;
                }
            } else if (q == one) {
                q = Quote::None;
            }
        } else if (c == '\\' && i + 1 < len &&
            (text[i + 1] == '\'' || text[i + 1] == '"' || text[i + 1] == '\\')) {
            // Only inside a string does the backslash protect the next character. Skipping a
            // second backslash lets the quote after an escaped backslash close the string.
            if (q != Quote::None) {
                i++;
            }
        } else if (q == Quote::None) {
            switch (c) {
                case '(':
                    paren++;
                    break;
                case ')':
                    paren--;
                    break;
                case '[':
                    bracket++;
                    break;
                case ']':
                    bracket--;
                    break;
                case '{':
                    brace++;
                    break;
                case '}':
                    brace--;
                    break;
                default:
                    break;
            }
        }
    }
    if (q == Quote::TripleSingle || q == Quote::TripleDouble) {
        return true;
    }
    // Depths are counted outside strings only, and a surplus closing bracket, which makes a depth
    // negative, does not ask for more.
    if (q == Quote::None && (paren > 0 || bracket > 0 || brace > 0)) {
        return true;
    }
    if (text[len - 1] == '\\') {
        return true;
    }
    // "if a:\n    b" needs another line, while "if a:\n    b\n" is complete: the final newline
    // stands for the empty line, so the caller must not append one after ordinary lines.
    return compound && text[len - 1] != '\n';
}
