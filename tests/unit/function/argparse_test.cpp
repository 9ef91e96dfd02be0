// Native argument parsing against description tables, and the validators.
#include <cmath>

#include "py/argcheck.h"
#include "py/objstr.h"

#include "tests/unit/function/function_fixture.h"

namespace funtest {
namespace {

// f(start, step=5, *, stop=False): a required object, an int, a keyword-only bool.
const kel_arg_t kAllowed[] = {
    {KEL_QSTR_start, KEL_ARG_REQUIRED | KEL_ARG_OBJ, {.u_obj = KEL_OBJ_NULL}},
    {KEL_QSTR_step, KEL_ARG_INT, {.u_int = 5}},
    {KEL_QSTR_stop, KEL_ARG_KW_ONLY | KEL_ARG_BOOL, {.u_bool = false}},
};

// One call of the parser. The keyword names are plain C strings here and become interned strings
// only when the test builds its argument array.
struct ParseCase {
    std::vector<kel_obj_t> pos;
    std::vector<std::pair<const char *, kel_obj_t>> kws;
    const char *expected; // "start step stop" or "TypeError: <message part>"
};

// Holds ten cases, and the Range at the instantiation below must match: a row past its upper bound
// would not run, and a bound past the last row would index outside the vector. The last case has
// no message part, so it checks only the exception type.
std::vector<ParseCase> parse_cases() {
    kel_obj_t one = KEL_OBJ_NEW_SMALL_INT(1), two = KEL_OBJ_NEW_SMALL_INT(2);
    kel_obj_t three = KEL_OBJ_NEW_SMALL_INT(3);
    return {
        {{one}, {}, "1 5 0"},
        {{one, two}, {}, "1 2 0"},
        {{one}, {{"stop", one}, {"step", three}}, "1 3 1"},
        {{}, {{"start", two}}, "2 5 0"},
        {{one}, {{"stop", kel_const_none}}, "1 5 0"},
        {{}, {}, "TypeError: 'start' argument required"},
        {{one, two, three}, {}, "TypeError: extra positional arguments"},
        {{one}, {{"z", one}}, "TypeError: unexpected keyword argument 'z'"},
        {{one}, {{"start", two}}, "TypeError: unexpected keyword argument 'start'"},
        {{one, KEL_OBJ_NEW_QSTR(KEL_QSTR_step)}, {}, "TypeError: "},
    };
}

// The parameter is an index into parse_cases, not the case itself. FunTest is already a test
// fixture, so the parameter comes in through WithParamInterface.
class ParseTest : public FunTest, public ::testing::WithParamInterface<size_t> {};

TEST_P(ParseTest, ParsesOrRaises) {
    ParseCase c = parse_cases()[GetParam()];
    // Runs the same case through both entry points, form 0 with a keyword map and form 1 with a
    // flat array, which must agree on values and errors.
    for (int form = 0; form < 2; ++form) {
        // Builds the calling layout: the positional arguments, then a key and a value for each
        // keyword. One positional and two keywords make 1 + 2 * 2 = 5 entries.
        std::vector<kel_obj_t> args = c.pos;
        for (auto &kw : c.kws) {
            args.push_back(KEL_OBJ_NEW_QSTR(qstr_from_str(kw.first)));
            args.push_back(kw.second);
        }
        // One slot per row of kAllowed, in the same order: start, step, stop.
        kel_arg_val_t vals[3];
        kel_obj_t exc = kel_test::catch_raise([&] {
            if (form == 0) {
                kel_map_t kw_map;
                // The map uses the key and value pairs inside args as its table without a copy, so
                // args must not grow or go away while the parser runs. Its size counts pairs, not
                // array entries.
                kel_map_init_fixed_table(&kw_map, c.kws.size(), args.data() + c.pos.size());
                kel_arg_parse_all(c.pos.size(), args.data(), &kw_map, 3, kAllowed, vals);
            } else {
                kel_arg_parse_all_kw_array(c.pos.size(), c.kws.size(), args.data(), 3, kAllowed, vals);
            }
        });
        std::string expected = c.expected;
        if (expected.rfind("TypeError: ", 0) == 0) {
            ASSERT_NE(exc, KEL_OBJ_NULL);
            EXPECT_EQ(kel_test::exc_type_name(exc), "TypeError");
            // "TypeError: " is 11 characters long, so the rest is the message part. It is looked
            // for anywhere in the text, which leaves the wording around it free.
            EXPECT_NE(kel_test::exc_text(exc).find(expected.substr(11)), std::string::npos)
                << kel_test::exc_text(exc);
            // Goes on to the second form; a return here would leave the flat array untested for
            // error cases.
            continue;
        }
        ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
        // Each slot is a union, so it has to be read through the member that its row declares: an
        // object, an int and a bool. The bool prints as 0 or 1, so a stop argument of None shows
        // up as 0.
        std::string got = kel_test::print_as(vals[0].u_obj) + " " + std::to_string(vals[1].u_int) + " " +
            std::to_string((int)vals[2].u_bool);
        EXPECT_EQ(got, expected) << "form " << form;
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseTest, ::testing::Range<size_t>(0, 10));

// A null map stands for a call without keywords; the optional arguments must still get their
// defaults, here 5 for step.
TEST_F(FunTest, ParseWithoutKeywordMap) {
    kel_obj_t pos[1] = {KEL_OBJ_NEW_SMALL_INT(1)};
    kel_arg_val_t vals[3];
    kel_obj_t exc = kel_test::catch_raise([&] { kel_arg_parse_all(1, pos, nullptr, 3, kAllowed, vals); });
    ASSERT_EQ(exc, KEL_OBJ_NULL) << kel_test::exc_text(exc);
    EXPECT_EQ(vals[1].u_int, 5);
}

// The call is a plain function pointer, so its lambda cannot capture anything. Values that a row
// needs must be constants or objects at namespace scope, like the two floats below.
struct ValidatorCase {
    const char *what;
    void (*call)();
    const char *expected; // "" when valid, else "Type: <message part>"
};

const kel_obj_t kFloatHalf = kel_obj_new_float(0.5f);
const kel_obj_t kFloatNeg = kel_obj_new_float(-1.0f);

// The "ok" rows sit on the limits to show that they are inclusive: 3 passes a minimum of 3, and 5
// passes the range 1-5. The float check also accepts an int, while the int check rejects None.
const ValidatorCase kValidators[] = {
    {"int_min ok", [] { kel_arg_validate_int_min(3, 3, KEL_QSTR_start); }, ""},
    {"int_min", [] { kel_arg_validate_int_min(2, 3, KEL_QSTR_start); }, "ValueError: start must be >= 3"},
    {"int_range ok", [] { kel_arg_validate_int_range(5, 1, 5, KEL_QSTR_start); }, ""},
    {"int_range", [] { kel_arg_validate_int_range(6, 1, 5, KEL_QSTR_start); },
        "ValueError: start must be 1-5"},
    {"index_range", [] { kel_arg_validate_index_range(-1, 0, 9, KEL_QSTR_step); },
        "IndexError: step out of range 0-9"},
    {"length ok", [] { kel_arg_validate_length(4, 4, KEL_QSTR_step); }, ""},
    {"length", [] { kel_arg_validate_length(3, 4, KEL_QSTR_step); }, "ValueError: step length must be 4"},
    {"length_min", [] { kel_arg_validate_length_min(1, 2, KEL_QSTR_step); },
        "ValueError: step length must be >= 2"},
    {"length_max", [] { kel_arg_validate_length_max(9, 8, KEL_QSTR_step); },
        "ValueError: step length must be <= 8"},
    {"length_range", [] { kel_arg_validate_length_range(0, 1, 8, KEL_QSTR_step); },
        "ValueError: step length must be 1-8"},
    {"type ok", [] { kel_arg_validate_type(kel_obj_new_list(0, nullptr), &kel_type_list, KEL_QSTR_stop); },
        ""},
    {"type", [] { kel_arg_validate_type(KEL_OBJ_NEW_SMALL_INT(1), &kel_type_list, KEL_QSTR_stop); },
        "TypeError: stop must be of type list, not int"},
    {"type_or_none ok", [] { kel_arg_validate_type_or_none(kel_const_none, &kel_type_list, KEL_QSTR_stop); },
        ""},
    {"type_or_none",
        [] { kel_arg_validate_type_or_none(KEL_CONST_EMPTY_TUPLE, &kel_type_list, KEL_QSTR_stop); },
        "TypeError: stop must be of type list or None, not tuple"},
    {"type_int ok", [] { kel_arg_validate_type_int(KEL_OBJ_NEW_SMALL_INT(3), KEL_QSTR_stop); }, ""},
    {"type_int", [] { kel_arg_validate_type_int(kel_const_none, KEL_QSTR_stop); },
        "TypeError: stop must be of type int, not NoneType"},
    {"type_float ok", [] { kel_arg_validate_type_float(KEL_OBJ_NEW_SMALL_INT(3), KEL_QSTR_stop); }, ""},
    {"type_float", [] { kel_arg_validate_type_float(KEL_OBJ_NEW_QSTR(KEL_QSTR_start), KEL_QSTR_stop); },
        "TypeError: stop must be of type float, not str"},
    {"non_negative ok", [] { kel_arg_validate_obj_float_non_negative(kFloatHalf, 1.0f, KEL_QSTR_start); },
        ""},
    {"non_negative", [] { kel_arg_validate_obj_float_non_negative(kFloatNeg, 1.0f, KEL_QSTR_start); },
        "ValueError: start must be >= 0"},
    {"invalid", [] { kel_arg_error_invalid(KEL_QSTR_start); }, "ValueError: Invalid start"},
    {"unimpl kw", [] { kel_arg_error_unimpl_kw(); }, "NotImplementedError: keyword argument"},
};

class ValidatorTest : public FunTest, public ::testing::WithParamInterface<ValidatorCase> {};

TEST_P(ValidatorTest, ChecksAndNamesTheArgument) {
    const ValidatorCase &c = GetParam();
    // The lambda's return value is dropped; only whether it raised, and with what text, matters
    // here.
    kel_obj_t exc = kel_test::catch_raise(c.call);
    if (*c.expected == '\0') {
        EXPECT_EQ(exc, KEL_OBJ_NULL) << c.what << ": " << kel_test::exc_text(exc);
        return;
    }
    ASSERT_NE(exc, KEL_OBJ_NULL) << c.what;
    // Unlike in ParseTest, the type name is not split off: the whole "Type: message" string must
    // occur in the exception text.
    EXPECT_NE(kel_test::exc_text(exc).find(c.expected), std::string::npos)
        << c.what << ": " << kel_test::exc_text(exc);
}

INSTANTIATE_TEST_SUITE_P(Cases, ValidatorTest, ::testing::ValuesIn(kValidators));

// Checks the returned number, which the table above ignores. A null object stands for an argument
// that was not given and yields the default 2.5, while a given 0.5 wins over it. Both values are
// exact in binary, so plain equality is enough.
TEST_F(FunTest, NonNegativeFloatValidatorValues) {
    float v = 0;
    kel_obj_t exc = kel_test::catch_raise(
        [&] { v = kel_arg_validate_obj_float_non_negative(KEL_OBJ_NULL, 2.5f, KEL_QSTR_start); });
    ASSERT_EQ(exc, KEL_OBJ_NULL);
    EXPECT_EQ(v, 2.5f);
    exc = kel_test::catch_raise(
        [&] { v = kel_arg_validate_obj_float_non_negative(kFloatHalf, 2.5f, KEL_QSTR_start); });
    ASSERT_EQ(exc, KEL_OBJ_NULL);
    EXPECT_EQ(v, 0.5f);
    // Each ordered comparison with NaN is false, so a check written as "less than zero" would let
    // it through; the validator has to reject it all the same.
    exc = kel_test::catch_raise(
        [&] { kel_arg_validate_obj_float_non_negative(kel_obj_new_float(NAN), 2.5f, KEL_QSTR_start); });
    EXPECT_NE(exc, KEL_OBJ_NULL) << "NaN is not a non-negative number";
}

} // namespace
} // namespace funtest
