// The bytecode emitter. Each scope is emitted four times: pass 1 only accepts
// calls, pass 2 measures the stack, pass 3 measures the code (and allocates
// the block), pass 4 writes it, repeated while the code still moves.
#include "py/emit.h"

#include <string.h>

#include "py/exception.h"
#include "py/fault.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/objlist.h"
#include "py/objtuple.h"
#include "py/state.h"

// A pass 4 whose code still moves is repeated; this bounds the repeats.
static constexpr uint8_t EMIT_MAX_REPEATS = 16;

// ---------------------------------------------------------------------------
// Constant tables.
// ---------------------------------------------------------------------------

void kel_emit_common_init(kel_emit_common_t *common, qstr source_file) {
    // Clearing the record leaves ct_cur_child at 0 and children null; emit_use_child tests
    // children for null before it stores anything.
    memset(common, 0, sizeof(*common));
    kel_map_init(&common->qstr_map, 1);
    common->const_obj_list = kel_obj_new_list(0, nullptr);
    kel_emit_common_use_qstr(common, source_file); // index 0
}

void kel_emit_check_qstr_fits(qstr qst) {
    if (qst > 0xffff) {
        kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("too many interned names"));
    }
}

// The table index is handed out in order of first use. The lookup has already counted a new entry
// when it returns, so its index is used - 1: the source file gets 0 and the next new name 1.
// Entries are not removed here, so a name keeps its index through all later passes and scopes.
size_t kel_emit_common_use_qstr(kel_emit_common_t *common, qstr qst) {
    kel_emit_check_qstr_fits(qst);
    // Keyed by the qstr number as a small integer: interned-string keys hash
    // by their one-byte string hash, which clusters in a table of thousands.
    kel_map_elem_t *elem = kel_map_lookup(
        &common->qstr_map, KEL_OBJ_NEW_SMALL_INT((kel_int_t)qst), KEL_MAP_LOOKUP_ADD_IF_NOT_FOUND);
    // A null value marks an entry that the lookup has just added; a known name skips this and
    // keeps its number.
    if (elem->value == KEL_OBJ_NULL) {
        elem->value = KEL_OBJ_NEW_SMALL_INT(common->qstr_map.used - 1);
    }
    return KEL_OBJ_SMALL_INT_VALUE(elem->value);
}

// Stricter than Python equality, because two constants that share an entry become the same object
// at run time. The tuples (1, 2) and (True, 2) compare equal in Python but must stay separate
// constants.
bool kel_emit_common_const_obj_equal(kel_obj_t a, kel_obj_t b) {
    if (a == b) {
        return true;
    }
    // Floats are immediate: equal values with equal signs are the same word.
    if (kel_obj_is_float(a) || kel_obj_is_float(b)) {
        // A float that gets this far differs in its word, so 0.0 and -0.0 keep separate entries;
        // kel_obj_equal would merge them.
        return false;
    }
    const kel_obj_type_t *type = kel_obj_get_type(a);
    if (type != kel_obj_get_type(b)) {
        return false; // keeps 1 and True apart
    }
    // Tuples are compared item by item with this same function, so the type check also reaches
    // nested items.
    if (type == &kel_type_tuple) {
        size_t na, nb;
        kel_obj_t *ia, *ib;
        kel_obj_get_array(a, &na, &ia);
        kel_obj_get_array(b, &nb, &ib);
        if (na != nb) {
            return false;
        }
        for (size_t i = 0; i < na; i++) {
            if (!kel_emit_common_const_obj_equal(ia[i], ib[i])) {
                return false;
            }
        }
        return true;
    }
    return kel_obj_equal(a, b);
}

// A linear search over the constants gathered so far. A repeated pass finds the entry that an
// earlier pass appended, so the operand keeps its value and its width. A new object goes to the
// end, which makes its index the old length.
size_t kel_emit_common_use_const_obj(kel_emit_common_t *common, kel_obj_t obj) {
    size_t len;
    kel_obj_t *items;
    kel_obj_get_array(common->const_obj_list, &len, &items);
    for (size_t i = 0; i < len; i++) {
        if (kel_emit_common_const_obj_equal(items[i], obj)) {
            return i;
        }
    }
    kel_obj_list_append(common->const_obj_list, obj);
    return len;
}

