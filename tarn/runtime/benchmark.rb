# Times callables against each other: $kex.benchmark iterations: 1000,
# a: -> { ... }, b: -> { ... }.
module KEX
  class Runtime
    module Benchmark
      def benchmark options
        unless options.is_a?(Hash)
          raise ArgumentError, "~benchmark~ takes options, for example: " \
                               "benchmark iterations: 1000, first: -> { ... }, second: -> { ... }"
        end
        iterations = options[:iterations]
        unless iterations.is_a?(Numeric)
          raise ArgumentError, "~benchmark~ needs the number of runs as ~iterations:~ (got #{iterations.inspect})."
        end
        iterations = iterations.to_i
        experiments = options.to_a.select { |name, value| name != :iterations && value.respond_to?(:call) }
        if experiments.empty?
          raise ArgumentError, "~benchmark~ needs at least one experiment: a named option whose value responds to ~call~."
        end
        call_site = (caller || [])[0].to_s

        results = experiments.map { |name, callable| benchmark_single iterations, name, callable }
        results = __sort_by_time__ results
        first = results[0]
        second = results[1] || first

        results.each do |result|
          result[:difference_percentage] =
            if first[:time] == 0 || first[:time] == result[:time]
              0
            else
              ((1 - first[:time] / result[:time]) * 100).round
            end
          result[:difference_time] = ((first[:time] - result[:time]) * 1000).round
        end

        inconclusive = first[:time] + second[:time] == 0
        if inconclusive
          message = "\n* BENCHMARK RESULT: inconclusive\n" \
                    "** Caller: #{call_site}\n" \
                    "** Iterations: #{iterations}\n" \
                    "** Average time for experiments were too small. Increase the number of iterations.\n"
          difference_percentage = 0
        else
          message = "\n* BENCHMARK RESULT: #{first[:name]} is fastest\n" \
                    "** Caller: #{call_site}\n" \
                    "** Iterations: #{iterations}\n"
          difference_percentage = ((1 - first[:time] / second[:time]) * 100).round
        end
        difference_time = ((first[:time] - second[:time]).abs * 1000).round

        outcome = { iterations: iterations, first_place: first, second_place: second,
                    difference_time: difference_time, difference_percentage: difference_percentage,
                    times: results, too_small_to_measure: inconclusive }

        if first[:name] == second[:name]
          message = "\n* BENCHMARK RESULT: #{first[:name]} completed in #{first[:time_ms]}ms.\n"
        else
          lines = results.map do |result|
            "*** #{result[:name]}: #{result[:time_ms]}ms " \
            "(#{result[:difference_percentage]}% #{result[:difference_time].abs}ms)."
          end
          message += "** Fastest:    #{first[:name]}\n" \
                     "** Second:     #{second[:name]}\n" \
                     "** Margin:     #{difference_percentage}%, #{difference_time.abs}ms " \
                     "(#{first[:time_ms]}ms vs #{second[:time_ms]}ms)\n" \
                     "** Times:\n" +
                     lines.join("\n") +
                     "\n"
        end
        log_info message
        outcome
      end

      def benchmark_single iterations, name, callable
        started = Time.now
        count = iterations.to_i
        count.times { callable.call } if count > 0
        time = (Time.now - started).to_f.round(3)
        # The time is already rounded to milliseconds; rounding again keeps
        # the inexact Float product from losing one.
        { name: name, time: time, time_ms: (time * 1000).round }
      end

      # Fastest first; equal times keep the options' order.
      def __sort_by_time__ results
        indexed = []
        results.each_with_index { |result, index| indexed << [result, index] }
        indexed.sort { |a, b| a[0][:time] == b[0][:time] ? a[1] <=> b[1] : a[0][:time] <=> b[0][:time] }.map { |pair| pair[0] }
      end
    end
  end
end
