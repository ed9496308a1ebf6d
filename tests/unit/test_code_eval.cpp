// Code evaluation bindings: FFI::MRB#eval and #parse, FFI::Compiler#dump_codegen,
// through a real mruby VM. The syntax error texts are the VM parser's own.
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>

#include <string>

#include "devtools/code_eval.h"
#include "vm_test_support.h"

namespace {

using testing::internal::CaptureStderr;
using testing::internal::CaptureStdout;
using testing::internal::GetCapturedStderr;
using testing::internal::GetCapturedStdout;

// Gives each test a fresh mruby VM, so globals set by one test are not seen by another. Ruby code
// goes through run; parse and dump_codegen call the bindings from C, for sources with arbitrary
// bytes or for output that has to be captured.
class CodeEvalVm : public ::testing::Test {
protected:
    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        struct RClass *ffi = mrb_define_module(mrb, "FFI");
        ffi_init_mrb(mrb, ffi);
        ffi_init_compiler(mrb, ffi);
        // Globals keep both objects reachable for the garbage collector and let the helpers below
        // fetch them by name.
        run("$m = FFI::MRB.new; $c = FFI::Compiler.new");
    }
    void TearDown() override { mrb_close(mrb); }

    // The inspect text of the value, or "Class: message" of the exception.
    std::string run(const std::string &code) { return testsupport::vm_run(mrb, code); }

    // FFI::MRB#parse of the given bytes.
    std::string parse(const std::string &src)
    {
        mrb_value m = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$m"));
        // The explicit length carries NUL bytes into the Ruby string, and calling from C avoids
        // quoting the source inside other Ruby code.
        mrb_value r = mrb_funcall(mrb, m, "parse", 1, mrb_str_new(mrb, src.data(), (mrb_int)src.size()));
        EXPECT_EQ(mrb->exc, nullptr);
        // A pending exception would otherwise disturb the next call into the VM. The helper then
        // returns an empty string, which none of the tests expects.
        mrb->exc = NULL;
        EXPECT_TRUE(mrb_string_p(r));
        return mrb_string_p(r) ? std::string(RSTRING_PTR(r), RSTRING_LEN(r)) : std::string();
    }

    struct Dump {
        std::string result, out, err;
    };
    Dump dump_codegen(const std::string &src)
    {
        mrb_value c = mrb_gv_get(mrb, mrb_intern_lit(mrb, "$c"));
        mrb_value arg = mrb_str_new(mrb, src.data(), (mrb_int)src.size());
        // Capturing redirects the file descriptors, so text still buffered from before would end
        // up in the captured output.
        fflush(stdout);
        fflush(stderr);
        CaptureStdout();
        CaptureStderr();
        mrb_value r = mrb_funcall(mrb, c, "dump_codegen", 1, arg);
        Dump d;
        // Either branch leaves r holding a string, and both reach the two calls that end the
        // captures. A capture left open would make the next one abort the test program.
        if (mrb->exc) {
            r = mrb_funcall(mrb, mrb_obj_value(mrb->exc), "inspect", 0);
            mrb->exc = NULL;
        } else {
            r = mrb_inspect(mrb, r);
        }
        d.result = std::string(RSTRING_PTR(r), RSTRING_LEN(r));
        d.err = GetCapturedStderr();
        d.out = GetCapturedStdout();
        return d;
    }

    static std::string repeat(const std::string &s, int n)
    {
        std::string out;
        for (int i = 0; i < n; i++) {
            out += s;
        }
        return out;
    }

    static int count_lines(const std::string &s)
    {
        int n = 0;
        for (char ch : s) {
            // Counts line feeds, so a last line without one is not counted.
            n += ch == '\n';
        }
        return n;
    }

    mrb_state *mrb = nullptr;
};

