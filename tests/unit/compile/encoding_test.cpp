// Encodings of the bytecode format: var-uints, signed var-ints, the prelude
// signature and size, line-number tables, and the emitter's choice of short
// and long jump forms.
#include <functional>

#include "compile_fixture.h"
#include "py/emit.h"
#include "py/scope.h"

namespace comptest {
namespace {

std::vector<uint8_t> enc_uint(size_t v) {
    uint8_t buf[8];
    size_t n = kel_encode_uint(buf, v);
    EXPECT_EQ(n, kel_encode_uint(nullptr, v));
    return std::vector<uint8_t>(buf, buf + n);
}

std::vector<uint8_t> enc_sint(int32_t v) {
    uint8_t buf[8];
    size_t n = kel_encode_sint(buf, v);
    EXPECT_EQ(n, kel_encode_sint(nullptr, v));
    return std::vector<uint8_t>(buf, buf + n);
}

TEST(Encoding, VarUintRoundTrip) {
    EXPECT_EQ(enc_uint(0), (std::vector<uint8_t>{0x00}));
    EXPECT_EQ(enc_uint(300), (std::vector<uint8_t>{0x82, 0x2c}));
    EXPECT_EQ(enc_uint(127), (std::vector<uint8_t>{0x7f}));
    EXPECT_EQ(enc_uint(128), (std::vector<uint8_t>{0x81, 0x00}));
    for (size_t v : {0u, 1u, 127u, 128u, 300u, 16383u, 16384u, 0x7fffffffu, 0xffffffffu}) {
        std::vector<uint8_t> b = enc_uint(v);
        const uint8_t *p = b.data();
        EXPECT_EQ(kel_decode_uint(&p), v);
        EXPECT_EQ(p, b.data() + b.size());
        EXPECT_EQ(kel_decode_uint_skip(b.data()), b.data() + b.size());
    }
}

TEST(Encoding, SignedVarIntRoundTrip) {
    struct {
        int32_t v;
        std::vector<uint8_t> bytes;
    } cases[] = {
        {48, {0x30}},
        {-17, {0x6f}},
        {64, {0x80, 0x40}},
        {-65, {0xff, 0x3f}},
        {63, {0x3f}},
        {-64, {0x40}},
        {0, {0x00}},
        {-1, {0x7f}},
    };
    for (const auto &c : cases) {
        EXPECT_EQ(enc_sint(c.v), c.bytes) << c.v;
    }
    for (int32_t v : {0, 1, -1, 63, 64, -64, -65, 8191, 8192, -8192, -8193, KEL_SMALL_INT_MAX,
             KEL_SMALL_INT_MIN, INT32_MAX, INT32_MIN}) {
        std::vector<uint8_t> b = enc_sint(v);
        const uint8_t *p = b.data();
        EXPECT_EQ(kel_decode_sint(&p), v);
        EXPECT_EQ(p, b.data() + b.size());
    }
}

TEST(Encoding, SignatureRoundTrip) {
    const kel_bytecode_sig_t cases[] = {
        {1, 0, 0, 0, 0, 0},
        {16, 1, 0, 3, 0, 0}, // one byte
        {17, 1, 0, 3, 0, 0}, // S-1 needs a fifth bit
        {5, 0, 0x1f, 0, 0, 0}, // every flag
        {300, 7, 0x0e, 9, 4, 5},
        {2, 0, 0x01, 4, 1, 1},
        {65535, 63, 0x1f, 255, 255, 255},
    };
    for (const auto &sig : cases) {
        uint8_t buf[32];
        size_t n = kel_bytecode_sig_encode(buf, &sig);
        EXPECT_EQ(n, kel_bytecode_sig_encode(nullptr, &sig));
        const uint8_t *p = buf;
        kel_bytecode_sig_t out;
        kel_bytecode_sig_decode(&p, &out);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(out.n_state, sig.n_state);
        EXPECT_EQ(out.n_exc_stack, sig.n_exc_stack);
        EXPECT_EQ(out.scope_flags, sig.scope_flags);
        EXPECT_EQ(out.n_pos_args, sig.n_pos_args);
        EXPECT_EQ(out.n_kwonly_args, sig.n_kwonly_args);
        EXPECT_EQ(out.n_def_pos_args, sig.n_def_pos_args);
    }
    // Up to 16 slots, one handler level and 3 positional arguments: one byte.
    kel_bytecode_sig_t small = {16, 1, 0, 3, 0, 0};
    uint8_t b[8];
    ASSERT_EQ(kel_bytecode_sig_encode(b, &small), 1u);
    EXPECT_EQ(b[0], (15 << 3) | (1 << 2) | 3);
}

TEST(Encoding, PreludeSizeRoundTrip) {
    const size_t cases[][2] = {{0, 0}, {63, 1}, {64, 0}, {5, 3}, {1000, 2}, {4095, 7}, {1, 300}};
    for (const auto &c : cases) {
        uint8_t buf[32];
        size_t n = kel_bytecode_prelude_size_encode(buf, c[0], c[1]);
        const uint8_t *p = buf;
        size_t info, cell;
        kel_bytecode_prelude_size_decode(&p, &info, &cell);
        EXPECT_EQ(p, buf + n);
        EXPECT_EQ(info, c[0]);
        EXPECT_EQ(cell, c[1]);
    }
    uint8_t buf[4];
    EXPECT_EQ(kel_bytecode_prelude_size_encode(buf, 0, 0), 1u);
    EXPECT_EQ(buf[0], 0);
}

// Encodes one step, checks its bytes and that the walk finds every line.
TEST(Encoding, LineInfoSteps) {
    struct {
        size_t bytes, lines;
        std::vector<uint8_t> encoded;
    } cases[] = {
        {10, 999, {0x80 | 10 | ((999 >> 8) << 4), 999 & 0xff}}, // one two-byte entry
        {100, 40, {31, 31, 31, 0x80 | 7, 40}}, // 3 x 31 bytes, then 7 and 40
        {3, 2, {3 | (2 << 5)}},
        {0, 7, {0x80, 7}},
        {20, 5, {20 | (3 << 5), 2 << 5}},
        {0, 3000, {0x80 | 0x70, 0xff, 0x80 | (((3000 - 2047) >> 8) << 4), (3000 - 2047) & 0xff}},
    };
    for (const auto &c : cases) {
        uint8_t buf[64];
        size_t n = kel_line_info_encode(buf, c.bytes, c.lines);
        EXPECT_EQ(std::vector<uint8_t>(buf, buf + n), c.encoded) << c.bytes << "/" << c.lines;
        // Offsets before the step are on line 1, from it on line 1 + lines.
        if (c.bytes > 0) {
            EXPECT_EQ(kel_bytecode_get_source_line(buf, buf + n, c.bytes - 1), 1u);
        }
        EXPECT_EQ(kel_bytecode_get_source_line(buf, buf + n, c.bytes), 1 + c.lines);
        EXPECT_EQ(kel_bytecode_get_source_line(buf, buf + n, c.bytes + 50), 1 + c.lines);
    }
}

// Runs the emitter over a hand-made module scope in passes 2 to 4, with body
// emitting the code, and returns the bytecode bytes.
class EmitterTest : public CompileTest {
  protected:
    std::vector<uint8_t> emit_code(const std::function<void(emit_t *)> &body, size_t n_labels) {
        kel_emit_common_t common;
        kel_emit_common_init(&common, qstr_from_str("<test>"));
        scope_t *scope = kel_scope_new(SCOPE_MODULE, 0, KEL_EMIT_OPT_NONE);
        scope->raw_code = kel_emit_glue_new_raw_code();
        emit_t *emit = emit_bc_new(&common);
        emit_bc_set_max_num_labels(emit, n_labels);
        for (int pass = KEL_PASS_STACK_SIZE; pass <= KEL_PASS_EMIT; pass++) {
            do {
                kel_emit_bc_start_pass(emit, pass, scope);
                body(emit);
            } while (!kel_emit_bc_end_pass(emit));
        }
        std::vector<uint8_t> code = code_bytes(scope->raw_code);
        emit_bc_free(emit);
        return code;
    }