void kel_emit_common_id_op(
    emit_t *emit, const kel_emit_method_table_id_ops_t *ops, scope_t *scope, qstr qst) {
    // This only looks the name up and does not add it, so the identifier must already be recorded
    // in the scope, with its final kind, when code is measured or written.
    id_info_t *id = kel_scope_find(scope, qst);
    KEL_ASSERT(id != nullptr);
    switch (id->kind) {
        case ID_INFO_KIND_GLOBAL_IMPLICIT:
        case ID_INFO_KIND_GLOBAL_IMPLICIT_ASSIGNED:
            ops->global(emit, qst, KEL_EMIT_IDOP_GLOBAL_NAME);
            break;
        case ID_INFO_KIND_GLOBAL_EXPLICIT:
            ops->global(emit, qst, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
            break;
        case ID_INFO_KIND_LOCAL:
            ops->local(emit, qst, id->local_num, KEL_EMIT_IDOP_LOCAL_FAST);
            break;
        // Cell and free variables share the DEREF operations, since in both cases the local slot
        // holds a cell and not the value itself.
        case ID_INFO_KIND_CELL:
        case ID_INFO_KIND_FREE:
            ops->local(emit, qst, id->local_num, KEL_EMIT_IDOP_LOCAL_DEREF);
            break;
        default:
            KEL_ASSERT(false);
    }
}

// The three tables have the same shape, so kel_emit_common_id_op can serve loads, stores and
// deletes with one switch. This is why the local functions take a qst that they do not use.
const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_load_id_ops = {
    kel_emit_bc_load_local, kel_emit_bc_load_global};
const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_store_id_ops = {
    kel_emit_bc_store_local, kel_emit_bc_store_global};
const kel_emit_method_table_id_ops_t kel_emit_bc_method_table_delete_id_ops = {
    kel_emit_bc_delete_local, kel_emit_bc_delete_global};

// ---------------------------------------------------------------------------
// Raw code glue.
// ---------------------------------------------------------------------------

kel_raw_code_t *kel_emit_glue_new_raw_code(void) {
    kel_raw_code_t *rc = m_new0(kel_raw_code_t, 1);
    // The kind stays RESERVED until the scope's emit pass has settled and
    // kel_emit_glue_assign_bytecode fills in the rest.
    rc->kind = KEL_CODE_RESERVED;
    return rc;
}

// Keeps the code and children pointers without copying, so both blocks must outlive the raw code.
// The generator flag is read from the scope flags, which kel_emit_bc_yield may set while the scope
// is being compiled.
void kel_emit_glue_assign_bytecode(
    kel_raw_code_t *rc, const uint8_t *code, kel_raw_code_t **children, uint16_t scope_flags) {
    rc->kind = KEL_CODE_BYTECODE;
    rc->is_generator = (scope_flags & KEL_SCOPE_FLAG_GENERATOR) != 0;
    rc->is_async = (scope_flags & KEL_SCOPE_FLAG_ASYNC) != 0;
    rc->fun_data = code;
    rc->children = children;
}

// ---------------------------------------------------------------------------
// Life cycle.
// ---------------------------------------------------------------------------

emit_t *emit_bc_new(kel_emit_common_t *emit_common) {
    emit_t *emit = m_new0(emit_t, 1);
    emit->emit_common = emit_common;
    return emit;
}

// Must run before the first pass that assigns labels or emits jumps, with a count above the
// highest label number of any scope that uses this emitter.
void emit_bc_set_max_num_labels(emit_t *emit, size_t max_num_labels) {
    emit->max_num_labels = max_num_labels;
    // The offsets are kept from one pass to the next on purpose: a forward jump is written before
    // its label is reached, so it reads the offset that the previous pass stored.
    emit->label_offsets = m_new0(size_t, max_num_labels == 0 ? 1 : max_num_labels);
}

// The code block is not released here. Once an emit pass has settled, the block belongs to the raw
// code and code_base is null.
void emit_bc_free(emit_t *emit) {
    m_del(size_t, emit->label_offsets, emit->max_num_labels);
    m_del(emit_t, emit, 1);
}

// Bytes are counted in every pass and stored only in pass 4, and only within
// the block (a repeated pass 4 that grew writes the excess nowhere and is
// then run again with a larger block).
static void emit_ci_byte(emit_t *emit, uint8_t b) {
    if (emit->pass == KEL_PASS_EMIT && emit->code_info_offset < emit->code_info_size) {
        emit->code_base[emit->code_info_offset] = b;
    } else {
        emit->dummy_data = b;
    }
    // The offset advances even when the byte was dropped, so the end of the pass knows the true
    // size: 42 bytes sent to a 40-byte area leave the offset at 42.
    emit->code_info_offset++;
}

static void emit_ci_bytes(emit_t *emit, const uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        emit_ci_byte(emit, buf[i]);
    }
}

static void emit_ci_uint(emit_t *emit, size_t val) {
    uint8_t buf[5];
    emit_ci_bytes(emit, buf, kel_encode_uint(buf, val));
}

static void emit_bc_byte(emit_t *emit, uint8_t b) {
    if (emit->pass == KEL_PASS_EMIT && emit->bytecode_offset < emit->bytecode_size) {
        // The bytecode lies directly behind the code information, so its place depends on
        // code_info_size from the previous pass. If that size turns out different, the whole block
        // has to be written again.
        emit->code_base[emit->code_info_size + emit->bytecode_offset] = b;
    } else {
        emit->dummy_data = b;
    }
    emit->bytecode_offset++;
}

static void emit_bc_bytes(emit_t *emit, const uint8_t *buf, size_t n) {
    for (size_t i = 0; i < n; i++) {
        emit_bc_byte(emit, buf[i]);
    }
}

