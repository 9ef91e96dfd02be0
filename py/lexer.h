// Lexer: turns the bytes of one source text into tokens, one per call, for the parser.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/obj.h"
#include "py/qstr.h"
#include "py/reader.h"
#include "py/vstr.h"

// Token kinds. The numbers are fixed: parse-tree token leaves store them and the
// operator kinds map onto binary-operator codes by a fixed offset (see below).
typedef enum _kel_token_kind_t {
    KEL_TOKEN_END, // 0
    KEL_TOKEN_INVALID,
    KEL_TOKEN_DEDENT_MISMATCH,
    KEL_TOKEN_LONELY_STRING_OPEN,
    KEL_TOKEN_MALFORMED_FSTRING,
    KEL_TOKEN_NEWLINE, // 5
    KEL_TOKEN_INDENT,
    KEL_TOKEN_DEDENT,
    KEL_TOKEN_NAME,
    KEL_TOKEN_INTEGER,
    KEL_TOKEN_FLOAT_OR_IMAG, // 10
    KEL_TOKEN_STRING,
    KEL_TOKEN_BYTES,
    KEL_TOKEN_ELLIPSIS,

    KEL_TOKEN_KW_FALSE, // 14
    KEL_TOKEN_KW_NONE,
    KEL_TOKEN_KW_TRUE,
    KEL_TOKEN_KW___DEBUG__,
    KEL_TOKEN_KW_AND,
    KEL_TOKEN_KW_AS,
    KEL_TOKEN_KW_ASSERT, // 20
    KEL_TOKEN_KW_ASYNC,
    KEL_TOKEN_KW_AWAIT,
    KEL_TOKEN_KW_BREAK,
    KEL_TOKEN_KW_CLASS,
    KEL_TOKEN_KW_CONTINUE,
    KEL_TOKEN_KW_DEF,
    KEL_TOKEN_KW_DEL,
    KEL_TOKEN_KW_ELIF,
    KEL_TOKEN_KW_ELSE,
    KEL_TOKEN_KW_EXCEPT, // 30
    KEL_TOKEN_KW_FINALLY,
    KEL_TOKEN_KW_FOR,
    KEL_TOKEN_KW_FROM,
    KEL_TOKEN_KW_GLOBAL,
    KEL_TOKEN_KW_IF,
    KEL_TOKEN_KW_IMPORT,
    KEL_TOKEN_KW_IN,
    KEL_TOKEN_KW_IS,
    KEL_TOKEN_KW_LAMBDA,
    KEL_TOKEN_KW_NONLOCAL, // 40
    KEL_TOKEN_KW_NOT,
    KEL_TOKEN_KW_OR,
    KEL_TOKEN_KW_PASS,
    KEL_TOKEN_KW_RAISE,
    KEL_TOKEN_KW_RETURN,
    KEL_TOKEN_KW_TRY,
    KEL_TOKEN_KW_WHILE,
    KEL_TOKEN_KW_WITH,
    KEL_TOKEN_KW_YIELD, // 49

    KEL_TOKEN_OP_ASSIGN, // 50  :=
    KEL_TOKEN_OP_TILDE,
    KEL_TOKEN_OP_LESS,
    KEL_TOKEN_OP_MORE,
    KEL_TOKEN_OP_DBL_EQUAL,
    KEL_TOKEN_OP_LESS_EQUAL,
    KEL_TOKEN_OP_MORE_EQUAL,
    KEL_TOKEN_OP_NOT_EQUAL,

    KEL_TOKEN_OP_PIPE, // 58: binary operators in kel_binary_op_t order
    KEL_TOKEN_OP_CARET,
    KEL_TOKEN_OP_AMPERSAND, // 60
    KEL_TOKEN_OP_DBL_LESS,
    KEL_TOKEN_OP_DBL_MORE,
    KEL_TOKEN_OP_PLUS,
    KEL_TOKEN_OP_MINUS,
    KEL_TOKEN_OP_STAR,
    KEL_TOKEN_OP_AT,
    KEL_TOKEN_OP_DBL_SLASH,
    KEL_TOKEN_OP_SLASH,
    KEL_TOKEN_OP_PERCENT,
    KEL_TOKEN_OP_DBL_STAR, // 70

    KEL_TOKEN_DEL_PIPE_EQUAL, // 71: the in-place forms, same order
    KEL_TOKEN_DEL_CARET_EQUAL,
    KEL_TOKEN_DEL_AMPERSAND_EQUAL,
    KEL_TOKEN_DEL_DBL_LESS_EQUAL,
    KEL_TOKEN_DEL_DBL_MORE_EQUAL,
    KEL_TOKEN_DEL_PLUS_EQUAL,
    KEL_TOKEN_DEL_MINUS_EQUAL,
    KEL_TOKEN_DEL_STAR_EQUAL,
    KEL_TOKEN_DEL_AT_EQUAL,
    KEL_TOKEN_DEL_DBL_SLASH_EQUAL, // 80
    KEL_TOKEN_DEL_SLASH_EQUAL,
    KEL_TOKEN_DEL_PERCENT_EQUAL,
    KEL_TOKEN_DEL_DBL_STAR_EQUAL, // 83

    KEL_TOKEN_DEL_PAREN_OPEN, // 84
    KEL_TOKEN_DEL_PAREN_CLOSE,
    KEL_TOKEN_DEL_BRACKET_OPEN,
    KEL_TOKEN_DEL_BRACKET_CLOSE,
    KEL_TOKEN_DEL_BRACE_OPEN,
    KEL_TOKEN_DEL_BRACE_CLOSE,
    KEL_TOKEN_DEL_COMMA, // 90
    KEL_TOKEN_DEL_COLON,
    KEL_TOKEN_DEL_PERIOD,
    KEL_TOKEN_DEL_SEMICOLON,
    KEL_TOKEN_DEL_EQUAL,
    KEL_TOKEN_DEL_MINUS_MORE, // 95  ->

    KEL_TOKEN_NUM_KINDS, // 96
} kel_token_kind_t;