    static void filler(emit_t *emit, size_t n) {
        for (size_t i = 0; i < n; i++) {
            kel_emit_bc_rot_two(emit); // one byte, no stack effect
        }
    }
};

TEST_F(EmitterTest, BackwardJumpForms) {
    // Jump back to the start over n one-byte instructions.
    auto back = [&](size_t n) {
        return emit_code(
            [&](emit_t *e) {
                kel_emit_bc_label_assign(e, 0);
                filler(e, n);
                kel_emit_bc_jump(e, 0);
            },
            1);
    };
    // The short form reaches 64 bytes back from the end of the jump.
    std::vector<uint8_t> s = back(62);
    ASSERT_EQ(s.size(), 64u);
    EXPECT_EQ(s[62], KEL_BC_JUMP);
    EXPECT_EQ(s[63], 0x00); // -64 + 64
    std::vector<uint8_t> l = back(63);
    ASSERT_EQ(l.size(), 66u);
    int32_t off = (l[64] & 0x7f) | (l[65] << 7);
    EXPECT_TRUE(l[64] & 0x80);
    EXPECT_EQ(off - 0x4000, -66); // from the end of the long jump back to 0
}

TEST_F(EmitterTest, ForwardJumpForms) {
    auto fwd = [&](size_t n) {
        return emit_code(
            [&](emit_t *e) {
                kel_emit_bc_load_null(e);
                kel_emit_bc_jump_if_or_pop(e, true, 0);
                filler(e, n);
                kel_emit_bc_adjust_stack_size(e, 1); // the value the jump keeps
                kel_emit_bc_label_assign(e, 0);
                kel_emit_bc_return_value(e);
            },
            1);
    };
    // The sizing pass counts every jump long, so a forward jump is short
    // when at most 126 bytes lie between it and its target.
    std::vector<uint8_t> s = fwd(126);
    EXPECT_EQ(s[1], KEL_BC_JUMP_IF_TRUE_OR_POP);
    EXPECT_EQ(s[2], 126);
    EXPECT_EQ(s.size(), 1 + 2 + 126 + 1u);
    std::vector<uint8_t> l = fwd(127);
    EXPECT_EQ(l[2], 0x80 | (127 & 0x7f));
    EXPECT_EQ(l[3], 127 >> 7);
    EXPECT_EQ(l.size(), 1 + 3 + 127 + 1u);
}

TEST_F(EmitterTest, CodeAfterReturnTakesNoBytes) {
    std::vector<uint8_t> code = emit_code(
        [&](emit_t *e) {
            kel_emit_bc_load_const_tok(e, KEL_TOKEN_KW_NONE);
            kel_emit_bc_return_value(e);
            kel_emit_bc_load_const_small_int(e, 5);
            kel_emit_bc_pop_top(e);
        },
        1);
    EXPECT_EQ(code, (std::vector<uint8_t>{KEL_BC_LOAD_CONST_NONE, KEL_BC_RETURN_VALUE}));
}

class ConstantsTest : public CompileTest {};

// First bytes of the module body: the store of a constant to x.
TEST_F(ConstantsTest, SmallIntForms) {
    struct {
        const char *src;
        std::vector<uint8_t> load;
    } cases[] = {
        {"x = 47", {0xaf}},
        {"x = 48", {0x22, 0x30}},
        {"x = -16", {0x70}},
        {"x = -17", {0x22, 0x6f}},
        {"x = 64", {0x22, 0x80, 0x40}},
        {"x = -65", {0x22, 0xff, 0x3f}},
    };
    for (const auto &c : cases) {
        Compiled m = compile(c.src);
        ASSERT_NE(m.rc, nullptr) << c.src;
        std::vector<uint8_t> code = code_bytes(m.rc);
        EXPECT_EQ(std::vector<uint8_t>(code.begin(), code.begin() + c.load.size()), c.load) << c.src;
        EXPECT_EQ(code[c.load.size()], KEL_BC_STORE_NAME) << c.src;
    }
}

TEST_F(ConstantsTest, FastLocalForms) {
    std::string params;
    for (int i = 0; i < 17; i++) {
        params += (i ? ", a" : "a") + std::to_string(i);
    }
    Compiled m = compile("def f(" + params + "):\n    a15\n    a16\n");
    ASSERT_NE(m.rc, nullptr);
    std::vector<uint8_t> code = code_bytes(m.rc->children[0]);
    EXPECT_EQ(code,
        (std::vector<uint8_t>{
            0xbf, KEL_BC_POP_TOP, 0x24, 0x10, KEL_BC_POP_TOP, KEL_BC_LOAD_CONST_NONE, KEL_BC_RETURN_VALUE}));
}

// Distinct object-table indices loaded by a module body.
std::vector<size_t> obj_indices(const kel_raw_code_t *rc) {
    std::vector<size_t> out;
    kel_bytecode_prelude_t pre;
    kel_bytecode_prelude_decode(rc->fun_data, &pre);
    const uint8_t *end = rc->fun_data + gc_nbytes(rc->fun_data);
    for (const uint8_t *ip = pre.bytecode; ip < end && kel_bc_opcode_format(*ip) != KEL_BC_FMT_INVALID;
         ip += kel_bc_insn_size(ip)) {
        if (*ip == KEL_BC_LOAD_CONST_OBJ) {
            const uint8_t *p = ip + 1;
            out.push_back(kel_decode_uint(&p));
        }
    }
    return out;
}

TEST_F(ConstantsTest, ObjectTableSharing) {
    Compiled m = compile("a = 1.0\nb = 0.0\nc = -0.0\nd = (1, 2)\ne = (1, 2)\nf = 1\ng = True\n");
    ASSERT_NE(m.rc, nullptr) << raised_.message;
    // 1.0, 0.0, -0.0 apart; the tuple once; 1 and True need no entry.
    EXPECT_EQ(obj_indices(m.rc), (std::vector<size_t>{0, 1, 2, 3, 3}));
    EXPECT_EQ(qstr_str(m.context->constants.qstr_table[0]), std::string("<test>"));
}

TEST_F(ConstantsTest, LineTableAfterLargeGap) {
    std::string src = "x = 1\n" + std::string(998, '\n') + "y = 2\n";
    Compiled m = compile(src);
    ASSERT_NE(m.rc, nullptr);
    kel_bytecode_prelude_t pre;
    kel_bytecode_prelude_decode(m.rc->fun_data, &pre);
    // x = 1 is bytes 0-2, y = 2 starts at 3.
    EXPECT_EQ(kel_bytecode_get_source_line(pre.line_info, pre.line_info_top, 2), 1u);
    EXPECT_EQ(kel_bytecode_get_source_line(pre.line_info, pre.line_info_top, 3), 1000u);
    // One two-byte entry carries the step.
    EXPECT_EQ(pre.line_info_top - pre.line_info, 2);
}

} // namespace
} // namespace comptest