// Expected texts are mruby 3.1's parser messages: the end of input ($end)
// met at line 3 after the 3 characters "z=2", with the "(" of line 2 open.
TEST_F(CodeEvalVm, ParseReportsTheParsersLineAndColumn)
{
    struct Case {
        std::string src, expected;
    };
    // The sources with a NUL need their lengths spelled out, as a plain literal would be cut at it
    // before reaching the parser: 5 characters, the NUL and 6 more make 12, and 5 + 1 + 3 make 9.
    const Case cases[] = {
        {"", "Syntax OK"},
        {"x = 1\ndef f(a)\n  a * 2\nend\n", "Syntax OK"},
        {"x=1\ny=(\nz=2", "line 3:3: syntax error, unexpected $end, expecting ')'\n"},
        {"x = (", "line 1:5: syntax error, unexpected $end\n"},
        {"def f(a, a); end", "line 1:11: duplicated argument name\n"},
        // Read up to the first NUL: what follows it is never seen.
        {std::string("x = 1\0 ) ) )", 12), "Syntax OK"},
        {std::string("x = (\0 1)", 9), "line 1:5: syntax error, unexpected $end\n"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(parse(c.src), c.expected) << c.src;
    }
}

TEST_F(CodeEvalVm, ParseRunsNothing)
{
    EXPECT_EQ(parse("$ran = true"), "Syntax OK");
    // A global that was never assigned reads as nil, so this shows that the assignment was parsed
    // but not executed.
    EXPECT_EQ(run("$ran"), "nil");
}

TEST_F(CodeEvalVm, ParseReportsAtMostTenErrors)
{
    // Fifteen faulty lines, of which the first ten are expected back. The column is 10 because
    // "def f(a,a)" has no space after the comma; with one, as in the test above, it is 11.
    std::string src;
    for (int i = 0; i < 15; i++) {
        src += "def f(a,a); end\n";
    }
    std::string expected;
    for (int i = 1; i <= 10; i++) {
        expected += "line " + std::to_string(i) + ":10: duplicated argument name\n";
    }
    EXPECT_EQ(parse(src), expected);
}

// The parser quotes an unterminated heredoc's delimiter in its message;
// with a delimiter of 200 letters the message is 251
// characters, so its report line is cut at 254 characters and loses its
// line feed, and the next error follows directly.
TEST_F(CodeEvalVm, LongMessagesAreCutPerLine)
{
    const std::string term(200, 'A');
    const std::string full_line = "line 4:0: can't find heredoc delimiter \"" + term + "\" anywhere before EOF\n";
    ASSERT_GT(full_line.size(), 254u);
    EXPECT_EQ(parse("x = <<" + term + "\nfoo\n"),
              full_line.substr(0, 254) +
                  "line 4:0: syntax error, unexpected $end, expecting tHEREDOC_END or tHD_STRING_PART or tHD_STRING_MID\n");
}

TEST_F(CodeEvalVm, ReportHelperHonoursTheBufferSize)
{
    mrbc_context *cxt = mrbc_context_new(mrb);
    // Makes the parser store its errors in the parser state, where the report helper finds them,
    // instead of printing them.
    cxt->capture_errors = 1;
    struct mrb_parser_state *p = mrb_parse_string(mrb, "x = (", cxt);
    char small[12];
    // Twelve bytes hold 11 characters and the terminator; the returned length leaves the
    // terminator out.
    EXPECT_EQ(code_eval_error_report(p, small, sizeof(small)), 11u);
    EXPECT_STREQ(small, "line 1:5: s");
    char full[CODE_EVAL_REPORT_SIZE];
    // The report call is an argument of the string constructor, so the buffer is filled before the
    // constructor copies from it.
    EXPECT_EQ(std::string(full, code_eval_error_report(p, full, sizeof(full))),
              "line 1:5: syntax error, unexpected $end\n");
    mrb_parser_free(p);
    p = mrb_parse_string(mrb, "1 + 1", cxt);
    // The buffer still holds the earlier report, so the empty text checked next proves that a
    // terminator is written even without errors.
    EXPECT_EQ(code_eval_error_report(p, full, sizeof(full)), 0u);
    EXPECT_STREQ(full, "");
    mrb_parser_free(p);
    // Both parses use this context, so it is freed after the second parser state.
    mrbc_context_free(mrb, cxt);
}

TEST_F(CodeEvalVm, EvalRunsAtTopLevelAndReturnsNil)
{
    EXPECT_EQ(run("$m.eval('$x = 1 + 2')"), "nil");
    EXPECT_EQ(run("$x"), "3");
    EXPECT_EQ(run("$m.eval('def from_eval; :top; end'); from_eval"), ":top");
    EXPECT_EQ(run("$m.eval('42')"), "nil");
    // Ruby turns the escape into a NUL inside the string. Evaluation stops there, so the raise
    // behind it never happens.
    EXPECT_EQ(run("$m.eval(\"$y = 5\\0raise 'never'\"); $y"), "5");
}

TEST_F(CodeEvalVm, EvalPropagatesExceptions)
{
    EXPECT_EQ(run("$m.eval(\"raise ArgumentError, 'boom'\")"), "ArgumentError: boom");
    EXPECT_EQ(run("begin; $m.eval(\"raise ArgumentError, 'boom'\"); rescue ArgumentError => e; [:rescued, e.message]; end"),
              "[:rescued, \"boom\"]");
    // These two return a symbol from the rescue clause, which checks the exception's class without
    // depending on its message.
    EXPECT_EQ(run("begin; $m.eval('x = ('); rescue SyntaxError => e; :syntax; end"), ":syntax");
    EXPECT_EQ(run("begin; $m.eval('undefined_thing_here'); rescue NameError; :name_error; end"), ":name_error");
    // The exception does not linger: the next call works.
    EXPECT_EQ(run("$m.eval('$z = 1'); $z"), "1");
}

TEST_F(CodeEvalVm, ArgumentTypes)
{
    struct Case {
        const char *code, *expected;
    };
    // A NUL is handled differently by the bindings: dump_codegen refuses it with an error, while
    // eval and parse read up to it.
    const Case cases[] = {
        {"$m.eval(1)", "TypeError: Integer cannot be converted to String"},
        {"$m.parse(:x)", "TypeError: Symbol cannot be converted to String"},
        {"$m.parse(nil)", "TypeError: nil cannot be converted to String"},
        {"$c.dump_codegen(1)", "TypeError: Integer cannot be converted to String"},
        {"$c.dump_codegen(\"x\\0y\")", "ArgumentError: string contains null byte"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(run(c.code), c.expected) << c.code;
    }
}

TEST_F(CodeEvalVm, DumpCodegenListsTreeAndCode)
{
    const Dump d = dump_codegen("a = 1 + 2");
    EXPECT_EQ(d.result, "nil");
    EXPECT_EQ(d.err, "");
    EXPECT_NE(d.out.find("NODE_SCOPE"), std::string::npos) << d.out;
    EXPECT_NE(d.out.find("irep "), std::string::npos) << d.out;
    // The code listing names local variables by register, with a in register 1.
    EXPECT_NE(d.out.find("R1:a"), std::string::npos) << d.out;
    // Nested code is listed too.
    const Dump nested = dump_codegen("def f; [1].map { |v| v }; end");
    size_t ireps = 0;
    for (size_t at = nested.out.find("irep "); at != std::string::npos; at = nested.out.find("irep ", at + 1)) {
        ireps++;
    }
    // One for the top level, one for the body of f and one for the block inside it.
    EXPECT_EQ(ireps, 3u) << nested.out;
    // Nothing is run.
    dump_codegen("$dumped = true");
    EXPECT_EQ(run("$dumped"), "nil");
}

TEST_F(CodeEvalVm, DumpCodegenOfBrokenTextListsAnEmptyProgram)
{
    const Dump d = dump_codegen("x = (");
    EXPECT_EQ(d.result, "nil");
    // The syntax error goes to stderr and raises nothing, so the call still returns nil.
    EXPECT_EQ(d.err, "line 1:5: syntax error, unexpected $end\n");
    EXPECT_NE(d.out.find("irep "), std::string::npos) << d.out;
    EXPECT_EQ(d.out.find("NODE_"), std::string::npos) << d.out;

    const Dump many = dump_codegen(repeat("def f(a, a); end\n", 15));
    // Of the 15 errors only ten are printed, the same limit that parse has.
    EXPECT_EQ(count_lines(many.err), 10) << many.err;
    EXPECT_EQ(many.result, "nil");
}

} // namespace
