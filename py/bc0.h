// The opcode table of the bytecode: every opcode with its value, operand
// format and stack effect. Included several times with different definitions
// of KEL_BC_OP / KEL_BC_OP_MULTI to generate the enum, the name table and the
// format and stack tables.
//
// Instruction layout: one opcode byte followed by its operands.
//
//   +--------+---------------------------+
//   | opcode | operands (0..2 fields)    |
//   +--------+---------------------------+
//
// Operand formats (kel_bc_fmt_t):
//   NONE       no operand
//   QSTR       var-uint index into the module's qstr table
//   UINT       var-uint
//   SINT       signed var-int (LOAD_CONST_SMALL_INT)
//   OBJ        var-uint index into the module's object table
//   CHILD      var-uint index into the raw code's children
//   CHILD_BYTE child index, then one byte (closure cell count)
//   SOFF       signed jump offset (1 byte: off + 64; 2 bytes: off + 16384)
//   UOFF       unsigned jump offset (1 byte 0..127; 2 bytes up to 0x7fff)
//   SOFF_BYTE  signed jump offset, then one byte (UNWIND_JUMP)
// The one-byte "multi" forms carry their argument in the opcode value.
//
// Stack: the change in stack depth the emitter accounts;
// KEL_BC_STACK_VAR marks an effect that depends on the operand.
//
// KEL_BC_OP(name, value, format, stack)
// KEL_BC_OP_MULTI(name, first value, count, stack)

#ifndef KEL_BC_OP_MULTI
#define KEL_BC_OP_MULTI(name, first, count, stack)
#endif

