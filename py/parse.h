// Parser: builds the compact, already simplified parse tree of one source text.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include "py/grammar.h"
#include "py/lexer.h"
#include "py/obj.h"
#include "py/qstr.h"

// A parse node is one 32-bit word, told apart by its low bits:
//   0             null (an absent optional part)
//   .......1      small integer (value = word >> 1, signed), as in an object word
//   ......00      pointer to a kel_parse_node_struct_t
//   ....0010      identifier, qstr = word >> 4
//   ....0110      string, qstr = word >> 4 (the same word as the qstr object)
//   ....1010      token, kind = word >> 4
typedef uintptr_t kel_parse_node_t;

#define KEL_PARSE_NODE_NULL ((kel_parse_node_t)0)
#define KEL_PARSE_NODE_SMALL_INT (0x1)
#define KEL_PARSE_NODE_ID (0x02)
#define KEL_PARSE_NODE_STRING (0x06)
#define KEL_PARSE_NODE_TOKEN (0x0a)

// Struct node: two header words then the children, in source order. A node of
// rule const_object has one child that is an object word, not a parse node.
typedef struct _kel_parse_node_struct_t {
    uint32_t source_line;
    uint32_t kind_num_nodes; // bits 0-7 rule id, bits 8-31 child count
    kel_parse_node_t nodes[];
} kel_parse_node_struct_t;

static_assert(sizeof(kel_parse_node_struct_t) == 8);

static inline bool kel_parse_node_is_null(kel_parse_node_t pn) {
    return pn == 0;
}
static inline bool kel_parse_node_is_leaf(kel_parse_node_t pn) {
    return (pn & 3) != 0;
}
static inline bool kel_parse_node_is_struct(kel_parse_node_t pn) {
    return pn != 0 && (pn & 3) == 0;
}
static inline bool kel_parse_node_is_small_int(kel_parse_node_t pn) {
    return (pn & 1) != 0;
}
static inline bool kel_parse_node_is_id(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_ID;
}
static inline bool kel_parse_node_is_string(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_STRING;
}
static inline bool kel_parse_node_is_token(kel_parse_node_t pn) {
    return (pn & 0x0f) == KEL_PARSE_NODE_TOKEN;
}
static inline bool kel_parse_node_is_token_kind(kel_parse_node_t pn, unsigned k) {
    return pn == (KEL_PARSE_NODE_TOKEN | ((kel_parse_node_t)k << 4));
}
// Argument of a leaf: qstr of an identifier or string, kind of a token.
static inline uintptr_t kel_parse_node_leaf_arg(kel_parse_node_t pn) {
    return pn >> 4;
}
static inline intptr_t kel_parse_node_leaf_small_int(kel_parse_node_t pn) {
    return (intptr_t)pn >> 1;
}

static inline kel_parse_node_t kel_parse_node_new_leaf(uintptr_t kind, uintptr_t arg) {
    return kind == KEL_PARSE_NODE_SMALL_INT ? (kel_parse_node_t)((arg << 1) | 1)
                                            : (kel_parse_node_t)(kind | (arg << 4));
}
static inline kel_parse_node_t kel_parse_node_new_small_int(intptr_t v) {
    return ((uintptr_t)v << 1) | 1;
}

static inline kel_parse_node_struct_t *kel_parse_node_struct(kel_parse_node_t pn) {
    return (kel_parse_node_struct_t *)pn;
}
static inline unsigned kel_parse_node_struct_kind(const kel_parse_node_struct_t *pns) {
    return pns->kind_num_nodes & 0xff;
}
static inline size_t kel_parse_node_struct_num_nodes(const kel_parse_node_struct_t *pns) {
    return pns->kind_num_nodes >> 8;
}
static inline bool kel_parse_node_is_struct_kind(kel_parse_node_t pn, unsigned rule) {
    return kel_parse_node_is_struct(pn) && kel_parse_node_struct_kind(kel_parse_node_struct(pn)) == rule;
}

// A constant whose truth value is false (resp. true).
bool kel_parse_node_is_const_false(kel_parse_node_t pn);
bool kel_parse_node_is_const_true(kel_parse_node_t pn);

// Items of a list node: 0 for null, the children of a struct node of rule
// `kind`, otherwise the node itself as the only item.
size_t kel_parse_node_extract_list(kel_parse_node_t *pn, size_t kind, kel_parse_node_t **nodes);

// Chunk of struct-node memory. `union_` is the bytes used while the chunk is
// being filled and the next chunk once it is retired into the tree's list.
typedef struct _kel_parse_chunk_t {
    size_t alloc;
    union {
        size_t used;
        struct _kel_parse_chunk_t *next;
    } union_;
    uint8_t data[];
} kel_parse_chunk_t;

typedef struct _kel_parse_tree_t {
    kel_parse_node_t root;
    kel_parse_chunk_t *chunk;
} kel_parse_tree_t;

typedef enum _kel_parse_input_kind_t {
    KEL_PARSE_SINGLE_INPUT = 0,
    KEL_PARSE_FILE_INPUT = 1,
    KEL_PARSE_EVAL_INPUT = 2,
} kel_parse_input_kind_t;

// Parses the whole input. Takes ownership of lex and frees it, also on error.
// Raises SyntaxError/IndentationError (traceback entry: source name and line),
// MemoryError, or the NotImplementedError of the lexer.
kel_parse_tree_t kel_parse(kel_lexer_t *lex, kel_parse_input_kind_t input_kind);

// Frees every chunk of the tree.
void kel_parse_tree_clear(kel_parse_tree_t *tree);
