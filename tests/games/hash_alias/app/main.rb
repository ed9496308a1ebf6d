# The key accessors a Hash caches on itself, reached under other names: an
# alias, a copy or a call through a Method object is the method it copies
# and reads or writes the key that method was made for.

require "app/table.rb"

class KeyedHash < Hash
end

# A Hash whose foo reader and foo= writer are cached on it.
def cached_foo value = 1
  h = { foo: value }
  h.foo
  h.foo = value
  h
end

def alias_table
  check("alias_method of a reader", [1, 2, false]) do
    h = cached_foo
    h.singleton_class.send(:alias_method, :baz, :foo)
    first = h.baz
    h[:foo] = 2
    [first, h.baz, h.has_key?(:baz)]
  end
  check("alias_method of a writer", [5, { foo: 5 }]) do
    h = cached_foo
    h.singleton_class.send(:alias_method, :bar=, :foo=)
    r = (h.bar = 5)
    [r, h]
  end
  check("the alias keyword", [1, { foo: 7 }]) do
    h = cached_foo
    class << h
      alias baz foo
      alias bar= foo=
    end
    first = h.baz
    h.bar = 7
    [first, h]
  end
  check("alias_method inside class_eval", 1) do
    h = cached_foo
    h.singleton_class.class_eval { alias_method :qux, :foo }
    h.qux
  end
  check("an alias of a reader named with a trailing underscore", 3) do
    h = { foo: 3 }
    h.foo_
    h.singleton_class.send(:alias_method, :baz, :foo_)
    h.baz
  end
  check("an alias called through send, public_send and __send__", [1, 1, 1, { foo: 9 }]) do
    h = cached_foo
    h.singleton_class.send(:alias_method, :baz, :foo)
    h.singleton_class.send(:alias_method, :bar=, :foo=)
    readings = [h.send(:baz), h.public_send(:baz), h.__send__(:baz)]
    h.public_send(:bar=, 9)
    readings + [h]
  end
  # The VM has no public_send of its own; the engine's must not become a
  # key reader of a Hash.
  check("public_send of names without a method yet", [2, { hp: 2, mp: 3 }, false, 6]) do
    h = { hp: 2 }
    r = h.public_send(:hp)
    h.public_send(:mp=, 3)
    [r, h, h.singleton_methods.include?(:public_send), [1, 2, 3].public_send(:sum) { |x| x }]
  end
  check("Method objects of the accessor and of its alias", [1, 1, 1, { foo: 4 }, { foo: 6 }]) do
    h = cached_foo
    h.singleton_class.send(:alias_method, :baz, :foo)
    h.singleton_class.send(:alias_method, :bar=, :foo=)
    readings = [h.method(:foo).call, h.method(:baz).call, h.method(:baz).to_proc.call]
    h.method(:bar=).call(4)
    written = h.dup
    h.method(:bar=).to_proc.call(6)
    readings + [written, h]
  end
  check("an unbound accessor bound again", [1, 8]) do
    h = cached_foo
    h.singleton_class.send(:alias_method, :baz, :foo)
    first = h.singleton_class.instance_method(:baz).bind(h).call
    h.singleton_class.instance_method(:foo=).bind(h).call(8)
    [first, h[:foo]]
  end
  # The VM's define_method takes a block only; the block form of a copy.
  check("define_method with an UnboundMethod is refused by the VM", "TypeError") do
    h = cached_foo
    begin
      h.singleton_class.send(:define_method, :qux, h.singleton_class.instance_method(:foo))
      "defined"
    rescue TypeError
      "TypeError"
    end
  end
  check("define_method with the accessor as a block", [1, { foo: 3 }]) do
    h = cached_foo
    h.singleton_class.send(:define_method, :qux, &h.method(:foo))
    h.singleton_class.send(:define_method, :quux=, &h.method(:foo=))
    first = h.qux
    h.quux = 3
    [first, h]
  end
  check("an alias on a Hash subclass's own singleton", [1, 2, { foo: 2 }]) do
    k = KeyedHash.new
    k[:foo] = 1
    k.foo
    k.foo = 1
    k.singleton_class.send(:alias_method, :baz, :foo)
    k.singleton_class.send(:alias_method, :bar=, :foo=)
    first = k.baz
    k.bar = 2
    [first, k.baz, k]
  end
  check("aliases on one Hash leave every other Hash alone", [nil, false, 1]) do
    h = cached_foo
    other = cached_foo
    h.singleton_class.send(:alias_method, :baz, :foo)
    [{}.baz, other.respond_to?(:baz), h.baz]
  end
  check("the accessor of a second key is its own", [1, 2, 2]) do
    h = { foo: 1, bar: 2 }
    h.foo
    h.bar
    h.singleton_class.send(:alias_method, :baz, :bar)
    [h.foo, h.bar, h.baz]
  end
  check("a reader still reads after many Hashes cached the same name", [20_000, 1]) do
    many = Array.new(20_000) { |i| h = { foo: i }; h.foo; h }
    GC.start
    h = many.last
    h.singleton_class.send(:alias_method, :baz, :foo)
    [many.count { |m| m.foo == m[:foo] }, (h.baz - h[:foo]) + 1]
  end
end

def tick args
  run_table_once(backtrace: true) { alias_table }
end
