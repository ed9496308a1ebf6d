/*
 * Runs the engine's bridge code against real mruby VMs: storing the command line, calling Ruby
 * methods from C, wrapping native pointers, mirroring cvars into a Ruby hash and starting the
 * game. Each test opens a VM through the small wrapper below, which closes it at the end of the
 * scope, so Ruby definitions do not carry over. Where the bridge expects a Ruby class, the test
 * first defines a minimal one. Much of the checking concerns where a Ruby exception ends up:
 * returned, reported and cleared, or ending the process.
 */
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/compile.h>
#include <mruby/string.h>
#include <mruby/variable.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bridge/engine_state.h"
#include "bridge/ffi.h"
#include "bridge/vm.h"
#include "host/cvar.h"
#include "host/log.h"

namespace {

// A value of another type becomes a marker text, so a comparison fails readably instead of reading
// the value as a string.
std::string str(mrb_value v)
{
    return mrb_string_p(v) ? std::string(RSTRING_PTR(v), RSTRING_LEN(v)) : std::string("<not a string>");
}

// Owns one VM for a scope. Ruby values obtained through it must not be used after it is destroyed.
struct Vm {
    engine_state state = {};
    Vm() { vm_create(&state); }
    ~Vm() { mrb_close(state.mrb); }
    mrb_value eval(const char *code) { return mrb_load_string(state.mrb, code); }
};

// The pointers lead into the strings of storage, which must outlive the result and stay unchanged.
// No null entry is appended, so callers pass the size along.
std::vector<char *> make_argv(std::vector<std::string> &storage)
{
    std::vector<char *> argv;
    for (std::string &s : storage) {
        argv.push_back(&s[0]);
    }
    return argv;
}

}  // namespace

TEST(GamePreInit, JoinsCommandLine)
{
    struct Case {
        std::vector<std::string> args;
        std::string joined;
        std::string binary;
    };
    const std::string a100(100, 'a'), b100(100, 'b'), c51(51, 'c'), c52(52, 'c'), long300(300, 'L');
    const Case cases[] = {
        {{}, "", ""},
        {{"./tarnwick", "mygame"}, "./tarnwick mygame ", "./tarnwick"},
        // Lengths plus one summing to 254 fit exactly: 101 + 101 + 52.
        {{a100, b100, c51}, a100 + " " + b100 + " " + c51 + " ", a100},
        // One byte more drops the last argument.
        {{a100, b100, c52}, a100 + " " + b100 + " ", a100},
        // A long argument in the middle drops it and every later one.
        {{"tw", long300, "x"}, "tw ", "tw"},
    };
    for (const Case &c : cases) {
        Vm vm;
        // The cases are const, while argv needs writable characters, hence the copy.
        std::vector<std::string> storage = c.args;
        std::vector<char *> argv = make_argv(storage);
        game_pre_init(&vm.state, (int)argv.size(), argv.data());
        EXPECT_EQ(str(vm.state.argv), c.joined);
        EXPECT_EQ(str(vm.state.binary_path), c.binary);
    }
}

TEST(VmCall, ExceptionIsReturnedAndClearedAfterReport)
{
    Vm vm;
    mrb_state *mrb = vm.state.mrb;
    vm.eval("class Boom; def go; raise ArgumentError, 'bad'; end; def ok; 42; end; end");
    mrb_value obj = vm.eval("Boom.new");
    mrb_value r = vm_call(mrb, obj, "go", 0, NULL);
    ASSERT_NE(mrb->exc, nullptr);
    // vm_call returns the exception object itself and leaves it pending in the VM. It stays there
    // until vm_report_exception clears it; vm_call_report does both steps in one call.
    EXPECT_EQ(mrb_obj_ptr(r), mrb->exc);
    vm_report_exception(mrb);
    EXPECT_EQ(mrb->exc, nullptr);
    // A later call is not poisoned by the earlier exception.
    mrb_value ok = vm_call_report(mrb, obj, "ok", 0, NULL);
    EXPECT_TRUE(mrb_integer_p(ok));
    EXPECT_EQ(mrb_integer(ok), 42);
    // A missing method is an exception too, reported as nil.
    EXPECT_TRUE(mrb_nil_p(vm_call_report(mrb, obj, "nope", 0, NULL)));
    EXPECT_EQ(mrb->exc, nullptr);
}