KEL_BC_OP(LOAD_CONST_STRING, 0x10, QSTR, +1)
KEL_BC_OP(LOAD_NAME, 0x11, QSTR, +1)
KEL_BC_OP(LOAD_GLOBAL, 0x12, QSTR, +1)
KEL_BC_OP(LOAD_ATTR, 0x13, QSTR, 0)
KEL_BC_OP(LOAD_METHOD, 0x14, QSTR, +1)
KEL_BC_OP(LOAD_SUPER_METHOD, 0x15, QSTR, -1)
KEL_BC_OP(STORE_NAME, 0x16, QSTR, -1)
KEL_BC_OP(STORE_GLOBAL, 0x17, QSTR, -1)
KEL_BC_OP(STORE_ATTR, 0x18, QSTR, -2)
KEL_BC_OP(DELETE_NAME, 0x19, QSTR, 0)
KEL_BC_OP(DELETE_GLOBAL, 0x1a, QSTR, 0)
KEL_BC_OP(IMPORT_NAME, 0x1b, QSTR, -1)
KEL_BC_OP(IMPORT_FROM, 0x1c, QSTR, +1)
KEL_BC_OP(MAKE_CLOSURE, 0x20, CHILD_BYTE, KEL_BC_STACK_VAR)
KEL_BC_OP(MAKE_CLOSURE_DEFARGS, 0x21, CHILD_BYTE, KEL_BC_STACK_VAR)
KEL_BC_OP(LOAD_CONST_SMALL_INT, 0x22, SINT, +1)
KEL_BC_OP(LOAD_CONST_OBJ, 0x23, OBJ, +1)
KEL_BC_OP(LOAD_FAST_N, 0x24, UINT, +1)
KEL_BC_OP(LOAD_DEREF, 0x25, UINT, +1)
KEL_BC_OP(STORE_FAST_N, 0x26, UINT, -1)
KEL_BC_OP(STORE_DEREF, 0x27, UINT, -1)
KEL_BC_OP(DELETE_FAST, 0x28, UINT, 0)
KEL_BC_OP(DELETE_DEREF, 0x29, UINT, 0)
KEL_BC_OP(BUILD_TUPLE, 0x2a, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(BUILD_LIST, 0x2b, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(BUILD_MAP, 0x2c, UINT, +1)
KEL_BC_OP(BUILD_SET, 0x2d, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(BUILD_SLICE, 0x2e, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(STORE_COMP, 0x2f, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(UNPACK_SEQUENCE, 0x30, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(UNPACK_EX, 0x31, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(MAKE_FUNCTION, 0x32, CHILD, +1)
KEL_BC_OP(MAKE_FUNCTION_DEFARGS, 0x33, CHILD, -1)
KEL_BC_OP(CALL_FUNCTION, 0x34, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(CALL_FUNCTION_VAR_KW, 0x35, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(CALL_METHOD, 0x36, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(CALL_METHOD_VAR_KW, 0x37, UINT, KEL_BC_STACK_VAR)
KEL_BC_OP(UNWIND_JUMP, 0x40, SOFF_BYTE, 0)
KEL_BC_OP(JUMP, 0x42, SOFF, 0)
KEL_BC_OP(POP_JUMP_IF_TRUE, 0x43, SOFF, -1)
KEL_BC_OP(POP_JUMP_IF_FALSE, 0x44, SOFF, -1)
KEL_BC_OP(JUMP_IF_TRUE_OR_POP, 0x45, UOFF, -1)
KEL_BC_OP(JUMP_IF_FALSE_OR_POP, 0x46, UOFF, -1)
KEL_BC_OP(SETUP_WITH, 0x47, UOFF, +2)
KEL_BC_OP(SETUP_EXCEPT, 0x48, UOFF, 0)
KEL_BC_OP(SETUP_FINALLY, 0x49, UOFF, 0)
KEL_BC_OP(POP_EXCEPT_JUMP, 0x4a, UOFF, 0)
KEL_BC_OP(FOR_ITER, 0x4b, UOFF, +1)
KEL_BC_OP(LOAD_CONST_FALSE, 0x50, NONE, +1)
KEL_BC_OP(LOAD_CONST_NONE, 0x51, NONE, +1)
KEL_BC_OP(LOAD_CONST_TRUE, 0x52, NONE, +1)
KEL_BC_OP(LOAD_NULL, 0x53, NONE, +1)
KEL_BC_OP(LOAD_BUILD_CLASS, 0x54, NONE, +1)
KEL_BC_OP(LOAD_SUBSCR, 0x55, NONE, -1)
KEL_BC_OP(STORE_SUBSCR, 0x56, NONE, -3)
KEL_BC_OP(DUP_TOP, 0x57, NONE, +1)
KEL_BC_OP(DUP_TOP_TWO, 0x58, NONE, +2)
KEL_BC_OP(POP_TOP, 0x59, NONE, -1)
KEL_BC_OP(ROT_TWO, 0x5a, NONE, 0)
KEL_BC_OP(ROT_THREE, 0x5b, NONE, 0)
KEL_BC_OP(WITH_CLEANUP, 0x5c, NONE, +2)
KEL_BC_OP(END_FINALLY, 0x5d, NONE, -1)
KEL_BC_OP(GET_ITER, 0x5e, NONE, 0)
KEL_BC_OP(GET_ITER_STACK, 0x5f, NONE, +3)
KEL_BC_OP(STORE_MAP, 0x62, NONE, -2)
KEL_BC_OP(RETURN_VALUE, 0x63, NONE, -1)
KEL_BC_OP(RAISE_LAST, 0x64, NONE, 0)
KEL_BC_OP(RAISE_OBJ, 0x65, NONE, -1)
KEL_BC_OP(RAISE_FROM, 0x66, NONE, -2)
KEL_BC_OP(YIELD_VALUE, 0x67, NONE, 0)
KEL_BC_OP(YIELD_FROM, 0x68, NONE, -1)
KEL_BC_OP(IMPORT_STAR, 0x69, NONE, -1)
KEL_BC_OP_MULTI(LOAD_CONST_SMALL_INT_MULTI, 0x70, 64, +1)
KEL_BC_OP_MULTI(LOAD_FAST_MULTI, 0xb0, 16, +1)
KEL_BC_OP_MULTI(STORE_FAST_MULTI, 0xc0, 16, -1)
KEL_BC_OP_MULTI(UNARY_OP_MULTI, 0xd0, 4, 0)
KEL_BC_OP_MULTI(BINARY_OP_MULTI, 0xd7, 35, -1)

#undef KEL_BC_OP
#undef KEL_BC_OP_MULTI
