// Hash#[]= and Hash#store, native: every case runs in a VM with the core's
// methods and in one with the native ones, and must answer the same (the
// value, or the exception's class and message).
#include <gtest/gtest.h>
#include <mruby.h>
#include <mruby/array.h>
#include <mruby/hash.h>

#include <string>

#include "bridge/hash_entries.h"
#include "bridge/hash_store.h"
#include "vm_test_support.h"

namespace {

// Both VMs load this before the cases run. Two separate Keyed objects with the same n hash alike
// and are eql?, so they act as one key; Unhashable raises while the Hash asks for its hash; Logged
// notes each key in $log and then calls super, which shows whether store goes through a subclass's
// own []=. The closing nil gives SetUp a fixed text to check for, so a mistake in the prelude
// stops the test at once.
const char *const kPrelude = R"RUBY(
class Keyed
  attr_reader :n
  def initialize(n) @n = n end
  def hash; @n.hash; end
  def eql?(o) o.is_a?(Keyed) && o.n == @n end
  def inspect; "Keyed(#{@n})"; end
end
class Unhashable
  def hash; raise ArgumentError, "no hash here"; end
end
class Logged < Hash
  def []=(k, v)
    ($log ||= []) << k
    super
  end
end
nil
)RUBY";

// Holds the two VMs a case is compared in. They share one process, so a C global such as
// hash_entries_in_place acts on both of them at the same time, while classes and Ruby globals
// belong to each VM alone.
class HashStore : public ::testing::Test {
protected:
    void SetUp() override
    {
        core = mrb_open();
        native = mrb_open();
        ASSERT_NE(core, nullptr);
        ASSERT_NE(native, nullptr);
        // Only this VM gets the native methods; core stays as mrb_open made it and so supplies the
        // expected answers. Calling either init on core as well would compare the native code with
        // itself.
        hash_store_init(native);
        hash_entries_init(native);
        // The in-place reads are used only when the layout check accepts this mruby. Without this
        // assertion a refused layout would leave the flag at 0 and the native cases would no
        // longer cover those reads.
        ASSERT_EQ(hash_entries_in_place, 1);
        ASSERT_EQ(testsupport::vm_run(core, kPrelude), "nil");
        ASSERT_EQ(testsupport::vm_run(native, kPrelude), "nil");
    }

    void TearDown() override
    {
        mrb_close(core);
        mrb_close(native);
    }

    mrb_state *core = nullptr;
    mrb_state *native = nullptr;
};

TEST_F(HashStore, AnswersAsTheCore)
{
    // The cases run one after the other in the same two VMs, so a Ruby global such as $log lives
    // on between them. Each script therefore builds its own h first and leaves its answer as the
    // last expression.
    const char *const cases[] = {
        // Values and results.
        "h = {}; r = (h[:a] = 1); [r, h]",
        "h = {}; [h.store(:a, 2), h]",
        "h = {}; [h.send(:[]=, :a, 3), h.__send__(:store, :b, 4), h]",
        "h = {a: 1, b: 2}; h[:a] = 3; h.to_a",
        "h = {a: 1, b: 2, c: 3}; h.delete(:a); h[:b] = 5; h[:a] = 6; h.to_a",
        "h = {}; 20.times { |i| h[:\"k#{i}\"] = i }; h[:k3] = :again; [h.size, h[:k3]]",
        "h = {'a' => 1, a: 2}; h[:a] = 3; h['a'] = 4; h.to_a",
        // Stored values stay reachable for the collector.
        "h = {a: 1}; 3.times { GC.start }; 200.times { |i| h[:a] = \"s#{i}\" * 2 }; GC.start; [h[:a], h.size]",
        "h = {}; h[nil] = 1; h[1] = :int; h[1.0] = :float; h[[1]] = :ary; h",
        "h = {}; h[h] = 1; h.size",
        "h = {}; 40.times { |i| h[i] = i * 2 }; h.delete(3); h[3] = :again; [h.size, h[3], h.keys.last]",
        "h = {}; h[Keyed.new(1)] = :a; h[Keyed.new(1)] = :b; h",
        "h = {}; h[Unhashable.new] = 1",
        // String keys: an unfrozen one is stored as a frozen copy.
        "k = 'key'; h = {}; h[k] = 1; s = h.keys[0]; [s, s.frozen?, s.equal?(k), k.frozen?]",
        "k = 'key'.freeze; h = {}; h.store(k, 1); h.keys[0].equal?(k)",
        "k = 'key'; h = {}; h[k] = 1; k << 'x'; [h, h['key'], h['keyx']]",
        "h = {'a' => 1}; h['a'] = 2; h",
        // Frozen Hashes.
        "{}.freeze[:a] = 1",
        "{a: 1}.freeze.store(:a, 1)",
        "h = {}; h.freeze; begin; h[:a] = 1; rescue => e; [e.class, h]; end",
        // Arguments.
        "{}.send(:[]=, 1)",
        "{}.send(:[]=)",
        "{}.store(1)",
        "{}.store(1, 2, 3)",
        "{}.store",
        "h = {}; h.store(1, a: 2); h",
        "h = {}; h.store(a: 1)",
        "h = {}; h.store(1, **{})",
        "h = {}; h.store(*[1, 2]); h",
        "{}.store(*Array.new(16, 0))",
        "{}.store(*Array.new(14, 0))",
        "h = {}; h.store(1, 2) { :block }; h",
        "[Hash.instance_method(:[]=).arity, Hash.instance_method(:store).arity]",
        // Defaults.
        "h = Hash.new(5); h[:a] = 1; [h[:a], h[:b], h.default, h]",
        "h = Hash.new { |hh, k| hh[k] = k.to_s }; h[:x]; h[:y]; h",
        // Subclasses and methods of their own.
        "h = Logged.new; h[:a] = 1; h.store(:b, 2); [h, $log, h.class]",
        "h = {}; def h.[]=(k, v) super(k, v * 10) end; h[:a] = 1; h",
        // What the core has and has not.
        "{}.respond_to?(:compare_by_identity)",
        "h = {a: 1}; h.each { h[:b] = 2 }; h",
        "h = {a: 1}; h.each { h[:a] = 3 }; h",
    };
    for (const char *c : cases) {
        // The core's VM reads its Hashes its own way too.
        hash_entries_in_place = 0;
        // The flag is shared by both VMs, so it is switched around each run: 0 while the core
        // answers, then 1 for the native VM. The order matters, as a flag left at 0 would take the
        // native run off the in-place reads.
        const std::string expected = testsupport::vm_run(core, c);
        hash_entries_in_place = 1;
        EXPECT_EQ(testsupport::vm_run(native, c), expected) << c;
    }
}

