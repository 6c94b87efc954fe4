# NOX::Runtime::Benchmark: `$nox.benchmark(iterations:, name: proc, ...)`
# runs each named block the given number of times and logs the wall time of
# each, fastest first. Simulation thread (blocks the frame while it runs).
module NOX
  class Runtime
    module Benchmark
      def benchmark(iterations: 1000, **procs)
        return nil if procs.empty?
        results = procs.map do |name, callable|
          started = Time.now.to_f
          iterations.times { callable.call }
          { name: name, time: Time.now.to_f - started }
        end
        results = results.sort_by { |result| result[:time] }
        lines = results.map do |result|
          "** #{result[:name]}: #{(result[:time] * 1000).round(3)} ms for #{iterations} iterations"
        end
        fastest = results.first
        log_info "* BENCHMARK RESULT: #{fastest[:name]} is fastest.\n#{lines.join("\n")}"
        results
      end
    end
  end
end
