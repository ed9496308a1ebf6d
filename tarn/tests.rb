# stand-in for the evaluation scope of repl blocks (args and assert come with the test runner)
class BareDefinitionsContainer
end
