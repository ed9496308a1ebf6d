# stand-in for the evaluation scope of repl blocks (args and assert come with the test runner)
class BareDefinitionsContainer
end

module KEX
  # stand-in for the test runner ($tests)
  class Tests
  end
end