// The passes of a scope must run in ascending order, because each one uses what the one before
// left behind: the stack depth, the label offsets, n_info and n_cell, and the sizes of the block.
void kel_emit_bc_start_pass(emit_t *emit, int pass, scope_t *scope) {
    emit->pass = (uint8_t)pass;
    emit->stack_size = 0;
    emit->suppress = false;
    emit->overflow = false;
    emit->labels_moved = false;
    // Set before the early return for pass 1, because kel_emit_bc_yield writes the scope's flags
    // through this pointer in that pass too.
    emit->scope = scope;
    emit->last_source_line_offset = 0;
    emit->last_source_line = 1;
    emit->bytecode_offset = 0;
    emit->code_info_offset = 0;
    // Counts only the runs of pass 4. The earlier passes of the next scope bring the count back to
    // zero.
    if (pass < KEL_PASS_EMIT) {
        emit->emit_repeats = 0;
    } else {
        emit->emit_repeats++;
    }
    if (pass == KEL_PASS_SCOPE) {
        return;
    }

    // The first field joins locals and stack: 3 locals and a depth of 5 give 8. Pass 2 is still
    // measuring the depth, so the signature is final only from pass 3 on, where the bytes are
    // counted for the block.
    kel_bytecode_sig_t sig = {
        (size_t)scope->num_locals + scope->stack_size,
        scope->exc_stack_size,
        scope->scope_flags,
        scope->num_pos_args,
        scope->num_kwonly_args,
        scope->num_def_pos_args,
    };
    uint8_t buf[16];
    emit_ci_bytes(emit, buf, kel_bytecode_sig_encode(buf, &sig));
    // Both counts come from the previous end of pass. In pass 2 they do not yet describe this
    // scope, so the field is left out there.
    if (pass >= KEL_PASS_CODE_SIZE) {
        emit_ci_bytes(emit, buf, kel_bytecode_prelude_size_encode(buf, emit->n_info, emit->n_cell));
    }
    // Code information: simple name, then one name per argument local.
    emit->n_info = emit->code_info_offset; // start, made a size in end_pass
    emit_ci_uint(emit, kel_emit_common_use_qstr(emit->emit_common, scope->simple_name));
    size_t n_args = (size_t)scope->num_pos_args + scope->num_kwonly_args;
    for (size_t i = 0; i < n_args; i++) {
        // A position without a matching parameter identifier keeps this name, so the list still
        // has exactly one entry for each argument.
        qstr qst = KEL_QSTR__star_;
        for (size_t j = 0; j < scope->id_info_len; j++) {
            const id_info_t *id = &scope->id_info[j];
            if ((id->flags & ID_FLAG_IS_PARAM) && id->local_num == i) {
                qst = id->qst;
                break;
            }
        }
        emit_ci_uint(emit, kel_emit_common_use_qstr(emit->emit_common, qst));
    }
}

// Closes a pass. Only pass 4 can return false; the caller then has to run pass 4 again for the
// same scope, starting with kel_emit_bc_start_pass.
bool kel_emit_bc_end_pass(emit_t *emit) {
    if (emit->pass == KEL_PASS_SCOPE) {
        return true;
    }
    // Every push that was accounted must have been matched by a pop, in unreachable code as well,
    // since emit_op counts both.
    KEL_ASSERT(emit->stack_size == 0);
    scope_t *scope = emit->scope;

    // Until here n_info held the start offset. With a start of 3 and an end of 10 it becomes 7;
    // the cell list that follows is not part of it.
    emit->n_info = emit->code_info_offset - emit->n_info;
    // Cell list: the locals to turn into cells when the frame starts.
    emit->n_cell = 0;
    for (size_t i = 0; i < scope->id_info_len; i++) {
        const id_info_t *id = &scope->id_info[i];
        if (id->kind == ID_INFO_KIND_CELL) {
            // A cell entry is a single byte, so a cell variable in local slot 255 still fits and
            // one in slot 256 raises.
            if (id->local_num > 255) {
                kel_raise_msg(&kel_type_SyntaxError, KEL_ERROR_TEXT("too many cell variables"));
            }
            emit_ci_byte(emit, (uint8_t)id->local_num);
            emit->n_cell++;
        }
    }

    // The sizes found here are an estimate. Pass 3 sized its forward jumps with offsets from pass
    // 2, in which every jump took the long form, so pass 4 may well come out shorter.
    if (emit->pass == KEL_PASS_CODE_SIZE) {
        emit->code_info_size = emit->code_info_offset;
        emit->bytecode_size = emit->bytecode_offset;
        emit->code_alloc = emit->code_info_size + emit->bytecode_size;
        emit->code_base = (uint8_t *)m_malloc_without_collect(emit->code_alloc);
        return true;
    }
    if (emit->pass == KEL_PASS_EMIT) {
        // Equal sizes are not enough. If a label moved, a forward jump written earlier in this
        // pass still holds the old distance, so the pass must be repeated until no label moves.
        if (emit->code_info_offset != emit->code_info_size || emit->bytecode_offset != emit->bytecode_size ||
            emit->labels_moved) {
            // The counter goes up at the start of each emit pass, so the error comes at the end of
            // the sixteenth one if the code is still changing.
            if (emit->emit_repeats >= EMIT_MAX_REPEATS) {
                kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("bytecode does not settle"));
            }
            emit->code_info_size = emit->code_info_offset;
            emit->bytecode_size = emit->bytecode_offset;
            size_t need = emit->code_info_size + emit->bytecode_size;
            // The block only grows. After a shrinking pass it keeps its allocation, and the unused
            // tail is cleared once the code has settled.
            if (need > emit->code_alloc) {
                emit->code_base = (uint8_t *)m_realloc(emit->code_base, need);
                emit->code_alloc = need;
            }
            return false;
        }
        // Tested only when the layout is final: a jump that is too long in one repeat may fit in
        // the next, and kel_emit_bc_start_pass resets the flag each time.
        if (emit->overflow) {
            kel_raise_msg(&kel_type_RuntimeError, KEL_ERROR_TEXT("bytecode too large"));
        }
        // Clear what earlier, longer emit passes left beyond the code.
        size_t used = emit->code_info_size + emit->bytecode_size;
        memset(emit->code_base + used, 0, emit->code_alloc - used);
        kel_emit_glue_assign_bytecode(
            scope->raw_code, emit->code_base, emit->emit_common->children, scope->scope_flags);
        // Ownership has moved to the raw code, so the emitter drops its pointer before the next
        // scope allocates its own block.
        emit->code_base = nullptr;
    }
    return true;
}

// ---------------------------------------------------------------------------
// Bookkeeping.
// ---------------------------------------------------------------------------

