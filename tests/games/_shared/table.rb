# The plumbing of the fixture games that run a table of cases inside the
# engine. The harness copies this file into every game it installs as
# app/table.rb; a game loads it with a top-level `require "app/table.rb"`.
#
# require only queues the file: it is loaded in the same native round as
# app/main.rb, after main.rb's top level has run and before the first tick.
# So nothing here may be needed by main.rb's top level, and a helper the
# game defines itself must not be replaced (see `raised`). A game whose
# cases check what require queues evaluates this file in place instead.

$results ||= []

# Records one case. With a block, its value is the actual value and what it
# raises becomes a text, so one broken case never ends the table; otherwise
# the third argument is the actual value.
def check name, expected, *given
  actual = if !given.empty?
             given[0]
           else
             begin
               yield
             rescue Exception => e
               "raised #{e.class}: #{e.message}"
             end
           end
  $results << [name, expected == actual, expected, actual]
end

# Engine-log lines written while the block runs, as [subsystem, level, text].
# $table_log_hook, when set, runs inside every log call (a game checks that
# code running while the engine logs is not disturbed).
def capture_log
  misc = $kex.ffi_misc
  unless misc.respond_to?(:__table_original_log__)
    class << misc
      alias_method :__table_original_log__, :log
      def log subsystem, level, text
        $captured_log << [subsystem, level, text] if $captured_log
        $table_log_hook.call if $table_log_hook
        __table_original_log__ subsystem, level, text
      end
    end
  end
  $captured_log = []
  yield
  $captured_log
ensure
  $captured_log = nil
end

def logged_texts &block
  capture_log(&block).map { |entry| entry[2] }
end

# [class, message] of what the block raises, or nil. Games whose cases want
# another form define their own, which is kept.
unless respond_to?(:raised, true)
  def raised
    yield
    nil
  rescue Exception => e
    [e.class, e.message]
  end
end

def with_tick_count value
  saved = Kernel.tick_count
  Kernel.tick_count = value
  yield
ensure
  Kernel.tick_count = saved
end

def with_global_tick_count value
  saved = Kernel.global_tick_count
  Kernel.global_tick_count = value
  yield
ensure
  Kernel.global_tick_count = saved
end

# Prints every failed case and the closing line the e2e tests read, then
# asks the engine to quit.
def report_results
  failed = $results.reject { |r| r[1] }
  failed.each { |r| puts "FAIL #{r[0]}: expected #{r[2].inspect}, got #{r[3].inspect}" }
  puts "#{$results.length - failed.length} passed, #{failed.length} failed"
  $kex.request_quit
end

# Runs the block's cases on the first call only, then reports. An exception
# escaping the cases counts as one failed case; with backtrace: true its
# backtrace is shown too.
def run_table_once backtrace: false
  return if $table_done
  $table_done = true
  begin
    yield
  rescue Exception => e
    text = "#{e.class}: #{e.message}"
    text += " #{e.backtrace.inspect}" if backtrace
    $results << ["table", false, "no exception", text]
  end
  report_results
end