// h[key] of the VM (OP_GETIDX, mrb_hash_get) with Symbol keys read in
// place, against the VM's own read of the same Hash.
TEST(HashReads, AnswerAsTheVm)
{
    // One VM is enough here: the flag alone decides how a key is read, so each script runs twice
    // in the same VM, first with the VM's own read and then in place.
    mrb_state *mrb = mrb_open();
    hash_entries_init(mrb);
    ASSERT_EQ(hash_entries_in_place, 1);
    ASSERT_EQ(testsupport::vm_run(mrb, kPrelude), "nil");
    // The scripts cover present and absent Symbols, a String key spelled like a Symbol, entries
    // left behind by delete, default values, blocks and methods, and Hashes of up to 30 keys. A
    // key holding nil is there too, since h[:x] reads nil both for it and for an absent key.
    const char *const cases[] = {
        "h = {x: 1, y: 2, path: 'p'}; [h[:x], h[:y], h[:path], h[:z]]",
        "h = {x: 1, 'x' => 2, 1 => 3, nil => 4}; [h[:x], h['x'], h[1], h[nil], h[:nil]]",
        "h = {a: 1, b: 2, c: 3}; h.delete(:a); h.delete(:b); [h[:a], h[:b], h[:c]]",
        "h = Hash.new(7); h[:a] = 1; [h[:a], h[:b]]",
        "h = Hash.new { |hh, k| \"made #{k}\" }; h[:a] = 1; [h[:a], h[:b]]",
        "class Defaulted < Hash; def default(k = nil) :mine end end; h = Defaulted.new; h[:a] = 1; [h[:a], h[:b]]",
        "h = {}; 30.times { |i| h[:\"k#{i}\"] = i }; [h[:k0], h[:k29], h[:k30]]",
        "h = {}; 16.times { |i| h[:\"k#{i}\"] = i }; h.delete(:k3); [h[:k3], h[:k15], h.size]",
        "h = {Keyed.new(1) => :keyed}; [h[Keyed.new(1)], h[:n]]",
        "h = {x: nil}; [h[:x], h.key?(:x)]",
        "def getidx(h) h[:q] end; [getidx({q: 5}), getidx({})]",
    };
    for (const char *c : cases) {
        hash_entries_in_place = 0;
        const std::string vm = testsupport::vm_run(mrb, c);
        hash_entries_in_place = 1;
        EXPECT_EQ(testsupport::vm_run(mrb, c), vm) << c;
    }
    mrb_close(mrb);
}

// The packers read Hashes in place; the layout check passes on this VM.
TEST(HashEntries, InPlaceReadsMatchTheVm)
{
    mrb_state *mrb = mrb_open();
    hash_entries_init(mrb);
    EXPECT_EQ(hash_entries_in_place, 1);
    // The last script adds keys 0 to 29 and deletes 0, 2, up to 18, so 20 of the 30 entries stay
    // live and the deleted ones lie between them.
    const char *const hashes[] = {"{}", "{a: 1}", "h = {a: 1, b: 2, c: 3}; h.delete(:b); h",
                                  "h = {}; 30.times { |i| h[i] = i }; 10.times { |i| h.delete(i * 2) }; h"};
    for (const char *code : hashes) {
        mrb_value h = mrb_load_string(mrb, code);
        ASSERT_TRUE(mrb_hash_p(h)) << code;
        uint32_t live = 0;
        const hash_entry_pair *e = hash_entries_of(mrb_hash_ptr(h), &live);
        const mrb_value keys = mrb_hash_keys(mrb, h);
        // This has to stop the test on a mismatch: the loop below indexes keys once for each live
        // entry, and a larger count would read past the end of the array.
        ASSERT_EQ((mrb_int)live, RARRAY_LEN(keys)) << code;
        mrb_int i = 0;
        // The loop ends on the count of live entries, not on a count of slots. For {a, b, c}
        // without b, live starts at 2, falls to 1 at a, stays at 1 over the deleted slot and
        // reaches 0 at c.
        for (; live; e++) {
            // A deleted entry keeps its slot with an undefined key. Skipping it changes neither
            // live nor i, which keeps i in step with the keys array.
            if (mrb_undef_p(e->key)) {
                continue;
            }
            live--;
            EXPECT_TRUE(mrb_obj_eq(mrb, e->key, RARRAY_PTR(keys)[i])) << code;
            EXPECT_TRUE(mrb_obj_eq(mrb, e->val, mrb_hash_get(mrb, h, e->key))) << code;
            i++;
        }
    }
    mrb_close(mrb);
}

} // namespace