void kel_emit_bc_adjust_stack_size(emit_t *emit, int delta) {
    if (emit->pass == KEL_PASS_SCOPE) {
        return;
    }
    emit->stack_size += delta;
    KEL_ASSERT(emit->stack_size >= 0);
    if (emit->stack_size > 0xffff) {
        // The scope records its depth in 16 bits.
        kel_raise_msg(&kel_type_SyntaxError, KEL_ERROR_TEXT("expression too complex"));
    }
    // Records the highest depth seen and never lowers it: depths of 1, 2, 3 and 1 leave 3 in the
    // scope. The signature written by later passes takes the frame size from this.
    if (emit->stack_size > emit->scope->stack_size) {
        emit->scope->stack_size = (uint16_t)emit->stack_size;
    }
}

void kel_emit_bc_set_source_line(emit_t *emit, size_t line) {
    if (emit->pass == KEL_PASS_SCOPE || kel_state_ctx.vm.kel_optimise_value >= 3 ||
        line <= emit->last_source_line) {
        return;
    }
    size_t bytes = emit->bytecode_offset - emit->last_source_line_offset;
    size_t lines = line - emit->last_source_line;
    // One entry may cover only part of the distance; the encoder lowers both counts until nothing
    // is left. If 10 bytes were emitted since the last entry and the line goes from 4 to 6, the
    // loop starts with 10 bytes and 2 lines.
    while (bytes > 0 || lines > 0) {
        uint8_t buf[2];
        emit_ci_bytes(emit, buf, kel_line_info_encode_entry(buf, &bytes, &lines));
    }
    emit->last_source_line_offset = emit->bytecode_offset;
    emit->last_source_line = line;
}

void kel_emit_bc_label_assign(emit_t *emit, size_t label) {
    // A label can be reached by a jump, so the code behind it counts as live again, even directly
    // after a return or raise. This also holds in pass 1, where callers may ask
    // kel_emit_bc_last_emit_was_return_value.
    emit->suppress = false;
    if (emit->pass == KEL_PASS_SCOPE) {
        return;
    }
    KEL_ASSERT(label < emit->max_num_labels);
    // In pass 2 the array still holds offsets of an earlier scope, or zeros, so a comparison would
    // mean nothing there.
    if (emit->pass > KEL_PASS_STACK_SIZE && emit->label_offsets[label] != emit->bytecode_offset) {
        emit->labels_moved = true;
    }
    emit->label_offsets[label] = emit->bytecode_offset;
}

// Starts an instruction: accounts its stack effect and tells whether its
// bytes are to be written (not in dead code).
static bool emit_op(emit_t *emit, int stack_delta) {
    // The depth is adjusted in dead code too; otherwise it would be wrong at the next label and
    // the balance check at the end of the pass would fail.
    kel_emit_bc_adjust_stack_size(emit, stack_delta);
    return emit->pass != KEL_PASS_SCOPE && !emit->suppress;
}

static void emit_op_byte(emit_t *emit, int stack_delta, uint8_t op) {
    if (emit_op(emit, stack_delta)) {
        emit_bc_byte(emit, op);
    }
}

static void emit_op_uint(emit_t *emit, int stack_delta, uint8_t op, size_t val) {
    if (emit_op(emit, stack_delta)) {
        uint8_t buf[6];
        buf[0] = op;
        emit_bc_bytes(emit, buf, 1 + kel_encode_uint(buf + 1, val));
    }
}

// The operand is the index in the module's qstr table, not the qstr number. The name is looked up
// only for a live instruction, so dead code adds no names.
static void emit_op_qstr(emit_t *emit, int stack_delta, uint8_t op, qstr qst) {
    if (emit_op(emit, stack_delta)) {
        uint8_t buf[6];
        buf[0] = op;
        emit_bc_bytes(
            emit, buf, 1 + kel_encode_uint(buf + 1, kel_emit_common_use_qstr(emit->emit_common, qst)));
    }
}

// A jump to label; the count byte of UNWIND_JUMP follows when has_extra.
static void emit_op_jump(
    emit_t *emit, int stack_delta, uint8_t op, size_t label, bool is_signed, bool has_extra, uint8_t extra) {
    // The offset takes one byte with bit 7 clear, or two bytes with bit 7 of the first set. From
    // offset 100 to a label at 110, d is 8, stored as 8 in the unsigned form and 72 in the signed
    // one. To a label at 300, d is 198 and the signed value is 197 + 0x4000 = 16581, stored as
    // 0xc5 0x81. Unsigned jumps can only go forward.
    if (!emit_op(emit, stack_delta)) {
        return;
    }
    uint8_t buf[4];
    size_t n = 0;
    buf[n++] = op;
    if (emit->pass < KEL_PASS_CODE_SIZE) {
        buf[n++] = 0x80; // long form while sizes are unknown
        buf[n++] = 0;
    } else {
        KEL_ASSERT(label < emit->max_num_labels);
        // Offset from the end of a short jump (opcode and one offset byte).
        int32_t d = (int32_t)emit->label_offsets[label] - (int32_t)emit->bytecode_offset - 2;
        bool fits_short = is_signed ? (d >= -64 && d <= 63) : (d >= 0 && d <= 127);
        if (fits_short) {
            buf[n++] = (uint8_t)(is_signed ? d + 64 : d);
        } else {
            // The long form is one byte longer than the short one, so the distance from its end is
            // one less than d.
            int32_t v = d - 1 + (is_signed ? 0x4000 : 0);
            // Pass 3 works with offsets that may still shrink, so only pass 4 records an overflow.
            // The zero keeps the instruction at its three-byte length.
            if (v < 0 || v > KEL_BC_JUMP_LONG_MAX) {
                if (emit->pass == KEL_PASS_EMIT) {
                    emit->overflow = true;
                }
                v = 0;
            }
            buf[n++] = (uint8_t)(0x80 | (v & 0x7f));
            buf[n++] = (uint8_t)(v >> 7);
        }
    }
    if (has_extra) {
        buf[n++] = extra;
    }
    emit_bc_bytes(emit, buf, n);
}

