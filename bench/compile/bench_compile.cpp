// Compile throughput on the host: lexes, parses and compiles one module many
// times over a fresh heap and prints the best time per compilation and the
// source lines per second. Without a file argument it compiles a module it
// generates itself; with --dis it prints the file's disassembly instead.
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/lexer.h"
#include "py/parse.h"
#include "tests/support/kel_test_vm.h"

namespace {

constexpr size_t HEAP_BYTES = 64 * 1024 * 1024;
alignas(16) uint8_t heap_mem[HEAP_BYTES];

std::string generated_module(int blocks) {
    std::string out;
    char buf[1024];
    for (int i = 0; i < blocks; i++) {
        snprintf(buf, sizeof buf,
            "def func_%d(a, b=%d, *args, **kw):\n"
            "    total = 0\n"
            "    for i in range(a):\n"
            "        if i %% 3 == 0 and b > i:\n"
            "            total += i * b\n"
            "        elif i in args:\n"
            "            total -= kw.get('k%d', 1)\n"
            "    return [x * 2 for x in args if x] or total\n"
            "\n"
            "class Klass_%d:\n"
            "    def __init__(self, v):\n"
            "        self.v = v\n"
            "    def value(self):\n"
            "        try:\n"
            "            return self.v.attr[1:2]\n"
            "        except (KeyError, IndexError) as e:\n"
            "            return str(e)\n"
            "\n",
            i, i, i, i);
        out += buf;
    }
    return out;
}

// A fresh heap and interned-string pool for one compilation.
void start_vm() {
    kel_test::vm_start({.heap = heap_mem, .heap_bytes = HEAP_BYTES, .stack_limit = 1024 * 1024});
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

// One lex + parse + compile, timing the parse (with the lexer) and the
// compilation; returns false after printing an error.
bool compile_once(const std::string &src, double *parse_s, double *compile_s) {
    kel_obj_t exc = kel_test::catch_raise([&] {
        auto t0 = std::chrono::steady_clock::now();
        qstr name = qstr_from_str("bench.py");
        kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src.data(), src.size(), 0);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        *parse_s = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        kel_module_context_t *context = m_new0(kel_module_context_t, 1);
        kel_compile_to_raw_code(&tree, name, false, context);
        *compile_s = seconds_since(t0);
    });
    if (exc == KEL_OBJ_NULL) {
        return true;
    }
    kel_print_t err = kel_test::file_print(stderr);
    kel_obj_print_exception(&err, exc);
    return false;
}

} // namespace

int main(int argc, char **argv) {
    std::string src;
    int iterations = 10;
    bool dis = false;
    for (int i = 1; i < argc; i++) {
        if (strcmp(argv[i], "--iterations") == 0 && i + 1 < argc) {
            iterations = atoi(argv[++i]);
        } else if (strcmp(argv[i], "--dis") == 0) {
            dis = true; // print the disassembly instead of timing
        } else {
            std::ifstream f(argv[i], std::ios::binary);
            if (!f) {
                fprintf(stderr, "bench_compile: cannot read %s\n", argv[i]);
                return 2;
            }
            std::stringstream ss;
            ss << f.rdbuf();
            src = ss.str();
        }
    }
    if (src.empty()) {
        src = generated_module(500);
    }
    size_t lines = 0;
    for (char c : src) {
        lines += c == '\n';
    }

    if (dis) {
        start_vm();
        kel_print_t out = kel_test::file_print(stdout);
        int rc = kel_dis_source(&out, src.data(), src.size(), "bench.py");
        kel_test::vm_stop();
        return rc;
    }
    double best = 1e30, best_parse = 1e30, best_compile = 1e30;
    for (int it = 0; it < iterations; it++) {
        start_vm();
        double parse_s = 0, compile_s = 0;
        bool ok = compile_once(src, &parse_s, &compile_s);
        kel_test::vm_stop();
        if (!ok) {
            return 1;
        }
        best = parse_s + compile_s < best ? parse_s + compile_s : best;
        best_parse = parse_s < best_parse ? parse_s : best_parse;
        best_compile = compile_s < best_compile ? compile_s : best_compile;
    }
    printf(
        "lines=%zu seconds_per_compile=%.6f lines_per_second=%.0f parse_seconds=%.6f compile_seconds=%.6f\n",
        lines, best, lines / best, best_parse, best_compile);
    return 0;
}
