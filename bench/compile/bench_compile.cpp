// Compile throughput on the host: lexes, parses and compiles one module many
// times over a fresh heap and prints the best time per compilation and the
// source lines per second. Without a file argument it compiles a module it
// generates itself; with --dis it prints the file's disassembly instead.
#include <pthread.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <string>

#include "py/bc.h"
#include "py/compile.h"
#include "py/exception.h"
#include "py/gc.h"
#include "py/lexer.h"
#include "py/nlr.h"
#include "py/parse.h"
#include "py/qstr.h"
#include "py/state.h"

namespace {

constexpr size_t HEAP_BYTES = 64 * 1024 * 1024;
alignas(16) uint8_t heap_mem[HEAP_BYTES];

char *thread_stack_top() {
    pthread_attr_t attr;
    void *addr = nullptr;
    size_t size = 0;
    pthread_getattr_np(pthread_self(), &attr);
    pthread_attr_getstack(&attr, &addr, &size);
    pthread_attr_destroy(&attr);
    return static_cast<char *>(addr) + size;
}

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

void print_stderr(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stderr);
}

double seconds_since(std::chrono::steady_clock::time_point t0) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void print_stdout(void *, const char *str, size_t len) {
    fwrite(str, 1, len, stdout);
}

// One lex + parse + compile, timing the parse (with the lexer) and the
// compilation; returns false after printing an error.
bool compile_once(const std::string &src, double *parse_s, double *compile_s) {
    nlr_buf_t nlr;
    if (nlr_push(&nlr) == 0) {
        auto t0 = std::chrono::steady_clock::now();
        qstr name = qstr_from_str("bench.py");
        kel_lexer_t *lex = kel_lexer_new_from_str_len(name, src.data(), src.size(), 0);
        kel_parse_tree_t tree = kel_parse(lex, KEL_PARSE_FILE_INPUT);
        *parse_s = seconds_since(t0);
        t0 = std::chrono::steady_clock::now();
        kel_module_context_t *context = m_new0(kel_module_context_t, 1);
        kel_compile_to_raw_code(&tree, name, false, context);
        *compile_s = seconds_since(t0);
        nlr_pop();
        return true;
    }
    kel_print_t err = {nullptr, print_stderr};
    kel_obj_print_exception(&err, KEL_OBJ_FROM_PTR(nlr.ret_val));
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
        memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        qstr_init();
        kel_state_ctx.thread.stack_top = thread_stack_top();
        kel_state_ctx.thread.stack_limit = 1024 * 1024;
        kel_print_t out = {nullptr, print_stdout};
        int rc = kel_dis_source(&out, src.data(), src.size(), "bench.py");
        gc_deinit();
        return rc;
    }
    double best = 1e30, best_parse = 1e30, best_compile = 1e30;
    for (int it = 0; it < iterations; it++) {
        memset(&kel_state_ctx, 0, sizeof(kel_state_ctx));
        gc_init(heap_mem, heap_mem + HEAP_BYTES);
        qstr_init();
        kel_state_ctx.thread.stack_top = thread_stack_top();
        kel_state_ctx.thread.stack_limit = 1024 * 1024;
        double parse_s = 0, compile_s = 0;
        bool ok = compile_once(src, &parse_s, &compile_s);
        gc_deinit();
        if (!ok) {
            return 1;
        }
        best = parse_s + compile_s < best ? parse_s + compile_s : best;
        best_parse = parse_s < best_parse ? parse_s : best_parse;
        best_compile = compile_s < best_compile ? compile_s : best_compile;
    }
    printf("lines=%zu seconds_per_compile=%.6f lines_per_second=%.0f parse_seconds=%.6f compile_seconds=%.6f\n",
        lines, best, lines / best, best_parse, best_compile);
    return 0;
}