// Wider than its name: this is also true after a raise or any unconditional jump, and it stays
// true until the next label.
bool kel_emit_bc_last_emit_was_return_value(emit_t *emit) {
    return emit->suppress;
}

// ---------------------------------------------------------------------------
// Instructions.
// ---------------------------------------------------------------------------

void kel_emit_bc_import(emit_t *emit, qstr qst, kel_emit_import_kind_t kind) {
    // The net effects on the stack differ: IMPORT_FROM adds the fetched name and leaves the module
    // below it for further names, while the other two end one slot lower.
    switch (kind) {
        case KEL_EMIT_IMPORT_NAME:
            emit_op_qstr(emit, -1, KEL_BC_IMPORT_NAME, qst);
            break;
        case KEL_EMIT_IMPORT_FROM:
            emit_op_qstr(emit, 1, KEL_BC_IMPORT_FROM, qst);
            break;
        default:
            emit_op_byte(emit, -1, KEL_BC_IMPORT_STAR);
            break;
    }
}

// Ellipsis has no opcode here and goes through the object table. For the three keywords, tokens
// and opcodes must be listed in the same order without gaps, or the constant distance between them
// breaks.
void kel_emit_bc_load_const_tok(emit_t *emit, int tok) {
    if (tok == KEL_TOKEN_ELLIPSIS) {
        kel_emit_bc_load_const_obj(emit, KEL_CONST_ELLIPSIS);
    } else {
        // False, None, True: token kind plus 66 is the opcode.
        emit_op_byte(emit, 1, (uint8_t)(tok + ((int)KEL_BC_LOAD_CONST_FALSE - (int)KEL_TOKEN_KW_FALSE)));
    }
}

void kel_emit_bc_load_const_small_int(emit_t *emit, int32_t arg) {
    // Small values are part of the opcode, with zero at 0x80, so 5 becomes 0x85 and negative
    // values lie just below 0x80. Values outside the range take a separate operand.
    if (arg >= -KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS &&
        arg < KEL_BC_LOAD_CONST_SMALL_INT_MULTI_NUM - KEL_BC_LOAD_CONST_SMALL_INT_MULTI_EXCESS) {
        emit_op_byte(emit, 1, (uint8_t)(0x80 + arg));
    } else if (emit_op(emit, 1)) {
        uint8_t buf[7];
        buf[0] = KEL_BC_LOAD_CONST_SMALL_INT;
        emit_bc_bytes(emit, buf, 1 + kel_encode_sint(buf + 1, arg));
    }
}

void kel_emit_bc_load_const_str(emit_t *emit, qstr qst) {
    emit_op_qstr(emit, 1, KEL_BC_LOAD_CONST_STRING, qst);
}

void kel_emit_bc_load_const_obj(emit_t *emit, kel_obj_t obj) {
    if (emit_op(emit, 1)) {
        uint8_t buf[6];
        buf[0] = KEL_BC_LOAD_CONST_OBJ;
        emit_bc_bytes(
            emit, buf, 1 + kel_encode_uint(buf + 1, kel_emit_common_use_const_obj(emit->emit_common, obj)));
    }
}

void kel_emit_bc_load_null(emit_t *emit) {
    emit_op_byte(emit, 1, KEL_BC_LOAD_NULL);
}

void kel_emit_bc_load_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind) {
    if (kind == KEL_EMIT_IDOP_LOCAL_FAST) {
        // Low slots are folded into the opcode and take one byte; higher ones need the form with
        // an operand.
        if (local_num < KEL_BC_LOAD_FAST_MULTI_NUM) {
            emit_op_byte(emit, 1, (uint8_t)(KEL_BC_LOAD_FAST_MULTI + local_num));
        } else {
            emit_op_uint(emit, 1, KEL_BC_LOAD_FAST_N, local_num);
        }
    } else {
        emit_op_uint(emit, 1, KEL_BC_LOAD_DEREF, local_num);
    }
}

void kel_emit_bc_load_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind) {
    emit_op_qstr(emit, 1, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_LOAD_NAME : KEL_BC_LOAD_GLOBAL, qst);
}

void kel_emit_bc_load_method(emit_t *emit, qstr qst, bool is_super) {
    // LOAD_METHOD turns the object into two slots. For obj.f(x) the depth goes 1, 2, 3 and back to
    // 1, because kel_emit_bc_call_method takes off one slot more than a plain call.
    emit_op_qstr(emit, is_super ? -1 : 1, is_super ? KEL_BC_LOAD_SUPER_METHOD : KEL_BC_LOAD_METHOD, qst);
}

void kel_emit_bc_load_build_class(emit_t *emit) {
    emit_op_byte(emit, 1, KEL_BC_LOAD_BUILD_CLASS);
}

void kel_emit_bc_subscr(emit_t *emit, kel_emit_subscr_kind_t kind) {
    if (kind == KEL_EMIT_SUBSCR_LOAD) {
        emit_op_byte(emit, -1, KEL_BC_LOAD_SUBSCR);
        return;
    }
    if (kind == KEL_EMIT_SUBSCR_DELETE) {
        // Deletion is a store of null. The null is pushed last but the store expects the value
        // below base and index, so the rotation moves it there.
        kel_emit_bc_load_null(emit);
        kel_emit_bc_rot_three(emit);
    }
    emit_op_byte(emit, -3, KEL_BC_STORE_SUBSCR);
}