static_assert(KEL_TOKEN_KW_YIELD == 49 && KEL_TOKEN_OP_PIPE == 58 && KEL_TOKEN_DEL_MINUS_MORE == 95);

// Operator numbers: binary operator = token kind - KEL_TOKEN_BINARY_OP_BASE for
// kinds OP_PIPE..OP_DBL_STAR; in-place operator = kind - KEL_TOKEN_INPLACE_OP_BASE
// for kinds DEL_PIPE_EQUAL..DEL_DBL_STAR_EQUAL.
#define KEL_TOKEN_BINARY_OP_BASE (36)
#define KEL_TOKEN_INPLACE_OP_BASE (62)

// Character value marking the end of the input in the look-ahead window.
#define KEL_LEXER_EOF ((uint32_t)-1)

typedef struct _kel_lexer_t {
    qstr source_name;
    kel_reader_t reader;

    uint32_t chr0, chr1, chr2; // look-ahead window
    uint32_t chr0_saved, chr1_saved, chr2_saved; // window kept while f-string args are injected

    size_t line; // position of chr0, from 1
    size_t column;

    intptr_t emit_dent; // >0: INDENTs to emit, <0: DEDENTs to emit
    intptr_t nested_bracket_level;

    size_t alloc_indent_level;
    size_t num_indent_level;
    uint16_t *indent_level; // widths of the open blocks; entry 0 is 0

    size_t tok_line; // position of the current token
    size_t tok_column;
    uint8_t tok_kind; // kel_token_kind_t
    vstr_t vstr; // text of the current token
    vstr_t fstring_args; // ".format(" argument text of f-strings
    size_t fstring_args_idx; // 0: not injecting; else next byte to feed
    uint8_t utf8_need; // continuation bytes the source still owes
    bool bad_utf8_shown; // the invalid token for it has been made
    size_t bad_utf8_line; // line of the first invalid UTF-8 byte, or 0
} kel_lexer_t;

kel_lexer_t *kel_lexer_new(qstr source_name, kel_reader_t reader);
kel_lexer_t *kel_lexer_new_from_str_len(qstr source_name, const char *str, size_t len, size_t free_len);
kel_lexer_t *kel_lexer_new_from_file(qstr filename);
void kel_lexer_free(kel_lexer_t *lex);
void kel_lexer_to_next(kel_lexer_t *lex);
