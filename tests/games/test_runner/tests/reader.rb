# The runner is reachable from the runtime as well as through $tests.
def test_the_runtime_reads_its_runner args, assert
  assert.true! $kex.tests.equal?($tests), "$kex.tests is the runner behind $tests"
  assert.true! $kex.tests.running?, "and it is the one running this test"
end