void kel_emit_bc_attr(emit_t *emit, qstr qst, kel_emit_attr_kind_t kind) {
    if (kind == KEL_EMIT_ATTR_LOAD) {
        emit_op_qstr(emit, 0, KEL_BC_LOAD_ATTR, qst);
        return;
    }
    if (kind == KEL_EMIT_ATTR_DELETE) {
        // As with subscripts, a null value means delete; it has to end up below the object, where
        // the store expects the value.
        kel_emit_bc_load_null(emit);
        kel_emit_bc_rot_two(emit);
    }
    emit_op_qstr(emit, -2, KEL_BC_STORE_ATTR, qst);
}

void kel_emit_bc_store_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind) {
    if (kind == KEL_EMIT_IDOP_LOCAL_FAST) {
        if (local_num < KEL_BC_STORE_FAST_MULTI_NUM) {
            emit_op_byte(emit, -1, (uint8_t)(KEL_BC_STORE_FAST_MULTI + local_num));
        } else {
            emit_op_uint(emit, -1, KEL_BC_STORE_FAST_N, local_num);
        }
    } else {
        emit_op_uint(emit, -1, KEL_BC_STORE_DEREF, local_num);
    }
}

void kel_emit_bc_store_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind) {
    emit_op_qstr(emit, -1, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_STORE_NAME : KEL_BC_STORE_GLOBAL, qst);
}

void kel_emit_bc_delete_local(emit_t *emit, qstr qst, size_t local_num, kel_emit_idop_local_kind_t kind) {
    emit_op_uint(
        emit, 0, kind == KEL_EMIT_IDOP_LOCAL_FAST ? KEL_BC_DELETE_FAST : KEL_BC_DELETE_DEREF, local_num);
}

void kel_emit_bc_delete_global(emit_t *emit, qstr qst, kel_emit_idop_global_kind_t kind) {
    emit_op_qstr(emit, 0, kind == KEL_EMIT_IDOP_GLOBAL_NAME ? KEL_BC_DELETE_NAME : KEL_BC_DELETE_GLOBAL, qst);
}

void kel_emit_bc_dup_top(emit_t *emit) {
    emit_op_byte(emit, 1, KEL_BC_DUP_TOP);
}

void kel_emit_bc_dup_top_two(emit_t *emit) {
    emit_op_byte(emit, 2, KEL_BC_DUP_TOP_TWO);
}

void kel_emit_bc_pop_top(emit_t *emit) {
    emit_op_byte(emit, -1, KEL_BC_POP_TOP);
}

void kel_emit_bc_rot_two(emit_t *emit) {
    emit_op_byte(emit, 0, KEL_BC_ROT_TWO);
}

void kel_emit_bc_rot_three(emit_t *emit) {
    emit_op_byte(emit, 0, KEL_BC_ROT_THREE);
}

void kel_emit_bc_jump(emit_t *emit, size_t label) {
    emit_op_jump(emit, 0, KEL_BC_JUMP, label, true, false, 0);
    // Set after the jump has been written, since emit_op would otherwise drop the jump itself.
    emit->suppress = true;
}

void kel_emit_bc_pop_jump_if(emit_t *emit, bool cond, size_t label) {
    emit_op_jump(emit, -1, cond ? KEL_BC_POP_JUMP_IF_TRUE : KEL_BC_POP_JUMP_IF_FALSE, label, true, false, 0);
}

void kel_emit_bc_jump_if_or_pop(emit_t *emit, bool cond, size_t label) {
    // The depth counted is that of the path that falls through. In "a and b" it goes from 1 to 0
    // and b brings it back to 1, which matches the jump, where the value of a stays on the stack.
    emit_op_jump(
        emit, -1, cond ? KEL_BC_JUMP_IF_TRUE_OR_POP : KEL_BC_JUMP_IF_FALSE_OR_POP, label, false, false, 0);
}

// A label of 0x8005 means label 5, reached by leaving a for loop. With no exception block to
// unwind this becomes a plain jump; otherwise the interpreter does the unwinding, told by the
// extra byte.
void kel_emit_bc_unwind_jump(emit_t *emit, size_t label, size_t except_depth) {
    size_t target = label & ~(size_t)KEL_EMIT_BREAK_FROM_FOR;
    bool from_for = (label & KEL_EMIT_BREAK_FROM_FOR) != 0;
    if (except_depth == 0) {
        if (from_for && emit_op(emit, 0)) {
            // Drop the loop's four iterator slots (the stack depth at the
            // target is already accounted by the loop).
            for (int i = 0; i < 4; i++) {
                // Written as raw bytes, so the tracked depth stays as it is. Going through
                // kel_emit_bc_pop_top would take the four slots off twice, as
                // kel_emit_bc_for_iter_end accounts for them too.
                emit_bc_byte(emit, KEL_BC_POP_TOP);
            }
        }
        kel_emit_bc_jump(emit, target);
    } else {
        // The extra byte holds the number of blocks to unwind in its low seven bits and the
        // for-loop mark in bit 7: two blocks out of a for loop give 0x82. The depth must therefore
        // stay below 128.
        emit_op_jump(
            emit, 0, KEL_BC_UNWIND_JUMP, target, true, true, (uint8_t)(except_depth | (from_for ? 0x80 : 0)));
        emit->suppress = true;
    }
}

void kel_emit_bc_setup_block(emit_t *emit, size_t label, kel_emit_setup_block_kind_t kind) {
    // Indexed by kind, so the order must follow kel_emit_setup_block_kind_t.
    static const uint8_t ops[] = {KEL_BC_SETUP_WITH, KEL_BC_SETUP_EXCEPT, KEL_BC_SETUP_FINALLY};
    emit_op_jump(emit, kind == KEL_EMIT_SETUP_BLOCK_WITH ? 2 : 0, ops[kind], label, false, false, 0);
}

