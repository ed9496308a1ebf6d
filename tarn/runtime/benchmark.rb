module KEX
  class Runtime
    # stand-in for the benchmark helpers (benchmark, benchmark_single)
    module Benchmark
    end
  end
end
