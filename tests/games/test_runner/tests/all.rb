def test_passes args, assert
  assert.equal! 1 + 1, 2
end

def test_equal_strips_only_the_message args, assert
  assert.equal! "  same  ", "  same  "
end

def test_nil_actual_fails args, assert
  assert.equal! nil, 1, "nil is not one"
  puts "after the failed assertion"
end

def test_inconclusive args, assert
  1 + 1
end

def test_ok_only args, assert
  assert.ok!
end

def test_one_parameter args
end

def test_deep_argument_error args, assert
  helper_taking_one 1, 2
end

def test_zero_is_truthy args, assert
  assert.true! 0
end

def test_zero_is_not_falsey args, assert
  assert.false! 0
end

# Ids restart in every test: both tests see the same id, in either order.
def same_id_as_the_other_test assert, id
  if $entity_id_seen
    assert.equal! id, $entity_id_seen
  else
    $entity_id_seen = id
  end
end

def test_fresh_state_and_ids args, assert
  assert.nil! args.state.leftover
  args.state.leftover = 1
  same_id_as_the_other_test assert, args.state.new_entity(:thing).entity_id
  assert.equal! $tests.running?, true
end

def test_fresh_state_again args, assert
  assert.nil! args.state.leftover
  args.state.leftover = 1
  same_id_as_the_other_test assert, args.state.new_entity(:thing).entity_id
end
