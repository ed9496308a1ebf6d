def test_not_focused args, assert
  raise "must not run"
end

def focus_test_only_this args, assert
  assert.ok!
end