void kel_emit_bc_with_cleanup(emit_t *emit, size_t label) {
    // On the normal path None takes the place of an exception. The label comes after it, so a jump
    // to the handler skips this load.
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_label_assign(emit, label);
    // Adding 2 and then taking off 4 is deliberate: the first step raises the recorded maximum by
    // the room the instruction needs, the second leaves the depth that holds afterwards.
    emit_op_byte(emit, 2, KEL_BC_WITH_CLEANUP);
    kel_emit_bc_adjust_stack_size(emit, -4);
}

void kel_emit_bc_async_with_setup_finally(
    emit_t *emit, size_t label_aexit_no_exc, size_t label_finally_block, size_t label_ret_unwind_jump) {
    // The normal path puts None below the top value and skips the test. The other path matches a
    // copy of the top value against BaseException, so the original is still there at either
    // outcome; a value that does not match goes to label_ret_unwind_jump.
    kel_emit_bc_load_const_tok(emit, KEL_TOKEN_KW_NONE);
    kel_emit_bc_rot_two(emit);
    kel_emit_bc_jump(emit, label_aexit_no_exc);
    kel_emit_bc_label_assign(emit, label_finally_block);
    kel_emit_bc_dup_top(emit);
    kel_emit_bc_load_global(emit, KEL_QSTR_BaseException, KEL_EMIT_IDOP_GLOBAL_GLOBAL);
    kel_emit_bc_binary_op(emit, KEL_BINARY_OP_EXCEPTION_MATCH);
    kel_emit_bc_pop_jump_if(emit, false, label_ret_unwind_jump);
}

void kel_emit_bc_end_finally(emit_t *emit) {
    emit_op_byte(emit, -1, KEL_BC_END_FINALLY);
}

void kel_emit_bc_get_iter(emit_t *emit, bool use_stack) {
    // The iterator kept on the stack fills four slots, one of which is that of the iterable, hence
    // 3 more. The other form swaps the iterable for an iterator object.
    emit_op_byte(emit, use_stack ? 3 : 0, use_stack ? KEL_BC_GET_ITER_STACK : KEL_BC_GET_ITER);
}

void kel_emit_bc_for_iter(emit_t *emit, size_t label) {
    emit_op_jump(emit, 1, KEL_BC_FOR_ITER, label, false, false, 0);
}

void kel_emit_bc_for_iter_end(emit_t *emit) {
    // Emits no bytes; it only accounts for the four iterator slots being gone once the loop is
    // over.
    kel_emit_bc_adjust_stack_size(emit, -4);
}

void kel_emit_bc_pop_except_jump(emit_t *emit, size_t label) {
    emit_op_jump(emit, 0, KEL_BC_POP_EXCEPT_JUMP, label, false, false, 0);
    emit->suppress = true;
}

void kel_emit_bc_unary_op(emit_t *emit, int op) {
    emit_op_byte(emit, 0, (uint8_t)(KEL_BC_UNARY_OP_MULTI + op));
}

void kel_emit_bc_binary_op(emit_t *emit, int op) {
    // There are no opcodes for "not in" and "is not". They become the positive test followed by
    // NOT, so "a not in b" takes two instructions. The rewrite has to come before the range check
    // on op.
    bool invert = false;
    if (op == KEL_BINARY_OP_NOT_IN) {
        invert = true;
        op = KEL_BINARY_OP_IN;
    } else if (op == KEL_BINARY_OP_IS_NOT) {
        invert = true;
        op = KEL_BINARY_OP_IS;
    }
    KEL_ASSERT(op >= 0 && op < KEL_BC_BINARY_OP_MULTI_NUM);
    emit_op_byte(emit, -1, (uint8_t)(KEL_BC_BINARY_OP_MULTI + op));
    if (invert) {
        kel_emit_bc_unary_op(emit, KEL_UNARY_OP_NOT);
    }
}

void kel_emit_bc_build(emit_t *emit, size_t n_args, kel_emit_build_kind_t kind) {
    static const uint8_t ops[] = {
        KEL_BC_BUILD_TUPLE, KEL_BC_BUILD_LIST, KEL_BC_BUILD_MAP, KEL_BC_BUILD_SET, KEL_BC_BUILD_SLICE};
    // For a map, n_args is only an operand and its items are stored later, so the stack grows by
    // one. The other kinds replace their items with one object: a tuple of 3 gives -2, an empty
    // one +1.
    int delta = kind == KEL_EMIT_BUILD_MAP ? 1 : 1 - (int)n_args;
    emit_op_uint(emit, delta, ops[kind], n_args);
}

void kel_emit_bc_store_map(emit_t *emit) {
    emit_op_byte(emit, -2, KEL_BC_STORE_MAP);
}

void kel_emit_bc_store_comp(emit_t *emit, int kind, size_t collection_stack_index) {
    int delta = -1;
    if (kind == KEL_EMIT_COMP_DICT) {
        // A dict entry has both key and value on top, so the collection lies one slot deeper. With
        // an index of 3 the operand is 4 << 2 | 1 = 17.
        collection_stack_index += 1;
        delta = -2;
    }
    emit_op_uint(emit, delta, KEL_BC_STORE_COMP, (collection_stack_index << 2) | (size_t)kind);
}

void kel_emit_bc_unpack_sequence(emit_t *emit, size_t n_args) {
    // One sequence is replaced by n_args items, so unpacking into nothing lowers the depth by one.
    emit_op_uint(emit, (int)n_args - 1, KEL_BC_UNPACK_SEQUENCE, n_args);
}

