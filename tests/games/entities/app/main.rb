# Entities and nil coercion: open and strict entities, or-assignment on
# missing attributes, the thrash warnings and errors.

require "app/table.rb"

# Code that logs may call methods on nil; that must never be coerced.
$table_log_hook = lambda do
  begin; nil.table_probe_from_log; rescue NoMethodError; end if $table_probe_nil_in_log
end

# Runs the block, logging what it logs; gives [texts, exception text or nil].
def logged_and_raised
  raised = nil
  texts = logged_texts do
    begin
      yield
    rescue Exception => e
      raised = "#{e.class}: #{e.message}"
    end
  end
  [texts, raised]
end

def fresh_state
  KEX::OpenEntity.new
end

def strict_error name, property
  "raised RuntimeError: * ERROR:\n" \
  "The *strict* entity with name :#{name} doesn't have the property #{property}. When converting\n" \
  "an entity to a strict entity (going from \"args.state.new_entity\" to \"args.state.new_entity_strict\"),\n" \
  "all possible properties must be defined when the entity was originially created. Make sure\n" \
  "#{property} is defined within args.state.new_entity_strict(:#{name}) do ... end.\n" \
  "\n"
end

def run_table args
  # Ids.
  check("hash of an entity warns once", [true, 1, 0]) do
    e = fresh_state
    first = nil
    texts = logged_texts { first = e.hash; e.hash }
    later = logged_texts { fresh_state.hash }
    [first.is_a?(Integer), texts.count { |t| t.start_with?("* WARNING:\nEntity#hash has been renamed to Entity#as_hash") }, later.length]
  end
  check("ids count up and reset", [true, 1, 2]) do
    saved = KEX::Entity.id!
    a = KEX::Entity.id!
    KEX::Entity.__reset_id__!
    one = KEX::Entity.id!
    two = KEX::Entity.id!
    KEX::Entity.id! while KEX::Entity.id! < a
    [a == saved + 1, one, two]
  end
  check("a new open entity", [true, :ship, {}, false]) do
    named = KEX::OpenEntity.new(:ship)
    plain = KEX::OpenEntity.new
    [named.entity_id.is_a?(Integer) && plain.entity_id == named.entity_id + 1, named.as_hash[:entity_name],
     named.as_hash[:entity_keys_by_ref], plain.as_hash.has_key?(:entity_name)]
  end

  # Or-assignment through missing attributes.
  check("player.x ||= 100 on a fresh state", [true, :player, 100]) do
    state = fresh_state
    state.player.x ||= 100
    [state.player.is_a?(KEX::OpenEntity), state.player.as_hash[:entity_name], state.player.x]
  end
  check("player.x ||= 100 is stable over ticks", [true, 100, true, 5]) do
    state = fresh_state
    state.player.x ||= 100
    player = state.player
    3.times { |i| with_tick_count(i + 1) { state.player.x ||= 100 } }
    stable = [state.player.equal?(player), state.player.x]
    state.player.x = 5
    state.player.x ||= 100
    stable + [state.player.equal?(player), state.player.x]
  end
  check("deep assignment creates the path", [3, :b]) do
    state = fresh_state
    state.a.b.c = 3
    [state.a.b.c, state.a.b.as_hash[:entity_name]]
  end
  check("reading through a missing attribute creates it", [nil, true, nil]) do
    state = fresh_state
    r = state.q.w
    [r, state.q.is_a?(KEX::OpenEntity), state.q.as_hash[:w]]
  end
  check("a plain nil read stays nil", [nil, true]) { state = fresh_state; [state.nothing, state.nothing.nil?] }
  check("a false attribute is coerced too", [1, true]) do
    state = fresh_state
    state.flag = false
    state.flag.sub_x = 1
    [state.flag.sub_x, state.flag.is_a?(KEX::OpenEntity)]
  end
  check("a Symbol index on a missing attribute", [nil, true]) do
    state = fresh_state
    r = state.lookup[:k]
    [r, state.lookup.is_a?(KEX::OpenEntity)]
  end
  check("an Integer index on a missing attribute is ambiguous", [true, "NoMethodError", nil]) do
    state = fresh_state
    texts, raised = logged_and_raised { state.items[0] ||= 5 }
    [texts.any? { |t| t.start_with?("* ERROR: Ambiguous indexor invocation.\nI can't initialize ~:items~ with a default value") &&
                      t.include?("with argument(s)\n  0\nwas invoked on an Entity with an uninitialized property named\n  ~.items~\n") &&
                      t.include?("args.state.[...].items ||= args.state.new_entity(:items)\n#+end_src\n") },
     raised && raised.split(":")[0], state.items]
  end
  check("the last nil read wins", [nil, true]) do
    state = fresh_state
    state.first_nil
    state.second_nil
    nil.zap
    [state.as_hash[:first_nil], state.second_nil.is_a?(KEX::OpenEntity)]
  end
  check("assigning nil disarms", ["NoMethodError", nil]) do
    state = fresh_state
    state.m1
    state.other = nil
    raised = begin; nil.zz; nil; rescue NoMethodError => e; "NoMethodError"; end
    [raised, state.as_hash[:m1]]
  end
  check("the attribute's own writer on the value read disarms", [5, "NoMethodError"]) do
    state = fresh_state
    value = state.k2
    value.k2 = 5
    raised = begin; nil.after_k2; nil; rescue NoMethodError; "NoMethodError"; end
    [state.k2, raised]
  end
  check("a false value is not coerced while nil is armed", ["NoMethodError", nil]) do
    state = fresh_state
    state.nn
    raised = begin; false.qq; nil; rescue NoMethodError; "NoMethodError"; end
    [raised, state.as_hash[:nn]]
  end
  check("an operator on an armed nil warns and gives nil", [nil, 1, nil, "NoMethodError"]) do
    state = fresh_state
    r = :unset
    $table_probe_nil_in_log = true
    texts = logged_texts { r = state.hp + 1 }
    $table_probe_nil_in_log = false
    raised = begin; nil.later_call; nil; rescue NoMethodError; "NoMethodError"; end
    [r, texts.count { |t| t.start_with?("* Warning: Method invoked with block.\nThe method + was invoked on hp within args.state, but hp has\na value of nil.\n\nHere are the details:\n\nobject:\n") &&
                          t.end_with?("member: [+]\nattribute: [hp].\n\nSet a default value for this property or you might get an exception later on.\n") },
     state.as_hash[:hp], raised]
  end
  check("a block on an armed nil warns and gives nil", [nil, 1]) do
    state = fresh_state
    r = :unset
    texts = logged_texts { r = state.list.each { |x| x } }
    [r, texts.count { |t| t.start_with?("* Warning: Method invoked with block.\nThe method each was invoked on list") }]
  end
  check("$disable_nil_coersion makes missing reads raise", ["NoMethodError", false, nil]) do
    state = fresh_state
    $disable_nil_coersion = true
    begin
      raised = begin; state.player.x; nil; rescue NoMethodError; "NoMethodError"; end
      [raised, $nil_class_method_missing_assigned, state.as_hash[:player]]
    ensure
      $disable_nil_coersion = false
    end
  end

  # Thrash: the same coerced method on one holder, again and again.
  check("thrash warning at four, error after five", [[0, 0, 0, 1, 0, 0], [nil, nil, nil, nil, nil, true], false]) do
    state = fresh_state
    counts = []
    errors = []
    $table_probe_nil_in_log = true
    6.times do
      state.target = nil
      texts, raised = logged_and_raised { state.target.x }
      counts << texts.count do |t|
        t.start_with?("* WARNING: Method invocation on a nil value detected.\n" \
                      "The method x with args [] was invoked on target within args.state, but target has a\n" \
                      "value of nil (the invocation of x was suppressed). Consider setting\n" \
                      "a default value for target to avoid null reference exceptions later on.\"\n\n** ")
      end
      errors << (raised ? raised.start_with?("RuntimeError: * ERROR:\nThe method x was invoked on target within args.state, but target has\n" \
                                              "a value of nil. The temporary coersion of this nil value, has reached it's\n" \
                                              "invocation limit (you've called this function a lot and should probably\n" \
                                              "set a default value for target).\n\nHere is the details:\n\nobject:\n") : nil)
    end
    $table_probe_nil_in_log = false
    [counts, errors, state.as_hash[:__thrash_count__].has_key?(:table_probe_from_log)]
  end
  check("thrash error disarms", "NoMethodError") do
    begin; nil.after_thrash; nil; rescue NoMethodError; "NoMethodError"; end
  end
  check("coerced indexing is not counted", [nil, 0]) do
    state = fresh_state
    raised = nil
    10.times do
      state.bag = nil
      begin
        state.bag[:k]
      rescue => e
        raised = e.message
      end
    end
    [raised, state.as_hash[:__thrash_count__][:[]]]
  end
  check("thrash warning for a set attribute names the local variable", [1, true]) do
    e = fresh_state
    texts = logged_texts do
      4.times do
        e.as_hash.delete :v
        e.v
        e.as_hash[:v] = 1
        begin; nil.frob; rescue NoMethodError; end
      end
    end
    warning = texts.select { |t| t.start_with?("* WARNING: Method invocation on a nil value detected.\nThe method frob with args [] was invoked at ") }
    [warning.length, warning[0].include?(", but the local variable has a\nvalue of nil (the invocation of frob was suppressed).")]
  end
  check("unarmed thrash check is debounced", [false, 1, 60, 0, 59]) do
    disarmed = nil.unassign_method_missing
    disarmed = nil.unassign_method_missing
    $check_thrash_help_message_debounce = 0
    first = logged_texts { nil.__check_thrash__!(:foo, []) }
    after_first = $check_thrash_help_message_debounce
    second = logged_texts { false.__check_thrash__!(:foo, []) }
    [disarmed.nil? ? false : true,
     first.count { |t| t.start_with?("* WARNING: Method invocation on a nil value detected.\nThe method foo with args [] was invoked at ") },
     after_first, second.length, $check_thrash_help_message_debounce]
  end
  check("arming and disarming", [true, false, false, nil]) do
    state = fresh_state
    state.armed_probe
    armed = $nil_class_method_missing_assigned
    first = nil.unassign_method_missing
    [armed, $nil_class_method_missing_assigned, first, nil.unassign_method_missing]
  end
  check("unassign_method_missing_and_raise", ["boom", false]) do
    fresh_state.again_armed
    message = begin; nil.unassign_method_missing_and_raise("boom"); rescue => e; e.message; end
    [message, $nil_class_method_missing_assigned]
  end
  check("NIL is an empty class", [true, "NoMethodError"]) do
    [NIL.is_a?(Class), (begin; NIL.method_missing(:nope); rescue NoMethodError; "NoMethodError"; end)]
  end

  # Open entity methods.
  check("unknown name with one argument gives nil and defines nothing", [nil, false, nil]) do
    e = fresh_state
    [e.one_arg_probe(1), KEX::OpenEntity.method_defined?(:one_arg_probe), e.two_arg_probe(1, 2)]
  end
  check("names the entity refuses", ["NoMethodError"] * 5) do
    e = fresh_state
    [-> { e.three_args(1, 2, 3) }, -> { e.unknown_query? }, -> { e.unknown_bang! }, -> { e.blocky { } }, -> { e * 2 }].map do |f|
      begin; f.call; "no error"; rescue NoMethodError; "NoMethodError"; end
    end
  end
  check("send of an attribute without methods yet", [3, 4, nil]) do
    e = fresh_state
    e.send(:via_send_writer=, 3)
    e.send("via_send_string=", 4)
    [e.via_send_writer, e.as_hash[:via_send_string], e.send(:via_send_reader)]
  end
  check("readers are shared, tables are not", [nil, 5, 7]) do
    e1 = fresh_state
    e2 = fresh_state
    e1.score_shared = 5
    before = e2.score_shared
    e2.score_shared = 7
    [before, e1.score_shared, e2.score_shared]
  end
  check("== compares with the entity id", [true, true, nil, nil]) do
    e = fresh_state
    [e == e.entity_id, e == e, e == fresh_state, e == "x"]
  end
  check("[] and []=", [3, 3, 3, :zero]) do
    e = fresh_state
    r = (e[:k] = 3)
    e[0] = :zero
    [r, e[:k], e.k, e[0]]
  end
  check("array indexers are noticed once", [true, 1, true]) do
    e = fresh_state
    e[0] = 1
    texts = logged_texts { e.as_hash; e.as_hash }
    [e.__contains_array_indexers__, texts.count { |t| t.start_with?("* IMPORTANT:\nThis dynamic entity contains array indexers.") },
     e.as_hash.equal?(e.as_hash)]
  end
  check("attributes and reserved keys", [{ entity_keys_by_ref: {}, a: 1 },
                                         [:entity_id, :entity_type, :__thrash_count__, :entity_name, :created_at, :global_created_at]]) do
    e = KEX::Entity.new_entity(:thing, { a: 1 })
    [e.attributes, e.__reserved_keys__]
  end
  check("merge leaves the entity alone", [1, 2, false]) do
    e = fresh_state
    e.y1 = 1
    merged = e.merge(z1: 2)
    [merged[:y1], merged[:z1], e.as_hash.has_key?(:z1)]
  end
  check("attributes= refuses", "raised RuntimeError: * ERROR: You cannot use the property ~attributes~ for an object under ~args.state~ because it would overwrite ~Object::attributes~. Please pick a different property name.") do
    fresh_state.attributes = 1
  end
  check("new_entity", [true, :bullet, :bullet, 0, true, 2, 3]) do
    b = args.state.new_entity(:bullet, { dx: 2 }) { |x| x.dy = 3 }
    [b.is_a?(KEX::OpenEntity), b.entity_name, b.entity_type, b.created_at, b.global_created_at == Kernel.global_tick_count, b.dx, b.dy]
  end
  check("elapsed, new? and old?", [10, 4, true, true, true, false, false, true, false]) do
    b = nil
    with_tick_count(0) { b = KEX::Entity.new_entity(:spark, nil) }
    g = b.global_created_at
    [with_tick_count(10) { b.created_at_elapsed },
     with_global_tick_count(g + 4) { b.global_created_at_elapsed },
     with_tick_count(0) { b.new? }, with_tick_count(5) { b.new? }, with_tick_count(5) { b.new?(5) }, with_tick_count(5) { b.new?(3) },
     with_tick_count(5) { b.old? }, (b.lifetime = 3; with_tick_count(5) { b.old? }), with_tick_count(2) { b.old? }]
  end
  check("set!", [1, [:p1, "p2"], 9, 9]) do
    e = fresh_state
    e.set!("name_s", 1)
    r = e.set!([:p1, "p2"], 9)
    [e.name_s, r, e.p1, e.p2]
  end
  check("clear! empties everything", {}) { e = fresh_state; e.u = 1; e.clear!; e.as_hash }
  check("inspect is the table's text", true) { e = fresh_state; e.v2 = 1; e.inspect == e.as_hash.to_s }
  check("metadata through an entity", [true, :m, :m, true]) do
    e = fresh_state
    o = Object.new
    r = e.with_meta(o, :m)
    [r.equal?(o), e.meta(o), e.meta!(o), e.__meta__.equal?(ObjectMetadata.__meta__)]
  end
  check("touched", [true, true]) do
    e = fresh_state
    e.__touched__ = false
    e.t1
    read = e.__touched__
    e.__touched__ = false
    e.t1 = 1
    [read, e.__touched__]
  end
  check("__delete_thrash_count__! walks children and cycles", [false, false]) do
    parent = fresh_state
    parent.child.missing_read
    parent.child.parent = parent
    parent.missing_too
    parent.__delete_thrash_count__!
    [parent.as_hash.has_key?(:__thrash_count__), parent.child.as_hash.has_key?(:__thrash_count__)]
  end
  check("inspect of a cyclic entity returns", true) do
    parent = fresh_state
    parent.child.parent = parent
    parent.inspect.include?("{...}")
  end
  check("autocomplete_methods", [["player", "score", "player.x", "player.y", "player.owner"], false]) do
    root = fresh_state
    root.clear!
    player = KEX::OpenEntity.new(:player)
    player.x = 1
    player.y = nil
    player.owner = root
    root.player = player
    root.score = 1
    nil.unassign_method_missing
    [root.autocomplete_methods, $nil_class_method_missing_assigned]
  end

  # Strict entities.
  check("a strict entity answers its attributes", [1, 5, strict_error(:point, :z)]) do
    s = args.state.new_entity_strict(:point, { x: 1, y: 2 })
    r = (s.y = 5)
    [s.x, r, (begin; s.z; rescue => e; "raised #{e.class}: #{e.message}"; end)]
  end
  check("the second strict entity of a name gains no attribute", [true, false, strict_error(:point, :w), 1, 3]) do
    first = args.state.new_entity_strict(:point, { x: 1, y: 2 })
    second = args.state.new_entity_strict(:point, { x: 1, w: 3 })
    [second.class.equal?(first.class), second.respond_to?(:w),
     (begin; second.w; rescue => e; "raised #{e.class}: #{e.message}"; end), second.x,
     second.instance_variable_get(:@w)]
  end
  check("strict entity fields", [true, :point, :point, 0, true, {}, true, true, false]) do
    s = KEX::Entity.new_entity_strict(:point, { x: 0, y: 0 })
    [s.entity_id.is_a?(Integer), s.entity_name, s.entity_type, s.created_at, s.entity_strict, s.entity_keys_by_ref,
     s.is_a?(:point) ? true : false, s.is_a?(KEX::StrictEntity), s.is_a?(KEX::OpenEntity)]
  end
  check("is_a? of an unknown name is the standard test", "TypeError") do
    begin; KEX::Entity.new_entity_strict(:point, { x: 0, y: 0 }).is_a?(:no_such_entity); rescue TypeError; "TypeError"; end
  end
  check("strict elapsed", [10, 4]) do
    s = nil
    with_tick_count(0) { s = KEX::Entity.new_entity_strict(:point, { x: 0, y: 0 }) }
    g = Kernel.global_tick_count
    [with_tick_count(10) { s.created_at_elapsed }, with_global_tick_count(g + 4) { s.global_created_at_elapsed }]
  end
  check("attributes set by the callable are known", [1, 3, 4]) do
    s = KEX::Entity.new_entity_strict(:ship, { hp: 1 }, ->(e) { e.speed = 3 })
    s.speed = 4 if s.speed == 3
    again = KEX::Entity.new_entity_strict(:ship, { hp: 1 }) 
    [s.hp, again.speed.nil? ? 3 : :unexpected, s.speed]
  end
  check("strict [] and set!", [9, 8, strict_error(:point, :nope)]) do
    s = KEX::Entity.new_entity_strict(:point, { x: 0, y: 0 })
    s[:x] = 9
    s.set!(:y, 8)
    [s[:x], s.y, (begin; s[:nope]; rescue => e; "raised #{e.class}: #{e.message}"; end)]
  end
  check("strict as_hash, clear! and the rest", [true, nil, nil, nil, true]) do
    s = KEX::Entity.new_entity_strict(:point, { x: 1, y: 1 })
    same = s.as_hash.equal?(s)
    text = s.inspect
    s.clear!
    [same, s.x, s.entity_id, s.__delete_thrash_count__!, text.include?(":x=>1")]
  end
  check("strict attributes= refuses", true) do
    begin; KEX::Entity.new_entity_strict(:point, { x: 1, y: 1 }).attributes = 1; false
    rescue => e; e.message.start_with?("* ERROR: You cannot use the property ~attributes~"); end
  end
  check("strict_entities keeps the classes", [true, true]) do
    [KEX::Entity.strict_entities[:point].is_a?(Class), KEX::Entity.strict_entities[:point].superclass.equal?(KEX::StrictEntity)]
  end
end

def tick args
  run_table_once { run_table args }
end