TEST(Cptr, HoldsPointerWithoutOwningIt)
{
    Vm vm;
    mrb_state *mrb = vm.state.mrb;
    // The module is created here because ffi_init_cptr needs one to define its class in.
    struct RClass *ffi = mrb_define_module(mrb, "FFI");
    ffi_init_cptr(mrb, ffi);
    int target = 7;
    mrb_value c = ffi_cptr_new(mrb, &target);
    EXPECT_EQ(ffi_cptr_get(mrb, c), &target);
    // A CPtr made from Ruby holds no address and reads as null. A value that is no CPtr, like the
    // integer below, also gives null and does not raise.
    mrb_value empty = vm.eval("FFI::CPtr.new");
    EXPECT_EQ(ffi_cptr_get(mrb, empty), nullptr);
    EXPECT_EQ(ffi_cptr_get(mrb, mrb_fixnum_value(3)), nullptr);
    // The target is a local variable, so a wrapper that tried to free its pointer during
    // collection would break the test here.
    mrb_full_gc(mrb);
    EXPECT_EQ(target, 7);
}

TEST(CvarExport, MirrorsRegistryIntoCvarsHash)
{
    Vm vm;
    mrb_state *mrb = vm.state.mrb;
    // The hash and the class have to exist before the callback is set, since the export fills one
    // with objects of the other.
    vm.eval("$cvars = {}; class KEXCvar; attr_reader :name, :description, :type;"
            "def initialize(n, d, t); @name = n; @description = d; @type = t; end; end");
    log_init();
    static Sint32 storage_a = 0;
    cvar_register_int("test.a", "first", &storage_a, 1);
    // test.a was registered before this line, yet it is expected in the hash, so setting the
    // callback must also deliver the cvars that already exist.
    cvar_set_register_callback(export_cvar_to_ruby, &vm.state);
    cvar_register_float("test.f", "a float", NULL, 1.5f);
    EXPECT_EQ(str(vm.eval("$cvars['test.a'].type")), "int");
    EXPECT_EQ(str(vm.eval("$cvars['test.f'].type")), "float");
    EXPECT_EQ(str(vm.eval("$cvars['test.f'].description")), "a float");
    // A second registration of a name replaces the entry.
    cvar_register_string("test.a", "second", NULL, "x");
    EXPECT_EQ(str(vm.eval("$cvars['test.a'].type")), "string");
    // A cvar class that raises never lets the exception escape.
    vm.eval("class KEXCvar; def initialize(*a); raise 'no'; end; end");
    cvar_register_bool("test.b", "b", NULL, 1);
    EXPECT_EQ(mrb->exc, nullptr);
    // The registry was given a pointer to vm.state, so it is shut down before the VM goes out of
    // scope.
    cvar_quit();
    log_quit();
}

TEST(GameInitDeathTest, RaisingConstructorExitsWith255)
{
    // The threadsafe style starts the test program afresh for the child process instead of only
    // forking it.
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    // The block runs in the child, so the exit does not end the test run. The expected text is
    // matched against stderr, and dup2 sends stdout there too, so the message is found on either
    // stream.
    EXPECT_EXIT(
        {
            Vm vm;
            vm.eval("class KEXRuntime; def initialize(*a); raise 'constructor failed'; end; end");
            dup2(2, 1);
            game_init(&vm.state, 0, NULL, 1280, 720, 1);
        },
        ::testing::ExitedWithCode(255), "constructor failed");
}