void kel_emit_bc_unpack_ex(emit_t *emit, size_t n_left, size_t n_right) {
    // The starred list takes the slot of the sequence, leaving n_left + n_right as growth. For "a,
    // *b, c, d" the operand is 1 | 2 << 8 = 513, so n_left has to fit in eight bits.
    emit_op_uint(emit, (int)(n_left + n_right), KEL_BC_UNPACK_EX, n_left | (n_right << 8));
}

// Takes the next child index for scope's raw code; stores it in pass 4.
static size_t emit_use_child(emit_t *emit, scope_t *scope) {
    kel_emit_common_t *common = emit->emit_common;
    // The index is taken even in dead code, so children get the same numbers in each pass. The
    // counter is not reset in this emitter; the caller must restart it for every pass.
    size_t idx = common->ct_cur_child++;
    if (emit->pass == KEL_PASS_EMIT && common->children != nullptr) {
        common->children[idx] = scope->raw_code;
    }
    return idx;
}

void kel_emit_bc_make_function(emit_t *emit, scope_t *scope, size_t n_pos_defaults, size_t n_kw_defaults) {
    size_t child = emit_use_child(emit, scope);
    if (n_pos_defaults == 0 && n_kw_defaults == 0) {
        emit_op_uint(emit, 1, KEL_BC_MAKE_FUNCTION, child);
    } else {
        // Both slots for defaults, positional and keyword, are consumed even if only one kind is
        // present, so the caller must push two values in either case.
        emit_op_uint(emit, -1, KEL_BC_MAKE_FUNCTION_DEFARGS, child);
    }
}

void kel_emit_bc_make_closure(
    emit_t *emit, scope_t *scope, size_t n_closed_over, size_t n_pos_defaults, size_t n_kw_defaults) {
    // The count is written as one byte after the child index. The check comes first, so a failing
    // call takes no child index.
    if (n_closed_over > 255) {
        kel_raise_msg(&kel_type_SyntaxError, KEL_ERROR_TEXT("too many closed-over variables"));
    }
    size_t child = emit_use_child(emit, scope);
    bool defargs = n_pos_defaults != 0 || n_kw_defaults != 0;
    // Each closed-over variable takes one slot. Two of them give -1 without defaults and -3 with
    // them.
    int delta = (defargs ? -1 : 1) - (int)n_closed_over;
    if (emit_op(emit, delta)) {
        uint8_t buf[7];
        buf[0] = defargs ? KEL_BC_MAKE_CLOSURE_DEFARGS : KEL_BC_MAKE_CLOSURE;
        size_t n = 1 + kel_encode_uint(buf + 1, child);
        buf[n++] = (uint8_t)n_closed_over;
        emit_bc_bytes(emit, buf, n);
    }
}

static void emit_call(
    emit_t *emit, int base_delta, uint8_t op, size_t n_positional, size_t n_keyword, size_t star_flags) {
    // A keyword argument takes two slots, its name and its value, and the result replaces the
    // callable. For f(1, 2, k=3) the depth falls by 4 and the operand is 2 | 1 << 8 = 258.
    int delta = base_delta - (int)(n_positional + 2 * n_keyword);
    if (star_flags) {
        delta -= 1; // the star-arguments bitmap
        // Relies on each call opcode being directly followed by its star-argument form.
        op += 1; // the _VAR_KW form
    }
    emit_op_uint(emit, delta, op, n_positional | (n_keyword << 8));
}

void kel_emit_bc_call_function(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_call(emit, 0, KEL_BC_CALL_FUNCTION, n_positional, n_keyword, star_flags);
}

void kel_emit_bc_call_method(emit_t *emit, size_t n_positional, size_t n_keyword, size_t star_flags) {
    emit_call(emit, -1, KEL_BC_CALL_METHOD, n_positional, n_keyword, star_flags);
}

void kel_emit_bc_return_value(emit_t *emit) {
    emit_op_byte(emit, -1, KEL_BC_RETURN_VALUE);
    emit->suppress = true;
}

void kel_emit_bc_raise_varargs(emit_t *emit, size_t n_args) {
    KEL_ASSERT(n_args <= 2);
    // The three raise opcodes must be consecutive, since the number of arguments selects one: 0
    // raises the current exception again, 1 and 2 take their operands from the stack.
    emit_op_byte(emit, -(int)n_args, (uint8_t)(KEL_BC_RAISE_LAST + n_args));
    emit->suppress = true;
}

void kel_emit_bc_yield(emit_t *emit, kel_emit_yield_kind_t kind) {
    if (kind == KEL_EMIT_YIELD_VALUE) {
        emit_op_byte(emit, 0, KEL_BC_YIELD_VALUE);
    } else {
        emit_op_byte(emit, -1, KEL_BC_YIELD_FROM);
    }
    // Set in every pass and in dead code as well, because an unreachable yield still makes the
    // function a generator. Pass 1 already sets it, so the signature has the flag from the first
    // pass that encodes one.
    emit->scope->scope_flags |= KEL_SCOPE_FLAG_GENERATOR;
}

void kel_emit_bc_start_except_handler(emit_t *emit) {
    // Only reserves stack room for the handler and writes no bytes. Together with
    // kel_emit_bc_end_except_handler it leaves one slot accounted, the same number that
    // kel_emit_bc_end_finally takes off.
    kel_emit_bc_adjust_stack_size(emit, 4);
}

void kel_emit_bc_end_except_handler(emit_t *emit) {
    kel_emit_bc_adjust_stack_size(emit, -3);
}
