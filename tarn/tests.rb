# The game's test runner ($tests): top-level methods named test_... (or,
# when any exist, only focus_test_...) run with fresh args and an
# assertion object; results and a summary go to the log as an outline.
module KEX
  class Tests
    attr_accessor :passed, :inconclusive, :failed
    attr_reader :is_running

    NO_TESTS_TEXT = "No tests were found. To create a test. Define a method\n" \
                    "that begins with test_. For example:\n" \
                    "#+begin_src\n" \
                    "def test_game_over args, assert\n" \
                    "\n" \
                    "end\n" \
                    "#+end_src\n"

    def initialize
      @passed = []
      @inconclusive = []
      @failed = []
    end

    def start
      log "* TEST: kex.test.start has been invoked."
      focused = test_methods_focused
      if !focused.empty?
        __run_all__ focused
      elsif test_methods.empty?
        log_no_tests_found
      else
        __run_all__ test_methods
      end
      nil
    end

    def __run_all__ names
      @is_running = true
      begin
        names.each { |name| run_test name }
        print_summary
      ensure
        @is_running = false
      end
    end

    def run_test name
      $serialize_state_serialization_too_large = false
      KEX::Entity.__reset_id__!
      args = KEX::Args.new $kex, nil
      assert = KEX::Assert.new
      begin
        log_test_running name
        # mruby's argument-count error names no method, so a test that
        # cannot take (args, assert) is recognised by its arity instead.
        if __signature_invalid__?(name)
          log_test_signature_incorrect name
          return nil
        end
        send name, args, assert
        if assert.assertion_performed
          log_passed name
        else
          log_inconclusive name
        end
      rescue Exception => e
        if test_signature_invalid_exception?(e, name)
          log_test_signature_incorrect name
        else
          mark_test_failed name, e
        end
      end
      nil
    end

    def test_methods
      Object.methods.select { |m| m.start_with?("test_") }
    end

    def test_methods_focused
      Object.methods.select { |m| m.start_with?("focus_test_") }
    end

    def running?
      @is_running
    end

    def log_test_running name
      log "** Running: #{name}"
    end

    def log_passed name
      @passed << { m: name }
      log "Passed."
    end

    def log_inconclusive name
      @inconclusive << { m: name }
      log "Inconclusive."
    end

    def mark_test_failed name, exception
      @failed << { m: name, e: exception }
      log "Failed."
    end

    def log_no_tests_found
      log NO_TESTS_TEXT
    end

    def test_signature_invalid_exception? exception, name
      exception.message.to_s.start_with?("'#{name}': wrong number of arguments")
    end

    def log_test_signature_incorrect name
      log "TEST METHOD INVALID:",
          "I found a test method called :#{name}. But it needs to have\n" \
          "the following method signature:\n" \
          "#+begin_src\n" \
          "def #{name} args, assert\n" \
          "\n" \
          "end\n" \
          "#+end_src\n" \
          "Please update the method signature to match the code above. If you\n" \
          "did not intend this to be a test method. Rename the method so it does\n" \
          "not start with \"test_\"."
    end

    def print_summary
      log "** Summary"
      log "*** Passed"
      log "#{@passed.length} test(s) passed."
      @passed.each { |r| log "**** :#{r[:m]}" }
      log "*** Inconclusive"
      unless @inconclusive.empty?
        log_once :assertion_ok_note,
                 "NOTE FOR INCONCLUSIVE TESTS: No assertion was performed in the test.\n" \
                 "Add assert.ok! at the end of the test if you are using your own assertions."
      end
      log "#{@inconclusive.length} test(s) inconclusive."
      @inconclusive.each { |r| log "**** :#{r[:m]}" }
      log "*** Failed"
      log "#{@failed.length} test(s) failed."
      @failed.each do |r|
        log "**** Test name: :#{r[:m]}"
        e = r[:e]
        backtrace = e.respond_to?(:__backtrace_to_org__) ? e.__backtrace_to_org__ : ""
        log e.message.to_s.gsub("* ERROR:", "").strip + "\n" + backtrace
      end
      nil
    end

    # True when tests ran and every one of them passed (none failed, was
    # inconclusive or malformed); a command-line run exits with status 1
    # otherwise, so scripts can trust a 0.
    def all_passed?
      !@passed.empty? && @failed.empty? && @inconclusive.empty? && !@signature_errors
    end

    def __signature_invalid__? name
      method = Object.instance_method(name) rescue nil
      return false unless method
      arity = method.arity
      invalid = arity >= 0 ? arity != 2 : (-arity - 1) > 2
      @signature_errors = true if invalid
      invalid
    end
  end

  class Runtime
    # The runner the runtime made (also $tests, unless a game set that).
    def tests
      @tests
    end
  end
end

# The scope of repl blocks: code inside can use args and assert as a test
# body does.
class BareDefinitionsContainer
  attr_accessor :assert

  def initialize
    @assert = KEX::Assert.new
  end

  def args
    $kex.args
  end
end
