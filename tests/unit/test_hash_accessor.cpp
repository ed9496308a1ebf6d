#include <gtest/gtest.h>
#include <mruby.h>

#include <string>

#include "bridge/hash_accessor.h"
#include "vm_test_support.h"

namespace {

// A fresh VM with the native accessor definers and nothing of the engine
// library.
class HashAccessorTest : public ::testing::Test {
protected:
    mrb_state *mrb = nullptr;

    void SetUp() override
    {
        mrb = mrb_open();
        ASSERT_NE(mrb, nullptr);
        ffi_init_hash_accessor(mrb);
    }

    void TearDown() override { mrb_close(mrb); }

    std::string eval(const char *code) { return testsupport::vm_run(mrb, code); }
};

TEST_F(HashAccessorTest, Table)
{
    struct Case {
        const char *code;
        const char *expected;
    } cases[] = {
        // A reader reads the key of its name, on that one Hash only.
        {"h = {hp: 3}; r = h.__define_key_reader__(:hp); [r, h.hp, h.singleton_methods, {}.respond_to?(:hp)]",
         "[nil, 3, [:hp], false]"},
        {"h = {hp: 3}; h.__define_key_reader__(:hp); h[:hp] = 4; h.hp", "4"},
        {"h = {}; h.__define_key_reader__(:hp); h.hp", "nil"},
        // A trailing underscore is not part of the key.
        {"h = {hp: 3, hp_: 9}; h.__define_key_reader__(:hp_); h.hp_", "3"},
        {"h = {:\"\" => 1}; h.__define_key_reader__(:_); h.send(:_)", "1"},
        // A missing key reads the Hash's default.
        {"h = Hash.new(7); h.__define_key_reader__(:hp); h.hp", "7"},
        {"h = Hash.new { |hash, k| k.to_s * 2 }; h.__define_key_reader__(:ab); h.ab", "\"abab\""},
        // A writer stores under its name without the "=" signs and answers
        // the value.
        {"h = {}; h.__define_key_writer__(:mp=); r = (h.mp = 5); [r, h, h.singleton_methods]",
         "[5, {:mp=>5}, [:mp=]]"},
        {"h = {}; h.__define_key_writer__(:\"a=b=\"); h.send(:\"a=b=\", 1); h", "{:ab=>1}"},
        {"h = {}; h.__define_key_writer__(:_=); h.send(:_=, 2); h", "{:_=>2}"},
        // Names longer than the copy buffer.
        {"n = 'k' * 100; h = {n.to_sym => 1}; h.__define_key_reader__(n.to_sym); h.__send__(n.to_sym)", "1"},
        {"n = 'k' * 100; h = {}; h.__define_key_writer__(\"#{n}=\".to_sym); h.__send__(\"#{n}=\".to_sym, 2);"
         " h[n.to_sym]",
         "2"},
        {"n = 'k' * 100; h = {}; h.__define_key_writer__(\"#{n}=#{n}=\".to_sym);"
         " h.__send__(\"#{n}=#{n}=\".to_sym, 3); h[(n * 2).to_sym]",
         "3"},
        {"n = 'k' * 100; h = {n.to_sym => 4}; h.__define_key_reader__(\"#{n}_\".to_sym);"
         " h.__send__(\"#{n}_\".to_sym)",
         "4"},
        // An alias or a Method object of an accessor is that accessor: it
        // reads or writes the key the accessor was made for, not its own name.
        {"h = {hp: 3}; h.__define_key_reader__(:hp); h.singleton_class.send(:alias_method, :life, :hp);"
         " [h.life, h.send(:life), h.method(:life).call, h.singleton_methods.sort]",
         "[3, 3, 3, [:hp, :life]]"},
        {"h = {}; h.__define_key_writer__(:mp=); h.singleton_class.send(:alias_method, :m=, :mp=);"
         " r = (h.m = 4); h.method(:m=).call(5); [r, h]",
         "[4, {:mp=>5}]"},
        {"h = {hp: 6}; h.__define_key_reader__(:hp_); h.singleton_class.send(:alias_method, :x, :hp_); h.x", "6"},
        // Hashes caching the same name share its body; each reads itself.
        {"a = {hp: 1}; b = {hp: 2}; a.__define_key_reader__(:hp); b.__define_key_reader__(:hp); [a.hp, b.hp]",
         "[1, 2]"},
        // Called through send and __send__ too.
        {"h = {hp: 1}; h.__define_key_reader__(:hp); [h.send(:hp), h.__send__(:hp)]", "[1, 1]"},
        // Argument counts are checked.
        {"h = {}; h.__define_key_reader__(:hp); h.hp(1)",
         "ArgumentError: wrong number of arguments (given 1, expected 0)"},
        {"h = {}; h.__define_key_writer__(:hp=); h.send(:hp=, 1, 2)",
         "ArgumentError: wrong number of arguments (given 2, expected 1)"},
        {"h = {hp: 1}; h.__define_key_reader__('hp'); h.hp", "1"},
        // A frozen Hash is never changed.
        {"h = {}; h.__define_key_writer__(:hp=); h.freeze; r = begin; h.hp = 1; rescue FrozenError; :refused; end;"
         " [r, h]",
         "[:refused, {}]"},
        // A writer goes through a subclass's []=; a reader reads the table as
        // the VM's index operator does.
        {"class Wrapped < Hash; def []=(k, v); super(k, [v]); end; def [](k); :own; end; end;"
         " w = Wrapped.new; w.__define_key_writer__(:a=); w.__define_key_reader__(:a); w.a = 1;"
         " [w.a, w.send(:[], :a)]",
         "[[1], :own]"},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(eval(c.code), c.expected) << c.code;
    }
}

// More live Hashes holding accessors than the VM can count closures of one
// block (65,535), with collections in between.
TEST_F(HashAccessorTest, ManyLiveHashes)
{
    EXPECT_EQ(eval("$a = Array.new(70_000) { |i| h = {v: i}; h.__define_key_reader__(:v);"
                   " h.__define_key_writer__(:w=); h.w = i; GC.start if i % 20_000 == 0; h }; GC.start;"
                   " $a.inject(0) { |s, h| s + h.v + h[:w] }"),
              "4899930000");
    EXPECT_EQ(eval("$a[69_999].singleton_methods.sort"), "[:v, :w=]");
}

}  // namespace
